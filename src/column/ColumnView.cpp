/*
 * Scrolls a column that may be taller than a scroll bar's int range, and keeps a current picture
 * for the keyboard focus. The model's rows are device pixels, and m_offset holds the exact row at
 * the top of the view; the bar mirrors it, one to one or scaled. Moves come through setOffset(),
 * or from the bar through scrollContentsBy(), and m_syncing marks the bar changes the view makes
 * itself. Either way followView() then looks for a current picture in view, and scrolled() is
 * emitted.
 */
#include "ColumnView.h"

#include "ColumnAccessible.h"
#include "ColumnModel.h"
#include "ColumnTexts.h"
#include "pixels/PixelStore.h"

#include <QAccessible>
#include <QtMath>
#include <QScrollBar>

namespace {

// The scroll bar follows the column one to one up to here, proportionally beyond.
constexpr qint64 kExactLimit = qint64(1) << 30;
// The range of the bar beyond the exact limit, chosen within what an int can hold.
constexpr int kScaledRange = 1 << 30;
// Slack for device positions computed from fractional scales.
constexpr qreal kEpsilon = 1e-6;

} // namespace

ColumnView::ColumnView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_model(new ColumnModel(this))
{
    installColumnAccessibility();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    // columnFactory() recognises the viewport by this name; with another one the pictures would
    // have no accessible interfaces.
    viewport()->setObjectName(QStringLiteral("ColumnViewport"));
    verticalScrollBar()->setSingleStep(kSingleStep);
    horizontalScrollBar()->setSingleStep(kSingleStep);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &ColumnView::onBarAction);
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, &ColumnView::onThumbPressed);
    // A negative drag offset means that no drag is under way.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] { m_dragOffset = -1; });
    verticalScrollBar()->installEventFilter(this);
    connect(m_model, &ColumnModel::appended, this, &ColumnView::onAppended);
    connect(m_model, &ColumnModel::pictureChanged, this, &ColumnView::onPictureChanged);
    connect(m_model, &ColumnModel::cleared, this, [this] {
        m_pressed = -1;
        m_current = -1;
        m_offset = 0;
        updateScrollRange();
        viewport()->update();
    });
    connect(m_model, &ColumnModel::relaidOut, this, [this](const QList<int> &newIndexOf) {
        m_pressed = -1;
        // The current picture is followed to its new place: if picture 4 moved to 2, newIndexOf[4]
        // is 2. It is -1 if the picture left, and followView() then chooses another.
        const int current = m_current >= 0 && m_current < newIndexOf.size() ? newIndexOf[m_current] : -1;
        // Without this reset, setCurrentIndex() would take an unchanged index for no change and
        // emit nothing, though the picture may now stand elsewhere.
        m_current = -1;
        updateScrollRange();
        viewport()->update();
        if (current >= 0)
            setCurrentIndex(current);
        else
            followView();
    });
    updateScrollRange();
}

ColumnView::~ColumnView() = default;

QColor ColumnView::placeholderColor()
{
    return QColor(0x00, 0x6a, 0x6a);
}

QColor ColumnView::unreadableColor()
{
    return QColor(0x00, 0x4c, 0x4c);
}

QColor ColumnView::focusColor()
{
    return QColor(0xff, 0xd2, 0x4a);
}

QColor ColumnView::markColor()
{
    return QColor(0x3f, 0x9c, 0x9c);
}

qreal ColumnView::ratio() const
{
    return viewport()->devicePixelRatioF();
}

QSize ColumnView::deviceSize() const
{
    const qreal r = ratio();
    if (r == 1.0)
        return viewport()->size();
    // The viewport's edges may fall inside device pixels: only whole ones count.
    const QPointF origin = QPointF(viewport()->mapTo(window(), QPoint())) * r;
    // At a ratio of 1.5, a viewport 101 wide at origin 0 ends at 151.5, so 151 whole device pixels
    // count. The epsilon keeps an edge computed as 150.9999999 from losing a pixel.
    const QPointF end = origin + QPointF(viewport()->width(), viewport()->height()) * r;
    return QSize(qMax(0, qFloor(end.x() + kEpsilon) - qCeil(origin.x() - kEpsilon)),
                 qMax(0, qFloor(end.y() + kEpsilon) - qCeil(origin.y() - kEpsilon)));
}

int ColumnView::deviceStep() const
{
    return qMax(1, qRound(kSingleStep * ratio()));
}

qint64 ColumnView::maximumOffset() const
{
    // Zero when the column is shorter than the view, which then can't scroll.
    return qMax<qint64>(0, m_model->height() - deviceSize().height());
}

bool ColumnView::isScaled() const
{
    return maximumOffset() > kExactLimit;
}

// Turns a bar value into a row. With a maximum offset of 2^31, bar value 2^29 gives row 2^30. The
// product is taken in long double because in 64-bit integers it could overflow for offsets from
// 2^33 on.
qint64 ColumnView::barToOffset(int value) const
{
    if (!isScaled())
        return value;
    // Rounded to the nearest row, so the bar's ends are the column's ends.
    return qint64((long double)value * maximumOffset() / kScaledRange + 0.5L);
}

// The inverse of barToOffset(), but not an exact one: on a scaled bar several rows can share a
// value, which is why the exact row is kept in m_offset. The division can't be by zero, since a
// scaled column has a maximum above the exact limit.
int ColumnView::offsetToBar(qint64 offset) const
{
    if (!isScaled())
        return int(offset);
    return int((long double)offset * kScaledRange / maximumOffset() + 0.5L);
}

void ColumnView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const QSize shown = deviceSize();
    const int page = shown.height();
    // Changing the range or value calls scrollContentsBy(), which would otherwise replace the
    // exact row by the one the bar's rounded value stands for.
    m_syncing = true;
    if (isScaled()) {
        bar->setRange(0, kScaledRange);
        // For a page of 1000 rows and a maximum of 2^40 the quotient is below 1, and a step of 0
        // would leave the page keys dead.
        bar->setPageStep(qMax(1, int((long double)page * kScaledRange / maximumOffset())));
    } else {
        bar->setRange(0, int(maximumOffset()));
        bar->setPageStep(page);
    }
    // The column may have shrunk or the view grown. The range is set before the value, as the bar
    // would cut the value to its old range.
    m_offset = qBound<qint64>(0, m_offset, maximumOffset());
    bar->setValue(offsetToBar(m_offset));
    m_syncing = false;
    // A drag under way goes on from where the thumb now stands.
    if (m_dragOffset >= 0)
        onThumbPressed();
    QScrollBar *across = horizontalScrollBar();
    across->setRange(0, qMax(0, m_model->width() - shown.width()));
    across->setPageStep(shown.width());
    across->setSingleStep(deviceStep());
    bar->setSingleStep(deviceStep());
}

void ColumnView::syncBar()
{
    m_syncing = true;
    verticalScrollBar()->setValue(offsetToBar(m_offset));
    m_syncing = false;
}

// Moves to an exact row, held within the column. m_offset is set before syncBar(), which computes
// the bar's value from it, and the bar's own notification is muted, so followView() and scrolled()
// are called here.
void ColumnView::setOffset(qint64 offset)
{
    offset = qBound<qint64>(0, offset, maximumOffset());
    if (offset == m_offset)
        return;
    m_direction = offset > m_offset ? 1 : -1;
    m_offset = offset;
    syncBar();
    viewport()->update();
    // The pictures move under a pointer that may be standing still, so no mouse event would bring
    // the cursor up to date.
    updateCursor(viewport()->mapFromGlobal(QCursor::pos()));
    followView();
    emit scrolled();
}

void ColumnView::scrollToPicture(int index)
{
    if (index >= 0 && index < m_model->count())
        setOffset(m_model->at(index).top);
}

// Qt calls this when either bar changes its value. A horizontal move has a dy of 0 and leaves the
// row alone, but still needs the repaint below.
void ColumnView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    if (dy != 0 && !m_syncing) {
        const int value = verticalScrollBar()->value();
        // The value a bar action set stands for the exact row it moved to.
        const qint64 offset = m_actionOffset >= 0 && offsetToBar(m_actionOffset) == value
                                  ? m_actionOffset
                                  : barToOffset(value);
        // Used for one move, so that a later one ending on the same bar value isn't sent to an old
        // row.
        m_actionOffset = -1;
        if (offset != m_offset)
            m_direction = offset > m_offset ? 1 : -1;
        m_offset = offset;
    }
    viewport()->update();
    // During a sync the caller does this itself, once its own state is complete.
    if (!m_syncing) {
        followView();
        emit scrolled();
    }
}

FetchScheduler::View ColumnView::visibleRows() const
{
    return {m_offset, m_offset + deviceSize().height(), m_direction};
}

QRect ColumnView::devicePictureRect(int index) const
{
    const ColumnModel::Entry &entry = m_model->at(index);
    // The distance from the view is 64-bit and is cut to 2^30 either way to fit an int. The height
    // is then limited so that the bottom doesn't pass 2^30 either; a picture that far below gets a
    // height of 0.
    const qint64 top = qBound<qint64>(-(qint64(1) << 30), entry.top - m_offset, qint64(1) << 30);
    const int height = int(qMin<qint64>(entry.size.height(), (qint64(1) << 30) - top));
    return QRect(ColumnModel::kLeft - horizontalScrollBar()->value(), int(top),
                 entry.size.width(), height);
}

// In the widget's coordinates, grown outwards to whole units so that a repaint covers partly
// touched pixels. At a ratio of 1.5, device columns 10 to 110 are 6.67 to 73.33, which becomes 6
// to 74.
QRect ColumnView::pictureRect(int index) const
{
    const QRect place = devicePictureRect(index);
    const qreal r = ratio();
    if (r == 1.0)
        return place;
    return QRectF(place.x() / r, place.y() / r, place.width() / r, place.height() / r)
        .toAlignedRect();
}

int ColumnView::pictureAt(QPoint point) const
{
    if (!viewport()->rect().contains(point))
        return -1;
    const qreal r = ratio();
    // The point is scaled to device pixels before the scroll position is added: at a ratio of 1.5
    // and an offset of 300, a point 100 down lies on row 450.
    return m_model->indexAt(int(point.x() * r) + horizontalScrollBar()->value(),
                            m_offset + qint64(point.y() * r));
}

void ColumnView::clear()
{
    for (QImage &pixels : m_model->clear())
        PixelStore::discard(std::move(pixels));
}

void ColumnView::activate(int index)
{
    if (index >= 0 && index < m_model->count())
        emit pictureClicked(index);
}

void ColumnView::setCurrentIndex(int index)
{
    if (index < -1 || index >= m_model->count() || index == m_current)
        return;
    // Taken before m_current changes, as focusFrame() depends on it; the old frame would otherwise
    // stay on screen.
    const QRect before = focusFrame();
    m_current = index;
    if (hasFocus()) {
        viewport()->update(before);
        viewport()->update(focusFrame());
        announceCurrent();
    }
    emit currentChanged(index);
}

// Keeps the current picture as long as a part of it shows, and otherwise moves to one in view.
void ColumnView::followView()
{
    const QRect shown(QPoint(), deviceSize());
    if (m_model->isEmpty()
        || (m_current >= 0 && devicePictureRect(m_current).intersects(shown)))
        return;
    // The first picture that starts in view, else the one crossing its top.
    const auto [first, last] = m_model->intersecting(m_offset, m_offset + deviceSize().height());
    // Below the last picture first equals the count, so the last one is taken. With pictures at 10
    // to 110 and 120 to 220 and a view from row 50 to 150, the loop passes over the first and
    // picks the second.
    int next = qMin(first, m_model->count() - 1);
    for (int index = first; index < last; ++index) {
        if (m_model->at(index).top >= m_offset) {
            next = index;
            break;
        }
    }
    setCurrentIndex(next);
}

QRect ColumnView::focusFrame() const
{
    if (m_current < 0)
        return {};
    // One pixel more than the frame's distance and width together, so the repainted area reaches
    // past its outer edge.
    const int out = kFocusDistance + kFocusWidth + 1;
    return pictureRect(m_current).adjusted(-out, -out, out, out);
}

void ColumnView::announceCurrent()
{
    if (m_current < 0)
        return;
    QAccessibleEvent event(viewport(), QAccessible::Focus);
    // The child number is the picture's index, the same one ColumnAccessible::child() takes.
    event.setChild(m_current);
    QAccessible::updateAccessibility(&event);
}

void ColumnView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Comes first so that there is a picture to frame and announce; in an empty column the two
    // calls below do nothing.
    followView();
    viewport()->update(focusFrame());
    announceCurrent();
}

void ColumnView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update(focusFrame());
}

void ColumnView::onAppended(int first, int last)
{
    // The pictures are already in the model, and the range must grow before the view can scroll to
    // them.
    updateScrollRange();
    if (m_current < 0)
        followView();
    const auto [shownFirst, shownLast] = m_model->intersecting(m_offset, m_offset + deviceSize().height());
    // The new range includes its last index, the shown one doesn't: with 2 to 4 in view shownLast
    // is 5, so pictures 5 to 9 cause no repaint.
    if (first < shownLast && last >= shownFirst)
        viewport()->update();
}

void ColumnView::onPictureChanged(int index)
{
    const QRect place = pictureRect(index).intersected(viewport()->rect());
    if (!place.isEmpty())
        viewport()->update(place);
}

void ColumnView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The bar changes made here are muted by m_syncing, so scrolled() has to be emitted
    // separately.
    updateScrollRange();
    // Other rows show now.
    emit scrolled();
}
