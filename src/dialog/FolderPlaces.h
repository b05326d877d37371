#pragma once

#include <QList>
#include <QString>

// The short list of places beside the folder tree.
struct FolderPlace
{
    QString label;
    QString path;
};

// Home, then Pictures and Desktop when the user has them, the mounted
// volumes people keep files on, and the root of the file system.
QList<FolderPlace> folderPlaces(const QString &home);

// Kinds of file system that hold no user files (kernel views, containers'
// layers and the like), left out of the list.
bool isPseudoFileSystem(const QByteArray &type);
