#pragma once

#include "DecodeWorkers.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <memory>

// One pass over a list of files: decodes them on the workers and hands the
// results over on the UI thread strictly in list order. Only a bounded number
// of files are being decoded or waiting for their turn at any time.
//
// Files are handed to the workers in small runs whose length follows how long
// a decode takes, so that many small pictures don't pay a thread hop and an
// event each, and big ones still spread over every worker.
class ColumnPass : public QObject
{
    Q_OBJECT

public:
    ColumnPass(QStringList paths, int workers, std::shared_ptr<PixelStore> store,
               QObject *parent = nullptr);
    ~ColumnPass() override;

    // Starts decoding. Nothing is emitted before control returns to the
    // event loop, even for an empty list.
    void start();
    // Stops the pass for good: nothing more is emitted, running decodes are
    // left to finish on their own and their results are dropped.
    void cancel();

    bool isRunning() const { return m_running; }
    int total() const { return int(m_paths.size()); }
    // Files whose turn has come, failed ones included.
    int placedCount() const { return m_nextPlace; }
    // Files handed to workers whose results are not placed yet.
    int pendingCount() const { return m_nextDispatch - m_nextPlace; }
    // The most files pendingCount() can reach.
    int lookAhead() const;

signals:
    // The next picture in list order. `pixels` may be null: they were not
    // kept, for want of room in the pixel budget; `preview` then shows them
    // small. Both are counted in the column's pixel store.
    void placed(int index, QSize size, QImage pixels, QImage preview);
    // A run of placements ended: listeners may update what depends on them.
    void placedRun();
    // The file at `index` failed, as `outcome` tells: it keeps its place in
    // list order, and the pass goes on with the next one.
    void failed(int index, DecodeOutcome outcome);
    // Every file was placed or failed.
    void finished();

private:
    void onDecoded(DecodedBatch batch);
    void dispatch();
    void stop();

    QStringList m_paths;
    int m_workers = 1;
    int m_maxRuns = 1;
    int m_runsPending = 0;
    // Files per run, and the decode time per file seen so far.
    int m_runLength = 1;
    double m_nanosecondsPerFile = 0;
    std::shared_ptr<PixelStore> m_store;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
    std::map<int, DecodedPicture> m_arrived;
    int m_nextDispatch = 0;
    int m_nextPlace = 0;
    bool m_running = false;
};
