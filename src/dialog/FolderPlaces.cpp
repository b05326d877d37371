#include "FolderPlaces.h"

#include "platform/NativeFile.h"

#include <QDir>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

const char kHome[] = "Dossier personnel";
const char kPictures[] = "Images";
const char kDesktop[] = "Bureau";
const char kRoot[] = "Syst\u00e8me de fichiers";

// System folders whose mounts are the system's business, not the user's.
bool isSystemMount(const QString &root)
{
    static const QLatin1StringView kSystem[] = {
        QLatin1StringView("/proc"), QLatin1StringView("/sys"),  QLatin1StringView("/dev"),
        QLatin1StringView("/run"),  QLatin1StringView("/boot"), QLatin1StringView("/snap"),
        QLatin1StringView("/var"),  QLatin1StringView("/etc"),  QLatin1StringView("/usr"),
        QLatin1StringView("/tmp"),
    };
    if (root.startsWith(QLatin1String("/run/media/")))
        return false;
    for (QLatin1StringView folder : kSystem) {
        if (root == folder || root.startsWith(folder + u'/'))
            return true;
    }
    return false;
}

} // namespace

bool isPseudoFileSystem(const QByteArray &type)
{
    static const char *const kPseudo[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "securityfs",
        "pstore", "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf",
        "autofs", "binfmt_misc", "efivarfs", "overlay", "squashfs", "nsfs", "rpc_pipefs", "nfsd",
        "selinuxfs", "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs", "shm", "none",
    };
    for (const char *pseudo : kPseudo) {
        if (type == pseudo)
            return true;
    }
    return false;
}

QList<FolderPlace> folderPlaces(const QString &home)
{
    QList<FolderPlace> places{{QString::fromUtf8(kHome), home}};
    auto addUserFolder = [&](QStandardPaths::StandardLocation location, const char *label) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir::cleanPath(folder) != QDir::cleanPath(home)
            && NativeFile::pathKind(folder) == NativeFile::PathKind::Folder)
            places.append({QString::fromUtf8(label), QDir::toNativeSeparators(folder)});
    };
    addUserFolder(QStandardPaths::PicturesLocation, kPictures);
    addUserFolder(QStandardPaths::DesktopLocation, kDesktop);

    const QStringList roots = [] {
        QStringList paths;
        for (const QFileInfo &drive : QDir::drives())
            paths.append(drive.absoluteFilePath());
        return paths;
    }();
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || roots.contains(root)
            || isPseudoFileSystem(volume.fileSystemType()) || isSystemMount(root)
            || QDir::cleanPath(root) == QDir::cleanPath(home)
            || NativeFile::pathKind(root) != NativeFile::PathKind::Folder)
            continue;
        const QString name = volume.displayName();
        places.append({name.isEmpty() ? QDir::toNativeSeparators(root) : name,
                       QDir::toNativeSeparators(root)});
    }

    for (const QString &root : roots) {
        places.append({roots.size() == 1 ? QString::fromUtf8(kRoot) : QDir::toNativeSeparators(root),
                       QDir::toNativeSeparators(root)});
    }
    return places;
}
