/*
 * Turns distances from the view into a fetch order. nearZone() bounds the rows considered, rank()
 * scores a picture within them, and order() sorts the candidates by that score and cuts the list
 * by count and bytes. Nothing is kept between calls, so a moved view simply means asking again.
 */
#include "FetchScheduler.h"

#include "ColumnModel.h"
#include "pixels/PixelStore.h"

#include <algorithm>

namespace {

// Behind the view a row counts this many times as far as ahead of it.
constexpr qint64 kBehindWeight = 3;

} // namespace

qint64 FetchScheduler::rank(qint64 top, qint64 bottom, const View &view)
{
    // Bottoms are exclusive: a picture that only touches the view's edge is outside it, and the
    // added 1 keeps its rank above 0.
    qint64 below = 0;
    qint64 above = 0;
    if (top >= view.bottom)
        below = top - view.bottom + 1;
    else if (bottom <= view.top)
        above = view.top - bottom + 1;
    else
        return 0;
    const qint64 ahead = view.direction >= 0 ? below : above;
    const qint64 behind = view.direction >= 0 ? above : below;
    // Behind the view comes after the next screen ahead.
    const qint64 screen = qMax<qint64>(1, view.bottom - view.top);
    // With a view of 1000 to 2000 moving down, a picture starting at 2000 ranks 1, and one ending
    // at 1000 ranks 1000 + 1 * 3 = 1003.
    return ahead > 0 ? ahead : screen + behind * kBehindWeight;
}

std::pair<qint64, qint64> FetchScheduler::nearZone(const View &view)
{
    const qint64 screen = qMax<qint64>(1, view.bottom - view.top);
    const qint64 ahead = screen * kScreensAhead;
    const qint64 behind = screen * kScreensBehind;
    if (view.direction >= 0)
        return {view.top - behind, view.bottom + ahead};
    return {view.top - ahead, view.bottom + behind};
}

bool FetchScheduler::isNear(qint64 top, qint64 bottom, const View &view)
{
    const auto [zoneTop, zoneBottom] = nearZone(view);
    return bottom > zoneTop && top < zoneBottom;
}

std::vector<int> FetchScheduler::order(const ColumnModel &model, const View &view,
                                       const std::function<bool(int)> &needs, int limit,
                                       qint64 bytesCap)
{
    const auto [zoneTop, zoneBottom] = nearZone(view);
    const auto [first, last] = model.intersecting(zoneTop, zoneBottom);
    std::vector<std::pair<qint64, int>> ranked;
    for (int index = first; index < last; ++index) {
        if (needs(index)) {
            const ColumnModel::Entry &entry = model.at(index);
            ranked.emplace_back(rank(entry.top, entry.bottom(), view), index);
        }
    }
    // Equal ranks fall back to the index, so pictures in view come in column order.
    std::sort(ranked.begin(), ranked.end());
    std::vector<int> chosen;
    qint64 bytes = 0;
    for (const auto &[away, index] : ranked) {
        // The count limit binds pictures in view too; only the byte cap spares them.
        if (int(chosen.size()) >= limit)
            break;
        bytes += PixelStore::bytesFor(model.at(index).size);
        // Pictures in view use up the cap as well. The first one outside that passes it ends the
        // choice, so a smaller picture farther away never overtakes it.
        if (away > 0 && bytes > bytesCap)
            break;
        chosen.push_back(index);
    }
    return chosen;
}
