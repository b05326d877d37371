#pragma once

#include "DecodeWorkers.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// One pass over a list of files: decodes them on the workers and hands the
// results over on the UI thread strictly in list order. Only a bounded number
// of files are being decoded or waiting for their turn at any time.
class ColumnPass : public QObject
{
    Q_OBJECT

public:
    ColumnPass(QStringList paths, int workers, QObject *parent = nullptr);
    ~ColumnPass() override;

    // Asked each time a file is handed to a worker: should its pixels come
    // back, or only its size? Without it, pixels always come back.
    void setPixelsWanted(std::function<bool()> wanted) { m_pixelsWanted = std::move(wanted); }

    // Starts decoding. Nothing is emitted before control returns to the
    // event loop, even for an empty list.
    void start();
    // Stops the pass for good: nothing more is emitted, running decodes are
    // left to finish on their own and their results are dropped.
    void cancel();

    bool isRunning() const { return m_running; }
    int total() const { return int(m_paths.size()); }
    int placedCount() const { return m_nextPlace; }
    // Files handed to workers whose results are not placed yet.
    int pendingCount() const { return m_nextDispatch - m_nextPlace; }
    int lookAhead() const { return m_lookAhead; }

signals:
    // The next picture in list order; `pixels` may be null (see setPixelsWanted).
    void placed(int index, QSize size, QImage pixels);
    // The file at `index` failed; the pass is over, nothing after it comes.
    void failed(int index, QString message);
    // Every file was placed.
    void finished();

private:
    void onDecoded(DecodedPicture picture);
    void dispatch();
    void stop();

    QStringList m_paths;
    int m_workers = 1;
    int m_lookAhead = 0;
    // Whether each dispatched file was asked for its pixels.
    std::vector<bool> m_kept;
    int m_keptPending = 0;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
    std::function<bool()> m_pixelsWanted;
    std::map<int, DecodedPicture> m_arrived;
    int m_nextDispatch = 0;
    int m_nextPlace = 0;
    bool m_running = false;
};
