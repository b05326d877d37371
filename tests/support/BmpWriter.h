#pragma once

// Writes BMP files by hand, and icons holding BMP or PNG pictures: every
// depth, BITFIELDS masks, the V4 and V5 headers, RLE4 and RLE8, top-down rows.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QSize>

#include <algorithm>
#include <functional>

namespace BmpWriter {

enum Compression { Rgb = 0, Rle8 = 1, Rle4 = 2, Bitfields = 3 };

struct Layout
{
    int width = 1;
    int height = 1;
    // 1, 4, 8 (with a palette), 16, 24 or 32.
    int bits = 24;
    int compression = Rgb;
    // 40 (BITMAPINFOHEADER), 108 (V4) or 124 (V5).
    int header = 40;
    // With Bitfields: after a 40-byte header the first three, inside V4 and
    // V5 all four.
    quint32 masks[4] = {0, 0, 0, 0};
    bool topDown = false;
};

// The palette of a picture of `bits` bits: distinct colours, 0x00RRGGBB.
inline quint32 paletteEntry(int bits, int index)
{
    const quint32 spread = quint32(index) * (bits == 1 ? 0xffffffu : 0x9e3779u);
    return (spread ^ (quint32(index) * 0x1f3d5bu)) & 0xffffff;
}

// One row's RLE8 or RLE4 codes, its end-of-line code left out.
inline QByteArray rleRow(const QList<int> &row, bool nibbles)
{
    QByteArray out;
    const int width = int(row.size());
    const auto runAt = [&](int i) {
        int run = 1;
        while (i + run < width && run < 255 && row[i + run] == row[i])
            ++run;
        return run;
    };
    int i = 0;
    while (i < width) {
        const int run = runAt(i);
        if (run >= 2) {
            out.append(char(run)).append(char(nibbles ? row[i] << 4 | row[i] : row[i]));
            i += run;
            continue;
        }
        int count = 1;
        while (i + count < width && count < 255 && runAt(i + count) < 2)
            ++count;
        if (count < 3) {
            for (int k = 0; k < count; ++k)
                out.append(char(1)).append(char(nibbles ? row[i + k] << 4 : row[i + k]));
        } else {
            // Absolute mode, padded to a 16-bit boundary.
            out.append(char(0)).append(char(count));
            QByteArray literal;
            for (int k = 0; k < count; ++k) {
                if (!nibbles)
                    literal.append(char(row[i + k]));
                else if (k % 2 == 0)
                    literal.append(char(row[i + k] << 4));
                else
                    literal[literal.size() - 1] = char(literal.back() | row[i + k]);
            }
            if (literal.size() % 2)
                literal.append('\0');
            out += literal;
        }
        i += count;
    }
    return out;
}

// `value(x, y)` gives each pixel as stored: a palette index up to 8 bits,
// otherwise the raw 16- or 32-bit word, or 0x00RRGGBB at 24 bits.
// `withFileHeader` false gives the DIB alone, as an icon holds it, its
// height doubled and an AND mask after the pixels.
inline QByteArray encode(const Layout &layout, const std::function<quint32(int x, int y)> &value,
                         bool withFileHeader = true)
{
    const int width = layout.width;
    const int height = layout.height;
    QByteArray pixels;
    const bool rle = layout.compression == Rle8 || layout.compression == Rle4;
    for (int row = 0; row < height; ++row) {
        const int y = layout.topDown ? row : height - 1 - row;
        if (rle) {
            QList<int> indices;
            for (int x = 0; x < width; ++x)
                indices.append(int(value(x, y)));
            pixels += rleRow(indices, layout.compression == Rle4);
            pixels.append(char(0)).append(char(row == height - 1 ? 1 : 0));
            continue;
        }
        QByteArray line;
        quint32 pending = 0;
        int held = 0;
        for (int x = 0; x < width; ++x) {
            const quint32 v = value(x, y);
            if (layout.bits < 8) {
                pending = pending << layout.bits | v;
                held += layout.bits;
                if (held == 8) {
                    line.append(char(pending));
                    pending = 0;
                    held = 0;
                }
            } else {
                for (int b = 0; b < layout.bits / 8; ++b)
                    line.append(char(v >> (8 * b)));
            }
        }
        if (held > 0)
            line.append(char(pending << (8 - held)));
        while (line.size() % 4)
            line.append('\0');
        pixels += line;
    }
    if (!withFileHeader) {
        // The icon's AND mask: every pixel shown.
        pixels += QByteArray(qsizetype((width + 31) / 32 * 4) * height, '\0');
    }

    const int colours = layout.bits <= 8 ? 1 << layout.bits : 0;
    const bool masksAfter = layout.header == 40 && layout.compression == Bitfields;
    const int infoSize = layout.header + (masksAfter ? 12 : 0) + colours * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    if (withFileHeader) {
        out.writeRawData("BM", 2);
        out << quint32(14 + infoSize + pixels.size()) << quint32(0) << quint32(14 + infoSize);
    }
    const int storedHeight = withFileHeader ? (layout.topDown ? -height : height) : height * 2;
    out << quint32(layout.header) << qint32(width) << qint32(storedHeight) << quint16(1)
        << quint16(layout.bits) << quint32(layout.compression) << quint32(pixels.size())
        << quint32(2835) << quint32(2835) << quint32(colours) << quint32(0);
    if (masksAfter)
        out << layout.masks[0] << layout.masks[1] << layout.masks[2];
    if (layout.header >= 108) {
        for (const quint32 mask : layout.masks)
            out << mask;
        // sRGB: no end points or gamma needed.
        out << quint32(0x73524742);
        for (int i = 0; i < 12; ++i)
            out << quint32(0);
    }
    if (layout.header >= 124)
        out << quint32(4) << quint32(0) << quint32(0) << quint32(0);
    for (int i = 0; i < colours; ++i)
        out << paletteEntry(layout.bits, i);
    out.writeRawData(pixels.constData(), int(pixels.size()));
    return bytes;
}

struct IconEntry
{
    QSize size;
    int bits = 32;
    // A DIB (see encode()) or a PNG file.
    QByteArray data;
};

inline QByteArray icon(const QList<IconEntry> &entries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(entries.size());
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const IconEntry &entry : entries) {
        // 0 stands for 256 or more.
        out << quint8(entry.size.width() >= 256 ? 0 : entry.size.width())
            << quint8(entry.size.height() >= 256 ? 0 : entry.size.height()) << quint8(0)
            << quint8(0) << quint16(1) << quint16(entry.bits) << quint32(entry.data.size())
            << offset;
        offset += quint32(entry.data.size());
    }
    for (const IconEntry &entry : entries)
        out.writeRawData(entry.data.constData(), int(entry.data.size()));
    return bytes;
}

} // namespace BmpWriter
