#include "PixelCache.h"

#include "ColumnModel.h"
#include "ColumnTexts.h"
#include "ColumnView.h"
#include "PreviewFetcher.h"
#include "PreviewReduction.h"
#include "decode/PictureDecoder.h"
#include "platform/PhysicalMemory.h"

#include <QThreadPool>

namespace {

constexpr qint64 kBudgetCeiling = qint64(1) << 30;
// Fetches run ahead of pictures in view, and behind them pictures farther on.
constexpr int kVisiblePriority = 3;
constexpr int kAheadPriority = 2;

} // namespace

PixelCache::PixelCache(ColumnView *view, std::shared_ptr<PixelStore> store, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_model(view->model())
    , m_store(std::move(store))
    , m_budget(m_store->limit())
    , m_maxInFlight(qMax(2, DecodeWorkers::pool()->maxThreadCount()))
    , m_previews(new PreviewFetcher(m_store, this))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    m_store->setRoomWanted(this, [this] { makeRoomForOthers(); });
    connect(m_previews, &PreviewFetcher::ready, this, &PixelCache::adoptFetchedPreview);
    connect(m_relay, &DecodeRelay::ready, this, [this] { onFetched(m_channel->take()); });
    connect(view, &ColumnView::scrolled, this, &PixelCache::refresh);
    connect(m_model, &ColumnModel::appended, this, &PixelCache::scheduleRefresh);
}

PixelCache::~PixelCache()
{
    detach();
}

qint64 PixelCache::defaultBudget()
{
    const qint64 physical = physicalMemoryBytes();
    return physical > 0 ? qMin(physical / 4, kBudgetCeiling) : kBudgetCeiling;
}

void PixelCache::detach()
{
    m_store->forgetRoomWanted(this);
    m_channel->close();
    m_previews->cancel();
    for (auto &[index, wanted] : m_fetches)
        wanted->store(false);
    m_fetches.clear();
    m_holders.clear();
    m_held = 0;
    m_previewBytes = 0;
    if (m_view) {
        disconnect(m_view, nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_view = nullptr;
}

FetchScheduler::View PixelCache::view() const
{
    return m_view ? m_view->visibleRows() : FetchScheduler::View();
}

qint64 PixelCache::rankOf(int index, const FetchScheduler::View &view) const
{
    const ColumnModel::Entry &entry = m_model->at(index);
    return FetchScheduler::rank(entry.top, entry.bottom(), view);
}

bool PixelCache::isViewReady() const
{
    if (!m_view)
        return true;
    const FetchScheduler::View shown = view();
    const auto [first, last] = m_model->intersecting(shown.top, shown.bottom);
    for (int index = first; index < last; ++index) {
        const ColumnModel::Entry &entry = m_model->at(index);
        if (entry.pixels.isNull() && entry.reason.isNull())
            return false;
    }
    return true;
}

qint64 PixelCache::bytesInView(const FetchScheduler::View &view) const
{
    qint64 bytes = 0;
    const auto [first, last] = m_model->intersecting(view.top, view.bottom);
    for (int index = first; index < last; ++index)
        bytes += PixelStore::bytesFor(m_model->at(index).size);
    return bytes;
}

int PixelCache::worstHolder(const FetchScheduler::View &view) const
{
    if (m_holders.empty())
        return -1;
    // Ranks grow away from the view on both sides: the worst is at an end.
    const int first = *m_holders.begin();
    const int last = *m_holders.rbegin();
    return rankOf(first, view) >= rankOf(last, view) ? first : last;
}

void PixelCache::setPictureCount(int count)
{
    m_pictureCount = count;
}

qint64 PixelCache::previewShare() const
{
    return PreviewReduction::share(m_budget, qMax(m_pictureCount, m_model->count()));
}

void PixelCache::dropPreview(int index)
{
    const qint64 bytes = m_model->at(index).preview.sizeInBytes();
    if (bytes == 0)
        return;
    m_held -= bytes;
    m_previewBytes -= bytes;
    PixelStore::discard(m_model->takePreview(index));
}

QImage PixelCache::release(int index, bool keepPreview)
{
    const ColumnModel::Entry &entry = m_model->at(index);
    if (!keepPreview)
        dropPreview(index);
    m_held -= entry.pixels.sizeInBytes();
    m_holders.erase(index);
    if (keepPreview && !entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull()) {
        QImage small = m_store->adopt(PreviewReduction::reduced(entry.pixels, previewShare()));
        if (!small.isNull()) {
            m_held += small.sizeInBytes();
            m_previewBytes += small.sizeInBytes();
            m_model->setPreview(index, std::move(small));
        }
    }
    return m_model->takePixels(index);
}

void PixelCache::keep(int index, QImage &&pixels)
{
    dropPreview(index);
    m_held += pixels.sizeInBytes();
    m_holders.insert(index);
    m_model->setPixels(index, std::move(pixels));
}

void PixelCache::adopt(int index, QImage pixels)
{
    // The pictures appended are looked at when the model announces them.
    if (!pixels.isNull())
        keep(index, std::move(pixels));
}

void PixelCache::adoptPreview(int index, QImage preview, int rows)
{
    if (preview.isNull() || !m_model->at(index).pixels.isNull())
        return;
    // Within the picture's share, like the previews kept when pixels go.
    if (preview.sizeInBytes() > previewShare())
        preview = m_store->adopt(PreviewReduction::reduced(preview, previewShare()));
    if (preview.isNull())
        return;
    dropPreview(index);
    m_held += preview.sizeInBytes();
    m_previewBytes += preview.sizeInBytes();
    m_model->setPreview(index, std::move(preview), rows);
}

void PixelCache::adoptPassPreview(int index, QImage preview)
{
    if (index < m_model->count() && m_model->at(index).reason.isNull())
        adoptPreview(index, std::move(preview));
}

void PixelCache::forget(int index)
{
    PixelStore::discard(release(index, false));
}

void PixelCache::adoptFetchedPreview(int index, QSize size, QImage preview)
{
    if (!m_view || index >= m_model->count() || m_model->at(index).size != size
        || !m_model->at(index).reason.isNull())
        return;
    const int rows = PictureDecoder::previewRows(size, preview);
    adoptPreview(index, std::move(preview), rows);
}

bool PixelCache::makeRoom(qint64 bytes, qint64 forRank, const FetchScheduler::View &view,
                          PixelStore::Admission *admission, QSize reuseSize, QImage *reuse)
{
    while (true) {
        *admission = m_store->tryAdmit(bytes, forRank == 0);
        if (admission->bytes() == bytes)
            return true;
        const int worst = worstHolder(view);
        // What shows is never given up, and nothing gives way to a farther picture.
        if (worst < 0 || rankOf(worst, view) <= forRank)
            return false;
        QImage pixels = release(worst);
        if (reuse && reuse->isNull() && pixels.size() == reuseSize && pixels.depth() == 32) {
            // Handed straight to the decode that needs the room, counted as it was.
            *reuse = std::move(pixels);
            return true;
        }
        // Freed here and now: its bytes are back once it is gone.
        pixels = QImage();
    }
}

void PixelCache::makeRoomForOthers()
{
    if (!m_view)
        return;
    const FetchScheduler::View shown = view();
    while (m_store->waiting() > 0 && m_store->used() + m_store->waiting() > m_store->limit()) {
        const int worst = worstHolder(shown);
        if (worst < 0)
            break;
        const ColumnModel::Entry &entry = m_model->at(worst);
        if (FetchScheduler::isNear(entry.top, entry.bottom(), shown))
            break;
        PixelStore::discard(release(worst));
    }
}

void PixelCache::scheduleRefresh()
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

void PixelCache::refresh()
{
    if (!m_view || m_model->isEmpty())
        return;
    const FetchScheduler::View shown = view();

    // Fetches for pictures that left the near zone are dropped.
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

    // The budget may be exceeded (the view moved, pixels came back): trim from afar.
    while (m_store->used() > m_store->limit()) {
        const int worst = worstHolder(shown);
        if (worst < 0 || rankOf(worst, shown) == 0)
            break;
        PixelStore::discard(release(worst));
    }

    // What shows nothing yet, or will within a screen, gets a preview first:
    // it comes in a fraction of the time the pixels take, which are fetched
    // all the same.
    const qint64 screen = shown.bottom - shown.top;
    const auto [firstShown, lastShown] = m_model->intersecting(shown.top - screen, shown.bottom + screen);
    for (int index = firstShown; index < lastShown; ++index) {
        const ColumnModel::Entry &entry = m_model->at(index);
        if (entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull())
            m_previews->request(index, entry.path);
    }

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
    const std::vector<int> wanted = FetchScheduler::order(*m_model, shown, needs, room, m_budget * 3 / 4);
    qint64 visibleBytes = -1;
    for (const int index : wanted) {
        const ColumnModel::Entry &entry = m_model->at(index);
        const qint64 bytes = PixelStore::bytesFor(entry.size);
        const qint64 rank = rankOf(index, shown);
        // Pixels to decode into: an idle buffer of that size, or those of a
        // farther picture that gives way.
        QImage target = m_store->takeIdle(entry.size, QImage::Format_RGB32);
        if (target.isNull())
            target = m_store->takeIdle(entry.size, QImage::Format_ARGB32_Premultiplied);
        PixelStore::Admission admission;
        if (target.isNull() && !makeRoom(bytes, rank, shown, &admission, entry.size, &target)) {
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

void PixelCache::onFetched(DecodedBatch batch)
{
    const FetchScheduler::View shown = view();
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
        const ColumnModel::Entry &entry = m_model->at(index);
        if (picture.failed() || picture.size != entry.size) {
            PixelStore::discard(std::move(picture.pixels));
            // The layout never changes after placement: the picture's place
            // says why it stays empty.
            m_model->setUnreadable(index, picture.failed() ? ColumnTexts::markFor(picture.outcome)
                                                           : QString::fromUtf8(ColumnTexts::kChanged));
            continue;
        }
        const bool near = FetchScheduler::isNear(entry.top, entry.bottom(), shown);
        if (!entry.pixels.isNull() || !entry.reason.isNull()
            || (!near && m_store->used() > m_store->limit())) {
            PixelStore::discard(std::move(picture.pixels));
            continue;
        }
        keep(index, std::move(picture.pixels));
    }
    refresh();
}
