#pragma once

#include <QImage>
#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>

// Every byte of pixels the column holds, wherever it lies: pictures shown or
// kept, decodes in flight, and idle buffers waiting to be decoded into again.
// One account for the whole process, shared by the UI thread and the workers.
//
// A worker that needs room the account lacks waits for it; one request at a
// time may go past the limit instead (the overdraft), so the pass always
// moves. While someone waits, the holder of kept pixels is asked (by the
// waiter, through its channel) to give some up.
class PixelBudget
{
public:
    static PixelBudget &instance();

    // Bytes a picture of `size` takes once paintable, as the column keeps
    // it: what every admission asks for, whatever the file announces.
    static qint64 bytesFor(QSize size);

    void setLimit(qint64 bytes);
    qint64 limit() const;
    qint64 used() const;
    // Bytes asked for by workers that are waiting for room.
    qint64 waiting() const;
    // The most `used()` has been since the last resetPeak().
    qint64 peak() const;
    void resetPeak();

    // Takes `bytes` if they fit and, unless `beforeWaiters`, nobody is waiting.
    bool tryReserve(qint64 bytes, bool beforeWaiters = false);
    // Takes `bytes`, waiting for room as long as `stillWanted` (asked at
    // every look) says so;
    // false when it gave up. Sets `overdraft` when the bytes went past the
    // limit; pass it back to release().
    bool reserve(qint64 bytes, const std::function<bool()> &stillWanted, bool *overdraft);
    // Takes `bytes` whatever the limit: memory that exists already.
    void force(qint64 bytes);
    void release(qint64 bytes, bool overdraft = false);

    // Idle buffers: freed pixels kept, still counted, for the next decode of
    // the same size and format.
    QImage takeIdle(QSize size, QImage::Format format);
    void keepIdle(QImage &&pixels);
    // Frees every idle buffer.
    void dropIdle();
    qint64 idleBytes() const;

    // Gives the bytes of `pixels` back and frees them. Large buffers are freed
    // on a thread of their own: releasing them takes time the UI thread must
    // not spend.
    void free(QImage &&pixels);

private:
    PixelBudget() = default;
    QImage takeIdleLocked(QSize size, QImage::Format format);
    void add(qint64 bytes);

    mutable QMutex m_mutex;
    QWaitCondition m_room;
    qint64 m_limit = qint64(1) << 30;
    qint64 m_used = 0;
    qint64 m_waiting = 0;
    qint64 m_peak = 0;
    bool m_overdraftTaken = false;
    std::deque<QImage> m_idle;
    qint64 m_idleBytes = 0;
};
