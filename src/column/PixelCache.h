#pragma once

#include "FetchScheduler.h"
#include "pixels/PixelStore.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <memory>
#include <set>

class ColumnModel;
class ColumnView;

// Holds the column's pixels and previews within the budget of its pixel
// store. What the pass decoded stays while the budget has room, and so do the
// pixels NearFetcher brings back; when room is short, the pictures farthest
// from the view give their pixels up first, also when the store asks for room
// for a decode that waits.
// A picture that gives its pixels up keeps a small preview of them, so that
// a jump never shows an empty place for a picture once decoded; all
// previews together stay within an eighth of the budget.
// Everything here runs on the UI thread and never waits on a decode; it
// fetches nothing.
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
    // Pixels fetched again for a placed picture: kept unless it holds some
    // already, or it is no longer near `shown` and the budget is full.
    void adoptFetched(int index, QImage pixels, const FetchScheduler::View &shown);
    // Gives up whatever the picture holds, pixels or preview.
    void forget(int index);

    // Admits `bytes` into `admission` for a picture of rank `forRank`, making
    // room by giving up the pixels of pictures ranked worse; pixels of
    // `reuseSize` given up on the way come back in `reuse` instead, counted
    // as they were. False when there is no room to make.
    bool admit(qint64 bytes, qint64 forRank, const FetchScheduler::View &shown,
               PixelStore::Admission *admission, QSize reuseSize = QSize(),
               QImage *reuse = nullptr);
    // Gives up pixels from afar while the store is past its limit; what
    // shows stays.
    void trim(const FetchScheduler::View &shown);

    // Pictures the column will hold: each may keep an even share of the
    // previews' room.
    void setPictureCount(int count);
    qint64 previewCap() const { return m_budget / 8; }
    // Bytes of all previews held.
    qint64 previewBytes() const { return m_previewBytes; }

    // Counts again what the model's pictures hold, after they were set anew.
    void recount();

    // Lets go of the model (its pixels stay in it) and of the store's calls.
    void detach();

    qint64 budget() const { return m_budget; }
    const std::shared_ptr<PixelStore> &store() const { return m_store; }
    // Bytes of pixels and previews held by the model's pictures.
    qint64 heldBytes() const { return m_held; }
    // True when every picture crossing the viewport shows its pixels or its reason.
    bool isViewReady() const;

    // A decode waits for room in the store: pictures away from the view give way.
    void makeRoomForOthers();

private:
    FetchScheduler::View view() const;
    qint64 rankOf(int index, const FetchScheduler::View &view) const;
    // The holder ranked worst, or -1.
    int worstHolder(const FetchScheduler::View &view) const;
    // Takes the picture's pixels; it keeps a preview of them unless told otherwise.
    QImage release(int index, bool keepPreview = true);
    void dropPreview(int index);
    // Bytes one picture's preview may take.
    qint64 previewShare() const;
    void keep(int index, QImage &&pixels);

    QPointer<ColumnView> m_view;
    ColumnModel *m_model = nullptr;
    std::shared_ptr<PixelStore> m_store;
    qint64 m_budget = 0;
    qint64 m_held = 0;
    // Pictures holding pixels, in column order.
    std::set<int> m_holders;
    qint64 m_previewBytes = 0;
    int m_pictureCount = 0;
};
