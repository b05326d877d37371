#pragma once

#include "decode/DecodeOutcome.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>

#include <atomic>
#include <vector>

// One decode's result, on its way to the UI thread.
struct DecodedPicture
{
    int index = -1;
    QSize size;
    // Null when the pixels were not kept: the decode only measured and checked.
    // Pixels are counted in the column's pixel store as long as they live.
    QImage pixels;
    // Without pixels, a reduced preview of them when one was asked for;
    // counted like them.
    QImage preview;
    // How the decode ended, and for which file.
    DecodeOutcome outcome;
    // The decode was not done: nobody wanted it any more.
    bool dropped = false;
    // The last file of the run a worker was given.
    bool endsRun = false;
    // Time the decode took on its worker.
    qint64 nanoseconds = 0;

    bool failed() const { return !outcome.ok(); }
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
};

// The one way results travel, from the workers to their consumer on the UI
// thread: they wait in it until the consumer takes them. Once closed,
// nothing more is delivered and what waited is let go, so a consumer that
// closes it may be destroyed at once while decodes still run.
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

    // Lets the pixels of results nobody takes go.
    static void discard(DecodedBatch &batch);

private:
    QMutex m_mutex;
    DecodeRelay *m_relay = nullptr;
    DecodedBatch m_waiting;
    bool m_wakePosted = false;
    std::atomic<bool> m_open{true};
};
