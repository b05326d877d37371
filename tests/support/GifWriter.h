#pragma once

// Writes GIFs without Qt (which has no GIF writer), their LZW codes all
// literals of 9 bits (a clear code every 250 keeps them at that width):
// literalGif() one frame whose rows alternate between palette entries 1 and
// 2, encode() any frames of any pixels.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <functional>

namespace GifWriter {

// `palette` holds 256 entries.
inline QByteArray literalGif(QSize size, const QList<QRgb> &palette)
{
    QByteArray bytes("GIF89a");
    QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(size.width()) << quint16(size.height()) << quint8(0xf7) << quint8(0) << quint8(0);
    for (int i = 0; i < 256; ++i)
        out << quint8(qRed(palette.value(i))) << quint8(qGreen(palette.value(i)))
            << quint8(qBlue(palette.value(i)));
    out << quint8(0x2c) << quint16(0) << quint16(0) << quint16(size.width())
        << quint16(size.height()) << quint8(0) << quint8(8);
    QByteArray codes;
    codes.reserve(qsizetype(size.width()) * size.height() * 9 / 8 + 64);
    quint32 bits = 0;
    int held = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << held;
        held += 9;
        while (held >= 8) {
            codes.append(char(bits & 0xff));
            bits >>= 8;
            held -= 8;
        }
    };
    put(256);
    const qint64 count = qint64(size.width()) * size.height();
    for (qint64 i = 0; i < count; ++i) {
        if (i > 0 && i % 250 == 0)
            put(256);
        put(1 + int((i / size.width()) % 2));
    }
    put(257);
    if (held > 0)
        codes.append(char(bits & 0xff));
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const qsizetype length = qMin<qsizetype>(255, codes.size() - at);
        out << quint8(length);
        out.writeRawData(codes.constData() + at, int(length));
    }
    out << quint8(0) << quint8(0x3b);
    return bytes;
}

// One frame of a GIF written by encode().
struct Frame
{
    QRect place;
    // Each pixel's palette index, (x, y) within the frame.
    std::function<int(int x, int y)> index;
    bool interlaced = false;
    // The index shown as transparent, or -1.
    int transparent = -1;
    int delayCentiseconds = 0;
};

// Any pixels, written as literal 9-bit codes as literalGif() does; the frames
// share one palette of 256 entries, looping for ever when there are several.
inline QByteArray encode(QSize screen, const QList<QRgb> &palette, const QList<Frame> &frames)
{
    QByteArray bytes("GIF89a");
    QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(screen.width()) << quint16(screen.height()) << quint8(0xf7) << quint8(0) << quint8(0);
    for (int i = 0; i < 256; ++i)
        out << quint8(qRed(palette.value(i))) << quint8(qGreen(palette.value(i)))
            << quint8(qBlue(palette.value(i)));
    if (frames.size() > 1) {
        out.writeRawData("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        out << quint16(0) << quint8(0);
    }
    for (const Frame &frame : frames) {
        // Graphic control: disposal "leave in place", delay, transparency.
        out << quint8(0x21) << quint8(0xf9) << quint8(4)
            << quint8(0x04 | (frame.transparent >= 0 ? 1 : 0)) << quint16(frame.delayCentiseconds)
            << quint8(qMax(0, frame.transparent)) << quint8(0);
        const QRect &place = frame.place;
        out << quint8(0x2c) << quint16(place.x()) << quint16(place.y()) << quint16(place.width())
            << quint16(place.height()) << quint8(frame.interlaced ? 0x40 : 0) << quint8(8);
        QList<int> rows;
        if (frame.interlaced) {
            for (const auto &[start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < place.height(); y += step)
                    rows.append(y);
            }
        } else {
            for (int y = 0; y < place.height(); ++y)
                rows.append(y);
        }
        QByteArray codes;
        quint32 bits = 0;
        int held = 0;
        const auto put = [&](int code) {
            bits |= quint32(code) << held;
            held += 9;
            while (held >= 8) {
                codes.append(char(bits & 0xff));
                bits >>= 8;
                held -= 8;
            }
        };
        qint64 written = 0;
        put(256);
        for (const int y : std::as_const(rows)) {
            for (int x = 0; x < place.width(); ++x, ++written) {
                if (written > 0 && written % 250 == 0)
                    put(256);
                put(frame.index(x, y) & 0xff);
            }
        }
        put(257);
        if (held > 0)
            codes.append(char(bits & 0xff));
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const qsizetype length = qMin<qsizetype>(255, codes.size() - at);
            out << quint8(length);
            out.writeRawData(codes.constData() + at, int(length));
        }
        out << quint8(0);
    }
    out << quint8(0x3b);
    return bytes;
}

} // namespace GifWriter
