#pragma once

#include "FetchScheduler.h"

#include <QAbstractScrollArea>

class ColumnModel;

// The column on screen: one scrolling view that paints, from the model, only
// the pictures crossing its viewport, each unscaled at its natural size.
// Positions are 64-bit; the vertical scroll bar follows them one to one
// while the column fits its range, and proportionally beyond, where the view
// still keeps the exact row: the bar's arrows, pages and wheel move it by
// rows, and a drag of its thumb by the thumb's motion.
//
// The model, the offsets and both scroll bars count device pixels: one
// picture pixel is one pixel of the screen at any scale, and the layout's
// numbers stay those of the pictures. Widget coordinates (pictureRect(),
// pictureAt()) are converted at the edge.
class ColumnView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kSingleStep = 16;

    explicit ColumnView(QWidget *parent = nullptr);
    ~ColumnView() override;

    ColumnModel *model() const { return m_model; }

    // The first column row shown at the top of the viewport.
    qint64 offset() const { return m_offset; }
    qint64 maximumOffset() const;
    void setOffset(qint64 offset);
    // Scrolls so that the picture's top shows at the top of the viewport.
    void scrollToPicture(int index);

    FetchScheduler::View visibleRows() const;
    // Device pixels per widget unit.
    qreal ratio() const;
    // Whole device pixels the viewport shows.
    QSize deviceSize() const;
    // The picture's place in device pixels, from the viewport's first whole pixel.
    QRect devicePictureRect(int index) const;
    // One step of the arrows and the wheel, in device pixels.
    int deviceStep() const;
    // The picture's place in viewport coordinates (it may lie outside).
    QRect pictureRect(int index) const;
    // The picture under a viewport point, or -1.
    int pictureAt(QPoint point) const;

    // Forgets every picture.
    void clear();

    // Runs `index`'s click: the same as a press and release over it.
    void activate(int index);

    // The picture the keyboard acts on (Return, Space), -1 in an empty
    // column. It follows the view: once it leaves, the first picture that
    // shows takes its place.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

    // Colours of what stands in for pixels.
    static QColor placeholderColor();
    static QColor markColor();
    static QColor unreadableColor();
    static QColor focusColor();
    // Pixels between a picture and the frame that shows it is current, and
    // the frame's width: both within the gap between pictures.
    static constexpr int kFocusDistance = 2;
    static constexpr int kFocusWidth = 2;

signals:
    // A picture was clicked (pressed and released over it with the left button).
    void pictureClicked(int index);
    // The rows shown changed (the view moved or was resized); `offset()` tells where.
    void scrolled();
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateScrollRange();
    void syncBar();
    qint64 barToOffset(int value) const;
    int offsetToBar(qint64 offset) const;
    bool isScaled() const;
    void onBarAction(int action);
    void onThumbPressed();
    // The row a drag of the thumb, now at `position`, moves to.
    qint64 dragTarget(int position) const;
    void updateCursor(QPoint at);
    void paintPicture(class QPainter &painter, int index, const QRect &exposed);
    void onPictureChanged(int index);
    void onAppended(int first, int last);
    void followView();
    QRect focusFrame() const;
    void announceCurrent();

    ColumnModel *m_model = nullptr;
    qint64 m_offset = 0;
    int m_direction = 1;
    // The exact row a bar action moved to, until the bar's rounded value
    // for it arrives; -1 when none.
    qint64 m_actionOffset = -1;
    // While the thumb is dragged beyond the exact range: the row it was
    // pressed at, -1 otherwise; the bar's value then, and the value its drag
    // computes for the thumb's pixel, from which motion counts.
    qint64 m_dragOffset = -1;
    int m_pressValue = 0;
    int m_dragValue = 0;
    bool m_syncing = false;
    int m_pressed = -1;
    int m_current = -1;
};
