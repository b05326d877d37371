#include "PixelCache.h"

#include "platform/PhysicalMemory.h"
#include "PictureControl.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr qint64 kBudgetCeiling = qint64(1) << 30;

} // namespace

PixelCache::PixelCache(QScrollArea *area, qint64 budgetBytes, QObject *parent)
    : QObject(parent)
    , m_area(area)
    , m_budget(budgetBytes > 0 ? budgetBytes : defaultBudget())
    , m_maxInFlight(qMax(2, DecodeWorkers::defaultWorkerCount()))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    connect(m_relay, &DecodeRelay::decoded, this, &PixelCache::onFetched, Qt::QueuedConnection);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &PixelCache::refresh);
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &PixelCache::scheduleRefresh);
}

PixelCache::~PixelCache()
{
    m_channel->close();
}

qint64 PixelCache::defaultBudget()
{
    const qint64 physical = physicalMemoryBytes();
    return physical > 0 ? qMin(physical / 4, kBudgetCeiling) : kBudgetCeiling;
}

void PixelCache::detach()
{
    m_channel->close();
    m_entries.clear();
    m_holders.clear();
    m_held = 0;
    m_reserved = 0;
    m_inFlight = 0;
    disposeSpares();
    if (m_area)
        disconnect(m_area->verticalScrollBar(), nullptr, this, nullptr);
}

PixelCache::Span PixelCache::view() const
{
    if (!m_area)
        return {};
    const int top = m_area->verticalScrollBar()->value();
    return {top, top + m_area->viewport()->height()};
}

PixelCache::Span PixelCache::nearZone() const
{
    const Span shown = view();
    const int screen = shown.bottom - shown.top;
    return {shown.top - screen, shown.bottom + screen};
}

bool PixelCache::isNearView(int top) const
{
    return top < nearZone().bottom;
}

int PixelCache::distance(const Entry &entry, Span shown) const
{
    const QRect place = entry.control->geometry();
    if (place.bottom() < shown.top)
        return shown.top - place.bottom();
    if (place.top() >= shown.bottom)
        return place.top() - shown.bottom + 1;
    return 0;
}

bool PixelCache::isViewReady() const
{
    const Span shown = view();
    for (const Entry &entry : m_entries) {
        if (distance(entry, shown) == 0 && !entry.control->hasPixels() && !entry.unreadable)
            return false;
    }
    return true;
}

void PixelCache::add(PictureControl *control, const QString &path, QImage pixels)
{
    m_entries.push_back(Entry{control, path});
    const int index = int(m_entries.size()) - 1;
    const Span shown = view();
    const Span zone = nearZone();
    const QRect place = control->geometry();
    const bool near = place.bottom() >= zone.top && place.top() < zone.bottom;
    const int away = distance(m_entries.back(), shown);
    if (!pixels.isNull() && near && makeRoom(control->pixelBytes(), away, shown)) {
        control->setPixels(std::move(pixels));
        m_held += control->pixelBytes();
        m_holders.insert(index);
        return;
    }
    if (!pixels.isNull()) {
        keepSpare(std::move(pixels));
        makeRoom(0, 1, shown);
    }
    if (near)
        scheduleRefresh();
}

bool PixelCache::makeRoom(qint64 bytes, int forDistance, Span shown, QSize reuseSize, QImage *reuse)
{
    while (heldBytes() + bytes > m_budget) {
        if (!m_spares.empty()) {
            m_spareBytes -= m_spares.back().sizeInBytes();
            DecodeWorkers::dispose(std::move(m_spares.back()));
            m_spares.pop_back();
            continue;
        }
        if (m_holders.empty())
            break;
        // Distances grow away from the view in both directions, so the
        // farthest holder is the first or the last one.
        const int first = *m_holders.begin();
        const int last = *m_holders.rbegin();
        const int firstAway = distance(m_entries[first], shown);
        const int lastAway = distance(m_entries[last], shown);
        const int farthest = firstAway >= lastAway ? first : last;
        const int farthestAway = qMax(firstAway, lastAway);
        // What shows is never given up, and nothing gives way to a farther picture.
        if (farthestAway == 0 || (forDistance > 0 && farthestAway <= forDistance))
            break;
        if (reuse && reuse->isNull() && m_entries[farthest].control->pictureSize() == reuseSize) {
            // Handed straight to the decode that needs the room.
            m_held -= m_entries[farthest].control->pixelBytes();
            m_holders.erase(farthest);
            *reuse = m_entries[farthest].control->takePixels();
            continue;
        }
        release(farthest);
    }
    // Pictures in view are shown whatever the budget says.
    return forDistance == 0 || heldBytes() + bytes <= m_budget;
}

void PixelCache::release(int index)
{
    Entry &entry = m_entries[index];
    m_held -= entry.control->pixelBytes();
    m_holders.erase(index);
    keepSpare(entry.control->takePixels());
}

void PixelCache::keepSpare(QImage &&pixels)
{
    // A couple of spares cover the decodes about to start; more is waste.
    constexpr std::size_t kSpares = 2;
    if (pixels.isNull())
        return;
    m_spareBytes += pixels.sizeInBytes();
    m_spares.push_back(std::move(pixels));
    if (m_spares.size() > kSpares) {
        m_spareBytes -= m_spares.front().sizeInBytes();
        DecodeWorkers::dispose(std::move(m_spares.front()));
        m_spares.erase(m_spares.begin());
    }
}

QImage PixelCache::takeSpare(QSize size)
{
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        if (it->size() == size) {
            QImage found = std::move(*it);
            m_spares.erase(it);
            m_spareBytes -= found.sizeInBytes();
            return found;
        }
    }
    return {};
}

void PixelCache::disposeSpares()
{
    for (QImage &spare : m_spares)
        DecodeWorkers::dispose(std::move(spare));
    m_spares.clear();
    m_spareBytes = 0;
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
    if (!m_area || m_entries.empty())
        return;
    const Span shown = view();
    const Span zone = nearZone();

    // Pictures are sorted by top: find those overlapping the near zone.
    auto firstNear = std::partition_point(m_entries.begin(), m_entries.end(), [&](const Entry &e) {
        return e.control->geometry().bottom() < zone.top;
    });
    std::vector<std::pair<int, int>> wanted; // distance, index
    for (auto it = firstNear; it != m_entries.end() && it->control->y() < zone.bottom; ++it) {
        if (!it->control->hasPixels() && !it->fetching && !it->unreadable)
            wanted.emplace_back(distance(*it, shown), int(it - m_entries.begin()));
    }
    std::sort(wanted.begin(), wanted.end());

    for (const auto &[away, index] : wanted) {
        if (m_inFlight >= m_maxInFlight)
            break;
        Entry &entry = m_entries[index];
        const qint64 bytes = entry.control->pixelBytes();
        // Pixels to decode into: a spare of the same size, or those of a
        // farther picture that gives way.
        QImage target = takeSpare(entry.control->pictureSize());
        const qint64 spare = target.sizeInBytes();
        m_reserved += spare;
        if (!makeRoom(bytes - spare, away, shown, entry.control->pictureSize(), &target)) {
            m_reserved -= spare;
            keepSpare(std::move(target));
            break;
        }
        entry.fetching = true;
        m_reserved += bytes - spare;
        ++m_inFlight;
        DecodeWorkers::submit(m_channel, index, entry.path, true, std::move(target));
    }

    // The view may have moved so that the budget is exceeded: trim from afar.
    makeRoom(0, 1, shown);
}

void PixelCache::onFetched(DecodedPicture picture)
{
    if (picture.index < 0 || picture.index >= int(m_entries.size()))
        return;
    Entry &entry = m_entries[picture.index];
    const qint64 bytes = entry.control->pixelBytes();
    entry.fetching = false;
    m_reserved -= bytes;
    --m_inFlight;

    const Span shown = view();
    const Span zone = nearZone();
    const QRect place = entry.control->geometry();
    const bool near = place.bottom() >= zone.top && place.top() < zone.bottom;
    // A file changed since the pass measured it keeps its placeholder: the
    // layout never changes after placement.
    if (picture.failed() || picture.size != entry.control->pictureSize()) {
        entry.unreadable = true;
        DecodeWorkers::dispose(std::move(picture.pixels));
    } else if (near && makeRoom(bytes, distance(entry, shown), shown)) {
        entry.control->setPixels(std::move(picture.pixels));
        m_held += bytes;
        m_holders.insert(picture.index);
    } else {
        keepSpare(std::move(picture.pixels));
    }
    refresh();
}
