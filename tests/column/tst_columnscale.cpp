#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "Unit1.h"
#include "column/DecodeWorkers.h"
#include "pixels/PixelStore.h"

#include <QScreen>
#include <QScrollBar>
#include <QThreadPool>
#include <QtMath>

namespace {

constexpr int kPassTimeout = 30000;

// Every pixel says where it comes from: its column, its row and its picture.
QImage coded(QSize size, int picture)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / qMax(1, size.width() - 1), y * 255 / qMax(1, size.height() - 1),
                                      40 + 70 * picture));
    }
    return image;
}

} // namespace

// Run once per scale factor (QT_SCALE_FACTOR, set by the test's runs): the
// column's pixels reach the window's backing store one to one.
class ColumnScaleTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        DecodeWorkers::pool()->waitForDone();
        QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
    }
    void picturePixelsReachTheScreenOneToOne();
    void wideningCountsPicturePixels();
    void windowStartsWithinItsScreen();
};

void ColumnScaleTest::picturePixelsReachTheScreenOneToOne()
{
    // The last one makes the column taller than the view.
    const QList<QSize> sizes{{64, 48}, {37, 23}, {101, 77}, {5, 1}, {3, 3000}};
    PictureFolder folder;
    QStringList paths;
    QList<QImage> images;
    for (int i = 0; i < sizes.size(); ++i) {
        images.append(coded(sizes.at(i), i));
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), images.last()));
    }
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    const qreal ratio = window.devicePixelRatioF();
    QCOMPARE(ratio, qgetenv("QT_SCALE_FACTOR").isEmpty() ? 1.0 : qgetenv("QT_SCALE_FACTOR").toDouble());
    // The focus frame lies in the gaps; here they must show the window alone.
    view->clearFocus();
    // Scrolled a little, so that the column's own rows need not line up with the view's.
    view->setOffset(3);
    QCOMPARE(view->offset(), 3);
    QTRY_VERIFY(!view->model()->at(3).pixels.isNull());

    // The viewport's first whole device pixel in the window.
    const QPointF origin = QPointF(view->viewport()->mapTo(&window, QPoint())) * ratio;
    const QPoint whole(qCeil(origin.x() - 1e-6), qCeil(origin.y() - 1e-6));
    QImage screen;
    QTRY_VERIFY((screen = window.screen()->grabWindow(window.winId()).toImage(),
                 screen.pixel(whole + QPoint(10, 10 - 3)) == images.at(0).pixel(0, 0)));
    const QRgb teal = qRgb(0x00, 0x80, 0x80);
    for (int i = 0; i < 4; ++i) {
        const qint64 top = view->model()->at(i).top - view->offset();
        const QImage &image = images.at(i);
        for (int y = 0; y < image.height(); ++y) {
            if (top + y < 0)
                continue;
            for (int x = 0; x < image.width(); ++x) {
                const QPoint at = whole + QPoint(10 + x, int(top + y));
                if (screen.pixel(at) != image.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("picture %1 pixel %2,%3 differs at %4,%5")
                                         .arg(i).arg(x).arg(y).arg(at.x()).arg(at.y())));
            }
        }
        // Beside and under the picture, its margin and the gap of ten device
        // pixels show the window, with no seam.
        QCOMPARE(screen.pixel(whole + QPoint(9, int(top) + image.height() / 2)), teal);
        QCOMPARE(screen.pixel(whole + QPoint(10 + image.width(), int(top) + image.height() / 2)), teal);
        for (int gap = 0; gap < 10; ++gap)
            QCOMPARE(screen.pixel(whole + QPoint(10, int(top) + image.height() + gap)), teal);
    }
    // A click at the picture's place, in widget units, finds it.
    QCOMPARE(view->pictureAt(view->pictureRect(2).center()), 2);
}

void ColumnScaleTest::wideningCountsPicturePixels()
{
    PictureFolder folder;
    const QString path = folder.add(QStringLiteral("large.png"), solid(QSize(801, 4), Qt::gray));
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.setOuterWidth(200);

    QVERIFY(showColumn(window, {path}, kPassTimeout));

    const qreal ratio = window.devicePixelRatioF();
    QCOMPARE(window.outerWidth(), qCeil((801 + 55) / ratio - 1e-6));
}

void ColumnScaleTest::windowStartsWithinItsScreen()
{
    FakePlatform platform;
    platform.screen = 700;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    QTRY_VERIFY(window.frameGeometry().width() <= available.width());
    // Narrowed only where the designed width does not fit.
    QCOMPARE(window.width(), qMin(1188, available.width() - (window.frameGeometry().width() - window.width())));
}

QTEST_MAIN(ColumnScaleTest)
#include "tst_columnscale.moc"
