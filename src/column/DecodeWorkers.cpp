/*
 * Runs batches of decodes on one shared thread pool. submit() queues one task per batch; the task
 * walks its requests in order and turns each into a DecodeJob result, or into a dropped one when
 * nobody waits for it any more. The results gather in the task and go to the batch's channel
 * together at the end.
 */
#include "DecodeWorkers.h"

#include "DecodeJob.h"
#include "decode/PictureDecoder.h"
#include "platform/WorkerSystem.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace {

void yieldToTheInterface()
{
    // Set per thread, not per task: pool threads take many batches, and the priority needs
    // lowering once on each.
    thread_local bool lowered = false;
    if (!lowered) {
        lowerWorkerPriority();
        lowered = true;
    }
}

} // namespace

namespace DecodeWorkers {

QThreadPool *pool()
{
    // Built by the first call, so the application object must exist by then to own the pool.
    static QThreadPool *const instance = [] {
        returnFreedPixelsToSystem();
        auto *created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(defaultWorkerCount());
        return created;
    }();
    return instance;
}

int defaultWorkerCount()
{
    return qMax(1, QThread::idealThreadCount());
}

void setWorkerCount(int workers)
{
    pool()->setMaxThreadCount(qMax(1, workers));
}

void submit(const std::shared_ptr<PixelStore> &store, const std::shared_ptr<DecodeChannel> &channel,
            std::vector<Request> batch, Pixels pixels, int priority)
{
    // Shared: a pool task must copy, the admissions in it can only move.
    auto requests = std::make_shared<std::vector<Request>>(std::move(batch));
    pool()->start(
        [store, channel, requests, pixels] {
            yieldToTheInterface();
            const PictureDecoder::ReadAhead ahead(*requests, [](const Request &request) { return request.path; });
            DecodedBatch results;
            results.reserve(requests->size());
            for (Request &request : *requests) {
                // Also handed to the job, which can ask again while it runs. A null flag leaves
                // the decision to the channel alone.
                const auto stillWanted = [&channel, wanted = request.wanted] {
                    return channel->isOpen() && (!wanted || wanted->load());
                };
                // A closed channel means the column is gone: skip the work.
                if (!stillWanted()) {
                    // Buffer and admitted bytes go back now, not when the whole batch is freed.
                    PixelStore::discard(std::move(request.target));
                    request.admission.reset();
                    DecodedPicture skipped;
                    skipped.index = request.index;
                    skipped.dropped = true;
                    results.push_back(std::move(skipped));
                    continue;
                }
                results.push_back(DecodeJob(store, request, pixels, stillWanted).run());
            }
            if (!results.empty())
                results.back().endsRun = true;
            channel->deliver(std::move(results));
        },
        priority);
}

} // namespace DecodeWorkers
