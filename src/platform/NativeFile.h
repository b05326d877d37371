#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// File-system access whose details differ between operating systems.
namespace NativeFile {

// File names as the system stores them. On Unix, names are bytes: bytes that
// are not valid UTF-8 are carried in the text as U+DC80..U+DCFF so that
// encodeName() gives back the exact bytes and the file can still be opened.
QString decodeName(const QByteArray &bytes);
QByteArray encodeName(const QString &path);

// The names of every entry directly in `folder` (files, folders, links, any
// kind; "." and ".." left out), in the order the system gives them. Nothing
// when the folder can't be listed.
std::optional<QStringList> entryNames(const QString &folder);

// Opens a regular file, or a link to one, for reading, without ever blocking
// on a pipe or a device. On failure returns null and sets `reason` to the
// system's explanation.
std::unique_ptr<QFile> openRegularFile(const QString &path, QString *reason);

} // namespace NativeFile
