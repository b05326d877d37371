#include "PixelCache.h"

#include "ColumnModel.h"
#include "ColumnTexts.h"
#include "ColumnView.h"
#include "PixelBudget.h"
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

PixelCache::PixelCache(ColumnView *view, qint64 budgetBytes, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_model(view->model())
    , m_budget(budgetBytes > 0 ? budgetBytes : defaultBudget())
    , m_maxInFlight(qMax(2, DecodeWorkers::pool()->maxThreadCount()))
    , m_previews(new PreviewFetcher(this))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    PixelBudget::instance().setLimit(m_budget);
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
        bytes += PixelBudget::bytesFor(m_model->at(index).size);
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
    PixelBudget::instance().free(m_model->takePreview(index));
}

QImage PixelCache::release(int index, bool keepPreview)
{
    const ColumnModel::Entry &entry = m_model->at(index);
    if (!keepPreview)
        dropPreview(index);
    m_held -= entry.pixels.sizeInBytes();
    m_holders.erase(index);
    if (keepPreview && !entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull()) {
        QImage small = PreviewReduction::reduced(entry.pixels, previewShare());
        if (!small.isNull()) {
            PixelBudget::instance().force(small.sizeInBytes());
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
        preview = PreviewReduction::reduced(preview, previewShare());
    if (preview.isNull())
        return;
    dropPreview(index);
    PixelBudget::instance().force(preview.sizeInBytes());
    m_held += preview.sizeInBytes();
    m_previewBytes += preview.sizeInBytes();
    m_model->setPreview(index, std::move(preview), rows);
}

void PixelCache::adoptCountedPreview(int index, QImage preview)
{
    // Counted by the worker that made it; adoptPreview() counts what it keeps.
    PixelBudget::instance().release(preview.sizeInBytes());
    if (index < m_model->count() && m_model->at(index).reason.isNull())
        adoptPreview(index, std::move(preview));
}

void PixelCache::forget(int index)
{
    PixelBudget::instance().free(release(index, false));
}

void PixelCache::adoptFetchedPreview(int index, QSize size, QImage preview)
{
    // Counted since the worker made it; adoptPreview() counts what it keeps.
    PixelBudget::instance().release(preview.sizeInBytes());
    if (!m_view || index >= m_model->count() || m_model->at(index).size != size
        || !m_model->at(index).reason.isNull())
        return;
    const int rows = PictureDecoder::previewRows(size, preview);
    adoptPreview(index, std::move(preview), rows);
}

bool PixelCache::makeRoom(qint64 bytes, qint64 forRank, const FetchScheduler::View &view,
                          QSize reuseSize, QImage *reuse)
{
    PixelBudget &budget = PixelBudget::instance();
    while (!budget.tryReserve(bytes, forRank == 0)) {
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
        budget.free(std::move(pixels));
    }
    return true;
}

void PixelCache::makeRoomForOthers()
{
    if (!m_view)
        return;
    PixelBudget &budget = PixelBudget::instance();
    const FetchScheduler::View shown = view();
    while (budget.waiting() > 0 && budget.used() + budget.waiting() > budget.limit()) {
        const int worst = worstHolder(shown);
        if (worst < 0)
            break;
        const ColumnModel::Entry &entry = m_model->at(worst);
        if (FetchScheduler::isNear(entry.top, entry.bottom(), shown))
            break;
        budget.free(release(worst));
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
    PixelBudget &budget = PixelBudget::instance();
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
    while (budget.used() > budget.limit()) {
        const int worst = worstHolder(shown);
        if (worst < 0 || rankOf(worst, shown) == 0)
            break;
        budget.free(release(worst));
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
        const qint64 bytes = PixelBudget::bytesFor(entry.size);
        const qint64 rank = rankOf(index, shown);
        // Pixels to decode into: an idle buffer of that size, or those of a
        // farther picture that gives way.
        QImage target = budget.takeIdle(entry.size, QImage::Format_RGB32);
        if (target.isNull())
            target = budget.takeIdle(entry.size, QImage::Format_ARGB32_Premultiplied);
        if (target.isNull() && !makeRoom(bytes, rank, shown, entry.size, &target)) {
            if (rank > 0)
                break;
            // Pictures in view are shown whatever the budget says, when they
            // alone pass it; otherwise room comes back with the decodes
            // under way, and a later look fetches them.
            if (visibleBytes < 0)
                visibleBytes = bytesInView(shown);
            if (visibleBytes <= budget.limit())
                continue;
            budget.force(bytes);
        }
        auto flag = std::make_shared<std::atomic<bool>>(true);
        m_fetches.emplace(index, flag);
        m_model->setLoading(index, true);
        DecodeWorkers::Request request{index, entry.path, std::move(target), bytes, flag};
        if (!request.target.isNull())
            request.reserved = request.target.sizeInBytes();
        std::vector<DecodeWorkers::Request> one;
        one.push_back(std::move(request));
        DecodeWorkers::submit(m_channel, std::move(one), DecodeWorkers::Pixels::Kept,
                              rank == 0 ? kVisiblePriority : kAheadPriority);
    }
}

void PixelCache::onFetched(DecodedBatch batch)
{
    PixelBudget &budget = PixelBudget::instance();
    const FetchScheduler::View shown = view();
    for (DecodedPicture &picture : batch) {
        const bool wanted = m_fetches.erase(picture.index) > 0;
        if (!m_view || picture.index >= m_model->count()) {
            budget.free(std::move(picture.pixels));
            continue;
        }
        const int index = picture.index;
        if (wanted)
            m_model->setLoading(index, false);
        if (picture.dropped)
            continue;
        const ColumnModel::Entry &entry = m_model->at(index);
        if (picture.failed() || picture.size != entry.size) {
            budget.free(std::move(picture.pixels));
            // The layout never changes after placement: the picture's place
            // says why it stays empty.
            m_model->setUnreadable(index, picture.failed() ? ColumnTexts::markFor(picture.error, picture.cause)
                                                           : QString::fromUtf8(ColumnTexts::kChanged));
            continue;
        }
        const bool near = FetchScheduler::isNear(entry.top, entry.bottom(), shown);
        if (!entry.pixels.isNull() || !entry.reason.isNull()
            || (!near && budget.used() > budget.limit())) {
            budget.free(std::move(picture.pixels));
            continue;
        }
        keep(index, std::move(picture.pixels));
    }
    refresh();
}
