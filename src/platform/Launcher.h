#pragma once

#include <QString>
#include <QStringList>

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

// Starts the web browser on the help page at `path`.
bool startBrowser(const QString &path);

// Starts `program` detached with `arguments`; false when it could not be started.
bool startDetached(const QString &program, const QStringList &arguments);

} // namespace Launcher
