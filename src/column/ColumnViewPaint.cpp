#include "ColumnView.h"

#include "ColumnModel.h"

#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

// How the column view paints: every picture pixel on one device pixel, and
// what stands in for pixels that are not there.

namespace {

// Slack for device positions computed from fractional scales.
constexpr qreal kEpsilon = 1e-6;

} // namespace

void ColumnView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // Painted in device pixels from the viewport's first whole pixel, so that
    // every picture pixel lands on one screen pixel, with no seam between
    // pictures however the viewport's edges fall at fractional scales.
    const QTransform device = painter.deviceTransform();
    const QPointF origin = device.map(QPointF(0, 0));
    const QPoint whole(qCeil(origin.x() - kEpsilon), qCeil(origin.y() - kEpsilon));
    painter.setWorldTransform(QTransform::fromTranslate(whole.x(), whole.y()) * device.inverted());
    const QRect exposed = device.mapRect(QRectF(event->rect())).translated(-QPointF(whole)).toAlignedRect();

    const auto [first, last]
        = m_model->intersecting(m_offset + exposed.top(), m_offset + exposed.bottom() + 1);
    for (int index = first; index < last; ++index)
        paintPicture(painter, index, exposed);
    if (hasFocus() && m_current >= 0) {
        const qreal r = ratio();
        const int width = qMax(1, qRound(kFocusWidth * r));
        const int out = qRound(kFocusDistance * r) + width;
        const QRect frame = devicePictureRect(m_current).adjusted(-out, -out, out, out);
        if (frame.intersects(exposed)) {
            // In the margin around the picture, never over its pixels.
            const QColor colour = focusColor();
            painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), width), colour);
            painter.fillRect(QRect(frame.left(), frame.bottom() + 1 - width, frame.width(), width),
                             colour);
            painter.fillRect(QRect(frame.left(), frame.top(), width, frame.height()), colour);
            painter.fillRect(QRect(frame.right() + 1 - width, frame.top(), width, frame.height()),
                             colour);
        }
    }
}

void ColumnView::paintPicture(QPainter &painter, int index, const QRect &exposed)
{
    const ColumnModel::Entry &entry = m_model->at(index);
    const int x = ColumnModel::kLeft - horizontalScrollBar()->value();
    const qint64 relativeTop = entry.top - m_offset;
    // Only the exposed rows and columns, taken from the same rows of the
    // pixels: coordinates stay small however tall the picture or the column.
    const int firstRow = int(qMax<qint64>(0, exposed.top() - relativeTop));
    const int endRow = int(qMin<qint64>(entry.size.height(), exposed.bottom() + 1 - relativeTop));
    const int firstColumn = qMax(0, exposed.left() - x);
    const int endColumn = qMin(entry.size.width(), exposed.right() + 1 - x);
    if (endRow <= firstRow || endColumn <= firstColumn)
        return;
    const QRect part(x + firstColumn, int(relativeTop + firstRow), endColumn - firstColumn,
                     endRow - firstRow);

    const QImage &pixels = entry.pixels;
    if (!pixels.isNull() && pixels.size() == entry.size) {
        const int bytesPerPixel = pixels.depth() / 8;
        const QImage rows(pixels.constScanLine(firstRow) + qsizetype(firstColumn) * bytesPerPixel,
                          part.width(), part.height(), pixels.bytesPerLine(), pixels.format());
        painter.drawImage(part.topLeft(), rows);
        return;
    }
    const QImage &preview = entry.preview;
    QRect waiting = part;
    if (!preview.isNull() && entry.reason.isNull() && firstRow < entry.previewRows) {
        // A preview may cover only the picture's top rows; the rest waits.
        const int coveredEnd = qMin(endRow, entry.previewRows);
        const QRect covered(part.left(), part.top(), part.width(), coveredEnd - firstRow);
        const double sx = double(preview.width()) / entry.size.width();
        const double sy = double(preview.height()) / entry.previewRows;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(covered), preview,
                          QRectF(firstColumn * sx, firstRow * sy, covered.width() * sx,
                                 covered.height() * sy));
        painter.restore();
        if (coveredEnd == endRow)
            return;
        waiting.setTop(covered.bottom() + 1);
    }

    painter.fillRect(waiting, entry.reason.isNull() ? placeholderColor() : unreadableColor());
    // What the eye sees of the picture's place: its text or mark goes there,
    // at the size the widget's text has.
    const QRect shown(x, waiting.top(), entry.size.width(), waiting.height());
    const QRect visible = shown.intersected(QRect(QPoint(), deviceSize()));
    const qreal r = ratio();
    painter.save();
    painter.setClipRect(waiting);
    if (!entry.reason.isNull()) {
        QFont font = painter.font();
        if (font.pixelSize() > 0)
            font.setPixelSize(qMax(1, qRound(font.pixelSize() * r)));
        else
            font.setPointSizeF(font.pointSizeF() * r);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QString text = entry.reason + QLatin1Char('\n') + QFileInfo(entry.path).fileName();
        const int margin = qRound(4 * r);
        painter.drawText(visible.adjusted(margin, margin / 2, -margin, -margin / 2),
                         Qt::AlignCenter | Qt::TextWordWrap, text);
    } else {
        // Three quiet dots in the middle of what shows: pixels are on their way.
        const QRect middle = visible;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(markColor());
        const int radius = qBound(1, qMin(middle.width(), middle.height()) / 12, qRound(4 * r));
        for (int dot = -1; dot <= 1; ++dot)
            painter.drawEllipse(QPointF(middle.center()) + QPointF(dot * radius * 3.5, 0), radius,
                                radius);
    }
    painter.restore();
}
