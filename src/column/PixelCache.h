#pragma once

#include "DecodeWorkers.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <set>
#include <vector>

class PictureControl;
class QScrollArea;

// Keeps pixels only for the pictures in or near the visible part of the
// column, within a memory budget. Pictures coming within one screen of the
// view are decoded again on the workers ahead of time; when the budget is
// full, the pictures farthest from the view give their pixels up first.
// Everything here runs on the UI thread and never waits on a decode.
class PixelCache : public QObject
{
    Q_OBJECT

public:
    PixelCache(QScrollArea *area, qint64 budgetBytes, QObject *parent = nullptr);
    ~PixelCache() override;

    // Default budget: a quarter of physical memory, at most 1 GiB.
    static qint64 defaultBudget();

    // A placed picture, appended below the previous one. `pixels` are those
    // the pass decoded, if any; they are kept only if the picture is near the
    // view and fits the budget.
    void add(PictureControl *control, const QString &path, QImage pixels);

    // Would a picture whose top is at `top` or below be near the view?
    bool isNearView(int top) const;

    // Stops every fetch and forgets the controls (they keep their pixels).
    void detach();

    qint64 budget() const { return m_budget; }
    // Pixels shown, being decoded and kept aside for the next decode.
    qint64 heldBytes() const { return m_held + m_reserved + m_spareBytes; }
    int fetchesInFlight() const { return m_inFlight; }
    // True when every picture intersecting the viewport shows its pixels.
    bool isViewReady() const;

public slots:
    // Looks at the view again: fetches what came near it, trims to the budget.
    void refresh();

private:
    struct Entry
    {
        PictureControl *control = nullptr;
        QString path;
        bool fetching = false;
        bool unreadable = false;
    };

    struct Span
    {
        int top = 0;
        int bottom = 0;
    };

    Span view() const;
    Span nearZone() const;
    // Pixels between the picture and the visible part; 0 when it shows.
    int distance(const Entry &entry, Span view) const;
    // Brings what is held down so that `bytes` more fit the budget, taking
    // pixels only from pictures farther than `forDistance` (any not shown when
    // it is 0). Pixels of `reuseSize` given up on the way come back in `reuse`.
    bool makeRoom(qint64 bytes, int forDistance, Span view, QSize reuseSize = QSize(),
                  QImage *reuse = nullptr);
    void release(int index);
    void keepSpare(QImage &&pixels);
    QImage takeSpare(QSize size);
    void disposeSpares();
    void onFetched(DecodedPicture picture);
    void scheduleRefresh();

    QPointer<QScrollArea> m_area;
    qint64 m_budget = 0;
    qint64 m_held = 0;
    qint64 m_reserved = 0;
    // Pixels given up, kept for a decode of the same size: fresh memory costs
    // more than decoding.
    std::vector<QImage> m_spares;
    qint64 m_spareBytes = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 1;
    bool m_refreshPending = false;
    std::vector<Entry> m_entries;
    // Indices of the pictures holding pixels, in column order.
    std::set<int> m_holders;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
};
