#pragma once

// Writes PNG files of any colour type, bit depth and interlacing, for tests
// that need what Qt's writer never makes (gray with alpha, 2- and 4-bit gray,
// tRNS on gray and RGB, Adam7, extra chunks, broken checksums).

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

namespace PngWriter {

struct Chunk
{
    QByteArray type;
    QByteArray data;
};

struct Layout
{
    int width = 1;
    int height = 1;
    // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA.
    int colorType = 2;
    int bitDepth = 8;
    bool interlaced = false;
    // Placed between the header and the pixel data (PLTE, tRNS, gAMA...).
    QList<Chunk> chunks;
    // Placed between the pixel data and the end chunk.
    QList<Chunk> trailing;
    // The scanline filter of every row (0 to 4), or kEveryFilter: each row
    // the next one in turn, from a row number of its own.
    int filter = 0;
    // The pixel data in this many IDAT chunks.
    int pixelChunks = 2;
};

inline constexpr int kEveryFilter = -1;

inline uchar paeth(int left, int up, int upLeft)
{
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    return uchar(pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
}

// The row `raw` filtered with `type`, given the row above as stored.
inline QByteArray filtered(int type, const QByteArray &raw, const QByteArray &above, int pixelBytes)
{
    QByteArray out(raw.size() + 1, '\0');
    out[0] = char(type);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const int left = i >= pixelBytes ? uchar(raw[i - pixelBytes]) : 0;
        const int up = uchar(above[i]);
        const int upLeft = i >= pixelBytes ? uchar(above[i - pixelBytes]) : 0;
        const int predicted = type == 1 ? left : type == 2 ? up : type == 3 ? (left + up) / 2 : type == 4 ? paeth(left, up, upLeft) : 0;
        out[i + 1] = char(uchar(raw[i]) - predicted);
    }
    return out;
}

inline int channels(int colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    default:
        return 4;
    }
}

inline quint32 crc(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xffffffffu;
    for (const char byte : bytes)
        c = table[(c ^ uchar(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body + be32(crc(body));
}

// `sample(x, y, channel)` gives each stored sample, below 2^bitDepth.
inline QByteArray encode(const Layout &layout, const std::function<int(int x, int y, int c)> &sample)
{
    static constexpr int startX[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int startY[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr int stepX[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr int stepY[7] = {8, 8, 8, 4, 4, 2, 2};
    const int n = channels(layout.colorType);
    QByteArray raw;
    for (int pass = 0; pass < (layout.interlaced ? 7 : 1); ++pass) {
        const int x0 = layout.interlaced ? startX[pass] : 0;
        const int y0 = layout.interlaced ? startY[pass] : 0;
        const int dx = layout.interlaced ? stepX[pass] : 1;
        const int dy = layout.interlaced ? stepY[pass] : 1;
        if (x0 >= layout.width || y0 >= layout.height)
            continue;
        QByteArray above;
        for (int y = y0; y < layout.height; y += dy) {
            QByteArray row;
            int bits = 0;
            int pending = 0;
            for (int x = x0; x < layout.width; x += dx) {
                for (int c = 0; c < n; ++c) {
                    const int value = sample(x, y, c);
                    if (layout.bitDepth == 16) {
                        row.append(char(value >> 8));
                        row.append(char(value & 0xff));
                    } else if (layout.bitDepth == 8) {
                        row.append(char(value));
                    } else {
                        pending = (pending << layout.bitDepth) | value;
                        bits += layout.bitDepth;
                        if (bits == 8) {
                            row.append(char(pending));
                            bits = pending = 0;
                        }
                    }
                }
            }
            if (bits > 0)
                row.append(char(pending << (8 - bits)));
            if (above.isEmpty())
                above = QByteArray(row.size(), '\0');
            const int type = layout.filter == kEveryFilter ? (y * 3 + 1) % 5 : layout.filter;
            raw += filtered(type, row, above, std::max(1, n * layout.bitDepth / 8));
            above = row;
        }
    }
    // qCompress puts the length before a zlib stream.
    const QByteArray zlib = qCompress(raw, 6).mid(4);
    QByteArray header = be32(quint32(layout.width)) + be32(quint32(layout.height));
    header.append(char(layout.bitDepth));
    header.append(char(layout.colorType));
    header.append(QByteArray(2, '\0'));
    header.append(char(layout.interlaced ? 1 : 0));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", header);
    for (const Chunk &extra : layout.chunks)
        png += chunk(extra.type, extra.data);
    const int parts = std::max(1, layout.pixelChunks);
    for (int part = 0; part < parts; ++part) {
        const qsizetype from = zlib.size() * part / parts;
        png += chunk("IDAT", zlib.mid(from, zlib.size() * (part + 1) / parts - from));
    }
    for (const Chunk &extra : layout.trailing)
        png += chunk(extra.type, extra.data);
    png += chunk("IEND", {});
    return png;
}

// Offset of the first chunk of `type` (its length field), or -1.
inline qsizetype find(const QByteArray &png, const QByteArray &type)
{
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        if (png.mid(at + 4, 4) == type)
            return at;
        at += 12 + qFromBigEndian<quint32>(png.constData() + at);
    }
    return -1;
}

} // namespace PngWriter
