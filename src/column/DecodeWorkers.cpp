#include "DecodeWorkers.h"

#include "app/Exception.h"
#include "WorkerPriority.h"
#include "decode/PictureDecoder.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <deque>

namespace {

const char kBadStream[] = "Format de flux incorrect";

// Pixels given back, waiting for a decode of the same size.
class SpareBuffers
{
public:
    // Beyond this many, the oldest are freed: spare pixels are memory the
    // column is not showing.
    static constexpr int kKept = 2;

    void put(QImage &&pixels)
    {
        std::deque<QImage> surplus;
        {
            QMutexLocker lock(&m_mutex);
            m_spares.push_back(std::move(pixels));
            while (int(m_spares.size()) > kKept) {
                surplus.push_back(std::move(m_spares.front()));
                m_spares.pop_front();
            }
        }
        if (!surplus.empty())
            DecodeWorkers::pool()->start([surplus = std::move(surplus)] {});
    }

    QImage take(QSize size)
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
            if (it->size() == size) {
                QImage found = std::move(*it);
                m_spares.erase(it);
                return found;
            }
        }
        return {};
    }

private:
    QMutex m_mutex;
    std::deque<QImage> m_spares;
};

SpareBuffers &spares()
{
    static SpareBuffers instance;
    return instance;
}

// Each worker's pixels for decodes that are only measured and checked.
thread_local QImage t_scratch;

void yieldToTheInterface()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowerWorkerPriority();
        lowered = true;
    }
}

DecodedPicture decodeOne(int index, const QString &path, bool keepPixels)
{
    DecodedPicture result;
    result.index = index;
    try {
        if (keepPixels) {
            QImage pixels;
            PictureDecoder::decodeInto(path, pixels, [](QSize announced, QImage &target) {
                if (t_scratch.size() == announced)
                    target = std::move(t_scratch);
                else
                    target = spares().take(announced);
            });
            result.size = pixels.size();
            result.pixels = std::move(pixels);
        } else {
            PictureDecoder::decodeInto(path, t_scratch);
            result.size = t_scratch.size();
        }
    } catch (const Exception &error) {
        result.error = error.message();
    } catch (...) {
        result.error = QString::fromLatin1(kBadStream);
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
            bool keepPixels)
{
    pool()->start([channel, index, path, keepPixels] {
        // A closed channel means the column is gone: skip the work entirely.
        if (!channel->isOpen())
            return;
        yieldToTheInterface();
        channel->deliver(decodeOne(index, path, keepPixels));
    });
}

void recycle(QImage &&pixels)
{
    if (!pixels.isNull())
        spares().put(std::move(pixels));
}

} // namespace DecodeWorkers
