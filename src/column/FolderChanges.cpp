/*
 * Lists a folder with stamps and works out how the pictures a column shows map onto that listing.
 * compareListings() first matches files by path, then tries the listed files left over against the
 * vanished ones by stamp, so a rename keeps its picture. Whatever matches neither way is new and
 * must be decoded.
 */
#include "FolderChanges.h"

#include "scan/ImageScan.h"

#include <QHash>

std::optional<StampedListing> listStamped(const QString &folder)
{
    const ImageListing listing = listImages(folder);
    if (!listing.failure.isNull())
        return std::nullopt;
    StampedListing listed;
    listed.reserve(std::size_t(listing.paths.size()));
    for (const QString &path : listing.paths)
        listed.push_back({path, FolderWatch::stampOf(path)});
    return listed;
}

namespace {

// Only narrows the search: different stamps may share a hash, so candidates are still compared in
// full.
size_t stampHash(const FileStamp &stamp)
{
    return qHashMulti(0, stamp.size, stamp.modified, stamp.identity);
}

} // namespace

FolderChanges compareListings(const StampedListing &shown, const StampedListing &listed)
{
    FolderChanges changes;
    // Starts from the counts alone; a moved, new or rewritten file clears it below.
    changes.unchanged = shown.size() == listed.size();
    QHash<QString, int> shownAt;
    shownAt.reserve(qsizetype(shown.size()));
    for (int index = 0; index < int(shown.size()); ++index)
        shownAt.insert(shown[std::size_t(index)].path, index);

    std::vector<bool> kept(shown.size(), false);
    changes.from.assign(listed.size(), -1);
    for (int index = 0; index < int(listed.size()); ++index) {
        const ListedFile &file = listed[std::size_t(index)];
        const int at = shownAt.value(file.path, -1);
        if (at < 0)
            continue;
        changes.from[std::size_t(index)] = at;
        kept[std::size_t(at)] = true;
        const FileStamp &before = shown[std::size_t(at)].stamp;
        // A rewritten file keeps its link to the shown picture and is decoded as well.
        if (before.isValid() && !(before == file.stamp))
            changes.decode.push_back(index);
        if (at != index)
            changes.unchanged = false;
    }

    // Files that left, by stamp: one of them arriving under a new name is a rename.
    QHash<size_t, QList<int>> gone;
    // Needs the path pass complete, since only then is it known which files left. Unknown stamps
    // stay out, as they identify nothing.
    for (int index = 0; index < int(shown.size()); ++index) {
        const FileStamp &stamp = shown[std::size_t(index)].stamp;
        if (!kept[std::size_t(index)] && stamp.isValid())
            gone[stampHash(stamp)].append(index);
    }
    for (int index = 0; index < int(listed.size()); ++index) {
        if (changes.from[std::size_t(index)] >= 0)
            continue;
        changes.unchanged = false;
        const ListedFile &file = listed[std::size_t(index)];
        int renamed = -1;
        if (file.stamp.isValid()) {
            QList<int> &candidates = gone[stampHash(file.stamp)];
            for (qsizetype at = 0; at < candidates.size(); ++at) {
                if (shown[std::size_t(candidates[at])].stamp == file.stamp) {
                    // Taken out of the list so that two new files with equal stamps can't both
                    // claim one shown picture.
                    renamed = candidates.takeAt(at);
                    break;
                }
            }
        }
        changes.from[std::size_t(index)] = renamed;
        if (renamed < 0)
            changes.decode.push_back(index);
    }
    // Rewritten files were added before new ones: rewritten 5 and new 2 give 5, 2 and become 2, 5.
    std::sort(changes.decode.begin(), changes.decode.end());
    // A file rewritten in place has the same path and index, so only this check notices it.
    if (!changes.decode.empty())
        changes.unchanged = false;
    return changes;
}
