#pragma once

// A digest of what a picture shows, the same whatever format its pixels
// are held in: two decodes that show the same thing give the same digest.
// Shared by the differential decoding test and the benchmark's --hashes.

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>

namespace PixelHash {

// Hex SHA-1 over the picture converted to ARGB32, row by row, each row's
// width * 4 bytes alone (never the padding past them); its size leads, so
// that a picture cut or turned differs. Empty for a null picture.
inline QByteArray of(const QImage &picture)
{
    if (picture.isNull())
        return {};
    const QImage argb = picture.format() == QImage::Format_ARGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QByteArray size = QByteArray::number(argb.width()) + 'x' + QByteArray::number(argb.height());
    hash.addData(size);
    const qsizetype rowBytes = qsizetype(argb.width()) * 4;
    for (int y = 0; y < argb.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(argb.constScanLine(y)), rowBytes));
    return hash.result().toHex();
}

} // namespace PixelHash
