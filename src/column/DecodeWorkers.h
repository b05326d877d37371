#pragma once

#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;

// One decode's outcome, on its way to the UI thread.
struct DecodedPicture
{
    int index = -1;
    QSize size;
    // Null when the pixels were not kept: the decode only measured and checked.
    // Kept pixels are counted in the pixel budget; whoever receives them owns
    // that share and gives it back through PixelBudget::free().
    QImage pixels;
    // Without pixels, a reduced preview of them when one was asked for;
    // counted in the pixel budget like them.
    QImage preview;
    // The failure's message; null when the decode succeeded.
    QString error;
    // Which file failed and the system's reason, for under the message.
    QString details;
    // The system's reason alone, when it gave one.
    QString cause;
    // The decode was not done: nobody wanted it any more.
    bool dropped = false;
    // The last file of the run a worker was given.
    bool endsRun = false;
    // Time the decode took on its worker.
    qint64 nanoseconds = 0;

    bool failed() const { return !error.isNull(); }
};
using DecodedBatch = std::vector<DecodedPicture>;

// Lives on the UI thread and tells it, once per turn of its event loop, that
// results wait in the channel.
class DecodeRelay : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void ready();
    // A worker waits for room in the pixel budget.
    void roomWanted();
};

// What a worker holds of its consumer: results wait in it until the consumer
// takes them, so pixels never travel where nobody counts them. Once closed,
// nothing more is delivered and what waited is given back to the budget, so
// a consumer that closes it may be destroyed at once while decodes still run.
class DecodeChannel
{
public:
    explicit DecodeChannel(DecodeRelay *relay) : m_relay(relay) {}
    ~DecodeChannel();

    bool isOpen() const { return m_open.load(std::memory_order_acquire); }
    void close();
    void deliver(DecodedBatch &&batch);
    // On the UI thread: every result delivered so far, in delivery order.
    DecodedBatch take();
    void askForRoom();

private:
    QMutex m_mutex;
    DecodeRelay *m_relay = nullptr;
    DecodedBatch m_waiting;
    bool m_wakePosted = false;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_roomAsked{false};
};

namespace DecodeWorkers {

// The threads that decode, shared by every column of the process. They
// belong to the application, so closing a window never waits for them.
QThreadPool *pool();

// Number of threads used when none is asked for: every core.
int defaultWorkerCount();
void setWorkerCount(int workers);

// What becomes of the pixels of a decode.
enum class Pixels {
    // Kept if the pixel budget has room for them at once; otherwise decoded
    // into a counted buffer of its own, checked and set aside for reuse.
    KeptIfRoom,
    // Kept: the caller reserved their bytes in the budget beforehand.
    Kept,
};

struct Request
{
    int index = -1;
    QString path;
    // Pixels to decode into when they have the picture's size and format.
    QImage target;
    // Bytes reserved in the budget for this decode, `target` included.
    qint64 reserved = 0;
    // Cleared by the caller when the result is no longer wanted; a decode not
    // started by then is skipped and reported as dropped.
    std::shared_ptr<std::atomic<bool>> wanted;
    // Bytes a preview may take when the pixels are not kept; 0 for none.
    qint64 previewBytes = 0;
};

// Decodes the requests one after the other on one worker and delivers their
// results to `channel` in one batch. Higher `priority` runs first.
void submit(const std::shared_ptr<DecodeChannel> &channel, std::vector<Request> batch,
            Pixels pixels, int priority = 0);

} // namespace DecodeWorkers
