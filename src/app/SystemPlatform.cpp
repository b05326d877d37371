/*
 * Carries out platform requests for the running program, mostly by handing each call to the
 * launcher, the folder settings, the file helpers or a message box. The class sits in an unnamed
 * namespace, so other code gets one from makeSystemPlatform(), whose caller owns the result.
 */
#include "platform/Platform.h"

#include "app/ErrorBox.h"
#include "app/HelpPage.h"
#include "dialog/FolderDialog.h"
#include "dialog/FolderSettings.h"
#include "platform/FolderPicker.h"
#include "platform/Launcher.h"
#include "platform/NativeFile.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

class SystemPlatform final : public Platform
{
public:
    std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt) override
    {
        // The picker is given the folder remembered last, and a choice is remembered in turn for
        // the next call. Without a choice the remembered folder stays as it was.
        const std::optional<QString> chosen = FolderPicker::choose(
            parent, prompt, FolderSettings::lastFolder(), &FolderDialog::chooseFolder);
        if (chosen)
            FolderSettings::setLastFolder(*chosen);
        return chosen;
    }

    void rememberFolder(const QString &folder) override { FolderSettings::setLastFolder(folder); }

    bool startPaintProgram(const QString &path) override { return Launcher::startPaintProgram(path); }

    bool startBrowser(const QString &path, QString *words, QObject *context,
                      const std::function<void(const QString &)> &failed) override
    {
        return Launcher::startBrowser(path, words, context, failed);
    }

    void showMessage(QWidget *parent, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text,
                        QMessageBox::Ok, parent);
        box.exec();
    }

    // The name's exact bytes, so the help page is found in a folder whatever its name.
    QString currentFolder() override { return NativeFile::currentFolder(); }

    int screenHeight() override
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Zero means that there is no screen, as primaryScreen() can be null.
        return screen ? screen->geometry().height() : 0;
    }
};

} // namespace

// Does nothing by default, so a platform that keeps no folder need not override it.
void Platform::rememberFolder(const QString &) {}

QStringList Platform::installedHelpFolders()
{
    return HelpPage::installedFolders();
}

std::unique_ptr<Platform> makeSystemPlatform()
{
    return std::make_unique<SystemPlatform>();
}
