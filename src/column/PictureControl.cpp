/*
 * Paints one picture, or a plain colour while it holds no pixels, and turns a left press and
 * release into a click. setPixels and takePixels move the image in and out and schedule the
 * repaint that shows the change. The two mouse handlers share m_pressed.
 */
#include "PictureControl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

PictureControl::PictureControl(QSize pictureSize, QWidget *parent)
    : QWidget(parent)
{
    // Qt skips erasing the background, so paintEvent has to cover each exposed rectangle, with or
    // without pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (pictureSize.isValid())
        resize(pictureSize);
}

void PictureControl::setPixels(QImage pixels)
{
    m_pixels = std::move(pixels);
    update();
}

QImage PictureControl::takePixels()
{
    QImage pixels = std::move(m_pixels);
    // Makes the held image null for certain, which is what paintEvent tests to choose the
    // placeholder.
    m_pixels = QImage();
    update();
    return pixels;
}

void PictureControl::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed rectangles, each from the same place in the pixels:
    // device coordinates stay small however tall the picture or the column.
    for (const QRect &exposed : event->region()) {
        if (m_pixels.isNull())
            painter.fillRect(exposed, placeholderColor());
        else
            painter.drawImage(exposed.topLeft(), m_pixels, exposed);
    }
}

void PictureControl::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PictureControl::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the picture before letting go cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}
