#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// Starting outside programs, one implementation per operating system.
// Arguments always go as a list, never through a shell.
namespace Launcher {

// Paint programs tried in order; the first that starts wins.
QStringList paintPrograms();

// Starts the first paint program that can be started on `path`: one of
// paintPrograms(), else, where the desktop describes its programs, an
// installed raster editor that opens this kind of picture. False when none
// could be started.
bool startPaintProgram(const QString &path);

// How the user gets a paint program back when none could be started.
enum class PaintRemedy {
    // Install one from the system's packages.
    InstallPackage,
    // Put Windows' own Paint back (optional features, or the Store).
    RestoreMSPaint,
};
PaintRemedy paintRemedy();

// Called once a started browser has failed, with the system's own words
// (what it wrote on its error output, trimmed); empty when it gave none.
using BrowserFailed = std::function<void(const QString &words)>;

// Starts the web browser on the help page at `path`. False when it could not
// be started, with the system's words in `words` when it gives any. Where the
// browser's fate is known only later, a failure then calls `failed` from the
// event loop, unless `context` is gone by then; the window never waits for it.
bool startBrowser(const QString &path, QString *words = nullptr, QObject *context = nullptr,
                  const BrowserFailed &failed = {});

// Starts `program` detached with `arguments`; false when it could not be started.
bool startDetached(const QString &program, const QStringList &arguments);

} // namespace Launcher
