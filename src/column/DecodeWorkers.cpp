#include "DecodeWorkers.h"

#include "app/Exception.h"
#include "platform/WorkerSystem.h"
#include "decode/PictureDecoder.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace {

// Each worker's pixels for decodes that are only measured and checked.
thread_local QImage t_scratch;

// Pixels for a picture of `size`, not yet touched: the system backs them with
// large pages where it can, which makes filling them much cheaper.
QImage freshPixels(QSize size, QImage::Format format)
{
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    QImage pixels(size, format);
    if (!pixels.isNull())
        preferLargePages(pixels.bits(), std::size_t(pixels.sizeInBytes()));
    return pixels;
}

// Lets the decoder fill `pixels` in place when they match the announced
// picture; otherwise gives it `fallback` or fresh pixels.
void prepare(QSize size, QImage::Format format, QImage &pixels, QImage &fallback)
{
    if (pixels.size() == size && pixels.format() == format)
        return;
    if (fallback.size() == size && fallback.format() == format)
        pixels = std::move(fallback);
    else
        pixels = freshPixels(size, format);
}

void yieldToTheInterface()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowerWorkerPriority();
        lowered = true;
    }
}

DecodedPicture decodeOne(int index, const QString &path, bool keepPixels, QImage &&target)
{
    DecodedPicture result;
    result.index = index;
    try {
        if (keepPixels) {
            QImage pixels = std::move(target);
            // The worker's own buffer, if it fits, rather than fresh memory:
            // the next measured-only decode will make itself a new one.
            PictureDecoder::decodeInto(path, pixels,
                                       [](QSize size, QImage::Format format, QImage &into) {
                                           prepare(size, format, into, t_scratch);
                                       });
            result.size = pixels.size();
            result.pixels = std::move(pixels);
            // Pixels kept mean the view is being filled, and the pass that
            // needed a measuring buffer is over or nearly: don't hold one.
            t_scratch = QImage();
        } else {
            QImage none;
            PictureDecoder::decodeInto(path, t_scratch,
                                       [&none](QSize size, QImage::Format format, QImage &into) {
                                           prepare(size, format, into, none);
                                       });
            result.size = t_scratch.size();
        }
    } catch (const Exception &error) {
        result.error = error.message();
    } catch (const std::bad_alloc &) {
        result.error = QString::fromUtf8(PictureDecoder::kOutOfMemory);
    } catch (...) {
        result.error = QString::fromLatin1(PictureDecoder::kBadStream);
    }
    return result;
}

} // namespace

void DecodeChannel::close()
{
    QMutexLocker lock(&m_mutex);
    m_open.store(false, std::memory_order_release);
    m_relay = nullptr;
}

void DecodeChannel::deliver(DecodedPicture &&picture)
{
    QMutexLocker lock(&m_mutex);
    if (m_relay)
        emit m_relay->decoded(std::move(picture));
}

namespace DecodeWorkers {

QThreadPool *pool()
{
    static QThreadPool *const instance = [] {
        returnFreedPixelsToSystem();
        auto *created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(defaultWorkerCount());
        return created;
    }();
    return instance;
}

int defaultWorkerCount()
{
    return qMax(1, QThread::idealThreadCount());
}

void setWorkerCount(int workers)
{
    pool()->setMaxThreadCount(qMax(1, workers));
}

void submit(const std::shared_ptr<DecodeChannel> &channel, int index, const QString &path,
            bool keepPixels, QImage target)
{
    pool()->start([channel, index, path, keepPixels, target = std::move(target)]() mutable {
        // A closed channel means the column is gone: skip the work entirely.
        if (!channel->isOpen())
            return;
        yieldToTheInterface();
        channel->deliver(decodeOne(index, path, keepPixels, std::move(target)));
    });
}

void dispose(QImage &&pixels)
{
    if (pixels.isNull())
        return;
    // Ahead of the queued decodes, so the memory is back soon.
    pool()->start([pixels = std::move(pixels)] {}, 1);
}

} // namespace DecodeWorkers
