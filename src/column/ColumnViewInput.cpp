// The column view's keys, wheel and mouse: what a person does to it.
#include "ColumnModel.h"
#include "ColumnView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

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
