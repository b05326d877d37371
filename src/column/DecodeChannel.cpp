/*
 * Collects batches from the workers under one mutex and hands them over whole, with a single
 * queued wake-up covering all deliveries until the next take().
 */
#include "DecodeChannel.h"

#include "pixels/PixelStore.h"

void DecodeChannel::discard(DecodedBatch &batch)
{
    for (DecodedPicture &picture : batch) {
        PixelStore::discard(std::move(picture.pixels));
        PixelStore::discard(std::move(picture.preview));
    }
    batch.clear();
}

DecodeChannel::~DecodeChannel()
{
    discard(m_waiting);
}

void DecodeChannel::close()
{
    DecodedBatch left;
    {
        QMutexLocker lock(&m_mutex);
        m_open.store(false, std::memory_order_release);
        m_relay = nullptr;
        // Swapped out here so the pixels are let go after the mutex is released.
        left.swap(m_waiting);
    }
    discard(left);
}

void DecodeChannel::deliver(DecodedBatch &&batch)
{
    QMutexLocker lock(&m_mutex);
    if (!m_relay) {
        lock.unlock();
        // Nobody takes these pixels any more.
        discard(batch);
        return;
    }
    for (DecodedPicture &picture : batch)
        m_waiting.push_back(std::move(picture));
    if (!m_wakePosted) {
        m_wakePosted = true;
        // Posted under the lock, so close() cannot return in between and let the relay be
        // destroyed; Qt drops a call still queued for a destroyed relay.
        QMetaObject::invokeMethod(
            m_relay, [relay = m_relay] { emit relay->ready(); }, Qt::QueuedConnection);
    }
}

DecodedBatch DecodeChannel::take()
{
    QMutexLocker lock(&m_mutex);
    // Reset together with the swap, so a later batch posts its own wake-up.
    m_wakePosted = false;
    DecodedBatch taken;
    taken.swap(m_waiting);
    return taken;
}
