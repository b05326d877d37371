#include "PixelBudget.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {

// Idle buffers kept at most: enough for the decodes about to start.
constexpr std::size_t kIdleBuffers = 4;
// Smaller buffers are freed where they are given up: a worker hop costs more.
constexpr qint64 kFreeInPlace = 1 << 20;
// How often a waiting worker looks whether it is still wanted.
constexpr int kWaitSliceMs = 20;

QThreadPool *freer()
{
    static QThreadPool *const instance = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        // Owned by the application, made on its thread (see instance()).
        created->moveToThread(QCoreApplication::instance()->thread());
        created->setParent(QCoreApplication::instance());
        return created;
    }();
    return instance;
}

} // namespace

PixelBudget &PixelBudget::instance()
{
    static PixelBudget *const budget = [] {
        // Made before any worker may free pixels through it.
        freer();
        return new PixelBudget;
    }();
    return *budget;
}

qint64 PixelBudget::bytesFor(QSize size)
{
    // 32 bits a pixel: lines need no padding.
    return size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
}

void PixelBudget::setLimit(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_limit = qMax<qint64>(1, bytes);
    m_room.wakeAll();
}

qint64 PixelBudget::limit() const
{
    QMutexLocker lock(&m_mutex);
    return m_limit;
}

qint64 PixelBudget::used() const
{
    QMutexLocker lock(&m_mutex);
    return m_used;
}

qint64 PixelBudget::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting;
}

qint64 PixelBudget::peak() const
{
    QMutexLocker lock(&m_mutex);
    return m_peak;
}

void PixelBudget::resetPeak()
{
    QMutexLocker lock(&m_mutex);
    m_peak = m_used;
}

void PixelBudget::add(qint64 bytes)
{
    m_used += bytes;
    m_peak = qMax(m_peak, m_used);
}

bool PixelBudget::tryReserve(qint64 bytes, bool beforeWaiters)
{
    QMutexLocker lock(&m_mutex);
    if ((m_waiting > 0 && !beforeWaiters) || m_used + bytes > m_limit)
        return false;
    add(bytes);
    return true;
}

bool PixelBudget::reserve(qint64 bytes, const std::function<bool()> &stillWanted, bool *overdraft)
{
    *overdraft = false;
    QMutexLocker lock(&m_mutex);
    bool counted = false;
    while (true) {
        // Idle buffers are the first to go: nobody shows them.
        while (m_used + bytes > m_limit && !m_idle.empty()) {
            QImage oldest = std::move(m_idle.front());
            m_idle.pop_front();
            const qint64 freed = oldest.sizeInBytes();
            m_idleBytes -= freed;
            lock.unlock();
            oldest = QImage();
            lock.relock();
            m_used -= freed;
        }
        if (m_used + bytes <= m_limit || !m_overdraftTaken) {
            *overdraft = m_used + bytes > m_limit;
            m_overdraftTaken = m_overdraftTaken || *overdraft;
            add(bytes);
            if (counted)
                m_waiting -= bytes;
            return true;
        }
        if (!counted) {
            counted = true;
            m_waiting += bytes;
        }
        lock.unlock();
        const bool wanted = !stillWanted || stillWanted();
        lock.relock();
        if (!wanted) {
            m_waiting -= bytes;
            return false;
        }
        m_room.wait(&m_mutex, kWaitSliceMs);
    }
}

void PixelBudget::force(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    add(bytes);
}

void PixelBudget::release(qint64 bytes, bool overdraft)
{
    QMutexLocker lock(&m_mutex);
    m_used -= bytes;
    if (overdraft)
        m_overdraftTaken = false;
    m_room.wakeAll();
}

QImage PixelBudget::takeIdleLocked(QSize size, QImage::Format format)
{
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

QImage PixelBudget::takeIdle(QSize size, QImage::Format format)
{
    QMutexLocker lock(&m_mutex);
    return takeIdleLocked(size, format);
}

void PixelBudget::keepIdle(QImage &&pixels)
{
    if (pixels.isNull())
        return;
    QImage dropped;
    {
        QMutexLocker lock(&m_mutex);
        // Past the limit (a decode that went past it), the buffer is not kept.
        if (m_used > m_limit) {
            lock.unlock();
            free(std::move(pixels));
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
    free(std::move(dropped));
}

void PixelBudget::dropIdle()
{
    std::deque<QImage> idle;
    {
        QMutexLocker lock(&m_mutex);
        idle.swap(m_idle);
        m_idleBytes = 0;
    }
    for (QImage &pixels : idle)
        free(std::move(pixels));
}

qint64 PixelBudget::idleBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_idleBytes;
}

void PixelBudget::free(QImage &&pixels)
{
    if (pixels.isNull())
        return;
    const qint64 bytes = pixels.sizeInBytes();
    // Given back at once, so that whoever made room sees it: the memory
    // itself follows within moments.
    release(bytes);
    if (bytes < kFreeInPlace)
        pixels = QImage();
    else
        freer()->start([pixels = std::move(pixels)]() mutable { pixels = QImage(); });
}
