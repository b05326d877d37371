#pragma once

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
// The account has two parts. Admissions: bytes a decode is promised before it
// starts, its pixels and the decoder's own work. Buffers: pixel memory that
// exists, counted from its allocation until it is unmapped; a buffer made
// under an admission takes its bytes out of that admission. Every buffer is
// counted by the memory it owns, so pixels need no owner to give them back:
// wherever the last reference goes, its bytes return once the memory is gone.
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

    // Where fresh pixel memory comes from, for every store: the one place to
    // hand out memory of another kind (shared with a decoding process, say).
    // `release` gets back what `allocate` gave, with the same byte count.
    struct Allocator
    {
        void *(*allocate)(qint64 bytes) = nullptr;
        void (*release)(void *data, qint64 bytes) = nullptr;
    };
    static void setAllocator(Allocator allocator);

    void setLimit(qint64 bytes);
    qint64 limit() const;
    // Admitted bytes plus every buffer alive.
    qint64 used() const;
    // used() summed over every store of the process, and buffers whose
    // store is gone but whose memory is not yet: what checks that each
    // byte comes back once.
    static qint64 processUsed();
    // Bytes asked for by decodes that wait for room.
    qint64 waiting() const;
    // The most `used()` has been since the last resetPeak().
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
        qint64 bytes() const { return m_bytes; }
        bool isOverdraft() const { return m_overdraft; }
        // Gives back whatever is left.
        void reset();

    private:
        friend class PixelStore;
        std::shared_ptr<PixelStore> m_store;
        qint64 m_bytes = 0;
        bool m_overdraft = false;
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
    // Adds `bytes` to an admission under the same rules.
    bool grow(Admission &admission, qint64 bytes, const std::function<bool()> &stillWanted);

    // The one function that makes fresh pixels: a buffer of `size` and
    // `format`, counted in this store until it is unmapped, its bytes taken
    // from `admission` when given. Null when memory can't be had.
    QImage allocate(QSize size, QImage::Format format, Admission *admission = nullptr);
    // Pixels made elsewhere (a reader's own, a scaled copy), counted from now
    // on until they are freed; their bytes are taken from `admission`.
    QImage adopt(QImage pixels, Admission *admission = nullptr);

    // Idle buffers: pixels given up, still counted, kept for the next decode
    // of the same size and format, within the limit.
    QImage takeIdle(QSize size, QImage::Format format);
    void keepIdle(QImage &&pixels);
    // Frees every idle buffer.
    void dropIdle();
    qint64 idleBytes() const;

    // Lets `pixels` go. Large buffers given up on the UI thread are freed on
    // a thread of their own: unmapping them takes time it must not spend. Their bytes
    // come back to their store once the memory is gone.
    static void discard(QImage &&pixels);

private:
    explicit PixelStore(qint64 limit);
    void countBuffer(qint64 bytes, Admission *admission);
    void returned(qint64 bytes);
    void giveBack(Admission &admission);
    void add(qint64 bytes);
    void freeIdleUntil(QMutexLocker<QMutex> &lock, qint64 bytes);
    static void releaseBuffer(void *record);
    void askForRoom();

    mutable QMutex m_mutex;
    QWaitCondition m_room;
    qint64 m_limit = 0;
    qint64 m_admitted = 0;
    qint64 m_buffers = 0;
    qint64 m_waiting = 0;
    qint64 m_peak = 0;
    bool m_overdraftTaken = false;
    std::deque<QImage> m_idle;
    qint64 m_idleBytes = 0;
    QPointer<QObject> m_roomContext;
    std::function<void()> m_giveWay;
    bool m_roomAsked = false;
};
