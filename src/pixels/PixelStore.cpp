#include "PixelStore.h"


#include <QColorSpace>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <limits>
#include <utility>

namespace {

// Idle buffers kept at most: enough for the decodes about to start.
constexpr std::size_t kIdleBuffers = 4;
// Smaller buffers are freed where they are given up: a worker hop costs more.
constexpr qint64 kFreeInPlace = 1 << 20;
// How often a waiting decode looks whether it is still wanted.
constexpr int kWaitSliceMs = 20;

// Admitted and adopted bytes of every store; the pools count their own.
std::atomic<qint64> s_processUsed{0};

QThreadPool *freer()
{
    static QThreadPool *const instance = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        // Owned by the application, made on its thread: closing a window
        // never waits for memory to go back.
        created->moveToThread(QCoreApplication::instance()->thread());
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return instance;
}

qint64 bytesPerLine(int width, QImage::Format format)
{
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    // QImage wants lines on 32-bit boundaries.
    return (qint64(width) * depth + 31) / 32 * 4;
}

} // namespace

// What a counted buffer needs to go back: held by the buffer itself.
struct PixelStore::Private
{
    // Pixels may outlive their store (a column gone while a decode ends),
    // and the pool its store.
    std::weak_ptr<PixelStore> store;
    // The pool's block, or an adopted image.
    std::shared_ptr<PixelMemory> memory;
    PixelMemory::Block block;
    QImage *kept = nullptr;
    qint64 bytes = 0;
};

std::shared_ptr<PixelStore> PixelStore::create(qint64 limit)
{
    // Made before any worker may free pixels through it.
    freer();
    std::shared_ptr<PixelStore> store(new PixelStore(limit));
    // Waiters look again when memory comes back; without the store's lock,
    // which may be held where a block goes back.
    store->m_memory->setReturned([weak = store->weak_from_this()] {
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

qint64 PixelStore::bufferBytes(QSize size, QImage::Format format)
{
    return size.isValid() && format != QImage::Format_Invalid
               ? bytesPerLine(size.width(), format) * size.height()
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
    return m_admitted + m_adopted + memory.mapped - memory.pooled;
}

qint64 PixelStore::pooled() const
{
    return m_memory->pooled();
}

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
    return s_processUsed.load() + PixelMemory::processMapped();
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
    s_processUsed += bytes;
    m_admitted += bytes;
    notePeak();
}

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
    s_processUsed -= admission.m_bytes;
    m_admitted -= admission.m_bytes;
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

bool PixelStore::tryGrow(Admission &admission, qint64 bytes, bool beforeWaiters, qint64 beyond)
{
    QMutexLocker lock(&m_mutex);
    if (m_waiting > 0 && !beforeWaiters)
        return false;
    makeRoomLocked(lock, bytes, beyond);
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
        if (!counted) {
            counted = true;
            m_waiting += bytes;
        }
        lock.unlock();
        askForRoom();
        const bool wanted = !stillWanted || stillWanted();
        lock.relock();
        if (!wanted) {
            m_waiting -= bytes;
            return false;
        }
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
                store->m_roomAsked = false;
                giveWay = store->m_giveWay;
            }
            if (giveWay)
                giveWay();
        },
        Qt::QueuedConnection);
}

PixelStore::Admission PixelStore::admit(qint64 bytes, const std::function<bool()> &stillWanted)
{
    Admission admission;
    if (!grow(admission, bytes, stillWanted))
        admission.reset();
    return admission;
}

void PixelStore::countBuffer(qint64 bytes, Admission *admission, bool pooled)
{
    // Bytes admitted for these pixels become the pixels' own.
    const qint64 taken = admission && admission->m_store.get() == this
                             ? qMin(admission->m_bytes, bytes)
                             : 0;
    if (taken > 0) {
        admission->m_bytes -= taken;
        m_admitted -= taken;
    }
    // The pool counts its own blocks.
    s_processUsed += (pooled ? 0 : bytes) - taken;
    if (!pooled)
        m_adopted += bytes;
    notePeak();
}

void PixelStore::returned(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_adopted -= bytes;
    m_room.wakeAll();
}

void PixelStore::releaseBuffer(void *record)
{
    auto *buffer = static_cast<Private *>(record);
    if (buffer->memory) {
        buffer->memory->give(buffer->block);
    } else {
        delete buffer->kept;
        s_processUsed -= buffer->bytes;
        // Counted back only now that the memory is gone.
        if (const std::shared_ptr<PixelStore> store = buffer->store.lock())
            store->returned(buffer->bytes);
    }
    delete buffer;
}

bool PixelStore::reserve(Admission &admission, QSize size, QImage::Format format)
{
    if (!admission.m_block.isNull())
        return true;
    const qint64 bytes = bufferBytes(size, format);
    if (bytes <= 0)
        return false;
    QMutexLocker lock(&m_mutex);
    // Past the limit, pooled memory is what gives the room back: a decode
    // that took it would go on past the limit as well, beside the one
    // admission that may, and the store would ratchet up one picture at a time.
    if (total() > m_limit)
        return false;
    admission.m_block = m_memory->reuse(bytes);
    if (admission.m_block.isNull())
        return false;
    admission.m_store = shared_from_this();
    return true;
}

QImage PixelStore::allocate(QSize size, QImage::Format format, Admission *admission)
{
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    const qint64 line = bytesPerLine(size.width(), format);
    const qint64 bytes = line * size.height();
    if (bytes <= 0 || line > std::numeric_limits<int>::max())
        return {};
    const bool admitted = admission && admission->m_store.get() == this;
    PixelMemory::Block block;
    if (admitted && !admission->m_block.isNull()) {
        block = std::exchange(admission->m_block, {});
        if (block.bytes < bytes)
            m_memory->give(std::exchange(block, {}));
    }
    if (block.isNull()) {
        QMutexLocker lock(&m_mutex);
        block = m_memory->reuse(bytes);
        if (block.isNull()) {
            // Fresh memory (a whole slab for a small picture) may take more
            // room than was admitted for the pixels: pooled memory nobody
            // wants makes it first.
            const qint64 taken = admitted ? qMin(admission->m_bytes, bytes) : 0;
            makeRoomLocked(lock, PixelMemory::freshBytes(bytes) - taken);
            // Mapped under the lock, and counted with the admission's bytes
            // in one step: the account never holds them twice, nor misses them.
            block = m_memory->take(bytes);
        }
        if (block.isNull())
            return {};
        countBuffer(block.bytes, admission, true);
    }
    auto *record = new Private{shared_from_this(), m_memory, block, nullptr, block.bytes};
    return QImage(block.data, size.width(), size.height(), line, format, &PixelStore::releaseBuffer,
                  record);
}

QImage PixelStore::adopt(QImage pixels, Admission *admission)
{
    if (pixels.isNull())
        return {};
    // The image keeps the memory; a header over the same bits counts it, and
    // lets it go with the last reference.
    auto *kept = new QImage(std::move(pixels));
    const qint64 bytes = kept->sizeInBytes();
    auto *record = new Private{shared_from_this(), nullptr, {}, kept, bytes};
    {
        QMutexLocker lock(&m_mutex);
        countBuffer(bytes, admission, false);
    }
    QImage counted(kept->bits(), kept->width(), kept->height(), kept->bytesPerLine(), kept->format(),
                   &PixelStore::releaseBuffer, record);
    counted.setColorTable(kept->colorTable());
    counted.setDevicePixelRatio(kept->devicePixelRatio());
    counted.setColorSpace(kept->colorSpace());
    return counted;
}

QImage PixelStore::takeIdle(QSize size, QImage::Format format)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it->size() == size && it->format() == format) {
            QImage found = std::move(*it);
            m_idle.erase(it);
            m_idleBytes -= found.sizeInBytes();
            return found;
        }
    }
    return {};
}

void PixelStore::keepIdle(QImage &&pixels)
{
    if (pixels.isNull())
        return;
    QImage dropped;
    {
        QMutexLocker lock(&m_mutex);
        // Past the limit (a decode that went past it), the buffer is not kept.
        if (total() > m_limit || !pixels.isDetached()) {
            lock.unlock();
            discard(std::move(pixels));
            return;
        }
        m_idleBytes += pixels.sizeInBytes();
        m_idle.push_back(std::move(pixels));
        if (m_idle.size() > kIdleBuffers) {
            dropped = std::move(m_idle.front());
            m_idle.pop_front();
            m_idleBytes -= dropped.sizeInBytes();
        }
    }
    discard(std::move(dropped));
}

void PixelStore::dropIdle()
{
    std::deque<QImage> idle;
    {
        QMutexLocker lock(&m_mutex);
        idle.swap(m_idle);
        m_idleBytes = 0;
    }
    for (QImage &pixels : idle)
        discard(std::move(pixels));
}

qint64 PixelStore::idleBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_idleBytes;
}

void PixelStore::discard(QImage &&pixels)
{
    if (pixels.isNull())
        return;
    // Workers free their own: their time is not the interface's, and the
    // bytes are back before they admit the next decode.
    if (pixels.sizeInBytes() < kFreeInPlace || QThread::currentThread() != freer()->thread())
        pixels = QImage();
    else
        freer()->start([pixels = std::move(pixels)]() mutable { pixels = QImage(); });
}
