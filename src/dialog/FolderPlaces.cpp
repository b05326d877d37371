/*
 * Builds the list of places from the home folder, the standard user folders, the mount table and
 * the drives. The drive roots are gathered before the mounts are filtered, so that a root is not
 * also listed as a volume, but they are appended last. Mounts go through isPseudoFileSystem() by
 * type and isSystemMount() by location, and what is left is marked unchecked for the caller to
 * look at.
 */
#include "FolderPlaces.h"

#include "platform/Mounts.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const char kHome[] = "Dossier personnel";
const char kPictures[] = "Images";
const char kDesktop[] = "Bureau";
const char kRoot[] = "Syst\u00e8me de fichiers";

// System folders whose mounts are the system's business, not the user's.
// What is mounted inside the home folder is the user's, even where the home
// itself lies in one of them (/var/home on Fedora's atomic desktops).
bool isSystemMount(const QString &root, const QString &home)
{
    // The added '/' keeps "/home/u2" from passing as inside "/home/u". An empty home is ruled out
    // first, as it would leave "/" as the prefix and let every absolute path through.
    if (!home.isEmpty() && root.startsWith(home + u'/'))
        return false;
    static const QLatin1StringView kSystem[] = {
        QLatin1StringView("/proc"), QLatin1StringView("/sys"),  QLatin1StringView("/dev"),
        QLatin1StringView("/run"),  QLatin1StringView("/boot"), QLatin1StringView("/snap"),
        QLatin1StringView("/var"),  QLatin1StringView("/etc"),  QLatin1StringView("/usr"),
        QLatin1StringView("/tmp"),
    };
    // Must come before the loop, where "/run" would also match the volumes mounted under here.
    if (root.startsWith(QLatin1String("/run/media/")))
        return false;
    for (QLatin1StringView folder : kSystem) {
        // Either the folder itself or something below it: "/var/lib" matches "/var", "/variant"
        // does not.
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
    // The whole type is compared, so "fuse.portal" is left out while a type like "fuse.sshfs"
    // stays.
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
        // A user folder that is unset, or that is the home itself, would add an empty or a
        // repeated entry.
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir::cleanPath(folder) != QDir::cleanPath(home))
            places.append({QString::fromUtf8(label), QDir::toNativeSeparators(folder), true});
    };
    addUserFolder(QStandardPaths::PicturesLocation, kPictures);
    addUserFolder(QStandardPaths::DesktopLocation, kDesktop);

    const QStringList roots = [] {
        QStringList paths;
        for (const QFileInfo &drive : QDir::drives())
            paths.append(drive.absoluteFilePath());
        return paths;
    }();
    const QString cleanHome = QDir::cleanPath(home);
    QStringList seen;
    for (const MountedFileSystem &mount : mountedFileSystems()) {
        // Cleaned so that the comparisons below hold whether or not the mount table ends its paths
        // with a separator; the roots are tried with a '/' added too, for a drive given as "D:".
        const QString root = QDir::cleanPath(mount.root);
        if (roots.contains(root) || roots.contains(root + u'/') || seen.contains(root)
            || isPseudoFileSystem(mount.type) || isSystemMount(root, cleanHome)
            || root == cleanHome)
            continue;
        seen.append(root);
        // "/mnt/photos" shows as "photos"; a path with no last name shows whole.
        const QString name = QDir(root).dirName();
        places.append({name.isEmpty() ? QDir::toNativeSeparators(root) : name,
                       QDir::toNativeSeparators(root), true});
    }

    for (const QString &root : roots) {
        // A lone root gets the friendly label; with several drives each shows its own path, to
        // tell them apart.
        places.append({roots.size() == 1 ? QString::fromUtf8(kRoot) : QDir::toNativeSeparators(root),
                       QDir::toNativeSeparators(root)});
    }
    return places;
}
