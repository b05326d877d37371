/*
 * Lays the pictures out from top to bottom and finds them again by row. Tops grow with the index,
 * which lets the lookups use binary search instead of a walk through the column. append() places
 * pictures silently and endAppend() announces them as one range, while changes to a picture's
 * pixels, preview or state are signalled by index.
 */
#include "ColumnModel.h"

#include <algorithm>

// The order of the tests matters, as an entry can hold several things at once: a reason hides
// pixels, pixels hide a preview, and a preview hides the loading flag.
ColumnModel::State ColumnModel::state(int index) const
{
    const Entry &entry = at(index);
    if (!entry.reason.isNull())
        return State::Unreadable;
    if (!entry.pixels.isNull())
        return State::Shown;
    if (!entry.preview.isNull())
        return State::Preview;
    return entry.loading ? State::Loading : State::Waiting;
}

int ColumnModel::append(const QString &path, QSize size)
{
    Entry entry;
    entry.path = path;
    entry.top = m_nextTop;
    entry.size = size;
    // A first picture 100 rows high has its top at 10 and its bottom at 110, so the next one
    // starts at 120.
    m_nextTop = entry.bottom() + kGap;
    m_widest = qMax(m_widest, size.width());
    m_entries.push_back(std::move(entry));
    return count() - 1;
}

void ColumnModel::endAppend()
{
    if (m_announced == count())
        return;
    // With 5 pictures announced and 3 more appended, this emits 5 and 7; both ends are inclusive.
    const int first = m_announced;
    m_announced = count();
    emit appended(first, m_announced - 1);
}

int ColumnModel::firstBelow(qint64 y) const
{
    // The bottom row is exclusive: for a picture from 10 to 110, row 109 still finds it and row
    // 110 finds the next.
    const auto found = std::partition_point(m_entries.begin(), m_entries.end(),
                                            [y](const Entry &entry) { return entry.bottom() <= y; });
    return int(found - m_entries.begin());
}

std::pair<int, int> ColumnModel::intersecting(qint64 top, qint64 bottom) const
{
    const int first = firstBelow(top);
    // Rows that fall wholly in a gap give an empty range, with first equal to last.
    const auto end = std::partition_point(m_entries.begin() + first, m_entries.end(),
                                          [bottom](const Entry &entry) { return entry.top < bottom; });
    return {first, int(end - m_entries.begin())};
}

int ColumnModel::indexAt(int x, qint64 y) const
{
    const int index = firstBelow(y);
    if (index >= count())
        return -1;
    const Entry &entry = at(index);
    // firstBelow() also answers for a row in the gap above a picture, hence the test against its
    // top.
    if (y < entry.top || x < kLeft || x >= kLeft + entry.size.width())
        return -1;
    return index;
}

void ColumnModel::setPixels(int index, QImage pixels)
{
    Entry &entry = m_entries[std::size_t(index)];
    entry.pixels = std::move(pixels);
    entry.loading = false;
    // Pictures not announced yet are news to nobody.
    if (index < m_announced)
        emit pictureChanged(index);
}

QImage ColumnModel::takePixels(int index)
{
    QImage pixels = std::move(m_entries[std::size_t(index)].pixels);
    // A moved-from image has no promised value, and state() needs a null one here.
    m_entries[std::size_t(index)].pixels = QImage();
    emit pictureChanged(index);
    return pixels;
}

void ColumnModel::setPreview(int index, QImage preview, int rows)
{
    Entry &entry = m_entries[std::size_t(index)];
    const int height = entry.size.height();
    // For a picture 300 rows high, -1 gives 300, 120 stays 120 and 500 is cut to 300.
    entry.previewRows = preview.isNull() ? 0 : rows < 0 ? height : qMin(rows, height);
    entry.preview = std::move(preview);
    emit pictureChanged(index);
}

QImage ColumnModel::takePreview(int index)
{
    QImage preview = std::move(m_entries[std::size_t(index)].preview);
    m_entries[std::size_t(index)].preview = QImage();
    m_entries[std::size_t(index)].previewRows = 0;
    emit pictureChanged(index);
    return preview;
}

void ColumnModel::setLoading(int index, bool loading)
{
    Entry &entry = m_entries[std::size_t(index)];
    if (entry.loading == loading)
        return;
    entry.loading = loading;
    emit pictureChanged(index);
}

void ColumnModel::setUnreadable(int index, const QString &reason)
{
    Entry &entry = m_entries[std::size_t(index)];
    entry.reason = reason;
    entry.loading = false;
    emit pictureChanged(index);
}

std::vector<QImage> ColumnModel::clear()
{
    std::vector<QImage> buffers;
    for (Entry &entry : m_entries) {
        if (!entry.pixels.isNull())
            buffers.push_back(std::move(entry.pixels));
        if (!entry.preview.isNull())
            buffers.push_back(std::move(entry.preview));
    }
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_nextTop = kFirstTop;
    m_widest = 0;
    m_announced = 0;
    // Emitted after the reset, so listeners that read the model find it empty.
    emit cleared();
    return buffers;
}

std::vector<ColumnModel::Entry> ColumnModel::takeEntries()
{
    // Listeners still believe in the former pictures after this, so setEntries() should follow
    // before they read the model by index.
    std::vector<Entry> entries = std::move(m_entries);
    m_entries.clear();
    m_nextTop = kFirstTop;
    m_widest = 0;
    m_announced = 0;
    return entries;
}

void ColumnModel::setEntries(std::vector<Entry> entries, const QList<int> &newIndexOf)
{
    m_entries = std::move(entries);
    m_nextTop = kFirstTop;
    m_widest = 0;
    for (Entry &entry : m_entries) {
        entry.top = m_nextTop;
        m_nextTop = entry.bottom() + kGap;
        m_widest = qMax(m_widest, entry.size.width());
    }
    // The new pictures count as announced, so the next endAppend() reports just those appended
    // later.
    m_announced = count();
    emit relaidOut(newIndexOf);
}
