#pragma once

#include <QImage>
#include <QWidget>

// One picture of the column, at its natural pixel size. It may hold its
// pixels or not: without them it paints a plain placeholder of the same
// size until the column hands them back.
class PictureControl : public QWidget
{
    Q_OBJECT

public:
    PictureControl(QSize pictureSize, QWidget *parent);
    // An empty picture, sized later.
    explicit PictureControl(QWidget *parent = nullptr) : PictureControl(QSize(), parent) {}

    QSize pictureSize() const { return size(); }
    // Memory the pixels take once held, four bytes a pixel.
    qint64 pixelBytes() const { return qint64(width()) * height() * 4; }

    bool hasPixels() const { return !m_pixels.isNull(); }
    void setPixels(QImage pixels);
    QImage takePixels();

    static QColor placeholderColor() { return QColor(0x00, 0x6a, 0x6a); }

signals:
    // Pressed and released with the left button over the picture.
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_pixels;
    bool m_pressed = false;
};
