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

// `count` PNG files of 15 down to 4 megapixels, one in two photographic,
// the others screen captures; the biggest comes first.
int writePngCorpus(const QString &folder, int count);

// `count` PNG files of 4 x `height` pixels in horizontal colour bands: a
// column far taller than any widget may be.
int writeTallCorpus(const QString &folder, int count, int height);

// `count` names for one small PNG of 64 x 48 pixels, as hard links to it: a
// folder of icons or thumbnails.
int writeSmallCorpus(const QString &folder, int count);

// `count` pictures of about `megapixels` of one `kind` that decodes through
// its own path: rgb-png, gray-png, palette-png, gif, png16 (16 bits a
// channel) or progressive-jpeg.
int writeKindCorpus(const QString &folder, const QString &kind, int count, double megapixels);
