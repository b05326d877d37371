// The column view's keys, wheel and mouse: what a person does to it.
#include "ColumnModel.h"
#include "ColumnView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cmath>

namespace {

// The value the bar gives its thumb where it is drawn now, as a drag works it
// out from the thumb's pixel: moving the mouse by nothing sets this value.
int thumbValue(const QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    const QStyle *style = bar->style();
    const QRect groove = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QRect thumb = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const bool across = bar->orientation() == Qt::Horizontal;
    const int start = across ? groove.x() : groove.y();
    const int span = across ? groove.width() - thumb.width() : groove.height() - thumb.height();
    return QStyle::sliderValueFromPosition(bar->minimum(), bar->maximum(),
                                           (across ? thumb.x() : thumb.y()) - start, span,
                                           option.upsideDown);
}

} // namespace

void ColumnView::onBarAction(int action)
{
    // Beyond the exact range one value of the bar is several rows: its
    // arrows and page clicks still move by rows, as they do below it, and a
    // drag moves the row it started from by the thumb's motion.
    if (!isScaled())
        return;
    QScrollBar *bar = verticalScrollBar();
    qint64 target = m_offset;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: target += deviceStep(); break;
    case QAbstractSlider::SliderSingleStepSub: target -= deviceStep(); break;
    case QAbstractSlider::SliderPageStepAdd: target += deviceSize().height(); break;
    case QAbstractSlider::SliderPageStepSub: target -= deviceSize().height(); break;
    case QAbstractSlider::SliderMove:
        if (m_dragOffset < 0 || !bar->isSliderDown())
            return;
        target = dragTarget(bar->sliderPosition());
        break;
    default: return;
    }
    target = qBound<qint64>(0, target, maximumOffset());
    // The bar's value is rounded; the view keeps the exact row, also once
    // the bar sets that value after this action.
    m_actionOffset = offsetToBar(target) != bar->value() ? target : -1;
    bar->setSliderPosition(offsetToBar(target));
    if (target == m_offset)
        return;
    m_direction = target > m_offset ? 1 : -1;
    m_offset = target;
    viewport()->update();
    followView();
    emit scrolled();
}

void ColumnView::onThumbPressed()
{
    QScrollBar *bar = verticalScrollBar();
    m_dragOffset = m_offset;
    m_pressValue = bar->value();
    m_dragValue = thumbValue(bar);
}

qint64 ColumnView::dragTarget(int position) const
{
    const QScrollBar *bar = verticalScrollBar();
    // The ends of the track are the column's ends; the thumb put back where
    // it was pressed (styles that snap it back) is the row it left.
    if (position <= bar->minimum())
        return 0;
    if (position >= bar->maximum())
        return maximumOffset();
    if (position == m_pressValue)
        return m_dragOffset;
    const long double rowsPerValue = (long double)maximumOffset() / (bar->maximum() - bar->minimum());
    return m_dragOffset + std::llround((position - m_dragValue) * rowsPerValue);
}

bool ColumnView::eventFilter(QObject *watched, QEvent *event)
{
    // The wheel moves the column the same over its bar as over its pictures:
    // by rows, not by the bar's rounded values.
    if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ColumnView::keyPressEvent(QKeyEvent *event)
{
    const qint64 page = qMax(1, deviceSize().height());
    QScrollBar *across = horizontalScrollBar();
    switch (event->key()) {
    // The ends of the column make its ends current.
    case Qt::Key_Home:
        setOffset(0);
        setCurrentIndex(m_model->isEmpty() ? -1 : 0);
        break;
    case Qt::Key_End:
        setOffset(maximumOffset());
        setCurrentIndex(m_model->count() - 1);
        break;
    case Qt::Key_PageUp: setOffset(m_offset - page); break;
    case Qt::Key_PageDown: setOffset(m_offset + page); break;
    case Qt::Key_Up: setOffset(m_offset - deviceStep()); break;
    case Qt::Key_Down: setOffset(m_offset + deviceStep()); break;
    case Qt::Key_Left: across->setValue(across->value() - deviceStep()); break;
    case Qt::Key_Right: across->setValue(across->value() + deviceStep()); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->isAutoRepeat() || m_current < 0) {
            event->ignore();
            return;
        }
        activate(m_current);
        break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void ColumnView::wheelEvent(QWheelEvent *event)
{
    // Shift (or Alt) turns the wheel sideways; a sideways wheel or touchpad
    // swipe moves across by itself.
    const bool turned = event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier);
    QPoint pixels = event->pixelDelta();
    if (pixels.isNull())
        pixels = event->angleDelta() * QApplication::wheelScrollLines() * kSingleStep / 120;
    int across = qRound(pixels.x() * ratio());
    int down = qRound(pixels.y() * ratio());
    if (turned) {
        across = across ? across : down;
        down = 0;
    }
    if (across)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - across);
    if (down)
        setOffset(m_offset - down);
    event->accept();
}

void ColumnView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? pictureAt(event->position().toPoint()) : -1;
    event->accept();
}

void ColumnView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressed;
    m_pressed = -1;
    event->accept();
    if (event->button() == Qt::LeftButton && pressed >= 0
        && pictureAt(event->position().toPoint()) == pressed)
        emit pictureClicked(pressed);
}

void ColumnView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first press and release of a double-click were the click: the
    // second one starts nothing again.
    m_pressed = -1;
    event->accept();
}

void ColumnView::mouseMoveEvent(QMouseEvent *event)
{
    updateCursor(event->position().toPoint());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ColumnView::updateCursor(QPoint at)
{
    if (pictureAt(at) >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

bool ColumnView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        viewport()->unsetCursor();
    return QAbstractScrollArea::viewportEvent(event);
}
