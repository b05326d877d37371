#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

class ColumnModel;

// Decides in which order pictures get their pixels back, and which are too
// far from the view to be worth it. It only orders: it neither decodes nor
// holds anything.
//
// Pictures in view come first, then those ahead in the direction of travel,
// then those behind; "how far" is their rank, which grows away from the view
// on both sides, faster behind than ahead, and behind starts a screen away.
class FetchScheduler
{
public:
    struct View
    {
        qint64 top = 0;
        qint64 bottom = 0;
        // +1 while moving down the column (or still), -1 while moving up.
        int direction = 1;
    };

    // Screens ahead of the view, and behind it, where pixels are wanted.
    static constexpr int kScreensAhead = 12;
    static constexpr int kScreensBehind = 3;

    // 0 in view; otherwise grows with the distance from the view.
    static qint64 rank(qint64 top, qint64 bottom, const View &view);
    // Rows of the column where pixels are wanted.
    static std::pair<qint64, qint64> nearZone(const View &view);
    static bool isNear(qint64 top, qint64 bottom, const View &view);

    // Pictures of the near zone for which `needs` holds, best first, at most
    // `limit`, stopping once their pixels add up to `bytesCap` (pictures in
    // view are always taken).
    static std::vector<int> order(const ColumnModel &model, const View &view,
                                  const std::function<bool(int)> &needs, int limit,
                                  qint64 bytesCap);
};
