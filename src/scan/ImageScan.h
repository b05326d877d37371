#pragma once

#include <QString>
#include <QStringList>

// The full path of every picture file directly in `folder`, kind by kind in
// the order bmp, jpg (with jpeg), gif, png, tif (with tiff), ico; within a
// kind, names in the order a file manager shows them. Any kind of entry whose
// name matches is listed, hidden ones included; sub-folders are not entered.
// Nothing when the folder can't be listed.
QStringList listImageFiles(const QString &folder);

// What listImageFiles() found, and whether the folder was read in full.
struct ImageListing
{
    QStringList paths;
    // The system's reason when the folder could not be read, or only in part
    // (`paths` then holds what was read before); null when read in full.
    QString failure;
    // False when the folder could not be opened at all.
    bool opened = false;
};
ImageListing listImages(const QString &folder);

// Orders names the way people expect to see them: letter case and accents
// ignored, runs of digits compared by value (img2 before img10). Negative,
// zero or positive; zero only for names that differ in none of these ways.
int compareNamesNaturally(const QString &left, const QString &right);

// What compareNamesNaturally() compares first, made once per name: two names
// whose keys compare unequal (as plain strings) are in that order. Sorting
// many names is quicker on keys made beforehand.
QString naturalSortKey(const QString &name);
