#pragma once

#include <QPixmap>
#include <QWidget>

// Shows a picture unscaled at its top-left corner; with auto-size on, the
// widget takes the picture's height. Reports every mouse press.
class ImageWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ImageWidget(QWidget *parent = nullptr);

    void setPixmap(const QPixmap &pixmap);
    const QPixmap &pixmap() const { return m_pixmap; }
    void setAutoSize(bool on);
    bool autoSize() const { return m_autoSize; }

signals:
    void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap m_pixmap;
    bool m_autoSize = false;
};
