#pragma once

#include "DecodeChannel.h"
#include "pixels/PixelStore.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;

namespace DecodeWorkers {

// The threads that decode, shared by every column of the process. They
// belong to the application, so closing a window never waits for them.
QThreadPool *pool();

// Number of threads used when none is asked for: every core.
int defaultWorkerCount();
void setWorkerCount(int workers);

// What becomes of the pixels of a decode.
enum class Pixels {
    // Kept if the store has room for them at once; otherwise decoded into a
    // buffer admitted on its own, checked and set aside for reuse.
    KeptIfRoom,
    // Kept: the caller admitted their bytes beforehand.
    Kept,
};

struct Request
{
    int index = -1;
    QString path;
    // Pixels to decode into when they have the picture's size and format;
    // counted in the store already.
    QImage target;
    // Bytes admitted for this decode besides `target`.
    PixelStore::Admission admission;
    // Cleared by the caller when the result is no longer wanted; a decode not
    // started by then is skipped and reported as dropped.
    std::shared_ptr<std::atomic<bool>> wanted;
    // Bytes a preview may take when the pixels are not kept; 0 for none.
    qint64 previewBytes = 0;
};

// Decodes the requests one after the other on one worker, within `store`,
// and delivers their results to `channel` in one batch. Higher `priority`
// runs first.
void submit(const std::shared_ptr<PixelStore> &store, const std::shared_ptr<DecodeChannel> &channel,
            std::vector<Request> batch, Pixels pixels, int priority = 0);

} // namespace DecodeWorkers
