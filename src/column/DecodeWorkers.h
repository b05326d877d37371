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
    // The failure's message; null when the decode succeeded.
    QString error;
    // The decode was not done: nobody wanted it any more.
    bool dropped = false;
    // Time the decode took on its worker.
    qint64 nanoseconds = 0;

    bool failed() const { return !error.isNull(); }
};
using DecodedBatch = std::vector<DecodedPicture>;
Q_DECLARE_METATYPE(DecodedBatch)

// Lives on the UI thread; workers emit through it, so results arrive there
// as queued signals, one per batch.
class DecodeRelay : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void decoded(DecodedBatch batch);
    // A worker waits for room in the pixel budget.
    void roomWanted();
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
    void deliver(DecodedBatch &&batch);
    void askForRoom();

private:
    QMutex m_mutex;
    DecodeRelay *m_relay = nullptr;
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
};

// Decodes the requests one after the other on one worker and delivers their
// results to `channel` in one batch. Higher `priority` runs first.
void submit(const std::shared_ptr<DecodeChannel> &channel, std::vector<Request> batch,
            Pixels pixels, int priority = 0);

} // namespace DecodeWorkers
