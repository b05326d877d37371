// lumivane-decoder: decodes pictures for the Lumivane window, one at a time,
// in a process that can read nothing but the files the window hands it.
// Started by the window only: lumivane-decoder --serve WINDOW-PID, its
// socket on descriptor 3.

#include "DecoderService.h"
#include "Sandbox.h"
#include "TestHooks.h"

#include "helpers/DecoderSocket.h"
#include "decode/PictureDecoder.h"
#include "platform/WorkerSystem.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kSocket = 3;

// A GIF of one pixel: Qt writes no GIF to make one from.
constexpr unsigned char kTinyGif[] = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, ',', 0, 0,
    0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};

// Decodes a tiny picture of every kind through the path real files take, so
// that each reader's plugin and library is loaded while files can still be
// opened: behind the sandbox nothing more can be.
void loadReaders()
{
    QList<QByteArray> samples;
    QImage pixel(2, 2, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    for (const char *format : {"bmp", "jpg", "png", "tif", "ico"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (QImageWriter(&buffer, format).write(pixel))
            samples.append(bytes);
    }
    samples.append(QByteArray(reinterpret_cast<const char *>(kTinyGif), sizeof kTinyGif));
    QImageReader::supportedImageFormats();
    for (const bool throughQt : {false, true}) {
        PictureDecoder::setPngThroughQt(throughQt);
        for (const QByteArray &sample : samples) {
            const int fd = ::memfd_create("lumivane-sample", MFD_CLOEXEC);
            if (fd < 0)
                return;
            if (::write(fd, sample.constData(), size_t(sample.size())) == sample.size()) {
                QFile file;
                if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
                    QImage decoded;
                    try {
                        file.seek(0);
                        PictureDecoder::decodeFile(file, {}, decoded, {});
                        file.seek(0);
                        PictureDecoder::decodeFilePreview(file, nullptr, 0);
                    } catch (...) {
                    }
                }
            }
            ::close(fd);
        }
    }
    PictureDecoder::setPngThroughQt(false);
}

// What the readers print reaches neither the window's terminal nor its
// journal. Under the sanitizers stderr stays, for their reports.
void silenceStandardStreams()
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kStreams = 2;
#else
    constexpr int kStreams = 3;
#endif
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    for (int stream = 0; stream < kStreams; ++stream)
        ::dup2(null, stream);
    if (null > 2)
        ::close(null);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || std::strcmp(argv[1], "--serve") != 0) {
        std::fputs("lumivane-decoder is started by Lumivane, not by hand.\n", stderr);
        return 2;
    }
    if (!Sandbox::dieWithParent(pid_t(std::atoll(argv[2]))))
        return 0;
    silenceStandardStreams();
    // Nothing the window let slip through stays reachable: only the
    // standard streams and the socket.
    ::close_range(kSocket + 1, ~0U, 0);
    // The window's own decoding threads yield to its interface: so does this.
    lowerWorkerPriority();
    std::uint32_t locks = Sandbox::limitResources() ? DecoderProtocol::kResourceLimits : 0;
    // One thread, by design: the filter kills any other.
    PictureDecoder::forbidThreads();
    loadReaders();
    if (!Sandbox::forbidFileGrowth())
        locks &= ~DecoderProtocol::kResourceLimits;
    locks |= Sandbox::lockDown(!TestHooks::leaveUnfiltered());

    // One that ends here is counted by the window as failing to start.
    if (TestHooks::neverReady())
        return 1;
    DecoderService service(kSocket);
    DecoderProtocol::Message ready;
    ready.kind = DecoderProtocol::Kind::Ready;
    ready.id = DecoderProtocol::kVersion;
    ready.flags = locks;
    if (!DecoderSocket::send(kSocket, ready))
        return 0;
    return service.run();
}
