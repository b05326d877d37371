#include "SpeedButton.h"

#include <QKeyEvent>
#include <QPainter>

void SpeedButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // Light and dark together, so the frame stands out on any background.
    QPainter painter(this);
    const QRect outer = rect().adjusted(0, 0, -1, -1);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(outer);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(outer.adjusted(1, 1, -1, -1));
}

void SpeedButton::keyPressEvent(QKeyEvent *event)
{
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        // Held down, the key repeats: one press is one click.
        if (!event->isAutoRepeat() && isEnabled())
            animateClick();
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}
