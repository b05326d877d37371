#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One mounted file system as the system's table lists it.
struct MountedFileSystem
{
    // Where it is mounted, with '/' as separator.
    QString root;
    // The kind of file system ("ext4", "nfs", "fuse.sshfs", ...).
    QByteArray type;
};

// Every mounted file system, read from the system's table without touching
// any of them: a dead network mount can't hold the caller.
QList<MountedFileSystem> mountedFileSystems();
