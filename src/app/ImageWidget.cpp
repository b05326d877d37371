/*
 * Paints a pixmap and turns mouse presses into a signal.
 */
#include "ImageWidget.h"

#include <QMouseEvent>
#include <QPainter>

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent)
{
}

void ImageWidget::setPixmap(const QPixmap &pixmap)
{
    m_pixmap = pixmap;
    // Counted in device-independent pixels: a pixmap 600 pixels high with a ratio of 2 gives a
    // height of 300.
    if (m_autoSize)
        setFixedHeight(m_pixmap.deviceIndependentSize().toSize().height());
    update();
}

void ImageWidget::setAutoSize(bool on)
{
    m_autoSize = on;
    // A null pixmap would fix the height at 0.
    if (m_autoSize && !m_pixmap.isNull())
        setFixedHeight(m_pixmap.deviceIndependentSize().toSize().height());
}

void ImageWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void ImageWidget::mousePressEvent(QMouseEvent *event)
{
    emit mousePressed(event->button(), event->modifiers(), event->position().toPoint());
    event->accept();
}
