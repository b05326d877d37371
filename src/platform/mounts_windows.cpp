#include "Mounts.h"

#include <QDir>

#include <cwchar>
#include <iterator>

#include <windows.h>

namespace {

QByteArray driveKind(UINT type)
{
    switch (type) {
    case DRIVE_REMOVABLE: return QByteArrayLiteral("removable");
    case DRIVE_FIXED: return QByteArrayLiteral("fixed");
    case DRIVE_REMOTE: return QByteArrayLiteral("remote");
    case DRIVE_CDROM: return QByteArrayLiteral("cdrom");
    case DRIVE_RAMDISK: return QByteArrayLiteral("ramdisk");
    default: return {};
    }
}

} // namespace

QList<MountedFileSystem> mountedFileSystems()
{
    // Drive letters and their kinds come from the system's own table: asking
    // a volume for its name or file system (as QStorageInfo does) waits on a
    // network drive whose server is gone.
    QList<MountedFileSystem> mounts;
    wchar_t roots[512];
    const DWORD length = GetLogicalDriveStringsW(DWORD(std::size(roots)), roots);
    if (length == 0 || length >= std::size(roots))
        return mounts;
    for (const wchar_t *root = roots; *root; root += wcslen(root) + 1) {
        const UINT type = GetDriveTypeW(root);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN)
            continue;
        mounts.append({QDir::fromNativeSeparators(QString::fromWCharArray(root)), driveKind(type)});
    }
    return mounts;
}
