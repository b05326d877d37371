#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

// What the window takes from the system. The window talks only to this, so
// tests hand it a fake that records instead of opening dialogs or programs.
class Platform
{
public:
    virtual ~Platform() = default;

    // Modal folder picker; nothing when the user cancels.
    virtual std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt) = 0;
    // Starts the paint program on one file; false when no program could be started.
    virtual bool startPaintProgram(const QString &path) = 0;
    // Keeps `folder` as the one chosen last, as a folder chosen in the picker is.
    virtual void rememberFolder(const QString &folder);
    // Starts the web browser on the help page; false when it could not be
    // started, with the system's words in `words` when it gives any. A browser
    // that fails only later calls `failed` with its words, unless `context` is
    // gone by then.
    virtual bool startBrowser(const QString &path, QString *words, QObject *context,
                              const std::function<void(const QString &words)> &failed)
        = 0;
    // Modal information box with one OK button, no icon.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    // The process's current folder, no trailing separator except at the root.
    virtual QString currentFolder() = 0;
    // Full height of the primary screen, in pixels.
    virtual int screenHeight() = 0;
    // Folders that may hold an installed copy of the help page, best first.
    virtual QStringList installedHelpFolders();
};

// The real system: our folder dialog, message boxes, the per-OS launcher.
std::unique_ptr<Platform> makeSystemPlatform();
