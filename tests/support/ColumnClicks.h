#pragma once

#include "Unit1.h"
#include "column/ColumnView.h"

#include <QTest>

// Where to click picture `index` in the window's column: the view is
// scrolled so the picture shows, and the point lies inside it.
inline QPoint showPicture(TForm1 &window, int index)
{
    ColumnView *view = window.ScrollBox1;
    const QRect viewport = view->viewport()->rect();
    if (!view->pictureRect(index).intersects(viewport))
        view->scrollToPicture(index);
    const QRect shown = view->pictureRect(index).intersected(viewport);
    return shown.center();
}

inline void clickPicture(TForm1 &window, int index)
{
    QTest::mouseClick(window.ScrollBox1->viewport(), Qt::LeftButton, {}, showPicture(window, index));
}

// What the viewport shows right now.
inline QImage shownColumn(TForm1 &window)
{
    return window.ScrollBox1->viewport()->grab().toImage();
}
