/*
 * Decides which pictures in the column keep their decoded pixels and which fall back to a small
 * preview. Pixels and previews come in through the adopt functions and are stored in the model's
 * entries, while this class keeps the running byte totals and the ordered set of indexes that hold
 * pixels. When room is short, admit(), trim() and makeRoomForOthers() each pick the worst ranked
 * holder and pass it through release(), stopping at different distances from the view. The totals
 * and the set have to change together with the model, so recount() rebuilds them after the entries
 * are replaced.
 */
#include "PixelCache.h"

#include "ColumnModel.h"
#include "ColumnView.h"
#include "PreviewReduction.h"
#include "decode/PictureDecoder.h"
#include "platform/PhysicalMemory.h"

namespace {

constexpr qint64 kBudgetCeiling = qint64(1) << 30;

} // namespace

PixelCache::PixelCache(ColumnView *view, std::shared_ptr<PixelStore> store, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_model(view->model())
    , m_store(std::move(store))
    , m_budget(m_store->limit())
{
    m_store->setRoomWanted(this, [this] { makeRoomForOthers(); });
}

PixelCache::~PixelCache()
{
    detach();
}

qint64 PixelCache::defaultBudget()
{
    // With 2 GiB of memory the result is 512 MiB; from 4 GiB upwards the ceiling applies. A
    // reading of zero or less also gives the ceiling.
    const qint64 physical = physicalMemoryBytes();
    return physical > 0 ? qMin(physical / 4, kBudgetCeiling) : kBudgetCeiling;
}

void PixelCache::detach()
{
    m_store->forgetRoomWanted(this);
    m_holders.clear();
    m_held = 0;
    m_previewBytes = 0;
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

// A preview alone does not count as ready. Without a view there is nothing to wait for, so the
// answer is true.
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

int PixelCache::worstHolder(const FetchScheduler::View &view) const
{
    if (m_holders.empty())
        return -1;
    // Ranks grow away from the view on both sides: the worst is at an end.
    const int first = *m_holders.begin();
    const int last = *m_holders.rbegin();
    // On a tie the upper end goes first.
    return rankOf(first, view) >= rankOf(last, view) ? first : last;
}

void PixelCache::setPictureCount(int count)
{
    m_pictureCount = count;
}

qint64 PixelCache::previewShare() const
{
    // The larger count wins, so the share is never worked out for fewer pictures than the model
    // already has.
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
    // Sizes are read while the entry still owns its pixels; after takePixels() there would be
    // nothing left to subtract. For a picture without pixels this subtracts 0 and the erase does
    // nothing.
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

// The total is only added to here, so the picture must not hold pixels yet.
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
    // The old preview goes only once the new one is known to be usable, so a failed reduction
    // leaves it in place.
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

void PixelCache::adoptFetched(int index, QImage pixels, const FetchScheduler::View &shown)
{
    const ColumnModel::Entry &entry = m_model->at(index);
    // A near picture is kept even when the store is past its limit; only a far one is turned away
    // for lack of room.
    if (!entry.pixels.isNull() || !entry.reason.isNull()
        || (!FetchScheduler::isNear(entry.top, entry.bottom(), shown) && m_store->used() > m_store->limit())) {
        PixelStore::discard(std::move(pixels));
        return;
    }
    keep(index, std::move(pixels));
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
    // Worked out before the call because the preview is moved away in it.
    const int rows = PictureDecoder::previewRows(size, preview);
    adoptPreview(index, std::move(preview), rows);
}

bool PixelCache::admit(qint64 bytes, qint64 forRank, const FetchScheduler::View &shown,
                       PixelStore::Admission *admission, QSize reuseSize, QImage *reuse)
{
    // Each round that goes on removes one holder, so the loop ends. Pixels are freed directly
    // rather than through discard(), which may hand them to another thread and leave their bytes
    // counted at the next try.
    while (true) {
        *admission = m_store->tryAdmit(bytes, forRank == 0);
        // A refused admission is empty and holds 0 bytes.
        if (admission->bytes() == bytes)
            return true;
        const int worst = worstHolder(shown);
        // What shows is never given up, and nothing gives way to a farther picture.
        if (worst < 0 || rankOf(worst, shown) <= forRank)
            return false;
        QImage pixels = release(worst);
        // On this path `admission` stays empty: the buffer's bytes are already counted in the
        // store.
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
    // With a limit of 1000, 900 used and 200 waiting, pictures give way until use is down to 800.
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

void PixelCache::trim(const FetchScheduler::View &shown)
{
    while (m_store->used() > m_store->limit()) {
        const int worst = worstHolder(shown);
        // Stops only at pictures of rank 0, so near ones may go too, and use can stay past the
        // limit when only those are left.
        if (worst < 0 || rankOf(worst, shown) == 0)
            break;
        PixelStore::discard(release(worst));
    }
}

void PixelCache::recount()
{
    m_holders.clear();
    m_held = 0;
    m_previewBytes = 0;
    for (int index = 0; index < m_model->count(); ++index) {
        const ColumnModel::Entry &entry = m_model->at(index);
        if (!entry.pixels.isNull()) {
            m_holders.insert(index);
            m_held += entry.pixels.sizeInBytes();
        }
        m_held += entry.preview.sizeInBytes();
        m_previewBytes += entry.preview.sizeInBytes();
    }
    // Replaces any count set earlier through setPictureCount().
    m_pictureCount = m_model->count();
}
