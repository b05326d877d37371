#include "HelpPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

} // namespace HelpPage
