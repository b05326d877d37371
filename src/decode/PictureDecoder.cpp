#include "PictureDecoder.h"

#include "JpegDecoder.h"
#include "PngDecoder.h"
#include "TiffDecoder.h"

#include "errors/ErrorDetails.h"
#include "errors/ErrorTexts.h"
#include "errors/Exception.h"
#include "platform/NativeFile.h"

#include <QImageIOHandler>
#include <QImageReader>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace PictureDecoder {

namespace {

std::atomic<PixelHook> s_pixelHook{nullptr};
std::atomic<Backend *> s_backend{nullptr};
std::atomic<bool> s_pngThroughQt{false};

static_assert(PngDecoder::kPreviewScale == kPreviewScale);

void applyAllocationLimit()
{
    // The limit is process-wide; setting it once before the first decode
    // keeps every worker on the same rule. It guards what readers allocate
    // on their own, one frame at a time.
    static const bool applied = [] {
        QImageReader::setAllocationLimit(kAllocationLimitMiB);
        return true;
    }();
    Q_UNUSED(applied);
}

DecodeFailure failure(DecodeOutcome::Kind kind)
{
    return DecodeFailure({kind, {}, 0, {}});
}

DecodeFailure badStream()
{
    return failure(DecodeOutcome::Kind::Unsupported);
}

DecodeFailure tooBig()
{
    return failure(DecodeOutcome::Kind::TooBig);
}

DecodeFailure outOfMemory()
{
    return failure(DecodeOutcome::Kind::NoMemory);
}

qint64 frameBytes(QSize size, QImage::Format format)
{
    // A format the file doesn't tell is taken at the paintable depth.
    const qint64 depth = format == QImage::Format_Invalid
                             ? 32
                             : QImage::toPixelFormat(format).bitsPerPixel();
    // QImage pads each line to 32 bits.
    const qint64 bytesPerLine = (qint64(qMax(0, size.width())) * depth + 31) / 32 * 4;
    return bytesPerLine * qMax(0, size.height());
}

// Qt converts a frame of 32 bits a pixel or more to a paintable one in
// place; narrower ones need a second buffer.
bool convertsInPlace(QImage::Format format)
{
    return format != QImage::Format_Invalid && QImage::toPixelFormat(format).bitsPerPixel() >= 32;
}

// Pixels of the announced size and format, allocated before the reader runs
// so that a failed allocation is told apart from a broken file.
void allocate(const QString &path, QSize size, QImage::Format format, QImage &pixels)
{
    if (format == QImage::Format_Invalid)
        return;
    if (pixels.size() != size || pixels.format() != format) {
        pixels = QImage();
        pixels = QImage(size, format);
    }
    if (const PixelHook hook = s_pixelHook.load(std::memory_order_acquire))
        hook(path, pixels);
    if (pixels.isNull())
        throw outOfMemory();
}

// Qt's readers report success on data cut short and leave the rows they did
// not reach (or an RLE bitmap's skipped pixels) as they found them: pixels
// handed over that held another picture are set to the fill of a file cut
// short first, never shown through.
void clearForReader(QImage &pixels)
{
    const QImage::Format format = pixels.format();
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono
        || format == QImage::Format_MonoLSB)
        // The reader brings the colours; the first is the picture's background.
        pixels.fill(0u);
    else
        pixels.fill(QColor::fromRgba(kMissingPixel));
}

// The reader's word on the pixel format. Qt's JPEG reader answers with an
// uninitialised value when the header is broken: only real formats count.
QImage::Format announcedFormat(QImageReader &reader)
{
    const int format = reader.imageFormat();
    return format > QImage::Format_Invalid && format < QImage::NImageFormats
               ? QImage::Format(format)
               : QImage::Format_Invalid;
}

// Why reading `file` went wrong, as far as the system or the file tells:
// `outcome` becomes a truncation or a read error when it was one. The
// readers seek, which clears an earlier read error, so the file is read
// through once more to find it.
void findReadFailure(QFile &file, DecodeOutcome &outcome)
{
    if (file.size() == 0) {
        outcome.kind = DecodeOutcome::Kind::Truncated;
        outcome.cause = QString::fromUtf8(ErrorTexts::kEmptyFile);
        return;
    }
    errno = 0;
    qint64 got = file.seek(0) ? 0 : -1;
    char buffer[65536];
    while (got >= 0 && (got = file.read(buffer, sizeof buffer)) > 0) {
    }
    if (got < 0) {
        outcome.kind = DecodeOutcome::Kind::IoError;
        outcome.errorNumber = errno;
        outcome.cause = file.errorString();
    }
}

// Qt spreads the conversion of a frame of twice this many pixels or more
// over its global thread pool. Where no thread may start (a decoder
// helper), frames are converted a band of rows at a time, each below that.
constexpr qint64 kBandPixels = 65536;
std::atomic<bool> s_threadsAllowed{true};

// A band at a time: frames of 32 bits a pixel where they lie, others into
// a second buffer.
void convertInBands(QImage &pixels, QImage::Format paintable);

void makePaintable(QImage &pixels)
{
    const QImage::Format paintable = pixels.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32;
    if (pixels.format() == paintable)
        return;
    // Checked again on what was read, for files that announced nothing.
    if (peakBytes(pixels.size(), pixels.format(), false) > kLimitBytes) {
        pixels = QImage();
        throw tooBig();
    }
    if (s_threadsAllowed.load(std::memory_order_relaxed)) {
        pixels.convertTo(paintable);
        if (pixels.isNull())
            throw outOfMemory();
        return;
    }
    convertInBands(pixels, paintable);
}

void convertInBands(QImage &pixels, QImage::Format paintable)
{
    const bool inPlace = QImage::toPixelFormat(pixels.format()).bitsPerPixel() == 32;
    QImage converted;
    uchar *target = nullptr;
    qsizetype targetLine = 0;
    if (inPlace) {
        target = pixels.bits();
        targetLine = pixels.bytesPerLine();
    } else {
        converted = QImage(pixels.size(), paintable);
        target = converted.bits();
        targetLine = converted.bytesPerLine();
    }
    if (!target) {
        pixels = QImage();
        throw outOfMemory();
    }
    const int width = pixels.width();
    const int rows = int(qMax<qint64>(1, kBandPixels / qMax(1, width)));
    const qsizetype copied = qsizetype(width) * 4;
    for (int top = 0; top < pixels.height(); top += rows) {
        const int height = qMin(rows, pixels.height() - top);
        // A view of the band, read only; the colours of an indexed frame go along.
        QImage band(const_cast<uchar *>(pixels.constScanLine(top)), width, height,
                    pixels.bytesPerLine(), pixels.format());
        if (!pixels.colorTable().isEmpty())
            band.setColorTable(pixels.colorTable());
        const QImage part = band.convertToFormat(paintable);
        if (part.isNull()) {
            pixels = QImage();
            throw outOfMemory();
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(target + (top + y) * targetLine, part.constScanLine(y), std::size_t(copied));
    }
    if (inPlace)
        pixels.reinterpretAsFormat(paintable);
    else
        pixels = std::move(converted);
}

void decodeOpened(const QString &path, QIODevice &file, QImage &pixels,
                  const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                      &beforeRead)
{
    try {
        const auto prepare = [&](QSize size, QImage::Format format, QImage &into) {
            if (beforeRead)
                beforeRead(size, format, into);
            allocate(path, size, format, into);
        };
        if (JpegDecoder::looksLikeJpeg(file)
            && JpegDecoder::decodeInto(file, pixels, prepare, kLimitBytes) == JpegDecoder::Outcome::Decoded)
            return;
        if (!s_pngThroughQt.load(std::memory_order_relaxed) && PngDecoder::looksLikePng(file)
            && PngDecoder::decodeInto(file, pixels, prepare, kLimitBytes) == PngDecoder::Outcome::Decoded)
            return;
        // The TIFFs Qt's reader refuses or reads as translucent (CMYK, BigTIFF).
        if (TiffDecoder::looksLikeTiff(file)
            && TiffDecoder::decodeInto(file, pixels, prepare, kLimitBytes) == TiffDecoder::Outcome::Decoded)
            return;

        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        // The header's claim, in the bytes it will really take, checked
        // before anyone allocates for it: pixels handed to the reader
        // bypass Qt's own check.
        const QSize announced = reader.size();
        const QImage::Format format = announcedFormat(reader);
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        if (peakBytes(announced, format, turned) > kLimitBytes)
            throw tooBig();
        if (announced.isValid()) {
            if (beforeRead)
                beforeRead(announced, format, pixels);
            allocate(path, announced, format, pixels);
        }
        if (announced.isValid() && format != QImage::Format_Invalid)
            clearForReader(pixels);
        else
            // Nothing to prepare: the reader allocates its own.
            pixels = QImage();
        if (!reader.read(&pixels)) {
            pixels = QImage();
            throw badStream();
        }
        // A frame read in full and lost while being turned found no memory
        // for its turned copy.
        if (pixels.isNull())
            throw turned ? outOfMemory() : badStream();
        makePaintable(pixels);
    } catch (const std::bad_alloc &) {
        pixels = QImage();
        throw outOfMemory();
    }
}

} // namespace

qint64 peakBytes(QSize size, QImage::Format format, bool turned)
{
    const qint64 read = frameBytes(size, format);
    // A quarter turn copies the frame; the paintable copy comes after it.
    const qint64 turnedCopy = turned ? frameBytes(size.transposed(), format) : 0;
    const qint64 paintableCopy = convertsInPlace(format)
                                     ? 0
                                     : frameBytes(size, QImage::Format_RGB32);
    return read + qMax(turnedCopy, paintableCopy);
}

void decodeInto(const QString &path, QImage &pixels,
                const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                    &beforeRead)
{
    if (Backend *const backend = s_backend.load(std::memory_order_acquire))
        backend->decodeInto(path, pixels, beforeRead);
    else
        decodeInProcess(path, pixels, beforeRead);
}

void decodeFile(QIODevice &file, const QString &path, QImage &pixels, const BeforeRead &beforeRead)
{
    applyAllocationLimit();
    decodeOpened(path, file, pixels, beforeRead);
}

void setBackend(Backend *backend)
{
    s_backend.store(backend, std::memory_order_release);
}

void ReadAhead::announce(const QStringList &paths)
{
    if (Backend *const backend = s_backend.load(std::memory_order_acquire))
        backend->expect(paths);
}

void decodeInProcess(const QString &path, QImage &pixels, const BeforeRead &beforeRead)
{
    DecodeOutcome outcome{DecodeOutcome::Kind::Gone, path, 0, {}};
    const std::unique_ptr<QFile> file
        = NativeFile::openRegularFile(path, &outcome.cause, &outcome.errorNumber);
    if (!file)
        throw DecodeFailure(outcome);

    applyAllocationLimit();
    try {
        decodeOpened(path, *file, pixels, beforeRead);
    } catch (const DecodeFailure &error) {
        outcome = error.outcome();
        outcome.path = path;
        findReadFailure(*file, outcome);
        throw DecodeFailure(outcome);
    }
}

QString messageFor(const DecodeOutcome &outcome)
{
    switch (outcome.kind) {
    case DecodeOutcome::Kind::Ok:
        return {};
    case DecodeOutcome::Kind::Gone:
        return QString::fromUtf8(kOpenFailure).arg(outcome.path, outcome.cause);
    case DecodeOutcome::Kind::NoMemory:
        return QString::fromUtf8(kOutOfMemory);
    case DecodeOutcome::Kind::Truncated:
    case DecodeOutcome::Kind::Unsupported:
    case DecodeOutcome::Kind::TooBig:
    case DecodeOutcome::Kind::IoError:
        break;
    }
    return QString::fromLatin1(kBadStream);
}

QImage decode(const QString &path)
{
    QImage pixels;
    decodeInto(path, pixels);
    return pixels;
}

void setPixelHook(PixelHook hook)
{
    s_pixelHook.store(hook, std::memory_order_release);
}

void forbidThreads()
{
    s_threadsAllowed.store(false, std::memory_order_relaxed);
}

void setPngThroughQt(bool throughQt)
{
    s_pngThroughQt.store(throughQt, std::memory_order_relaxed);
}

bool pngThroughQt()
{
    return s_pngThroughQt.load(std::memory_order_relaxed);
}

QImage decodePreview(const QString &path, QSize *size, int topRows)
{
    if (Backend *const backend = s_backend.load(std::memory_order_acquire))
        return backend->decodePreview(path, size, topRows);
    return decodePreviewInProcess(path, size, topRows);
}

QImage decodePreviewInProcess(const QString &path, QSize *size, int topRows)
{
    QString reason;
    const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, &reason);
    if (!file)
        return {};
    return decodeFilePreview(*file, size, topRows);
}

QImage decodeFilePreview(QFile &file, QSize *size, int topRows)
{
    try {
        if (JpegDecoder::looksLikeJpeg(file))
            return JpegDecoder::decodePreview(file, kPreviewScale, kLimitBytes, size, topRows);
        if (!s_pngThroughQt.load(std::memory_order_relaxed) && PngDecoder::looksLikePng(file))
            return PngDecoder::decodePreview(file, kLimitBytes, size, topRows);
        return {};
    } catch (...) {
        // The full decode reports what is wrong with the file.
        return {};
    }
}

namespace {
thread_local WorkAdmitter t_workAdmitter;
} // namespace

WorkAdmission::WorkAdmission(WorkAdmitter admitter) : m_previous(std::move(t_workAdmitter))
{
    t_workAdmitter = std::move(admitter);
}

WorkAdmission::~WorkAdmission()
{
    t_workAdmitter = std::move(m_previous);
}

bool admitWork(qint64 bytes)
{
    return bytes <= 0 || !t_workAdmitter || t_workAdmitter(bytes);
}

int previewRows(QSize size, const QImage &preview)
{
    return int(qMin<qint64>(size.height(), qint64(preview.height()) * kPreviewScale));
}

} // namespace PictureDecoder

DecodeFailure::DecodeFailure(DecodeOutcome outcome)
    : Exception(PictureDecoder::messageFor(outcome),
                outcome.path.isEmpty() ? QString() : fileDetails(outcome.path, outcome.cause),
                outcome.cause)
    , m_outcome(std::move(outcome))
{
}
