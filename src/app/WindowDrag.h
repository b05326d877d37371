#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

// Moves a top-level window while one mouse button is held on a handle widget
// and ends when that same button is released. The system's own move loop
// only follows the first button; this one follows any.
class WindowDrag : public QObject
{
    Q_OBJECT

public:
    WindowDrag(QWidget *handle, QWidget *window);

    void begin(Qt::MouseButton button, QPoint globalPosition);
    bool isActive() const { return m_button != Qt::NoButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_handle = nullptr;
    QWidget *m_window = nullptr;
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_pressedAt;
    QPoint m_windowAt;
};
