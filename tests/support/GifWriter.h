#pragma once

// Writes a GIF without Qt (which has no GIF writer): one frame whose rows
// alternate between palette entries 1 and 2, its LZW codes all literals of
// 9 bits (a clear code every 250 keeps them at that width).

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QRgb>
#include <QSize>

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

} // namespace GifWriter
