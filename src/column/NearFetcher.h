#pragma once

#include "DecodeWorkers.h"
#include "FetchScheduler.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <map>
#include <memory>

class ColumnModel;
class ColumnView;
class PixelCache;
class PreviewFetcher;

// Brings pixels back to the pictures near the view once the pass is done with
// them. When the view moves, it asks FetchScheduler what is near and missing,
// admits each fetch in the pixel store (the cache giving up pictures farther
// away when room is short), submits it to the workers, and hands what comes
// back through its own channel to the cache. What shows nothing yet gets a
// preview first. It holds no pixels; it runs on the UI thread and never waits
// on a decode.
class NearFetcher : public QObject
{
    Q_OBJECT

public:
    NearFetcher(ColumnView *view, PixelCache *cache, QObject *parent = nullptr);
    ~NearFetcher() override;

    int fetchesInFlight() const { return int(m_fetches.size()); }
    // Stops every fetch and lets go of the view; nothing more comes back.
    void detach();
    // Stops every fetch and forgets what it knew of each picture: the
    // pictures' indices are about to change. Fetching goes on at refresh().
    void restart();

public slots:
    // Looks at the view again: drops what went far, fetches what came near.
    void refresh();

private:
    void dropFar(const FetchScheduler::View &shown);
    void requestPreviews(const FetchScheduler::View &shown);
    void fetch(const FetchScheduler::View &shown);
    // Bytes the pictures crossing the view take with their pixels.
    qint64 bytesInView(const FetchScheduler::View &shown) const;
    void onFetched(DecodedBatch batch);
    void scheduleRefresh();

    QPointer<ColumnView> m_view;
    ColumnModel *m_model = nullptr;
    PixelCache *m_cache = nullptr;
    std::shared_ptr<PixelStore> m_store;
    int m_maxInFlight = 2;
    bool m_refreshPending = false;
    // Fetches running, each with the flag that drops it.
    std::map<int, std::shared_ptr<std::atomic<bool>>> m_fetches;
    // Previews for pictures in view that show nothing yet.
    PreviewFetcher *m_previews = nullptr;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
};
