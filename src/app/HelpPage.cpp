#include "HelpPage.h"

#include "app/ErrorBox.h"
#include "app/FormTexts.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace HelpPage {

QStringList installedFolders()
{
    QStringList folders;
    const QString program = QCoreApplication::applicationDirPath();
#ifdef LUMIVANE_HELP_FROM_PROGRAM
    if (!program.isEmpty())
        folders.append(QDir::cleanPath(program + QLatin1Char('/') + QStringLiteral(LUMIVANE_HELP_FROM_PROGRAM)));
#endif
#ifdef LUMIVANE_SYSTEM_HELP_DIR
    folders.append(QStringLiteral(LUMIVANE_SYSTEM_HELP_DIR));
#endif
    if (!program.isEmpty())
        folders.append(program);
    folders.removeDuplicates();
    return folders;
}

std::optional<QString> find(const QString &startFolder, const QStringList &installed, QStringList *tried)
{
    QStringList paths{startFolder + QLatin1Char('/') + QLatin1String(kFileName)};
    for (const QString &folder : installed)
        paths.append(QDir(folder).filePath(QLatin1String(kFileName)));
    for (const QString &path : std::as_const(paths)) {
        if (QFileInfo(path).isFile())
            return path;
    }
    if (tried)
        *tried = paths;
    return std::nullopt;
}

namespace {

QString withWords(const char *text, const QString &words)
{
    const QString message = QString::fromUtf8(text);
    return words.isEmpty() ? message : message + QLatin1Char('\n') + words;
}

} // namespace

void open(QWidget *window, Platform &platform, const QString &startFolder)
{
    // The start folder's page first, then the installed one; a browser shown
    // a page that isn't there would leave the user with nothing to go on.
    QStringList tried;
    const std::optional<QString> page = find(startFolder, platform.installedHelpFolders(), &tried);
    if (!page) {
        platform.showMessage(window, QString::fromUtf8(FormTexts::kBrowserFailure) + QLatin1Char('\n')
                                         + QString::fromUtf8(FormTexts::kHelpPageMissing)
                                         + QLatin1Char('\n') + tried.join(QLatin1Char('\n')));
        return;
    }
    QString words;
    // A browser that fails later reports to the window while it is there;
    // the window never waits for it.
    const auto failed = [window, &platform](const QString &later) {
        // Called from the event loop, out of the click's own guard.
        guarded([&] { platform.showMessage(window, withWords(FormTexts::kBrowserPageFailure, later)); });
    };
    if (!platform.startBrowser(*page, &words, window, failed))
        platform.showMessage(window, withWords(FormTexts::kBrowserFailure, words));
}

} // namespace HelpPage
