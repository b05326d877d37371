#include "PictureDecoder.h"

#include "JpegDecoder.h"

#include "app/Exception.h"
#include "platform/NativeFile.h"

#include <QImageReader>

namespace PictureDecoder {

namespace {

const char kOpenFailure[] = "Impossible d'ouvrir le fichier \"%1\". %2";

void applyAllocationLimit()
{
    // The limit is process-wide; setting it once before the first decode
    // keeps every worker on the same rule.
    static const bool applied = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMiB);
        return true;
    }();
    Q_UNUSED(applied);
}

} // namespace

void decodeInto(const QString &path, QImage &pixels,
                const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                    &beforeRead)
{
    QString reason;
    const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
    if (!file)
        throw Exception(QString::fromUtf8(kOpenFailure).arg(path, reason));

    if (JpegDecoder::looksLikeJpeg(*file)
        && JpegDecoder::decodeInto(*file, pixels, beforeRead, qint64(kAllocationLimitMiB) * 1024 * 1024)
               == JpegDecoder::Outcome::Decoded)
        return;

    applyAllocationLimit();
    QImageReader reader(file.get());
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The header's claim, checked against the limit before anyone allocates
    // for it: pixels handed to the decoder would bypass Qt's own check.
    const QSize announced = reader.size();
    if (qint64(qMax(0, announced.width())) * qMax(0, announced.height()) * 4
        > qint64(kAllocationLimitMiB) * 1024 * 1024)
        throw Exception(QString::fromLatin1(kBadStream));
    if (beforeRead && announced.isValid())
        beforeRead(announced, reader.imageFormat(), pixels);
    if (!reader.read(&pixels) || pixels.isNull()) {
        pixels = QImage();
        throw Exception(QString::fromLatin1(kBadStream));
    }

    const QImage::Format paintable = pixels.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32;
    if (pixels.format() != paintable)
        pixels.convertTo(paintable);
    if (pixels.isNull())
        throw Exception(QString::fromLatin1(kBadStream));
}

QImage decode(const QString &path)
{
    QImage pixels;
    decodeInto(path, pixels);
    return pixels;
}

QImage decodePreview(const QString &path)
{
    QString reason;
    const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
    if (!file || !JpegDecoder::looksLikeJpeg(*file))
        return {};
    try {
        return JpegDecoder::decodePreview(*file, 8, qint64(kAllocationLimitMiB) * 1024 * 1024);
    } catch (...) {
        // The full decode reports what is wrong with the file.
        return {};
    }
}

} // namespace PictureDecoder
