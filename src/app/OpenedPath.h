#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A folder or picture handed to the window from outside: on the command
// line, by the file manager's "Ouvrir avec", or dropped on the window.
namespace OpenedPath {

// The path among the program's arguments (QApplication's own already taken
// out): the first one that is not an option, or the first after "--".
// Nothing when there is none.
std::optional<QString> fromArguments(const QStringList &arguments);

struct Look
{
    enum Kind { Folder, File, Missing, NotAFolder } kind = Missing;
    // The folder to show: the path itself, or the file's folder.
    QString folder;
    // The file to scroll to, when a file was given.
    QString file;
};

// What `path` names on disk, a relative path taken from `base`. Reads the
// disk: call it off the interface thread.
Look look(const QString &path, const QString &home, const QString &base);

} // namespace OpenedPath
