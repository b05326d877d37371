#pragma once

#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class QThreadPool;

// One decode's outcome, on its way to the UI thread.
struct DecodedPicture
{
    int index = -1;
    QSize size;
    // Null when the pixels were not asked for: the decode only measured and checked.
    QImage pixels;
    // The failure's message; null when the decode succeeded.
    QString error;

    bool failed() const { return !error.isNull(); }
};
Q_DECLARE_METATYPE(DecodedPicture)

// Lives on the UI thread; workers emit through it, so results arrive there
// as queued signals.
class DecodeRelay : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void decoded(DecodedPicture picture);
};

// What a worker holds of its consumer. Once closed, nothing more is
// delivered, so a consumer that closes it may be destroyed at once while
// decodes are still running.
class DecodeChannel
{
public:
    explicit DecodeChannel(DecodeRelay *relay) : m_relay(relay) {}

    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    void close();
    void deliver(DecodedPicture &&picture);

private:
    QMutex m_mutex;
    DecodeRelay *m_relay = nullptr;
    std::atomic<bool> m_open{true};
};

namespace DecodeWorkers {

// The threads that decode, shared by every column of the process. They
// belong to the application, so closing a window never waits for them.
QThreadPool *pool();

// Number of threads used when none is asked for: every core.
int defaultWorkerCount();
void setWorkerCount(int workers);

// Decodes `path` on a worker and delivers the result to `channel`. Without
// `keepPixels` the pixels are decoded into the worker's own reused buffer and
// dropped; only the size and the verdict travel. With it, they are decoded
// into `target` when it has the picture's size, which spares fresh memory.
void submit(const std::shared_ptr<DecodeChannel> &channel, int index, const QString &path,
            bool keepPixels, QImage target = QImage());

// Frees pixels on a worker: releasing big buffers takes time the UI thread
// must not spend.
void dispose(QImage &&pixels);

} // namespace DecodeWorkers
