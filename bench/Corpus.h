#pragma once

#include <QString>

// Writes a reproducible folder of pictures: `photos` JPEG photos of about
// `megapixels` each, plus a few PNG, GIF, BMP, TIFF and ICO files of
// everyday sizes. The same arguments always give the same files.
struct CorpusPlan
{
    int photos = 100;
    double megapixels = 12.0;
};

// Returns the number of files written; throws std::runtime_error on failure.
int writeCorpus(const QString &folder, const CorpusPlan &plan);
