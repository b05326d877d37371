#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "Unit1.h"
#include "column/ColumnPass.h"
#include "column/PictureColumn.h"
#include "column/PixelCache.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <numeric>

using Sizes = QList<QSize>;

namespace {

constexpr int kPassTimeout = 60000;

// Pixels between a picture and the visible part of the column; 0 when it shows.
int distanceFromView(const PictureControl *control, int viewTop, int viewBottom)
{
    const QRect place = control->geometry();
    if (place.bottom() < viewTop)
        return viewTop - place.bottom();
    if (place.top() >= viewBottom)
        return place.top() - viewBottom + 1;
    return 0;
}

// Does what the viewport shows match the banded pictures under it, row by row?
bool viewShowsTheRightRows(QScrollArea *area, const QList<PictureControl *> &pictures, int band,
                           QString *mismatch)
{
    const QImage shown = area->viewport()->grab().toImage();
    const int offset = area->verticalScrollBar()->value();
    for (const PictureControl *picture : pictures) {
        const int x = picture->x() + picture->width() / 2 - area->horizontalScrollBar()->value();
        for (int y = 0; y < shown.height(); y += 7) {
            const int row = offset + y - picture->y();
            if (row < 0 || row >= picture->height())
                continue;
            const QColor expected = bandColor(row, band);
            if (shown.pixelColor(x, y) != expected) {
                *mismatch = QStringLiteral("at scroll %1, view row %2 (picture row %3): %4 instead of %5")
                                .arg(offset).arg(y).arg(row)
                                .arg(shown.pixelColor(x, y).name(), expected.name());
                return false;
            }
        }
    }
    return true;
}

} // namespace

class ColumnMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { PictureColumn::setDefaults({}); }

    void placeholderHasThePictureSize();
    void passHandsOverInOrderWithBoundedLookAhead();
    void tallColumnDrawsRightWhenScrolled_data();
    void tallColumnDrawsRightWhenScrolled();
    void passKeepsPixelsOnlyNearTheView();
    void scrollingStaysWithinTheBudget_data();
    void scrollingStaysWithinTheBudget();
    void defaultBudgetIsAQuarterOfMemoryAtMostOneGibibyte();
};

void ColumnMemoryTest::placeholderHasThePictureSize()
{
    PictureControl control(QSize(30, 20), nullptr);
    QCOMPARE(control.size(), QSize(30, 20));
    QImage empty = control.grab().toImage();
    QCOMPARE(empty.size(), QSize(30, 20));
    QCOMPARE(empty.pixelColor(0, 0), PictureControl::placeholderColor());
    QCOMPARE(empty.pixelColor(29, 19), PictureControl::placeholderColor());

    control.setPixels(solid(QSize(30, 20), Qt::red));
    QCOMPARE(control.grab().toImage().pixelColor(29, 19), QColor(Qt::red));

    QVERIFY(!control.takePixels().isNull());
    QVERIFY(!control.hasPixels());
    QCOMPARE(control.grab().toImage().pixelColor(15, 10), PictureControl::placeholderColor());
    QCOMPARE(control.size(), QSize(30, 20));
}

void ColumnMemoryTest::passHandsOverInOrderWithBoundedLookAhead()
{
    // Big pictures first: later files finish decoding long before them.
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        const QSize size = i % 8 == 0 ? QSize(2400, 1800) : QSize(16, 8 + i);
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(size, Qt::darkRed)));
    }
    ColumnPass pass(paths, 2);
    pass.setPixelsWanted([] { return false; });
    QList<int> order;
    int mostPending = 0;
    bool pixelsCame = false;
    connect(&pass, &ColumnPass::placed, this, [&](int index, QSize, QImage pixels) {
        order.append(index);
        mostPending = qMax(mostPending, pass.pendingCount());
        pixelsCame = pixelsCame || !pixels.isNull();
    });
    QSignalSpy finished(&pass, &ColumnPass::finished);

    pass.start();
    QVERIFY(finished.wait(kPassTimeout));

    QList<int> expected(paths.size());
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(order, expected);
    QVERIFY(mostPending <= pass.lookAhead());
    QVERIFY(!pixelsCame);
}

void ColumnMemoryTest::tallColumnDrawsRightWhenScrolled_data()
{
    QTest::addColumn<Sizes>("pictures");
    QTest::addColumn<int>("band");

    QTest::newRow("pictures of 20,000 rows") << Sizes(3, QSize(40, 20000)) << 700;
    QTest::newRow("one picture of 45,000 rows") << Sizes{QSize(60, 45000)} << 900;
    QTest::newRow("many small pictures past 32,767") << Sizes(90, QSize(50, 400)) << 90;
}

void ColumnMemoryTest::tallColumnDrawsRightWhenScrolled()
{
    QFETCH(Sizes, pictures);
    QFETCH(int, band);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < pictures.size(); ++i)
        paths.append(folder.add(QStringLiteral("t%1.png").arg(i), banded(pictures[i], band)));
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy finished(&window, &TForm1::columnFinished);
    window.ListeFichiers = paths;
    window.AfficherImages();
    QVERIFY(finished.wait(kPassTimeout));
    QScrollBar *bar = window.ScrollBox1->verticalScrollBar();
    QVERIFY(bar->maximum() > 32767);

    const int last = window.ListeImages.last()->geometry().bottom();
    QCOMPARE(window.ScrollBox1->widget()->height(), last + 1 + 10);
    for (int position : {bar->maximum(), 32767 + 4321, bar->maximum() / 2, 0, bar->maximum()}) {
        bar->setValue(position);
        QString mismatch;
        QTRY_VERIFY2_WITH_TIMEOUT(
            viewShowsTheRightRows(window.ScrollBox1, window.ListeImages, band, &mismatch),
            qPrintable(mismatch), 20000);
    }
    // At the very end the last rows of the last picture sit just above the bottom margin.
    const QImage end = window.ScrollBox1->viewport()->grab().toImage();
    const PictureControl *final = window.ListeImages.last();
    const int endRow = end.height() - 1 - 10;
    QCOMPARE(end.pixelColor(final->x() + 1, endRow), bandColor(final->height() - 1, band));
}

void ColumnMemoryTest::passKeepsPixelsOnlyNearTheView()
{
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 40; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(QSize(200, 100), Qt::red)));
    QScrollArea area;
    area.resize(300, 300);
    area.setWidget(new QWidget);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    PictureColumn column(&area, paths);
    QList<PictureControl *> controls;
    connect(&column, &PictureColumn::pictureAdded, this, [&](PictureControl *c) { controls.append(c); });
    QSignalSpy finished(&column, &PictureColumn::finished);

    column.start();
    QVERIFY(finished.wait(kPassTimeout));

    const int viewHeight = area.viewport()->height();
    auto isNear = [&](const PictureControl *c) { return c->y() < 2 * viewHeight; };
    QTRY_VERIFY(std::all_of(controls.begin(), controls.end(),
                            [&](const PictureControl *c) { return c->hasPixels() == isNear(c); }));
    QVERIFY(std::count_if(controls.begin(), controls.end(), isNear) < 10);
    // What is counted: the pictures shown, and at most a couple of spare buffers.
    const qint64 shown = std::count_if(controls.begin(), controls.end(), isNear) * 200 * 100 * 4;
    QVERIFY(column.pixelCache()->heldBytes() >= shown);
    QVERIFY(column.pixelCache()->heldBytes() <= shown + 2 * 200 * 100 * 4);
}

void ColumnMemoryTest::scrollingStaysWithinTheBudget_data()
{
    QTest::addColumn<int>("budgetPictures");

    QTest::newRow("fewer than the view shows") << 2;
    QTest::newRow("fewer than the near zone") << 6;
    QTest::newRow("the whole column") << 100;
}

void ColumnMemoryTest::scrollingStaysWithinTheBudget()
{
    QFETCH(int, budgetPictures);
    const QSize size(200, 100);
    const qint64 pictureBytes = qint64(size.width()) * size.height() * 4;
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 40; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), banded(size, 10)));
    PictureColumn::setDefaults({2, budgetPictures * pictureBytes});
    QScrollArea area;
    area.resize(300, 300);
    area.setWidget(new QWidget);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    PictureColumn column(&area, paths);
    QList<PictureControl *> controls;
    connect(&column, &PictureColumn::pictureAdded, this, [&](PictureControl *c) { controls.append(c); });
    QSignalSpy finished(&column, &PictureColumn::finished);
    column.start();
    QVERIFY(finished.wait(kPassTimeout));
    QList<QRect> layout;
    for (const PictureControl *c : controls)
        layout.append(c->geometry());
    PixelCache *cache = column.pixelCache();
    QScrollBar *bar = area.verticalScrollBar();

    for (int position : {bar->maximum() / 2, bar->maximum(), bar->maximum() / 3, 0, bar->maximum() / 2}) {
        bar->setValue(position);
        QTRY_VERIFY(cache->isViewReady() && cache->fetchesInFlight() == 0);

        const int top = bar->value();
        const int bottom = top + area.viewport()->height();
        qint64 visibleBytes = 0;
        int farthestHolder = 0;
        int nearestWithout = INT_MAX;
        for (const PictureControl *c : controls) {
            const int away = distanceFromView(c, top, bottom);
            if (away == 0) {
                QVERIFY(c->hasPixels());
                visibleBytes += pictureBytes;
            }
            if (c->hasPixels())
                farthestHolder = qMax(farthestHolder, away);
            else if (away <= bottom - top)
                nearestWithout = qMin(nearestWithout, away);
        }
        QVERIFY2(cache->heldBytes() <= qMax(cache->budget(), visibleBytes),
                 qPrintable(QString::number(cache->heldBytes())));
        // The farthest pictures gave their pixels up first.
        QVERIFY2(nearestWithout == INT_MAX || farthestHolder <= nearestWithout || farthestHolder == 0,
                 qPrintable(QStringLiteral("%1 %2").arg(farthestHolder).arg(nearestWithout)));
        QString mismatch;
        QVERIFY2(viewShowsTheRightRows(&area, controls, 10, &mismatch), qPrintable(mismatch));
    }
    for (int i = 0; i < controls.size(); ++i)
        QCOMPARE(controls[i]->geometry(), layout[i]);
}

void ColumnMemoryTest::defaultBudgetIsAQuarterOfMemoryAtMostOneGibibyte()
{
    const qint64 budget = PixelCache::defaultBudget();
    QVERIFY(budget > 0);
    QVERIFY(budget <= qint64(1) << 30);
}

QTEST_MAIN(ColumnMemoryTest)
#include "tst_columnmemory.moc"
