#include "ColumnPass.h"

#include <QPointer>

ColumnPass::ColumnPass(QStringList paths, int workers, QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    // Enough work queued that no worker idles while the next picture in
    // order is still decoding, and no more: each waiting result is memory.
    , m_workers(qMax(1, workers))
    , m_lookAhead(2 * m_workers + 2)
    , m_kept(m_paths.size(), false)
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    connect(m_relay, &DecodeRelay::decoded, this, &ColumnPass::onDecoded, Qt::QueuedConnection);
}

ColumnPass::~ColumnPass()
{
    m_channel->close();
}

void ColumnPass::start()
{
    if (m_running || m_nextPlace > 0)
        return;
    m_running = true;
    dispatch();
    if (m_paths.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_running)
                    return;
                stop();
                emit finished();
            },
            Qt::QueuedConnection);
    }
}

void ColumnPass::cancel()
{
    stop();
}

void ColumnPass::stop()
{
    m_running = false;
    m_channel->close();
    m_arrived.clear();
}

void ColumnPass::dispatch()
{
    while (m_running && m_nextDispatch < total() && m_nextDispatch - m_nextPlace < m_lookAhead) {
        // Pixels travel back for at most one picture per worker at a time:
        // each is fresh memory until placed, and a picture that turns out to
        // be near the view without them is fetched again once placed.
        const bool keep = m_keptPending < m_workers && (!m_pixelsWanted || m_pixelsWanted());
        m_kept[m_nextDispatch] = keep;
        m_keptPending += keep ? 1 : 0;
        DecodeWorkers::submit(m_channel, m_nextDispatch, m_paths.at(m_nextDispatch), keep);
        ++m_nextDispatch;
    }
}

void ColumnPass::onDecoded(DecodedPicture picture)
{
    if (!m_running)
        return;
    m_arrived.emplace(picture.index, std::move(picture));

    // A receiver may cancel the pass, or schedule its deletion, while we emit.
    const QPointer<ColumnPass> alive(this);
    for (auto next = m_arrived.find(m_nextPlace); next != m_arrived.end();
         next = m_arrived.find(m_nextPlace)) {
        DecodedPicture ready = std::move(next->second);
        m_arrived.erase(next);
        if (ready.failed()) {
            stop();
            emit failed(ready.index, ready.error);
            return;
        }
        ++m_nextPlace;
        m_keptPending -= m_kept[ready.index] ? 1 : 0;
        emit placed(ready.index, ready.size, std::move(ready.pixels));
        if (!alive || !m_running)
            return;
    }

    if (m_nextPlace == total()) {
        stop();
        emit finished();
        return;
    }
    dispatch();
}
