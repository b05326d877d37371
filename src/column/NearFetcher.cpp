#include "NearFetcher.h"

#include "ColumnModel.h"
#include "ColumnTexts.h"
#include "ColumnView.h"
#include "PixelCache.h"
#include "PreviewFetcher.h"

#include <QThreadPool>

namespace {

// Fetches run ahead of pictures in view, and behind them pictures farther on.
constexpr int kVisiblePriority = 3;
constexpr int kAheadPriority = 2;

} // namespace

NearFetcher::NearFetcher(ColumnView *view, PixelCache *cache, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_model(view->model())
    , m_cache(cache)
    , m_store(cache->store())
    , m_maxInFlight(qMax(2, DecodeWorkers::pool()->maxThreadCount()))
    , m_previews(new PreviewFetcher(m_store, this))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    connect(m_previews, &PreviewFetcher::ready, cache, &PixelCache::adoptFetchedPreview);
    connect(m_relay, &DecodeRelay::ready, this, [this] { onFetched(m_channel->take()); });
    connect(view, &ColumnView::scrolled, this, &NearFetcher::refresh);
    connect(m_model, &ColumnModel::appended, this, &NearFetcher::scheduleRefresh);
}

NearFetcher::~NearFetcher()
{
    detach();
}

void NearFetcher::detach()
{
    m_channel->close();
    m_previews->cancel();
    for (auto &[index, wanted] : m_fetches)
        wanted->store(false);
    m_fetches.clear();
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_view = nullptr;
}

void NearFetcher::restart()
{
    // Results of fetches under way would land on other pictures: they go
    // to a channel nobody reads any more.
    m_channel->close();
    m_channel = std::make_shared<DecodeChannel>(m_relay);
    m_previews->restart();
    for (auto &[index, wanted] : m_fetches) {
        wanted->store(false);
        if (index < m_model->count())
            m_model->setLoading(index, false);
    }
    m_fetches.clear();
}

void NearFetcher::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refreshPending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void NearFetcher::refresh()
{
    if (!m_view || m_model->isEmpty())
        return;
    const FetchScheduler::View shown = m_view->visibleRows();
    dropFar(shown);
    // The budget may be exceeded (the view moved, pixels came back).
    m_cache->trim(shown);
    requestPreviews(shown);
    fetch(shown);
}

void NearFetcher::dropFar(const FetchScheduler::View &shown)
{
    for (auto it = m_fetches.begin(); it != m_fetches.end();) {
        const ColumnModel::Entry &entry = m_model->at(it->first);
        if (FetchScheduler::isNear(entry.top, entry.bottom(), shown)) {
            ++it;
            continue;
        }
        it->second->store(false);
        m_model->setLoading(it->first, false);
        it = m_fetches.erase(it);
    }
}

void NearFetcher::requestPreviews(const FetchScheduler::View &shown)
{
    // What shows nothing yet, or will within a screen, gets a preview first:
    // it comes in a fraction of the time the pixels take, which are fetched
    // all the same.
    const qint64 screen = shown.bottom - shown.top;
    const auto [first, last] = m_model->intersecting(shown.top - screen, shown.bottom + screen);
    for (int index = first; index < last; ++index) {
        const ColumnModel::Entry &entry = m_model->at(index);
        if (entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull())
            m_previews->request(index, entry.path);
    }
}

qint64 NearFetcher::bytesInView(const FetchScheduler::View &shown) const
{
    qint64 bytes = 0;
    const auto [first, last] = m_model->intersecting(shown.top, shown.bottom);
    for (int index = first; index < last; ++index)
        bytes += PixelStore::bytesFor(m_model->at(index).size);
    return bytes;
}

void NearFetcher::fetch(const FetchScheduler::View &shown)
{
    const int room = m_maxInFlight - fetchesInFlight();
    if (room <= 0)
        return;
    const auto needs = [this](int index) {
        const ColumnModel::Entry &entry = m_model->at(index);
        // A picture still loading elsewhere (the pass decoding the first
        // picture shown early) is not fetched twice.
        return entry.pixels.isNull() && entry.reason.isNull() && !entry.loading
               && !m_fetches.count(index);
    };
    const std::vector<int> wanted = FetchScheduler::order(*m_model, shown, needs, room,
                                                          m_cache->budget() * 3 / 4);
    qint64 visibleBytes = -1;
    for (const int index : wanted) {
        const ColumnModel::Entry &entry = m_model->at(index);
        const qint64 bytes = PixelStore::bytesFor(entry.size);
        const qint64 rank = FetchScheduler::rank(entry.top, entry.bottom(), shown);
        // Pixels to decode into: an idle buffer of that size, or those of a
        // farther picture that gives way.
        QImage target = m_store->takeIdle(entry.size, QImage::Format_RGB32);
        if (target.isNull())
            target = m_store->takeIdle(entry.size, QImage::Format_ARGB32_Premultiplied);
        PixelStore::Admission admission;
        if (target.isNull() && !m_cache->admit(bytes, rank, shown, &admission, entry.size, &target)) {
            if (rank > 0)
                break;
            // Pictures in view are shown whatever the budget says, when they
            // alone pass it: the decode then waits on its worker for its
            // room, past the limit only as the store's one overdraft.
            // Otherwise room comes back with the decodes under way, and a
            // later look fetches them.
            if (visibleBytes < 0)
                visibleBytes = bytesInView(shown);
            if (visibleBytes <= m_store->limit())
                continue;
        }
        auto flag = std::make_shared<std::atomic<bool>>(true);
        m_fetches.emplace(index, flag);
        m_model->setLoading(index, true);
        DecodeWorkers::Request request{index, entry.path, std::move(target), std::move(admission), flag};
        std::vector<DecodeWorkers::Request> one;
        one.push_back(std::move(request));
        DecodeWorkers::submit(m_store, m_channel, std::move(one), DecodeWorkers::Pixels::Kept,
                              rank == 0 ? kVisiblePriority : kAheadPriority);
    }
}

void NearFetcher::onFetched(DecodedBatch batch)
{
    const FetchScheduler::View shown = m_view ? m_view->visibleRows() : FetchScheduler::View();
    for (DecodedPicture &picture : batch) {
        const bool wanted = m_fetches.erase(picture.index) > 0;
        if (!m_view || picture.index >= m_model->count()) {
            PixelStore::discard(std::move(picture.pixels));
            continue;
        }
        const int index = picture.index;
        if (wanted)
            m_model->setLoading(index, false);
        if (picture.dropped)
            continue;
        if (picture.failed() || picture.size != m_model->at(index).size) {
            PixelStore::discard(std::move(picture.pixels));
            // The layout never changes after placement: the picture's place
            // says why it stays empty.
            m_model->setUnreadable(index, picture.failed() ? ColumnTexts::markFor(picture.outcome)
                                                           : QString::fromUtf8(ColumnTexts::kChanged));
            continue;
        }
        m_cache->adoptFetched(index, std::move(picture.pixels), shown);
    }
    refresh();
}
