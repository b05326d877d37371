#pragma once

#include "platform/FolderWatch.h"

#include <QString>

#include <optional>
#include <vector>

// A folder's pictures as a column shows them, each with the stamp that tells
// whether it was rewritten since.
struct ListedFile
{
    QString path;
    FileStamp stamp;
};
using StampedListing = std::vector<ListedFile>;

// The folder's pictures in the listing's order (kinds, then names), each
// stamped. Nothing when the folder could not be read in full: a column is
// never changed from a partial listing. Reads the disk: call it off the UI
// thread.
std::optional<StampedListing> listStamped(const QString &folder);

// How a column goes from what it shows to a new listing of its folder.
struct FolderChanges
{
    // For each file of the new listing, in order: the shown picture it was,
    // or -1 for a file new to the column.
    std::vector<int> from;
    // Files of the new listing to decode: new files, and shown ones rewritten.
    std::vector<int> decode;
    // Nothing to do: the same files in the same order, none rewritten.
    bool unchanged = true;
};

// Compares the listing with what the column shows. A file renamed (gone
// under one name, come under another with the same stamp) moves with its
// pixels; a shown file whose stamp is unknown counts as not rewritten.
FolderChanges compareListings(const StampedListing &shown, const StampedListing &listed);
