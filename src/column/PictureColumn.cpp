#include "PictureColumn.h"

#include "ColumnModel.h"
#include "ColumnPass.h"
#include "ColumnTexts.h"
#include "ColumnView.h"
#include "DecodeWorkers.h"
#include "NearFetcher.h"
#include "pixels/PixelStore.h"
#include "PixelCache.h"
#include "PreviewFetcher.h"
#include "decode/PictureDecoder.h"

#include <QThreadPool>
#include <QTimer>

namespace {

// The progress text changes at most this often: more is noise, and work.
constexpr qint64 kProgressIntervalMs = 50;
// New pictures reach the view and the window at most once a frame: each time
// costs a new scroll range and a repaint.
constexpr int kFlushIntervalMs = 16;
// The first picture's preview comes in two steps: this many rows at its top
// first, then the rows the view shows. A PNG's rows must all be inflated to
// reach the lower ones; a thin strip of them shows within a frame or two.
constexpr int kFirstSightRows = 64;

PictureColumn::Options &currentDefaults()
{
    static PictureColumn::Options options;
    return options;
}

} // namespace

PictureColumn::Options PictureColumn::defaults()
{
    return currentDefaults();
}

void PictureColumn::setDefaults(const Options &options)
{
    currentDefaults() = options;
}

PictureColumn::PictureColumn(ColumnView *view, QStringList paths, QObject *parent,
                             std::shared_ptr<PixelStore> store)
    : QObject(parent)
    , m_view(view)
    , m_paths(std::move(paths))
    , m_store(std::move(store))
{
    const Options options = defaults();
    const int workers = options.workers > 0 ? options.workers : DecodeWorkers::defaultWorkerCount();
    DecodeWorkers::setWorkerCount(workers);

    const qint64 budget = options.budgetBytes > 0 ? options.budgetBytes : PixelCache::defaultBudget();
    if (m_store) {
        m_store->setLimit(budget);
        m_store->resetPeak();
    } else {
        m_store = PixelStore::create(budget);
    }
    m_pass = new ColumnPass(m_paths, workers, m_store, this);
    m_cache = new PixelCache(view, m_store, this);
    m_cache->setPictureCount(int(m_paths.size()));
    m_fetcher = new NearFetcher(view, m_cache, this);
    m_firstPreview = new PreviewFetcher(m_store, this);

    connect(m_pass, &ColumnPass::placed, this, &PictureColumn::place);
    connect(m_pass, &ColumnPass::placedRun, this, &PictureColumn::scheduleFlush);
    connect(m_firstPreview, &PreviewFetcher::ready, this, &PictureColumn::showFirstPreview);
    connect(m_pass, &ColumnPass::failed, this,
            [this](int index, const DecodeOutcome &outcome) {
                mark(index, ColumnTexts::markFor(outcome));
                const DecodeFailure failure(outcome);
                emit failed(index, failure.message(), failure.details());
            });
    connect(m_pass, &ColumnPass::finished, this, [this] {
        flush(true);
        passEnded();
        emit finished();
    });
}

PictureColumn::~PictureColumn()
{
    cancel();
}

void PictureColumn::start()
{
    m_sinceProgress.start();
    emit progressed(0, total());
    // The first picture shows from its preview while the pass decodes it;
    // what the view shows of its top comes first.
    if (!m_paths.isEmpty()) {
        const int shownRows = m_view ? m_view->deviceSize().height() - ColumnModel::kFirstTop : 0;
        m_firstRows = qMax(1, shownRows);
        m_firstPreview->request(0, m_paths.first(), qMin(m_firstRows, kFirstSightRows));
    }
    m_pass->start();
}

void PictureColumn::cancel()
{
    const bool wasRunning = m_pass->isRunning();
    m_flushPending = false;
    m_pass->cancel();
    m_firstPreview->cancel();
    m_fetcher->detach();
    m_cache->detach();
    // The view may show the next column before this one is gone: nothing
    // here (an update from the folder) touches it any more.
    m_view = nullptr;
    if (wasRunning)
        m_store->dropIdle();
}

bool PictureColumn::isRunning() const
{
    return m_pass->isRunning();
}

int PictureColumn::total() const
{
    return int(m_paths.size());
}

int PictureColumn::placedCount() const
{
    return m_pass->placedCount();
}

void PictureColumn::place(int index, QSize size, QImage pixels, QImage preview)
{
    if (!m_view) {
        PixelStore::discard(std::move(pixels));
        PixelStore::discard(std::move(preview));
        cancel();
        return;
    }
    ColumnModel *model = m_view->model();
    if (index < model->count()) {
        model->setLoading(index, false);
        if (model->at(index).size == size) {
            if (!preview.isNull())
                m_cache->adoptPassPreview(index, std::move(preview));
            m_cache->adopt(index, std::move(pixels));
            scheduleFlush();
            return;
        }
        // The file changed since its preview: the picture starts over.
        dropEarlyPictures(index);
    }
    const int added = model->append(m_paths.at(index), size);
    if (!preview.isNull())
        m_cache->adoptPassPreview(added, std::move(preview));
    m_cache->adopt(added, std::move(pixels));
    scheduleFlush();
}

void PictureColumn::mark(int index, const QString &text)
{
    if (!m_view)
        return;
    ColumnModel *model = m_view->model();
    // The first picture may show early from its preview: its place stays.
    if (index >= model->count()) {
        model->append(m_paths.at(index), kMarkSize);
    } else {
        model->setLoading(index, false);
        m_cache->forget(index);
    }
    model->setUnreadable(index, text);
    scheduleFlush();
}

void PictureColumn::showFirstPreview(int index, QSize size, QImage preview)
{
    if (m_firstShown) {
        // The second step: the cache checks it still fits the picture.
        m_cache->adoptFetchedPreview(index, size, std::move(preview));
        return;
    }
    ColumnModel *model = m_view ? m_view->model() : nullptr;
    if (!model || index != 0 || !m_pass->isRunning() || model->count() > 0 || !size.isValid()) {
        PixelStore::discard(std::move(preview));
        return;
    }
    // In the view at once; in the window's list once the pass has decoded it.
    model->append(m_paths.first(), size);
    // The pass brings its pixels: nobody else fetches them.
    model->setLoading(0, true);
    const int rows = PictureDecoder::previewRows(size, preview);
    m_cache->adoptFetchedPreview(0, size, std::move(preview));
    model->endAppend();
    m_firstShown = true;
    if (rows < qMin(m_firstRows, size.height()))
        m_firstPreview->request(0, m_paths.first(), m_firstRows);
}

void PictureColumn::dropEarlyPictures(int placed)
{
    // Only the first picture is ever shown early, with nothing placed before it.
    if (!m_view || placed > 0 || m_view->model()->count() == 0)
        return;
    m_cache->forget(0);
    m_view->clear();
}

void PictureColumn::scheduleFlush()
{
    if (m_flushPending)
        return;
    m_flushPending = true;
    const int wait = m_sinceFlush.isValid()
                         ? int(qMax<qint64>(0, kFlushIntervalMs - m_sinceFlush.elapsed()))
                         : 0;
    QTimer::singleShot(wait, this, [this] {
        if (m_flushPending)
            flush(false);
    });
}

void PictureColumn::flush(bool final)
{
    m_flushPending = false;
    m_sinceFlush.start();
    if (!m_view)
        return;
    ColumnModel *model = m_view->model();
    // A first picture shown early from its preview waits for its placing.
    const int placed = qMin(model->count(), m_pass->placedCount());
    if (placed > m_announced) {
        const int first = m_announced;
        m_announced = placed;
        model->endAppend();
        emit picturesAdded(first, placed - first);
    }
    if (final || m_sinceProgress.elapsed() >= kProgressIntervalMs) {
        m_sinceProgress.restart();
        emit progressed(placed, total());
    }
}

void PictureColumn::passEnded()
{
    // The measuring buffers served the pass; their room goes to the view.
    m_store->dropIdle();
    m_fetcher->refresh();
}
