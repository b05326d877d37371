#include "DecodeWorkers.h"

#include "PixelBudget.h"
#include "PreviewReduction.h"
#include "app/ErrorBox.h"
#include "app/Exception.h"
#include "decode/PictureDecoder.h"
#include "platform/WorkerSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <new>

namespace {

// Pixels for a picture of `size`, not yet touched. Plain pages: asking for
// large ones (MADV_HUGEPAGE) made the first touch of a 48 MB buffer about
// three times slower, and the pass decodes into a gigabyte of them.
QImage freshPixels(QSize size, QImage::Format format)
{
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    return QImage(size, format);
}

void yieldToTheInterface()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowerWorkerPriority();
        lowered = true;
    }
}

// One decode and the budget's share of it. `m_held` is what this decode
// holds in the budget, always at least what its buffer takes.
class Decode
{
public:
    Decode(DecodeWorkers::Request &request, DecodeWorkers::Pixels mode,
           const std::shared_ptr<DecodeChannel> &channel)
        : m_request(request)
        , m_keep(mode == DecodeWorkers::Pixels::Kept)
        , m_ifRoom(mode == DecodeWorkers::Pixels::KeptIfRoom)
        , m_channel(channel)
        , m_held(request.reserved)
    {
    }

    DecodedPicture run()
    {
        DecodedPicture result;
        result.index = m_request.index;
        QElapsedTimer clock;
        clock.start();
        QImage pixels = std::move(m_request.target);
        try {
            PictureDecoder::decodeInto(m_request.path, pixels,
                                       [this](QSize size, QImage::Format format, QImage &into) {
                                           prepare(size, format, into);
                                       });
            const bool grew = pixels.sizeInBytes() > m_held;
            settle(pixels.sizeInBytes());
            result.size = pixels.size();
            // Pixels that grew past the limit after their admission (a file
            // that told no size, or another one) are only measured.
            if (m_ifRoom && grew && PixelBudget::instance().used() > PixelBudget::instance().limit())
                m_ifRoom = false;
            if (m_keep || m_ifRoom) {
                result.pixels = std::move(pixels);
                m_held = 0;
            } else {
                // Checked, not kept: the buffer waits, counted, for the next
                // decode; what the picture looks like stays, small.
                if (m_request.previewBytes > 0) {
                    result.preview = PreviewReduction::reduced(pixels, m_request.previewBytes);
                    PixelBudget::instance().force(result.preview.sizeInBytes());
                }
                m_held -= pixels.sizeInBytes();
                PixelBudget::instance().keepIdle(std::move(pixels));
            }
        } catch (const Exception &error) {
            result.error = error.message();
            result.details = error.details();
            result.cause = error.cause();
        } catch (const std::bad_alloc &) {
            result.error = QString::fromUtf8(PictureDecoder::kOutOfMemory);
            result.details = fileDetails(m_request.path, {});
        } catch (...) {
            result.error = QString::fromLatin1(PictureDecoder::kBadStream);
            result.details = fileDetails(m_request.path, {});
        }
        pixels = QImage();
        PixelBudget::instance().release(m_held, m_overdraft);
        m_held = 0;
        result.nanoseconds = clock.nsecsElapsed();
        return result;
    }

private:
    bool stillWanted() const
    {
        return m_channel->isOpen() && (!m_request.wanted || m_request.wanted->load());
    }

    // Called with the announced size: hands the decoder counted pixels.
    // Whatever the format the file announces, the picture is admitted at
    // what it takes once paintable: frames read narrower grow to that.
    void prepare(QSize size, QImage::Format format, QImage &into)
    {
        PixelBudget &budget = PixelBudget::instance();
        if (!into.isNull() && into.size() == size && into.format() == format)
            return;
        // Pixels that don't match go; their bytes stay held for the ones
        // that replace them.
        into = QImage();
        const qint64 needed = PixelBudget::bytesFor(size);
        if (m_keep) {
            // Reserved by the caller for the picture it expects; a picture
            // that grew since asks like any other.
            if (needed > m_held)
                admit(needed - m_held);
            else
                settle(needed);
            into = freshPixels(size, format);
            return;
        }
        budget.release(m_held);
        m_held = 0;
        if (m_ifRoom && budget.tryReserve(needed)) {
            m_held = needed;
            into = freshPixels(size, format);
            return;
        }
        m_ifRoom = false;
        into = budget.takeIdle(size, format);
        if (!into.isNull() && into.sizeInBytes() == needed) {
            m_held = needed;
            return;
        }
        budget.free(std::move(into));
        admit(needed);
        into = freshPixels(size, format);
    }

    // Takes `bytes` more, waiting for room by the budget's rules: past its
    // limit only as the one overdraft.
    void admit(qint64 bytes)
    {
        PixelBudget &budget = PixelBudget::instance();
        if (m_overdraft) {
            // This decode is the one past the limit already: what it adds is its own.
            budget.force(bytes);
            m_held += bytes;
            return;
        }
        const auto wantedWhileWaiting = [this] {
            m_channel->askForRoom();
            return stillWanted();
        };
        if (!budget.reserve(bytes, wantedWhileWaiting, &m_overdraft))
            // Nobody reads this result any more.
            throw Exception(QString::fromLatin1(PictureDecoder::kBadStream));
        m_held += bytes;
    }

    // Brings what is held to `bytes` once decoded: what was admitted was the
    // picture's paintable size, so only a file that told no size, or another
    // one, grows here; those pixels exist already and are counted as they are.
    void settle(qint64 bytes)
    {
        if (bytes > m_held)
            PixelBudget::instance().force(bytes - m_held);
        else if (bytes < m_held)
            PixelBudget::instance().release(m_held - bytes);
        m_held = bytes;
    }

    DecodeWorkers::Request &m_request;
    bool m_keep = false;
    bool m_ifRoom = false;
    const std::shared_ptr<DecodeChannel> &m_channel;
    qint64 m_held = 0;
    bool m_overdraft = false;
};

} // namespace

namespace {

void giveBack(DecodedBatch &batch)
{
    for (DecodedPicture &picture : batch) {
        PixelBudget::instance().free(std::move(picture.pixels));
        PixelBudget::instance().free(std::move(picture.preview));
    }
    batch.clear();
}

} // namespace

DecodeChannel::~DecodeChannel()
{
    giveBack(m_waiting);
}

void DecodeChannel::close()
{
    DecodedBatch left;
    {
        QMutexLocker lock(&m_mutex);
        m_open.store(false, std::memory_order_release);
        m_relay = nullptr;
        left.swap(m_waiting);
    }
    giveBack(left);
}

void DecodeChannel::deliver(DecodedBatch &&batch)
{
    QMutexLocker lock(&m_mutex);
    if (!m_relay) {
        lock.unlock();
        // Nobody takes these pixels any more: their share goes back.
        giveBack(batch);
        return;
    }
    for (DecodedPicture &picture : batch)
        m_waiting.push_back(std::move(picture));
    if (!m_wakePosted) {
        m_wakePosted = true;
        QMetaObject::invokeMethod(
            m_relay, [relay = m_relay] { emit relay->ready(); }, Qt::QueuedConnection);
    }
}

DecodedBatch DecodeChannel::take()
{
    QMutexLocker lock(&m_mutex);
    m_wakePosted = false;
    DecodedBatch taken;
    taken.swap(m_waiting);
    return taken;
}

void DecodeChannel::askForRoom()
{
    // One request in flight is enough; the receiver clears it by looking.
    if (m_roomAsked.exchange(true))
        return;
    QMutexLocker lock(&m_mutex);
    if (m_relay)
        QMetaObject::invokeMethod(
            m_relay,
            [this, relay = m_relay] {
                m_roomAsked.store(false);
                emit relay->roomWanted();
            },
            Qt::QueuedConnection);
}

namespace DecodeWorkers {

QThreadPool *pool()
{
    static QThreadPool *const instance = [] {
        returnFreedPixelsToSystem();
        PixelBudget::instance();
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

void submit(const std::shared_ptr<DecodeChannel> &channel, std::vector<Request> batch,
            Pixels pixels, int priority)
{
    pool()->start(
        [channel, batch = std::move(batch), pixels]() mutable {
            yieldToTheInterface();
            const PictureDecoder::ReadAhead ahead(batch, [](const Request &request) { return request.path; });
            DecodedBatch results;
            results.reserve(batch.size());
            for (Request &request : batch) {
                // A closed channel means the column is gone: skip the work.
                if (!channel->isOpen() || (request.wanted && !request.wanted->load())) {
                    const qint64 rest = request.reserved - request.target.sizeInBytes();
                    PixelBudget::instance().free(std::move(request.target));
                    PixelBudget::instance().release(rest);
                    DecodedPicture skipped;
                    skipped.index = request.index;
                    skipped.dropped = true;
                    results.push_back(std::move(skipped));
                    continue;
                }
                results.push_back(Decode(request, pixels, channel).run());
            }
            if (!results.empty())
                results.back().endsRun = true;
            channel->deliver(std::move(results));
        },
        priority);
}

} // namespace DecodeWorkers
