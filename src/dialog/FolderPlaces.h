#pragma once

#include <QList>
#include <QString>

// The short list of places beside the folder tree.
struct FolderPlace
{
    QString label;
    QString path;
    // Whether the place is there and answers is still to be looked at.
    bool unchecked = false;
};

// Home, then Pictures and Desktop when the user has them, the mounted
// volumes people keep files on, and the root of the file system. Nothing
// here touches the disk, so a dead mount can't hold the caller: the places
// between home and the root are unchecked, for a look off this thread.
QList<FolderPlace> folderPlaces(const QString &home);

// Kinds of file system that hold no user files (kernel views, containers'
// layers and the like), left out of the list.
bool isPseudoFileSystem(const QByteArray &type);
