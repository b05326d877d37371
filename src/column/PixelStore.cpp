#include "PixelStore.h"

#include "decode/SharedPixels.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// Idle buffers kept at most: enough for the decodes about to start.
constexpr std::size_t kIdleBuffers = 4;
// Smaller buffers are freed where they are given up: a worker hop costs more.
constexpr qint64 kFreeInPlace = 1 << 20;
// How often a waiting decode looks whether it is still wanted.
constexpr int kWaitSliceMs = 20;

void *mallocPixels(qint64 bytes)
{
    return std::malloc(std::size_t(bytes));
}

void freePixels(void *data, qint64)
{
    std::free(data);
}

std::atomic<qint64> s_processUsed{0};

std::atomic<void *(*)(qint64)> s_allocate{&mallocPixels};
std::atomic<void (*)(void *, qint64)> s_release{&freePixels};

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
    // Pixels may outlive their store (a column gone while a decode ends).
    std::weak_ptr<PixelStore> store;
    void *data = nullptr;
    qint64 bytes = 0;
    void (*release)(void *, qint64) = nullptr;
};

std::shared_ptr<PixelStore> PixelStore::create(qint64 limit)
{
    // Made before any worker may free pixels through it.
    freer();
    return std::shared_ptr<PixelStore>(new PixelStore(limit));
}

PixelStore::PixelStore(qint64 limit) : m_limit(qMax<qint64>(1, limit)) {}

PixelStore::~PixelStore() = default;

qint64 PixelStore::bytesFor(QSize size)
{
    return size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
}

void PixelStore::setAllocator(Allocator allocator)
{
    s_allocate.store(allocator.allocate ? allocator.allocate : &mallocPixels);
    s_release.store(allocator.release ? allocator.release : &freePixels);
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
    return m_admitted + m_buffers;
}

qint64 PixelStore::processUsed()
{
    return s_processUsed.load();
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
    m_peak = m_admitted + m_buffers;
}

void PixelStore::add(qint64 bytes)
{
    s_processUsed += bytes;
    m_admitted += bytes;
    m_peak = qMax(m_peak, m_admitted + m_buffers);
}

PixelStore::Admission::Admission(Admission &&other) noexcept
    : m_store(std::move(other.m_store))
    , m_bytes(std::exchange(other.m_bytes, 0))
    , m_overdraft(std::exchange(other.m_overdraft, false))
{
}

PixelStore::Admission &PixelStore::Admission::operator=(Admission &&other) noexcept
{
    if (this != &other) {
        reset();
        m_store = std::move(other.m_store);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_overdraft = std::exchange(other.m_overdraft, false);
    }
    return *this;
}

PixelStore::Admission::~Admission()
{
    reset();
}

void PixelStore::Admission::reset()
{
    if (m_store)
        m_store->giveBack(*this);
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
    if ((m_waiting > 0 && !beforeWaiters) || m_admitted + m_buffers + bytes > m_limit + beyond)
        return false;
    add(bytes);
    admission.m_store = shared_from_this();
    admission.m_bytes += bytes;
    return true;
}

void PixelStore::freeIdleUntil(QMutexLocker<QMutex> &lock, qint64 bytes)
{
    // Idle buffers are the first to go: nobody shows them. Freed here and
    // now, so that their bytes are back before the room is looked at again.
    while (m_admitted + m_buffers + bytes > m_limit && !m_idle.empty()) {
        QImage oldest = std::move(m_idle.front());
        m_idle.pop_front();
        m_idleBytes -= oldest.sizeInBytes();
        lock.unlock();
        oldest = QImage();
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
        freeIdleUntil(lock, bytes);
        const bool fits = m_admitted + m_buffers + bytes <= m_limit;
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

void PixelStore::countBuffer(qint64 bytes, Admission *admission)
{
    QMutexLocker lock(&m_mutex);
    // Bytes admitted for these pixels become the pixels' own.
    const qint64 taken = admission && admission->m_store.get() == this
                             ? qMin(admission->m_bytes, bytes)
                             : 0;
    if (taken > 0) {
        admission->m_bytes -= taken;
        m_admitted -= taken;
    }
    s_processUsed += bytes - taken;
    m_buffers += bytes;
    m_peak = qMax(m_peak, m_admitted + m_buffers);
}

void PixelStore::returned(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_buffers -= bytes;
    m_room.wakeAll();
}

void PixelStore::releaseBuffer(void *record)
{
    auto *buffer = static_cast<Private *>(record);
    buffer->release(buffer->data, buffer->bytes);
    s_processUsed -= buffer->bytes;
    // Counted back only now that the memory is gone.
    if (const std::shared_ptr<PixelStore> store = buffer->store.lock())
        store->returned(buffer->bytes);
    delete buffer;
}

QImage PixelStore::allocate(QSize size, QImage::Format format, Admission *admission)
{
    if (!size.isValid() || format == QImage::Format_Invalid)
        return {};
    const qint64 line = bytesPerLine(size.width(), format);
    const qint64 bytes = line * size.height();
    if (bytes <= 0 || line > std::numeric_limits<int>::max())
        return {};
    const auto release = s_release.load();
    void *data = s_allocate.load()(bytes);
    if (!data)
        return {};
    auto *record = new Private{shared_from_this(), data, bytes, release};
    countBuffer(bytes, admission);
    return QImage(static_cast<uchar *>(data), size.width(), size.height(), line, format,
                  &PixelStore::releaseBuffer, record);
}

QImage PixelStore::adopt(QImage pixels, Admission *admission)
{
    if (pixels.isNull())
        return {};
    // The image keeps the memory; a header over the same bits counts it, and
    // lets it go with the last reference.
    auto *kept = new QImage(std::move(pixels));
    const qint64 bytes = kept->sizeInBytes();
    // Pixels a decoder helper wrote are mapped read-only here: asking for
    // writable bits would copy them.
    const bool readOnly = SharedPixels::isShared(*kept);
    const uchar *bits = std::as_const(*kept).constBits();
    auto *record = new Private{shared_from_this(), kept, bytes,
                               [](void *image, qint64) { delete static_cast<QImage *>(image); }};
    countBuffer(bytes, admission);
    QImage counted = readOnly ? QImage(bits, kept->width(), kept->height(), kept->bytesPerLine(),
                                       kept->format(), &PixelStore::releaseBuffer, record)
                              : QImage(kept->bits(), kept->width(), kept->height(),
                                       kept->bytesPerLine(), kept->format(),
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
        if (m_admitted + m_buffers > m_limit || !pixels.isDetached()) {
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
