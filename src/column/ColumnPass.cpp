#include "ColumnPass.h"

#include "PreviewReduction.h"
#include "helpers/DecoderHelpers.h"

#include <QElapsedTimer>
#include <QPointer>

namespace {

// A run lasts about this long on its worker: long enough that the hop to it
// and the event back are small beside it, short enough to keep every worker busy.
constexpr double kRunNanoseconds = 3e6;
// With decoder helpers, a run also fills its helper's queue at the start and
// waits for it to drain at the end, and the worker shares its core with the
// helper: runs are longer so that this stays small beside them.
constexpr double kHelperRunNanoseconds = 12e6;
constexpr int kLongestRun = 256;
// Placing pictures gives the event loop back after this long; the rest
// follow in the next turn.
constexpr qint64 kPlacingNanoseconds = 4000000;

} // namespace

ColumnPass::ColumnPass(QStringList paths, int workers, std::shared_ptr<PixelStore> store,
                       QObject *parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    // Enough runs queued that no worker idles while the next picture in
    // order is still decoding, and no more: each waiting result is memory.
    , m_workers(qMax(1, workers))
    , m_maxRuns(2 * m_workers + 2)
    , m_store(std::move(store))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    connect(m_relay, &DecodeRelay::ready, this, [this] { onDecoded(m_channel->take()); });
}

ColumnPass::~ColumnPass()
{
    stop();
}

int ColumnPass::lookAhead() const
{
    return m_maxRuns * kLongestRun;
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
    for (auto &[index, picture] : m_arrived) {
        PixelStore::discard(std::move(picture.pixels));
        PixelStore::discard(std::move(picture.preview));
    }
    m_arrived.clear();
}

void ColumnPass::dispatch()
{
    while (m_running && m_nextDispatch < total() && m_runsPending < m_maxRuns) {
        const int length = qMin(m_runLength, total() - m_nextDispatch);
        std::vector<DecodeWorkers::Request> run;
        run.reserve(std::size_t(length));
        for (int i = 0; i < length; ++i) {
            DecodeWorkers::Request request;
            request.index = m_nextDispatch + i;
            request.path = m_paths.at(request.index);
            request.previewBytes = PreviewReduction::share(m_store->limit(), total());
            run.push_back(std::move(request));
        }
        DecodeWorkers::submit(m_store, m_channel, std::move(run), DecodeWorkers::Pixels::KeptIfRoom);
        m_nextDispatch += length;
        ++m_runsPending;
    }
}

void ColumnPass::onDecoded(DecodedBatch batch)
{
    if (!m_running) {
        DecodeChannel::discard(batch);
        return;
    }
    qint64 spent = 0;
    for (const DecodedPicture &picture : batch) {
        spent += picture.nanoseconds;
        m_runsPending -= picture.endsRun ? 1 : 0;
    }
    if (!batch.empty()) {
        const double perFile = double(spent) / double(batch.size());
        m_nanosecondsPerFile = m_nanosecondsPerFile == 0 ? perFile
                                                         : 0.7 * m_nanosecondsPerFile + 0.3 * perFile;
        const double runNanoseconds = DecoderHelpers::running() ? kHelperRunNanoseconds : kRunNanoseconds;
        m_runLength = qBound(1, int(runNanoseconds / qMax(1.0, m_nanosecondsPerFile)), kLongestRun);
    }
    for (DecodedPicture &picture : batch) {
        const int index = picture.index;
        m_arrived.emplace(index, std::move(picture));
    }

    // A receiver may cancel the pass, or schedule its deletion, while we emit.
    const QPointer<ColumnPass> alive(this);
    bool placedAny = false;
    QElapsedTimer clock;
    clock.start();
    for (auto next = m_arrived.find(m_nextPlace); next != m_arrived.end();
         next = m_arrived.find(m_nextPlace)) {
        if (placedAny && (m_nextPlace & 31) == 0 && clock.nsecsElapsed() > kPlacingNanoseconds) {
            emit placedRun();
            if (!alive || !m_running)
                return;
            QMetaObject::invokeMethod(this, [this] { onDecoded({}); }, Qt::QueuedConnection);
            dispatch();
            return;
        }
        DecodedPicture ready = std::move(next->second);
        m_arrived.erase(next);
        ++m_nextPlace;
        placedAny = true;
        if (ready.failed())
            emit failed(ready.index, ready.outcome);
        else
            emit placed(ready.index, ready.size, std::move(ready.pixels), std::move(ready.preview));
        if (!alive || !m_running)
            return;
    }
    if (placedAny)
        emit placedRun();
    if (!alive || !m_running)
        return;

    if (m_nextPlace == total()) {
        stop();
        emit finished();
        return;
    }
    dispatch();
}
