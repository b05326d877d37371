#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// File-system access whose details differ between operating systems.
namespace NativeFile {

// File names as the system stores them. On Unix, names are bytes: bytes that
// are not valid UTF-8 are carried in the text as U+DC80..U+DCFF so that
// encodeName() gives back the exact bytes and the file can still be opened.
QString decodeName(const QByteArray &bytes);
QByteArray encodeName(const QString &path);

// What reading a folder's entries gave.
struct EntryNames
{
    // Every entry read (files, folders, links, any kind; "." and ".." left
    // out), in the order the system gives them.
    QStringList names;
    // The system's reason when the folder could not be opened, or when its
    // reading stopped before the end; null when it was read in full.
    QString failure;
    // False when the folder could not be opened at all.
    bool opened = false;
};
EntryNames entryNames(const QString &folder);

// The same, keeping only the entries whose name `wanted` accepts, each given
// as `prefix` followed by its name: a big folder then costs one string for
// each entry kept, none for the others. `wanted` sees every name as it is
// read, while it is still at hand.
EntryNames entryNames(const QString &folder, const std::function<bool(QStringView name)> &wanted,
                      const QString &prefix);

// Opens a regular file, or a link to one, for reading, without ever blocking
// on a pipe or a device. On failure returns null and sets `reason` to the
// system's explanation and `errorNumber`, when given, to its number.
std::unique_ptr<QFile> openRegularFile(const QString &path, QString *reason,
                                       int *errorNumber = nullptr);

} // namespace NativeFile

namespace NativeFile {

// What a path names, links followed.
enum class PathKind { Missing, Folder, Other };
PathKind pathKind(const QString &path);

// One sub-folder of a folder: its name as the system stores it (see
// decodeName()), and whether file managers hide it by default.
struct FolderEntry
{
    QString name;
    bool hidden = false;
};

// Every sub-folder directly in `folder`, links to folders included, in the
// order the system gives them. Nothing when the folder can't be listed. It
// may take long on a huge or slow folder: call it off the interface thread.
std::optional<QList<FolderEntry>> subFolders(const QString &folder);

// The process's current folder and the user's home folder, with their exact
// bytes kept as decodeName() does; no trailing separator except at the root.
QString currentFolder();
QString homeFolder();

// The program's own arguments, once QApplication has taken out its own
// (-platform and the like), the program's name left out: exact bytes kept
// on Unix, the wide command line on Windows.
QStringList programArguments(int argc, char **argv);

} // namespace NativeFile
