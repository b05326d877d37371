/*
 * Keeps the account of picture memory against a limit: bytes admitted ahead of a decode, bytes
 * adopted from existing images, and what PixelMemory has mapped. A decode gets an Admission from
 * tryAdmit(), which doesn't wait for room, or admit(), which does; what its pixels haven't taken
 * over returns when it is reset. Short of room, idle buffers go first, then pooled memory, and
 * then grow() asks a registered receiver to give way. m_mutex guards the counters and is let go
 * before a buffer is freed, as that may lock it again.
 */
#include "PixelStore.h"
#include "PixelStoreParts.h"

#include <QCoreApplication>

#include <atomic>
#include <limits>
#include <utility>

namespace {

// How often a waiting decode looks whether it is still wanted.
constexpr int kWaitSliceMs = 20;

} // namespace

std::shared_ptr<PixelStore> PixelStore::create(qint64 limit)
{
    // Made before any worker may free pixels through it.
    PixelStoreParts::freer();
    std::shared_ptr<PixelStore> store(new PixelStore(limit));
    // Waiters look again when memory comes back; without the store's lock,
    // which may be held where a block goes back.
    store->m_memory->setReturned([weak = store->weak_from_this()] {
        // The pool runs a copy of this callback outside its lock, so the store may already be
        // going. A strong reference here would keep the store alive through its own pool.
        if (const std::shared_ptr<PixelStore> alive = weak.lock())
            alive->m_room.wakeAll();
    });
    return store;
}

PixelStore::PixelStore(qint64 limit)
    : m_limit(qMax<qint64>(1, limit))
    , m_memory(std::make_shared<PixelMemory>())
{
}

PixelStore::~PixelStore()
{
    // Pooled memory goes now; blocks still in use go when they come back.
    m_memory->close();
}

qint64 PixelStore::bytesFor(QSize size)
{
    return size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
}

// Lines are padded to 32 bits: 5 pixels of 24 bits make 120 bits, so 16 bytes a line and 48 for 3
// lines.
qint64 PixelStore::bufferBytes(QSize size, QImage::Format format)
{
    return size.isValid() && format != QImage::Format_Invalid
               ? PixelStoreParts::bytesPerLine(size.width(), format) * size.height()
               : 0;
}

void PixelStore::setLimit(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_limit = qMax<qint64>(1, bytes);
    m_room.wakeAll();
}

qint64 PixelStore::limit() const
{
    QMutexLocker lock(&m_mutex);
    return m_limit;
}

qint64 PixelStore::used() const
{
    QMutexLocker lock(&m_mutex);
    const PixelMemory::Counts memory = m_memory->counts();
    // Pooled memory holds nobody's pixels, so it is left out here, though total() counts it
    // against the limit.
    return m_admitted + m_adopted + memory.mapped - memory.pooled;
}

qint64 PixelStore::pooled() const
{
    return m_memory->pooled();
}

// Call with m_mutex held. Idle buffers need no term of their own: they are already among the
// adopted or mapped bytes.
qint64 PixelStore::total() const
{
    return m_admitted + m_adopted + m_memory->mapped();
}

void PixelStore::notePeak()
{
    m_peak = qMax(m_peak, total());
}

qint64 PixelStore::processUsed()
{
    return PixelStoreParts::processUsed().load() + PixelMemory::processMapped();
}

qint64 PixelStore::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting;
}

qint64 PixelStore::peak() const
{
    QMutexLocker lock(&m_mutex);
    return m_peak;
}

void PixelStore::resetPeak()
{
    QMutexLocker lock(&m_mutex);
    m_peak = total();
}

void PixelStore::add(qint64 bytes)
{
    PixelStoreParts::processUsed() += bytes;
    m_admitted += bytes;
    notePeak();
}

// The other is left with no store and no bytes, so its destructor gives nothing back a second
// time.
PixelStore::Admission::Admission(Admission &&other) noexcept
    : m_store(std::move(other.m_store))
    , m_bytes(std::exchange(other.m_bytes, 0))
    , m_overdraft(std::exchange(other.m_overdraft, false))
    , m_block(std::exchange(other.m_block, {}))
{
}

PixelStore::Admission &PixelStore::Admission::operator=(Admission &&other) noexcept
{
    if (this != &other) {
        reset();
        m_store = std::move(other.m_store);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_overdraft = std::exchange(other.m_overdraft, false);
        m_block = std::exchange(other.m_block, {});
    }
    return *this;
}

PixelStore::Admission::~Admission()
{
    reset();
}

void PixelStore::Admission::reset()
{
    if (m_store) {
        m_store->giveBack(*this);
        // A reserved block nobody took goes back to the pool.
        m_store->m_memory->give(std::exchange(m_block, {}));
    }
    m_store.reset();
    m_bytes = 0;
    m_overdraft = false;
}

void PixelStore::giveBack(Admission &admission)
{
    QMutexLocker lock(&m_mutex);
    PixelStoreParts::processUsed() -= admission.m_bytes;
    m_admitted -= admission.m_bytes;
    // The next grow() that finds no room may now go past the limit.
    if (admission.m_overdraft)
        m_overdraftTaken = false;
    m_room.wakeAll();
}

PixelStore::Admission PixelStore::tryAdmit(qint64 bytes, bool beforeWaiters)
{
    Admission admission;
    tryGrow(admission, bytes, beforeWaiters);
    return admission;
}

// On refusal the admission stays as it was, though idle or pooled memory may have been freed in
// trying.
bool PixelStore::tryGrow(Admission &admission, qint64 bytes, bool beforeWaiters, qint64 beyond)
{
    QMutexLocker lock(&m_mutex);
    if (m_waiting > 0 && !beforeWaiters)
        return false;
    makeRoomLocked(lock, bytes, beyond);
    // Worked out afresh, as makeRoomLocked() may have let go of the lock and other threads may
    // have admitted bytes meanwhile.
    if (total() + bytes > m_limit + beyond)
        return false;
    add(bytes);
    admission.m_store = shared_from_this();
    admission.m_bytes += bytes;
    return true;
}

void PixelStore::makeRoomLocked(QMutexLocker<QMutex> &lock, qint64 bytes, qint64 beyond)
{
    // Idle buffers are the first to go: nobody shows them. They go back to
    // the pool, whose memory nobody wants is unmapped here and now, so that
    // its bytes are back before the room is looked at again.
    while (total() + bytes > m_limit + beyond && !m_idle.empty()) {
        QImage oldest = std::move(m_idle.front());
        m_idle.pop_front();
        m_idleBytes -= oldest.sizeInBytes();
        lock.unlock();
        oldest = QImage();
        lock.relock();
    }
    // With a limit of 100, a total of 90 and 20 asked for, 10 must go; trim() unmaps whole blocks,
    // so more may.
    const qint64 excess = total() + bytes - (m_limit + beyond);
    if (excess > 0 && m_memory->pooled() > 0) {
        lock.unlock();
        m_memory->trim(excess);
        lock.relock();
    }
}

bool PixelStore::grow(Admission &admission, qint64 bytes, const std::function<bool()> &stillWanted)
{
    if (bytes <= 0)
        return true;
    QMutexLocker lock(&m_mutex);
    bool counted = false;
    while (true) {
        makeRoomLocked(lock, bytes);
        const bool fits = total() + bytes <= m_limit;
        // One admission at a time may pass the limit, so that a picture bigger than the whole
        // limit doesn't wait for good. It keeps that right until it is reset.
        if (fits || admission.m_overdraft || !m_overdraftTaken) {
            if (!fits && !admission.m_overdraft) {
                admission.m_overdraft = true;
                m_overdraftTaken = true;
            }
            add(bytes);
            if (counted)
                m_waiting -= bytes;
            admission.m_store = shared_from_this();
            admission.m_bytes += bytes;
            return true;
        }
        // Counted once, however often the loop turns. While m_waiting is above zero, tryGrow()
        // refuses callers that may not go before waiters.
        if (!counted) {
            counted = true;
            m_waiting += bytes;
        }
        // askForRoom() takes m_mutex itself, and stillWanted() is the caller's code.
        lock.unlock();
        askForRoom();
        const bool wanted = !stillWanted || stillWanted();
        lock.relock();
        if (!wanted) {
            m_waiting -= bytes;
            return false;
        }
        // Lets go of m_mutex while asleep. The time limit brings the loop back to stillWanted()
        // even when nothing wakes it.
        m_room.wait(&m_mutex, kWaitSliceMs);
    }
}

void PixelStore::setRoomWanted(QObject *context, std::function<void()> giveWay)
{
    QMutexLocker lock(&m_mutex);
    m_roomContext = context;
    m_giveWay = std::move(giveWay);
}

void PixelStore::forgetRoomWanted(QObject *context)
{
    QMutexLocker lock(&m_mutex);
    // A receiver that leaves late must not remove the one that replaced it.
    if (m_roomContext != context)
        return;
    m_roomContext = nullptr;
    m_giveWay = nullptr;
}

void PixelStore::askForRoom()
{
    QMutexLocker lock(&m_mutex);
    // One request in flight is enough; the receiver clears it by looking.
    if (m_roomAsked || !m_roomContext || !m_giveWay)
        return;
    m_roomAsked = true;
    QMetaObject::invokeMethod(
        m_roomContext.data(),
        [weak = weak_from_this()] {
            const std::shared_ptr<PixelStore> store = weak.lock();
            if (!store)
                return;
            std::function<void()> giveWay;
            {
                QMutexLocker lock(&store->m_mutex);
                // Cleared before giveWay runs, so that a decode still short of room can ask again.
                // The copy runs without the lock, free to call the store.
                store->m_roomAsked = false;
                giveWay = store->m_giveWay;
            }
            if (giveWay)
                giveWay();
        },
        Qt::QueuedConnection);
}

// Zero bytes give the same empty admission as a decode no longer wanted.
PixelStore::Admission PixelStore::admit(qint64 bytes, const std::function<bool()> &stillWanted)
{
    Admission admission;
    if (!grow(admission, bytes, stillWanted))
        admission.reset();
    return admission;
}
