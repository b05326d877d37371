// Bytes to pixels through the decoder's public path, as the picture column
// takes it: the file checks, the header and its limit in real bytes, the
// reader chosen by content, the orientation and the paintable conversion.

#include "errors/Exception.h"
#include "decode/PictureDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr qint64 kLargestFuzzedBytes = 64 * 1024 * 1024;

// The input lives in memory but is opened by name, as a listed file is.
int inputFile()
{
    static const int fd = ::memfd_create("lumivane-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

void writeInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = inputFile();
    if (::ftruncate(fd, 0) != 0)
        std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, off_t(written));
        if (n <= 0)
            std::abort();
        written += std::size_t(n);
    }
}

// Qt's readers are not instrumented, so the fuzzer can't see which of their
// paths an input takes. What the header says and how the decode ends stand in
// for it: each combination seen bumps a counter libFuzzer watches.
__attribute__((section("__libfuzzer_extra_counters"))) std::uint8_t s_outcomes[1 << 14];

void noteOutcome(const QByteArray &data, const QString &failure, const QImage &pixels)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer);
    header.setDecideFormatFromContent(true);
    const QSize size = header.size();
    // Qt's JPEG reader may tell an uninitialised format: keep only real ones.
    const int told = header.imageFormat();
    const int format = told >= 0 && told < QImage::NImageFormats ? told : -1;
    const auto bucket = [](int length) { return length <= 0 ? 0 : 32 - __builtin_clz(unsigned(length)); };
    const QByteArray key = header.format() + '/' + QByteArray::number(format) + '/'
                           + QByteArray::number(bucket(size.width())) + 'x'
                           + QByteArray::number(bucket(size.height())) + '/'
                           + QByteArray::number(int(header.transformation())) + '/' + failure.toUtf8()
                           + '/' + QByteArray::number(int(pixels.format()));
    ++s_outcomes[qHash(key) % sizeof s_outcomes];
}

// Readers complain on every broken input; the fuzzer has no use for it.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QString inputPath()
{
    return QStringLiteral("/proc/self/fd/%1").arg(inputFile());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    // The decoder sets Qt's own limit on its first decode. Readers that
    // allocate on their own, past what they announced (a GIF's screen), are
    // held to that limit; here it is lowered like the announced sizes below.
    QImage none;
    try {
        PictureDecoder::decodeInto(inputPath(), none);
    } catch (const Exception &) {
    }
    QImageReader::setAllocationLimit(int(kLargestFuzzedBytes / (1024 * 1024)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    writeInput(data, size);
    static const QString path = inputPath();
    QImage pixels;
    QString failure;
    try {
        // The column hands over pixels of the announced size to be filled.
        // Frames past the limit are refused before this; big ones within it
        // only cost time to fill, so the fuzzer leaves them to the tests.
        PictureDecoder::decodeInto(path, pixels, [](QSize announced, QImage::Format format,
                                                    QImage &into) {
            if (PictureDecoder::peakBytes(announced, format, true) > kLargestFuzzedBytes)
                throw Exception(QStringLiteral("too big to fuzz"));
            if (format != QImage::Format_Invalid)
                into = QImage(announced, format);
        });
    } catch (const Exception &error) {
        failure = error.message();
    }
    noteOutcome(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)),
                failure, pixels);
    if (!failure.isNull())
        return 0;
    // What came out is paintable, within the limit, and its lines readable
    // from end to end.
    if (pixels.isNull())
        std::abort();
    if (pixels.format() != QImage::Format_RGB32
        && pixels.format() != QImage::Format_ARGB32_Premultiplied)
        std::abort();
    if (pixels.sizeInBytes() > qint64(PictureDecoder::kAllocationLimitMiB) * 1024 * 1024)
        std::abort();
    volatile std::uint8_t sink = 0;
    for (int y = 0; y < pixels.height(); ++y)
        sink = sink ^ pixels.constScanLine(y)[0] ^ pixels.constScanLine(y)[pixels.bytesPerLine() - 1];
    return 0;
}
