#pragma once

#include "DecodeWorkers.h"
#include "FetchScheduler.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <set>

class ColumnModel;
class PreviewFetcher;
class ColumnView;

// Keeps the column's pixels within the budget of its pixel store. What the pass decoded
// stays while the budget has room; pictures near the view that lack pixels
// are decoded again on the workers, in the scheduler's order; when room is
// short, the pictures farthest from the view give their pixels up first.
// A picture that gives its pixels up keeps a small preview of them, so that
// a jump never shows an empty place for a picture once decoded; all
// previews together stay within an eighth of the budget.
// Everything here runs on the UI thread and never waits on a decode.
class PixelCache : public QObject
{
    Q_OBJECT

public:
    PixelCache(ColumnView *view, std::shared_ptr<PixelStore> store, QObject *parent = nullptr);
    ~PixelCache() override;

    // Default budget: a quarter of physical memory, at most 1 GiB.
    static qint64 defaultBudget();

    // Pixels the pass decoded for a placed picture. Null pixels: the picture
    // waits for a fetch if it is near.
    void adopt(int index, QImage pixels);
    // A smaller stand-in for the picture, drawn scaled until its pixels come;
    // `rows` as ColumnModel::setPreview() takes them.
    void adoptPreview(int index, QImage preview, int rows = -1);
    // The same for a preview from PreviewFetcher, made for a picture of
    // `size`; dropped when it no longer fits the picture.
    void adoptFetchedPreview(int index, QSize size, QImage preview);
    // A preview the pass made of pixels it could not keep.
    void adoptPassPreview(int index, QImage preview);
    // Gives up whatever the picture holds, pixels or preview.
    void forget(int index);

    // Pictures the column will hold: each may keep an even share of the
    // previews' room.
    void setPictureCount(int count);
    qint64 previewCap() const { return m_budget / 8; }
    // Bytes of all previews held.
    qint64 previewBytes() const { return m_previewBytes; }


    // Stops every fetch and lets go of the model (its pixels stay in it).
    void detach();

    qint64 budget() const { return m_budget; }
    const std::shared_ptr<PixelStore> &store() const { return m_store; }
    // Bytes of pixels and previews held by the model's pictures.
    qint64 heldBytes() const { return m_held; }
    int fetchesInFlight() const { return int(m_fetches.size()); }
    // True when every picture crossing the viewport shows its pixels or its reason.
    bool isViewReady() const;

public slots:
    // Looks at the view again: gives up what is too far, fetches what came near.
    void refresh();
    // Someone waits for room in the budget: pictures away from the view give way.
    void makeRoomForOthers();

private:
    FetchScheduler::View view() const;
    qint64 rankOf(int index, const FetchScheduler::View &view) const;
    // Admits `bytes` into `admission`, making room by taking pixels from
    // pictures ranked worse than `forRank`; a buffer of `reuseSize` given up
    // on the way comes back in `reuse` instead.
    bool makeRoom(qint64 bytes, qint64 forRank, const FetchScheduler::View &view,
                  PixelStore::Admission *admission, QSize reuseSize = QSize(),
                  QImage *reuse = nullptr);
    // Bytes the pictures crossing the view take with their pixels.
    qint64 bytesInView(const FetchScheduler::View &view) const;
    // The holder ranked worst, or -1.
    int worstHolder(const FetchScheduler::View &view) const;
    // Takes the picture's pixels; it keeps a preview of them unless told otherwise.
    QImage release(int index, bool keepPreview = true);
    void dropPreview(int index);
    // Bytes one picture's preview may take.
    qint64 previewShare() const;
    void keep(int index, QImage &&pixels);
    void onFetched(DecodedBatch batch);
    void scheduleRefresh();

    QPointer<ColumnView> m_view;
    ColumnModel *m_model = nullptr;
    std::shared_ptr<PixelStore> m_store;
    qint64 m_budget = 0;
    qint64 m_held = 0;
    int m_maxInFlight = 2;
    bool m_refreshPending = false;
    // Pictures holding pixels, in column order.
    std::set<int> m_holders;
    qint64 m_previewBytes = 0;
    int m_pictureCount = 0;
    // Fetches running, each with the flag that drops it.
    std::map<int, std::shared_ptr<std::atomic<bool>>> m_fetches;
    // Previews for pictures in view that show nothing yet.
    PreviewFetcher *m_previews = nullptr;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
};
