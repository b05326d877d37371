#include "OpenedPath.h"

#include "dialog/FolderPath.h"
#include "platform/NativeFile.h"

#include <QDir>

namespace OpenedPath {

std::optional<QString> fromArguments(const QStringList &arguments)
{
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == u"--") {
            optionsEnded = true;
            continue;
        }
        // Options are not ours (Qt has taken its own): a folder whose name
        // starts with '-' is given as ./-name or after "--".
        if (!optionsEnded && argument.startsWith(u'-'))
            continue;
        if (!argument.isEmpty())
            return argument;
    }
    return std::nullopt;
}

Look look(const QString &path, const QString &home, const QString &base)
{
    // As the dialog's path field takes it, names shown with U+FFFD included.
    const FolderPath::Resolution resolved = FolderPath::resolve(path, home, base);
    if (resolved.outcome == FolderPath::Resolution::Folder)
        return {Look::Folder, resolved.path, {}};
    if (resolved.outcome == FolderPath::Resolution::Missing)
        return {Look::Missing, {}, {}};
    const QString file = FolderPath::expand(path, home, base);
    QString reason;
    if (!NativeFile::openRegularFile(file, &reason))
        return {Look::NotAFolder, {}, {}};
    const qsizetype slash = file.lastIndexOf(u'/');
    // A root keeps its separator: "/", or a drive's "C:/".
    QString folder = slash <= 0 ? file.left(1) : file.left(slash);
    if (folder.endsWith(u':'))
        folder += u'/';
    return {Look::File, QDir::toNativeSeparators(folder), QDir::toNativeSeparators(file)};
}

} // namespace OpenedPath
