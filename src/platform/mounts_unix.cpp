/*
 * Asks Qt afresh on each call for the mounted volumes, keeping each one's root path and file
 * system type.
 */
#include "Mounts.h"

#include <QDir>
#include <QStorageInfo>

QList<MountedFileSystem> mountedFileSystems()
{
    QList<MountedFileSystem> mounts;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        mounts.append({QDir::fromNativeSeparators(volume.rootPath()), volume.fileSystemType()});
    return mounts;
}
