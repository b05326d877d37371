#include "PictureColumn.h"

#include "ColumnPass.h"
#include "DecodeWorkers.h"
#include "PictureControl.h"
#include "PixelCache.h"

#include <QScrollArea>

namespace {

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

PictureColumn::PictureColumn(QScrollArea *area, QStringList paths, QObject *parent)
    : QObject(parent)
    , m_area(area)
    , m_paths(std::move(paths))
{
    const Options options = defaults();
    const int workers = options.workers > 0 ? options.workers : DecodeWorkers::defaultWorkerCount();
    DecodeWorkers::setWorkerCount(workers);

    m_pass = new ColumnPass(m_paths, workers, this);
    m_cache = new PixelCache(area, options.budgetBytes, this);
    // Only pictures that will land near the view come back with pixels; the
    // others are measured, checked and dropped on the worker.
    m_pass->setPixelsWanted([this] { return m_cache->isNearView(m_runningTop); });

    connect(m_pass, &ColumnPass::placed, this, &PictureColumn::place);
    connect(m_pass, &ColumnPass::failed, this, &PictureColumn::failed);
    connect(m_pass, &ColumnPass::finished, this, &PictureColumn::finished);

    if (QWidget *content = area->widget())
        content->resize(0, 0);
}

PictureColumn::~PictureColumn()
{
    cancel();
}

void PictureColumn::start()
{
    emit progressed(0, total());
    m_pass->start();
}

void PictureColumn::cancel()
{
    m_pass->cancel();
    m_cache->detach();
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

void PictureColumn::place(int index, QSize size, QImage pixels)
{
    QWidget *content = m_area ? m_area->widget() : nullptr;
    if (!content) {
        cancel();
        return;
    }
    auto *control = new PictureControl(size, content);
    control->move(kLeft, m_runningTop);
    m_runningTop = control->y() + control->height() + kGap;
    m_widest = qMax(m_widest, size.width());
    // The content grows to hold the column, with the same margin below and
    // right of it as above and left.
    content->resize(qMax(content->width(), kLeft + m_widest + kGap), m_runningTop);
    control->show();

    m_cache->add(control, m_paths.at(index), std::move(pixels));
    emit pictureAdded(control);
    if (isRunning())
        emit progressed(index + 1, total());
}
