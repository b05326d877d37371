#include "WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>

WindowDrag::WindowDrag(QWidget *handle, QWidget *window)
    : QObject(handle)
    , m_handle(handle)
    , m_window(window)
{
    m_handle->installEventFilter(this);
}

void WindowDrag::begin(Qt::MouseButton button, QPoint globalPosition)
{
    m_button = button;
    m_pressedAt = globalPosition;
    m_windowAt = m_window->pos();
}

bool WindowDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_handle || !isActive())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseMove:
        // The press grabbed the mouse for the handle, so moves keep coming here
        // even when the pointer leaves it.
        m_window->move(m_windowAt + (mouse->globalPosition().toPoint() - m_pressedAt));
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == m_button)
            m_button = Qt::NoButton;
        return true;
    default:
        return false;
    }
}
