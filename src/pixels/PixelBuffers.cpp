#include "PixelStore.h"
#include "PixelStoreParts.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <utility>

// The buffers the store counts: made, adopted, kept idle, given back.

namespace {

// Idle buffers kept at most: enough for the decodes about to start.
constexpr std::size_t kIdleBuffers = 4;
// Smaller buffers are freed where they are given up: a worker hop costs more.
constexpr qint64 kFreeInPlace = 1 << 20;

} // namespace

namespace PixelStoreParts {

std::atomic<qint64> &processUsed()
{
    static std::atomic<qint64> used{0};
    return used;
}

QThreadPool *freer()
{
    static QThreadPool *const instance = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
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

} // namespace PixelStoreParts

using PixelStoreParts::bytesPerLine;
using PixelStoreParts::freer;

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
    PixelStoreParts::processUsed() += (pooled ? 0 : bytes) - taken;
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
        PixelStoreParts::processUsed() -= buffer->bytes;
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

void PixelStore::settle(qint64 reserve)
{
    // The unmapping takes time the interface must not spend.
    freer()->start([store = shared_from_this(), reserve] {
        std::deque<QImage> idle;
        {
            QMutexLocker lock(&store->m_mutex);
            idle.swap(store->m_idle);
            store->m_idleBytes = 0;
        }
        idle.clear();
        const qint64 past = store->m_memory->pooled() - reserve;
        if (past > 0)
            store->m_memory->trim(past);
    });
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
