/*
 * Turns typed text into a folder on disk, and a path back into display text. resolve() makes the
 * text absolute through expand() and asks the disk what is there; when nothing is and the path
 * holds U+FFFD, matchShownNames() looks for the real names behind it. Paths use '/' inside and get
 * native separators on the way out.
 */
#include "FolderPath.h"

#include "FolderModel.h"
#include "platform/NativeFile.h"

#include <QDir>

namespace FolderPath {

namespace {

constexpr QChar kReplacement(0xFFFD);

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The path's one match on disk, found component by component.
std::optional<QString> matchShownNames(const QString &path)
{
    // "/" on Unix, a drive's "C:/" on Windows.
    const QString root = path.startsWith(u'/') ? QStringLiteral("/") : path.left(3);
    QString current = root;
    for (const QString &part : path.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
        const QString exact = joined(current, part);
        // An exact name wins over a look-alike: the parent is listed only when a part holding
        // U+FFFD is missing as typed.
        if (!part.contains(kReplacement) || NativeFile::pathKind(exact) != NativeFile::PathKind::Missing) {
            current = exact;
            continue;
        }
        const auto entries = NativeFile::subFolders(current);
        if (!entries)
            return std::nullopt;
        std::optional<QString> match;
        for (const NativeFile::FolderEntry &entry : *entries) {
            if (FolderModel::displayText(entry.name) != part)
                continue;
            // Two names that show alike, such as "a" plus byte FE and "a" plus byte FF, give no
            // single answer, so the search stops rather than pick one.
            if (match)
                return std::nullopt;
            match = entry.name;
        }
        if (!match)
            return std::nullopt;
        current = joined(current, *match);
    }
    return current;
}

} // namespace

QString expand(const QString &text, const QString &home, const QString &base)
{
    QString path = QDir::fromNativeSeparators(text);
    // With home "/home/u", "~/x" becomes "/home/u" + "/x", while "~x" is taken as a relative name.
    if (path == u'~' || path.startsWith(QLatin1String("~/")))
        path = QDir::fromNativeSeparators(home) + path.mid(1);
    else if (!QDir::isAbsolutePath(path))
        path = joined(QDir::fromNativeSeparators(base), path);
    return QDir::cleanPath(path);
}

Resolution resolve(const QString &text, const QString &home, const QString &base)
{
    if (text.isEmpty())
        return {};
    QString path = expand(text, home, base);
    NativeFile::PathKind kind = NativeFile::pathKind(path);
    if (kind == NativeFile::PathKind::Missing && path.contains(kReplacement)) {
        if (const std::optional<QString> match = matchShownNames(path)) {
            // Parts without U+FFFD were joined unchecked, so the rebuilt path can still be missing
            // or not a folder.
            path = *match;
            kind = NativeFile::pathKind(path);
        }
    }
    switch (kind) {
    case NativeFile::PathKind::Folder:
        return {Resolution::Folder, QDir::toNativeSeparators(path)};
    case NativeFile::PathKind::Other:
        return {Resolution::NotAFolder, {}};
    case NativeFile::PathKind::Missing:
        break;
    }
    return {};
}

QString shown(const QString &path)
{
    return FolderModel::displayText(QDir::toNativeSeparators(path));
}

} // namespace FolderPath
