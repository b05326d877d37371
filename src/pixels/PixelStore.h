#pragma once

#include "PixelMemory.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

// Every byte of pixels a column holds, wherever it lies: pictures shown or
// kept, previews, decodes in flight, idle buffers waiting to be decoded into
// again, and buffers on their way back to the system. One store per column,
// shared by its UI-thread parts and by the workers decoding for it.
//
// The account has three parts. Admissions: bytes a decode is promised before
// it starts, its pixels and the decoder's own work. Buffers: pixel memory
// that exists, counted from its allocation until it is unmapped; a buffer
// made under an admission takes its bytes out of that admission. Pooled
// memory: buffers given back, still mapped (`PixelMemory`), kept for the
// next picture, of this folder or the next, and unmapped first when an
// admission needs room. Every buffer is counted by the memory it owns, so
// pixels need no owner to give them back: wherever the last reference goes,
// its memory goes back to the pool.
//
// The rules, and the test that holds each (tests/column/):
// 1. Every byte comes back once: admissions, buffers and the pool return to
//    zero when pictures, decodes and the store are gone, wherever the last
//    reference to a picture goes (tst_pixelstore accountingReturnsToZero).
// 2. Pooled memory counts in the budget beside used(); an admission that
//    needs room unmaps pooled memory first (pooledMemoryCountsInTheBudget).
// 3. Memory given back serves the next picture of its size before any room
//    is asked for, in this folder's column or the next one's
//    (givenBackMemoryServesTheNextPicture, theNextFolderReusesTheLastOnesMemory).
// 4. Past the limit, pooled memory goes back to the system rather than to
//    the next decode, so that no second decode stands past the limit beside
//    the one that may (poolPastTheLimitServesNoDecode).
// 5. Pixels handed to a decoder never show another picture's pixels through
//    rows it did not write (readersNeverSeeAnotherPicturesPixels).
// 6. A decode that can't be admitted waits for room, and gives up as soon as
//    nobody wants it; the pass's peak and a scroll's stay within the budget
//    (tst_columnmemory passPeakStaysWithinTheBudget,
//    scrollingStaysWithinTheBudget, measuringBuffersStayWithinTheBudget).
// 7. Once a column is built, settle() gives the system back what it doesn't
//    need: idle buffers go, and the pool keeps at most kSettledReserve, so
//    a former folder's memory doesn't stay with the process
//    (tests/app tst_foldermemory).
class PixelStore : public std::enable_shared_from_this<PixelStore>
{
    struct Private;

public:
    static std::shared_ptr<PixelStore> create(qint64 limit);
    ~PixelStore();

    // Bytes a picture of `size` takes once paintable, as the column keeps it:
    // 32 bits a pixel, lines with no padding. Every admission and every
    // reckoning of a picture's room uses it.
    static qint64 bytesFor(QSize size);

    // What the pool keeps once settled: enough for a few pictures of a
    // new folder, or a scroll's turnover, without their page faults.
    static constexpr qint64 kSettledReserve = qint64(32) << 20;

    // Bytes of the buffer `allocate` makes for `size` and `format`.
    static qint64 bufferBytes(QSize size, QImage::Format format);

    void setLimit(qint64 bytes);
    qint64 limit() const;
    // Admitted bytes plus every buffer in use: what pictures and decodes take.
    qint64 used() const;
    // Memory mapped and not in use, counted in the budget beside used().
    qint64 pooled() const;
    // Every byte of the process's stores, pooled memory included, and
    // buffers whose store is gone but whose memory is not yet: what checks
    // that each byte comes back once.
    static qint64 processUsed();
    // Bytes asked for by decodes that wait for room.
    qint64 waiting() const;
    // The most used() and pooled() together have been since the last resetPeak().
    qint64 peak() const;
    void resetPeak();

    // Bytes promised to one decode until it ends, or until buffers made
    // under it take them. Moves; gives back what is left when destroyed.
    class Admission
    {
    public:
        Admission() = default;
        Admission(Admission &&other) noexcept;
        Admission &operator=(Admission &&other) noexcept;
        ~Admission();
        // Admitted bytes, and the pooled block reserved for the pixels.
        qint64 bytes() const { return m_bytes + m_block.bytes; }
        bool isOverdraft() const { return m_overdraft; }
        // Gives back whatever is left.
        void reset();

    private:
        friend class PixelStore;
        std::shared_ptr<PixelStore> m_store;
        qint64 m_bytes = 0;
        bool m_overdraft = false;
        PixelMemory::Block m_block;
    };

    // Admits `bytes` if they fit and, unless `beforeWaiters`, nobody waits.
    // `beyond` lets them pass the limit by that much (what previews may).
    Admission tryAdmit(qint64 bytes, bool beforeWaiters = false);
    bool tryGrow(Admission &admission, qint64 bytes, bool beforeWaiters = false, qint64 beyond = 0);
    // Admits `bytes`, waiting for room while `stillWanted` (asked at every
    // look) says so; an empty admission when it gave up. Idle buffers are
    // freed first. When room can't come, one admission at a time may pass
    // the limit, so that work always moves and a picture bigger than the
    // whole budget still shows alone.
    Admission admit(qint64 bytes, const std::function<bool()> &stillWanted);
    // Called on `context`'s thread, at most once at a time, when a decode
    // starts waiting for room: whoever holds pixels it can spare gives them up.
    void setRoomWanted(QObject *context, std::function<void()> giveWay);
    // Forgets the request set for `context`, if it is still the one: the
    // store may serve the next column already.
    void forgetRoomWanted(QObject *context);
    // Adds `bytes` to an admission under the same rules.
    bool grow(Admission &admission, qint64 bytes, const std::function<bool()> &stillWanted);
    // Reserves pooled memory that fits a buffer of `size` and `format` for
    // the admission's pixels, when the pool has some and the store is within
    // its limit: it needs no room, it is counted already, and it is not
    // unmapped to make room for others. True when the admission holds such a block.
    bool reserve(Admission &admission, QSize size, QImage::Format format);

    // The one function that makes pixels: a buffer of `size` and `format`
    // from the pool (the block the admission reserved, a pooled one, or fresh
    // memory), counted in this store until it is unmapped, its bytes taken
    // from `admission` when given. A pooled block holds another picture's
    // pixels: only decoders that write every row may take it as it is. Null
    // when memory can't be had.
    QImage allocate(QSize size, QImage::Format format, Admission *admission = nullptr);
    // Pixels made elsewhere (a reader's own, a scaled copy), counted from now
    // on until they are freed; their bytes are taken from `admission`.
    QImage adopt(QImage pixels, Admission *admission = nullptr);

    // Idle buffers: pixels given up, still counted, kept for the next decode
    // of the same size and format, within the limit.
    QImage takeIdle(QSize size, QImage::Format format);
    void keepIdle(QImage &&pixels);
    // Gives every idle buffer back to the pool.
    void dropIdle();
    // Gives idle buffers back to the pool, then unmaps pooled memory past
    // `reserve`, least recently given back first, on the thread that frees
    // large buffers (after whatever it has still to free).
    void settle(qint64 reserve = kSettledReserve);
    qint64 idleBytes() const;

    // Lets `pixels` go. Large buffers given up on the UI thread are freed on
    // a thread of their own: unmapping them (when they are not the pool's)
    // takes time it must not spend. Their bytes come back to their store
    // once the memory is gone.
    static void discard(QImage &&pixels);

private:
    explicit PixelStore(qint64 limit);
    void countBuffer(qint64 bytes, Admission *admission, bool pooled);
    void returned(qint64 bytes);
    void giveBack(Admission &admission);
    void add(qint64 bytes);
    // Admitted, adopted and mapped: what the budget holds.
    qint64 total() const;
    void notePeak();
    // Frees idle buffers, then unmaps pooled memory, while `bytes` more
    // would pass the limit.
    void makeRoomLocked(QMutexLocker<QMutex> &lock, qint64 bytes, qint64 beyond = 0);
    static void releaseBuffer(void *record);
    void askForRoom();

    mutable QMutex m_mutex;
    QWaitCondition m_room;
    qint64 m_limit = 0;
    qint64 m_admitted = 0;
    // Buffers made elsewhere and adopted; the pool counts its own.
    qint64 m_adopted = 0;
    const std::shared_ptr<PixelMemory> m_memory;
    qint64 m_waiting = 0;
    qint64 m_peak = 0;
    bool m_overdraftTaken = false;
    std::deque<QImage> m_idle;
    qint64 m_idleBytes = 0;
    QPointer<QObject> m_roomContext;
    std::function<void()> m_giveWay;
    bool m_roomAsked = false;
};
