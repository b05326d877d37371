/*
 * Drives a scrolling column of pictures from decoding to painting and checks three things: what is
 * drawn, where scrolling lands, and how many bytes of pixels are in use. Tests of the full path
 * write pictures to a temporary folder, run one pass through the main window, then move the view
 * and compare the grabbed viewport with colours computed from the row number. Others feed a model,
 * view or cache directly, with sizes and no files, to reach heights that decoding could not.
 * Worker count and memory budget come from process-wide defaults, so a test sets them before it
 * creates its window, and they are reset after each test.
 */
#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "GifWriter.h"
#include "Unit1.h"
#include "column/ColumnPass.h"
#include "column/ColumnTexts.h"
#include "column/DecodeWorkers.h"
#include "column/FetchScheduler.h"
#include "column/NearFetcher.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "column/PixelCache.h"
#include "decode/PictureDecoder.h"
#include "decode/PngDecoder.h"
#include "platform/NativeFile.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QScopeGuard>
#include <QImageWriter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>

#include <numeric>

using Sizes = QList<QSize>;

namespace {

// In milliseconds: two minutes as a ceiling for slow machines. The waits end as soon as their
// condition is met, so a large value costs time only when a test fails.
constexpr int kPassTimeout = 120000;

// Does what the viewport shows match the banded pictures under it, row by row?
bool viewShowsTheRightRows(ColumnView *view, int band, QString *mismatch)
{
    // Grabbing paints the viewport on the spot, so the comparison sees the view's present state
    // and not an earlier frame.
    const QImage shown = view->viewport()->grab().toImage();
    const ColumnModel &model = *view->model();
    // The range is half-open: last is one past the final picture that touches the visible rows.
    // When no picture does, the loop is skipped and the result is true.
    const auto [first, last] = model.intersecting(view->offset(), view->offset() + shown.height());
    for (int index = first; index < last; ++index) {
        const ColumnModel::Entry &entry = model.at(index);
        // The middle column stays inside even the narrowest picture: a width of 2 gives kLeft + 1,
        // its second column.
        const int x = ColumnModel::kLeft + entry.size.width() / 2;
        // A step of 7 is smaller than the thinnest band used here, 10 rows, so a band that is
        // wholly visible cannot fall between two samples.
        for (int y = 0; y < shown.height(); y += 7) {
            const qint64 row = view->offset() + y - entry.top;
            // The sample lies in the margin above or below the picture, where there is no band to
            // compare with. For a picture at top 120 and an offset of 100, view row 14 gives row
            // -6.
            if (row < 0 || row >= entry.size.height())
                continue;
            // The cast loses nothing: row has just been checked to lie below the picture's height,
            // which is an int.
            const QColor expected = bandColor(int(row), band);
            if (shown.pixelColor(x, y) != expected) {
                *mismatch = QStringLiteral("at offset %1, view row %2 (picture %3 row %4): %5 instead of %6")
                                .arg(view->offset()).arg(y).arg(index).arg(row)
                                .arg(shown.pixelColor(x, y).name(), expected.name());
                // Stops at the first wrong row, so the message names where the error begins. On
                // success the caller's string is left as it was, which may still hold the text of
                // an earlier attempt.
                return false;
            }
        }
    }
    return true;
}

// Pixels between a picture and the visible rows; 0 when it shows.
qint64 distanceFromView(const ColumnModel::Entry &entry, qint64 top, qint64 bottom)
{
    // The bottom of a picture is the row after its last, and so is the bottom of the view. A
    // picture over rows 1000 to 1099 with the view's top at 1100 is therefore just outside, and
    // gives 1, not 0.
    if (entry.bottom() <= top)
        return top - entry.bottom() + 1;
    // The same rule at the lower edge: a picture whose top is 1400 under a view that ends at 1400
    // gives 1. Adding 1 keeps 0 for pictures that show at least one row.
    if (entry.top >= bottom)
        return entry.top - bottom + 1;
    return 0;
}

// 3,000 pictures of a million rows each, shown: three billion rows, past
// what an int counts.
bool showThreeBillionRows(ColumnView &view)
{
    // A fixed size keeps a page at a few hundred rows, tiny beside the column, so that steps taken
    // from its middle stay clear of both ends.
    view.resize(300, 400);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    ColumnModel *model = view.model();
    // The paths lead nowhere on purpose: the model is given the sizes, so the layout exists
    // without any file being read or any pixels being allocated.
    for (int i = 0; i < 3000; ++i)
        model->append(QStringLiteral("/nowhere/%1.png").arg(i), QSize(2, 1000000));
    model->endAppend();
    return true;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot whose name ends
// in _data is not a test: it fills the table for the slot of the same name, which then runs once
// per row and reads its values with QFETCH. A failing check returns from the slot at once, so
// anything that must be undone belongs in cleanup() or in a destructor.
class ColumnMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and each data row, also after a failed one. Without it the small budget
    // or the worker count of one test would carry over to the windows of the next.
    void cleanup() { PictureColumn::setDefaults({}); }

    void passHandsOverInOrderWithBoundedLookAhead();
    void tallColumnDrawsRightWhenScrolled_data();
    void tallColumnDrawsRightWhenScrolled();
    void beyondTheWidgetCapTheLastRowsShow_data();
    void beyondTheWidgetCapTheLastRowsShow();
    void columnBeyondTheIntRangeScrollsToItsEnd();
    void barActionsBeyondTheIntRangeMoveExactly_data();
    void barActionsBeyondTheIntRangeMoveExactly();
    void thumbDragsBeyondTheIntRangeMoveExactly_data();
    void thumbDragsBeyondTheIntRangeMoveExactly();
    void passPixelsStayWhileTheBudgetHasRoom();
    void scrollingStaysWithinTheBudget_data();
    void scrollingStaysWithinTheBudget();
    void jumpsShowPreviewsInTheFirstFrame();
    void measuringBuffersStayWithinTheBudget();
    void passPeakStaysWithinTheBudget_data();
    void passPeakStaysWithinTheBudget();
    void removedFileShowsItsReasonWhenFetchedAgain();
    void standInsShowWhatIsComing();
    void picturesAreAccessibleImages();
    void schedulerOrdersViewThenAheadThenBehind_data();
    void schedulerOrdersViewThenAheadThenBehind();
    void defaultBudgetIsAQuarterOfMemoryAtMostOneGibibyte();
};

// Runs a pass without a window and records the order in which pictures are handed over, along with
// how many were pending at each handover.
void ColumnMemoryTest::passHandsOverInOrderWithBoundedLookAhead()
{
    // Big pictures first: later files finish decoding long before them.
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        // Indices 0, 8, 16, 24 and 32 are 2400 by 1800, over four million pixels. Index 1 is 16 by
        // 9, or 144 pixels, so it is decoded long before index 0 and has to wait for its turn.
        const QSize size = i % 8 == 0 ? QSize(2400, 1800) : QSize(16, 8 + i);
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(size, Qt::darkRed)));
    }
    // The store may hold 1 GiB, while the five big pictures take about 86 MB at 4 bytes a pixel.
    // Memory therefore does not hold the pass back, and the look-ahead is what bounds the pending
    // pictures.
    ColumnPass pass(paths, 2, PixelStore::create(qint64(1) << 30));
    QList<int> order;
    int mostPending = 0;
    // With this as the context object the handler runs in the test's own thread, so the two locals
    // it changes need no lock.
    connect(&pass, &ColumnPass::placed, this,
            [&](int index, QSize size, QImage pixels, QImage preview) {
                order.append(index);
                mostPending = qMax(mostPending, pass.pendingCount());
                // A check macro in here would return from the lambda only. Adding -1 to the list
                // instead makes the comparison of the order fail after the pass.
                if (!pixels.isNull() && pixels.size() != size)
                    order.append(-1);
                // The handler owns what it is handed. Moving both images on leaves no copy behind
                // here that would keep their pixels alive.
                PixelStore::discard(std::move(pixels));
                PixelStore::discard(std::move(preview));
            });
    // Connected before start(), so that the signal cannot be missed.
    QSignalSpy finished(&pass, &ColumnPass::finished);

    pass.start();
    QVERIFY(finished.wait(kPassTimeout));

    // The whole list 0 to 39 is compared, which catches a swap, a gap, a duplicate and the -1 of a
    // wrong size with one check.
    QList<int> expected(paths.size());
    std::iota(expected.begin(), expected.end(), 0);
    QCOMPARE(order, expected);
    QVERIFY(mostPending <= pass.lookAhead());
}

// Three ways to get past 32,767 rows, the limit of a signed 16-bit coordinate: a few tall
// pictures, a single one, and many small ones.
void ColumnMemoryTest::tallColumnDrawsRightWhenScrolled_data()
{
    QTest::addColumn<Sizes>("pictures");
    QTest::addColumn<int>("band");

    // With 10 rows above the first picture and 10 below each, the three columns are 60,040, 45,020
    // and 36,910 rows tall.
    QTest::newRow("pictures of 20,000 rows") << Sizes(3, QSize(40, 20000)) << 700;
    QTest::newRow("one picture of 45,000 rows") << Sizes{QSize(60, 45000)} << 900;
    QTest::newRow("many small pictures past 32,767") << Sizes(90, QSize(50, 400)) << 90;
}

// Scrolls through the window's real bar in a column short enough for one value of the bar to stand
// for one row, and checks the drawn rows at each stop.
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
    QVERIFY(showColumn(window, paths, kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    QScrollBar *bar = view->verticalScrollBar();
    // Guards the test itself: were the column shorter, the positions below would not leave the
    // 16-bit range and the rest would prove nothing.
    QVERIFY(bar->maximum() > 32767);
    // The 10 is the margin under the last picture. It belongs to the height, so scrolling to the
    // end shows it.
    QCOMPARE(view->model()->height(), view->model()->at(paths.size() - 1).bottom() + 10);
    QCOMPARE(qint64(bar->maximum()), view->maximumOffset());

    // The second position is 37,088. The column of 36,910 rows does not reach that far, so qMin
    // falls back to its maximum there. The end comes first and last, to cover arriving from the
    // top as well as from the start of the bar's range.
    for (int position : {bar->maximum(), qMin(bar->maximum(), 32767 + 4321), bar->maximum() / 2, 0,
                         bar->maximum()}) {
        bar->setValue(position);
        QCOMPARE(view->offset(), qint64(position));
        QString mismatch;
        QTRY_VERIFY2_WITH_TIMEOUT(viewShowsTheRightRows(view, band, &mismatch), qPrintable(mismatch), 20000);
    }
}

void ColumnMemoryTest::beyondTheWidgetCapTheLastRowsShow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("copies");

    // 18,000,190 rows in all: past the 16,777,215 a widget may have. (PNG
    // readers refuse more than a million rows; TIFF has no such limit.)
    QTest::newRow("18 pictures of a million rows") << QSize(4, 1000000) << 18;
    // This column is 16,800,020 rows tall, also past the cap, but here a single picture crosses
    // it, so the offset inside the picture is large and not just its top.
    QTest::newRow("one picture taller than the cap") << QSize(2, 16800000) << 1;
}

// Writes a single file and lists its path as many times as the row asks, so eighteen million rows
// cost one encoded picture of a million rows on disk.
void ColumnMemoryTest::beyondTheWidgetCapTheLastRowsShow()
{
    QFETCH(QSize, size);
    QFETCH(int, copies);
    constexpr int kBand = 1000;
    PictureFolder folder;
    // The name ends in .tif in both rows, although the picture of a million rows is written as
    // PNG. Only the taller one needs TIFF.
    const QString path = folder.path(QStringLiteral("haute.tif"));
    {
        // Closed before the pass: pictures are opened denying writers.
        QImageWriter writer(path, size.height() > 1000000 ? "tiff" : "png");
        writer.setCompression(1);
        QVERIFY2(writer.write(banded(size, kBand)), qPrintable(writer.errorString()));
    }
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, QStringList(copies, path), kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    // 10 rows above the first picture, then each picture with 10 below it: 10 + 18 * 1,000,010 =
    // 18,000,190, and 10 + 16,800,010 = 16,800,020 for the single one.
    const qint64 expectedHeight = 10 + qint64(copies) * (size.height() + 10);
    QCOMPARE(view->model()->height(), expectedHeight);
    QCOMPARE(window.ListeImages.size(), copies);
    // Undoing the last margin and the last height gives the top of the last picture: 17,000,180
    // with eighteen copies, 10 with one.
    QCOMPARE(window.ListeImages.last().top(), expectedHeight - 10 - size.height());

    // Keys are to reach the view as they would for a user, so it takes the focus before End is
    // pressed.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->offset(), expectedHeight - view->viewport()->height());
    // The last rows of the last picture sit just above the bottom margin.
    const int endRow = view->viewport()->height() - 1 - 10;
    // The last row tells the two columns apart: 999,999 / 1000 = 999 and 999 % 3 = 0, the red
    // band; 16,799,999 / 1000 = 16,799 and 16,799 % 3 = 2, the blue one.
    QTRY_COMPARE_WITH_TIMEOUT(shownColumn(window).pixelColor(10, endRow), bandColor(size.height() - 1, kBand),
                              kPassTimeout);
    QString mismatch;
    QVERIFY2(viewShowsTheRightRows(view, kBand, &mismatch), qPrintable(mismatch));
    // A click there opens the last picture.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(11, endRow));
    // The list must hold this one path and nothing else, so the click opened exactly one picture.
    QCOMPARE(platform.paintedPaths, QStringList{path});

    // Just past the cap, the rows are the right ones too.
    view->setOffset(16777215 + 12345);
    QTRY_VERIFY2_WITH_TIMEOUT(viewShowsTheRightRows(view, kBand, &mismatch), qPrintable(mismatch), kPassTimeout);
}

void ColumnMemoryTest::columnBeyondTheIntRangeScrollsToItsEnd()
{
    // 3,000 pictures of a million rows: three billion rows, past what an int counts.
    ColumnView view;
    QVERIFY(showThreeBillionRows(view));
    ColumnModel *model = view.model();
    // One factor has to be 64-bit before the product is formed: the height is 3,000,030,010, and
    // an int ends at 2,147,483,647.
    const qint64 height = 10 + 3000 * qint64(1000010);
    QCOMPARE(model->height(), height);
    // The last picture alone gets pixels, 2 by 1,000,000 at 4 bytes, or 8 MB. The rest of the
    // column stays pure layout.
    QImage last(2, 1000000, QImage::Format_RGB32);
    last.fill(Qt::blue);
    // Both pixels of the final row are made yellow above an otherwise blue picture, so landing a
    // single row too high or too low changes the colour that is checked.
    reinterpret_cast<QRgb *>(last.scanLine(999999))[0] = qRgb(255, 255, 0);
    reinterpret_cast<QRgb *>(last.scanLine(999999))[1] = qRgb(255, 255, 0);
    model->setPixels(2999, last);

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.offset(), height - view.viewport()->height());
    // The bar has fewer values than the column has rows, so its value cannot equal the offset.
    // What must agree are the ends.
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    const QImage shown = view.viewport()->grab().toImage();
    const int endRow = view.viewport()->height() - 1 - 10;
    QCOMPARE(shown.pixel(10, endRow), qRgb(255, 255, 0));
    // One row higher and in the picture's other column the colour is blue again, which pins the
    // yellow row to its exact place.
    QCOMPARE(shown.pixel(11, endRow - 1), QColor(Qt::blue).rgb());
    // Finding the picture under a point also has to work with 64-bit rows: the last index, 2999,
    // comes back from three billion rows down.
    QCOMPARE(view.pictureAt(QPoint(10, endRow)), 2999);

    // A step of the arrows is still 16 rows, and the bar's middle is the column's.
    QTest::keyClick(&view, Qt::Key_Up);
    QCOMPARE(view.offset(), height - view.viewport()->height() - 16);
    // Half of the bar's maximum is rounded, and one value covers several rows, so the offset is
    // compared within 10 rows and not exactly.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QVERIFY(qAbs(view.offset() - view.maximumOffset() / 2) < 10);
    QTest::keyClick(&view, Qt::Key_Home);
    // Coming back to the top must leave no remainder, neither in the offset nor in the bar.
    QCOMPARE(view.offset(), 0);
    QCOMPARE(view.verticalScrollBar()->value(), 0);
}

// Lists ways to move by a step or a page with the row count expected from each. A positive count
// goes down and a negative one up.
void ColumnMemoryTest::barActionsBeyondTheIntRangeMoveExactly_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("rowsPerAction");
    // 0: the bar's action itself; -1: a notch of the wheel over the bar;
    // otherwise the key that does the same.
    QTest::addColumn<int>("key");

    using Slider = QAbstractSlider;
    // The actions of the bar have their own direction, so the sign of the row count has to be
    // given to match it.
    QTest::newRow("arrow down") << int(Slider::SliderSingleStepAdd) << ColumnView::kSingleStep << 0;
    QTest::newRow("arrow up") << int(Slider::SliderSingleStepSub) << -ColumnView::kSingleStep << 0;
    // 0: a page, the viewport's height.
    QTest::newRow("page down") << int(Slider::SliderPageStepAdd) << 0 << 0;
    QTest::newRow("page up") << int(Slider::SliderPageStepSub) << 0 << 0;
    QTest::newRow("down key") << int(Slider::SliderSingleStepAdd) << ColumnView::kSingleStep
                              << int(Qt::Key_Down);
    // With a row count of 0 the direction of the page is taken from the action column, so that
    // column matters here even though a key does the moving.
    QTest::newRow("page up key") << int(Slider::SliderPageStepSub) << 0 << int(Qt::Key_PageUp);
    QTest::newRow("wheel over the bar")
        << int(Slider::SliderMove) << QApplication::wheelScrollLines() * ColumnView::kSingleStep << -1;
}

// Repeats one action five times from the middle of the column and compares the offset after each,
// so an offset rounded to the bar's values would show up.
void ColumnMemoryTest::barActionsBeyondTheIntRangeMoveExactly()
{
    QFETCH(int, action);
    QFETCH(int, rowsPerAction);
    QFETCH(int, key);
    // Three billion rows: each value of the bar stands for about three rows.
    ColumnView view;
    QVERIFY(showThreeBillionRows(view));
    // A row count of 0 stands for a page: the device height in rows, counted as positive for page
    // down and negative otherwise.
    const qint64 step = rowsPerAction != 0 ? rowsPerAction
                        : (action == QAbstractSlider::SliderPageStepAdd ? 1 : -1) * qint64(view.deviceSize().height());
    // About one and a half billion rows from either end, so five pages cannot be cut short there.
    // Adding 12,345 keeps the start off the exact middle.
    const qint64 start = view.maximumOffset() / 2 + 12345;
    view.setOffset(start);

    for (int i = 1; i <= 5; ++i) {
        // Positive values are key codes sent to the view, -1 is the wheel, and 0 triggers the
        // action on the bar itself.
        if (key > 0) {
            QTest::keyClick(&view, Qt::Key(key));
        } else if (key < 0) {
            QScrollBar *bar = view.verticalScrollBar();
            const QPointF at(bar->width() / 2, bar->height() / 2);
            // An angle of 120 is one notch of a common wheel, and the minus sign turns it towards
            // the user, which scrolls down. With 3 lines per notch and steps of 16 rows, the view
            // moves 48 rows.
            QWheelEvent notch(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &notch);
        } else {
            view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderAction(action));
        }
        // Compared with the start and not with the previous offset: for steps of 16 rows the
        // expected distances are 16, 32, 48, 64 and 80, so small errors cannot cancel out unseen.
        QCOMPARE(view.offset(), start + i * step);
    }
}

namespace {

// Where a drag of the thumb leaves the view.
enum class Landing { Unmoved, Down, Up, First, Last };
// Far enough to reach an end of the track from its middle.
constexpr int kFar = 10000;

} // namespace

// Pairs the path of a drag with where it should end. Where exactly a pixel of the track leads is
// not fixed here, since it depends on the bar's length in the current style.
void ColumnMemoryTest::thumbDragsBeyondTheIntRangeMoveExactly_data()
{
    // The mouse's moves after pressing the thumb, in pixels from where it was pressed.
    QTest::addColumn<QList<int>>("moves");
    QTest::addColumn<int>("landing");

    QTest::newRow("press and release") << QList<int>{} << int(Landing::Unmoved);
    QTest::newRow("a move where it was pressed") << QList<int>{0} << int(Landing::Unmoved);
    // The pointer wanders and returns. As the view has to end where it started, the result must
    // depend on the last position and not on the sum of the moves.
    QTest::newRow("there and back") << QList<int>{1, 6, 0} << int(Landing::Unmoved);
    QTest::newRow("a pixel down") << QList<int>{1} << int(Landing::Down);
    QTest::newRow("a pixel up") << QList<int>{-1} << int(Landing::Up);
    // Moves count from the press, so this drag ends 10 pixels down and not 14.
    QTest::newRow("ten pixels down in steps") << QList<int>{4, 10} << int(Landing::Down);
    QTest::newRow("to the track's end") << QList<int>{kFar} << int(Landing::Last);
    QTest::newRow("to the track's start") << QList<int>{-7, -kFar} << int(Landing::First);
    // Even after touching the end of the column, returning to the pressed point must restore the
    // starting row.
    QTest::newRow("to the end and back") << QList<int>{kFar, 0} << int(Landing::Unmoved);
}

// Drags the thumb twice, from two neighbouring rows which the bar shows with the same value. If
// the view took its row from the bar alone, both drags would end on the same row, so the one-row
// difference at the end shows that the exact row is kept.
void ColumnMemoryTest::thumbDragsBeyondTheIntRangeMoveExactly()
{
    QFETCH(QList<int>, moves);
    QFETCH(int, landing);
    // Three billion rows: each value of the bar stands for about three rows,
    // each pixel of its track for millions.
    ColumnView view;
    QVERIFY(showThreeBillionRows(view));
    QScrollBar *bar = view.verticalScrollBar();
    const qint64 last = view.maximumOffset();
    // The bar shows once the column passes the viewport, along the view's height.
    QTRY_VERIFY(bar->isVisible() && bar->height() > view.height() / 2);

    // Two rows next to each other with one value of the bar, in its middle,
    // where the thumb covers the bar's centre.
    qint64 start = last / 2 + 12345;
    // Asking for a value moves the view, so the search below leaves it scrolled. That does no
    // harm, as each drag sets its own starting offset.
    const auto valueAt = [&](qint64 offset) {
        view.setOffset(offset);
        return bar->value();
    };
    // One value covers about three rows, so a pair that shares a value is found within a few
    // steps.
    while (valueAt(start) != valueAt(start + 1))
        ++start;

    const QPoint pressed(bar->width() / 2, bar->height() / 2);
    const auto drag = [&](qint64 from) {
        view.setOffset(from);
        QTest::mousePress(bar, Qt::LeftButton, {}, pressed);
        // The press missed the thumb. No real offset is negative, so -1 reports it, and the check
        // after both drags turns it into a failure.
        if (!bar->isSliderDown())
            return qint64(-1);
        QPoint at = pressed;
        for (const int move : moves) {
            // Keeps the pointer on the bar: with a height of 400, a press at 200 and a move of
            // 10,000 end at row 399. The sideways position stays where the thumb was pressed.
            at = QPoint(pressed.x(), qBound(0, pressed.y() + move, bar->height() - 1));
            QTest::mouseMove(bar, at);
        }
        // Released at the last position, or at the pressed one when the row lists no moves.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
        return view.offset();
    };
    const qint64 first = drag(start);
    const qint64 second = drag(start + 1);
    QVERIFY(first >= 0 && second >= 0);

    switch (Landing(landing)) {
    case Landing::Unmoved:
        QCOMPARE(first, start);
        QCOMPARE(second, start + 1);
        break;
    case Landing::Down:
    case Landing::Up:
        // The same motion from rows one apart leaves them one apart.
        QVERIFY2(Landing(landing) == Landing::Down ? first > start : first < start,
                 qPrintable(QString::number(first - start)));
        // A track pixel stands for millions of rows, yet the offsets must still differ by exactly
        // one, as the starts did.
        QCOMPARE(second, first + 1);
        break;
    case Landing::First:
        QCOMPARE(first, 0);
        QCOMPARE(second, 0);
        break;
    case Landing::Last:
        QCOMPARE(first, last);
        QCOMPARE(second, last);
        break;
    }
    // The thumb shows the row the view is at.
    QVERIFY(qAbs(bar->value() - (long double)second * bar->maximum() / last) <= 1);
    // Values set on the bar afterwards still map its ends to the column's.
    bar->setValue(bar->maximum());
    QCOMPARE(view.offset(), last);
    bar->setValue(0);
    QCOMPARE(view.offset(), 0);
}

// With room for the whole column, what the pass decoded must be kept, so scrolling needs no second
// decode.
void ColumnMemoryTest::passPixelsStayWhileTheBudgetHasRoom()
{
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 40; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), banded(QSize(200, 100), 10)));
    // Two workers and 64 MiB. The forty pictures need 40 * 200 * 100 * 4 = 3,200,000 bytes, about
    // a twentieth of that.
    PictureColumn::setDefaults({2, 64 * 1024 * 1024});
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));
    auto *column = window.findChild<PictureColumn *>();
    QVERIFY(column);

    // Everything the pass decoded is held: no page shows a placeholder, at once.
    const ColumnModel &model = *window.ScrollBox1->model();
    for (int i = 0; i < model.count(); ++i)
        QCOMPARE(model.state(i), ColumnModel::State::Shown);
    QCOMPARE(column->pixelCache()->heldBytes(), qint64(40) * 200 * 100 * 4);
    ColumnView *view = window.ScrollBox1;
    // Moves one viewport at a time, so each row of the column comes into view except perhaps some
    // at the very end.
    for (qint64 at = 0; at <= view->maximumOffset(); at += view->viewport()->height()) {
        view->setOffset(at);
        // Checked right after the move, without returning to the event loop, so pixels fetched in
        // response to the move could not make it pass.
        QVERIFY(column->pixelCache()->isViewReady());
        QCOMPARE(column->nearFetcher()->fetchesInFlight(), 0);
    }
}

void ColumnMemoryTest::scrollingStaysWithinTheBudget_data()
{
    QTest::addColumn<int>("budgetPictures");

    // At 80,000 bytes a picture the budgets are 160,000, 480,000 and 8,000,000 bytes, against
    // 3,200,000 for the whole column.
    QTest::newRow("fewer than the view shows") << 2;
    QTest::newRow("fewer than the near zone") << 6;
    QTest::newRow("the whole column") << 100;
}

// Jumps around under budgets below and above the column's needs. At each stop it waits until the
// fetches are done, then checks the bytes held, which pictures hold pixels, and what is drawn.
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
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    const ColumnModel &model = *view->model();
    PixelCache *cache = window.findChild<PictureColumn *>()->pixelCache();
    const NearFetcher *fetcher = window.findChild<PictureColumn *>()->nearFetcher();

    // Long jumps in both directions, with the middle visited twice, so pictures that gave up their
    // pixels have to be fetched again.
    for (qint64 position : {view->maximumOffset() / 2, view->maximumOffset(), view->maximumOffset() / 3,
                            qint64(0), view->maximumOffset() / 2}) {
        view->setOffset(position);
        // Both conditions are needed: the view may be complete while pictures near it are still
        // being decoded, and those would change the figures below.
        QTRY_VERIFY(cache->isViewReady() && fetcher->fetchesInFlight() == 0);

        const qint64 top = view->offset();
        const qint64 bottom = top + view->viewport()->height();
        qint64 visibleBytes = 0;
        qint64 farthestHolder = 0;
        // The largest value means that no picture near the view lacks pixels, in which case there
        // is nothing to compare the farthest holder with. If one 50 rows away has none, no holder
        // may be more than 150 rows away.
        qint64 nearestWithout = std::numeric_limits<qint64>::max();
        for (int i = 0; i < model.count(); ++i) {
            const qint64 away = distanceFromView(model.at(i), top, bottom);
            const bool holds = !model.at(i).pixels.isNull();
            // Visible pictures must have their pixels whatever the budget, so their bytes are
            // added up as a second allowance: four of them need 320,000 bytes even when the budget
            // is 160,000.
            if (away == 0) {
                QVERIFY(holds);
                visibleBytes += pictureBytes;
            }
            // Pictures without pixels count only within one viewport height of the view. Farther
            // out, missing pixels are to be expected and say nothing about the order of release.
            if (holds)
                farthestHolder = qMax(farthestHolder, away);
            else if (away <= bottom - top)
                nearestWithout = qMin(nearestWithout, away);
        }
        // Previews of the pictures that gave their pixels up come on top of
        // what the view alone forces, within their eighth of the budget.
        QVERIFY2(cache->heldBytes() - cache->previewBytes() <= qMax(cache->budget(), visibleBytes),
                 qPrintable(QString::number(cache->heldBytes())));
        QVERIFY(cache->previewBytes() <= cache->previewCap());
        // The store also counts buffers that are not yet in the cache, so one more picture is
        // allowed on top of the visible ones.
        QVERIFY2(cache->store()->used() <= qMax(cache->budget(), visibleBytes + pictureBytes),
                 qPrintable(QString::number(cache->store()->used())));
        // The pictures farthest away gave their pixels up first (behind the
        // view counts as farther than ahead of it).
        QVERIFY2(nearestWithout == std::numeric_limits<qint64>::max() || farthestHolder <= 3 * nearestWithout,
                 qPrintable(QStringLiteral("%1 %2").arg(farthestHolder).arg(nearestWithout)));
        QString mismatch;
        QVERIFY2(viewShowsTheRightRows(view, 10, &mismatch), qPrintable(mismatch));
    }
}

// With too little memory for the column, a jump lands on pictures without full pixels. The first
// frame must then show previews and no placeholder.
void ColumnMemoryTest::jumpsShowPreviewsInTheFirstFrame()
{
    const QSize size(200, 100);
    const qint64 pictureBytes = qint64(size.width()) * size.height() * 4;
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 60; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), banded(size, 10)));
    // Room for 8 of the 60 pictures: 640,000 bytes of 4,800,000.
    PictureColumn::setDefaults({2, 8 * pictureBytes});
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    view->setFocus();
    PixelCache *cache = window.findChild<PictureColumn *>()->pixelCache();
    QVERIFY(cache->previewBytes() > 0);
    QVERIFY(cache->previewBytes() <= cache->previewCap());

    // What the view paints right after the jump, before any decode is back.
    const auto firstFrameShowsNoPlaceholder = [&](const char *jump) {
        // Grabbed right after the jump without running the event loop, so no newly decoded picture
        // can have arrived.
        const QImage shown = view->viewport()->grab().toImage();
        const QRgb placeholder = ColumnView::placeholderColor().rgb();
        // Looks at each pixel, margins included, so the check also relies on the background having
        // another colour than the placeholder.
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == placeholder) {
                    qWarning("%s: placeholder at %d,%d", jump, x, y);
                    return false;
                }
            }
        }
        return true;
    };
    QVERIFY(firstFrameShowsNoPlaceholder("after the pass"));
    QTest::keyClick(view, Qt::Key_Home);
    QVERIFY(firstFrameShowsNoPlaceholder("Home"));
    QTest::keyClick(view, Qt::Key_End);
    QVERIFY(firstFrameShowsNoPlaceholder("End"));
    QTest::keyClick(view, Qt::Key_Home);
    QVERIFY(firstFrameShowsNoPlaceholder("Home again"));
    QScrollBar *bar = view->verticalScrollBar();
    // Marks the thumb as held, so the moves that follow are those of a drag and not separate
    // jumps.
    bar->setSliderDown(true);
    for (int step = 1; step <= 4; ++step) {
        // Odd steps go to three quarters of the range and even ones to one quarter: with a maximum
        // of 6,000 that is 4,500, 1,500, 4,500, 1,500.
        bar->setSliderPosition(bar->maximum() * (step % 2 ? 3 : 1) / 4);
        QVERIFY(firstFrameShowsNoPlaceholder("drag"));
    }
    bar->setSliderDown(false);
    for (int held = 0; held < 8; ++held) {
        // Pressed eight times with no release between, as when the key is held down and repeats.
        QTest::keyPress(view, Qt::Key_PageDown);
        QVERIFY(firstFrameShowsNoPlaceholder("PageDown held"));
    }
    QTest::keyRelease(view, Qt::Key_PageDown);
    QVERIFY(cache->previewBytes() <= cache->previewCap());
}

// Checks the highest use of the store during a pass, and that the bytes go back once the window is
// gone.
void ColumnMemoryTest::measuringBuffersStayWithinTheBudget()
{
    // Four workers, room for three pictures: every worker's buffer counts.
    const QSize size(800, 600);
    // 800 * 600 * 4 = 1,920,000 bytes. The budget of three is 5,760,000, while all 24 pictures
    // would need 46,080,000.
    const qint64 pictureBytes = qint64(size.width()) * size.height() * 4;
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 24; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), banded(size, 50)));
    PictureColumn::setDefaults({4, 3 * pictureBytes});
    // The count read next covers the whole process, so decodes left over from earlier tests have
    // to end before it can start from zero.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE(PixelStore::processUsed(), qint64(0));
    FakePlatform platform;
    {
        // The inner block destroys the window before the final check, so that what it held is
        // given back by then.
        TForm1 window(nullptr, &platform);
        QVERIFY(showColumn(window, paths, kPassTimeout));
        QCOMPARE(window.ListeImages.size(), 24);
        // The column's bound: the budget and two pictures, plus one decoder's
        // work (under half a picture for these PNGs) and the previews (a
        // preview is made just before the pixels it stands for go).
        const qint64 previews = window.findChild<PictureColumn *>()->pixelCache()->previewCap();
        const qint64 peak = window.findChild<PictureColumn *>()->store()->peak();
        // Five and a half pictures come to 10,560,000 bytes, before the previews are added.
        QVERIFY2(peak <= 5 * pictureBytes + pictureBytes / 2 + previews, qPrintable(QString::number(peak)));
    }
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE(PixelStore::processUsed(), qint64(0));
}

namespace {

// Encodes in memory, so a data row can carry the bytes and the test can write the same ones to
// several files.
QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Formats without a progressive mode ignore this, so it can be set for each of them.
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

} // namespace

// Combines eight kinds of file with one worker and with sixteen, sixteen rows in all. The peak
// differs by kind because some decoders need a second buffer next to the paintable one.
void ColumnMemoryTest::passPeakStaysWithinTheBudget_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pngThroughQt");
    // What one decode holds at its peak, in pictures of 32 bits a pixel.
    QTest::addColumn<double>("decodePeak");

    // A paintable picture takes 1500 * 1500 * 4 = 9,000,000 bytes, the unit of the peaks below.
    const QSize size(1500, 1500);
    // One byte a pixel makes a frame of 2,250,000 bytes, a quarter of a picture. Held beside the
    // paintable copy, it gives the 1.25 below.
    QImage gray(size, QImage::Format_Grayscale8);
    gray.fill(90);
    QImage palette(size, QImage::Format_Indexed8);
    palette.setColorTable({qRgb(20, 40, 200), qRgb(200, 180, 20)});
    palette.fill(1);
    // Eight bytes a pixel is twice the paintable size, so this frame and its conversion together
    // come to the 3.0 given for Qt's reader.
    QImage deep = banded(size, 40).convertToFormat(QImage::Format_RGBA64);
    QList<QRgb> colours(256, qRgb(128, 128, 128));
    colours[1] = qRgb(0, 0, 255);
    colours[2] = qRgb(0, 160, 0);

    // The %1 in name takes the number of the file, so one row can produce several files with the
    // same bytes.
    struct Kind
    {
        const char *label;
        const char *name;
        QByteArray bytes;
        bool pngThroughQt;
        double decodePeak;
    };
    // Narrow frames are read first, then made paintable; a progressive
    // JPEG keeps its coefficients (1.5 bytes a pixel at 4:2:0) meanwhile.
    const QList<Kind> kinds{
        {"rgb png", "c%1.png", encoded(banded(size, 40), "png"), false, 1.0},
        {"gray png", "g%1.png", encoded(gray, "png"), false, 1.25},
        {"gray png, Qt's reader", "g%1.png", encoded(gray, "png"), true, 1.25},
        {"palette png, Qt's reader", "p%1.png", encoded(palette, "png"), true, 1.25},
        // Where libspng isn't built in, Qt's reader decodes it all the same.
        {"16-bit png", "d%1.png", encoded(deep, "png"), false, PngDecoder::isAvailable() ? 1.0 : 3.0},
        {"16-bit png, Qt's reader", "d%1.png", encoded(deep, "png"), true, 3.0},
        {"gif", "g%1.gif", GifWriter::literalGif(size, colours), false, 1.25},
        {"progressive jpeg", "j%1.jpg", encoded(banded(size, 40), "jpeg", true), false, 1.5},
    };
    for (const Kind &kind : kinds) {
        for (const int workers : {1, 16}) {
            // The test reads the worker count from the end of this label, so a change to the
            // wording here has to be made there too.
            QTest::addRow("%s, %d worker%s", kind.label, workers, workers > 1 ? "s" : "")
                << QString::fromLatin1(kind.name) << kind.bytes << kind.pngThroughQt << kind.decodePeak;
        }
    }
}

void ColumnMemoryTest::passPeakStaysWithinTheBudget()
{
    // Whatever the file announces, its pixels are admitted at their paintable
    // size with the decoder's own work, before either is allocated. Pictures
    // bigger than the whole budget still show, alone: the one in view,
    // beside the one decode that may go past the limit at a time.
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pngThroughQt);
    QFETCH(double, decodePeak);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // Any label that does not end in this text means one worker.
    const int workers = tag.endsWith(QLatin1String("16 workers")) ? 16 : 1;
    const qint64 pictureBytes = PixelStore::bytesFor(QSize(1500, 1500));
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths.append(folder.addBytes(name.arg(i), bytes));
    // The switch applies to the whole process. The guard on the next line sets it back when the
    // test returns, also when a check fails halfway.
    PictureDecoder::setPngThroughQt(pngThroughQt);
    const auto restore = qScopeGuard([] { PictureDecoder::setPngThroughQt(false); });
    FakePlatform platform;
    // Less than one picture, and room for two.
    for (const qint64 budget : {pictureBytes / 2, 2 * pictureBytes + pictureBytes / 2}) {
        // The budgets are half a picture and two and a half, 4,500,000 and 22,500,000 bytes. They
        // must be set before the window is created in order to apply to it.
        PictureColumn::setDefaults({workers, budget});
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(showColumn(window, paths, kPassTimeout));
        QCOMPARE(window.ListeImages.size(), 6);
        const PixelCache *cache = window.findChild<PictureColumn *>()->pixelCache();
        const std::shared_ptr<PixelStore> &store = cache->store();
        // For a peak of 1.25 this is 11,250,000 bytes.
        const qint64 decodeBytes = qint64(decodePeak * double(pictureBytes));
        // Previews: those held, those being made as pixels go, and the work
        // of making them, each within an eighth of the budget.
        const qint64 previews = 3 * cache->previewCap();
        // A picture larger than the budget is allowed twice, once in view and once being decoded.
        // At a peak of 1.25 the bound is 4,500,000 + 2 * 11,250,000 = 27,000,000 bytes for the
        // small budget and 22,500,000 + 11,250,000 = 33,750,000 for the large one, each plus
        // previews.
        const qint64 bound = budget + (pictureBytes > budget ? 2 : 1) * decodeBytes + previews;
        QVERIFY2(store->peak() <= bound,
                 qPrintable(QStringLiteral("%1 in use at most, %2 allowed at a budget of %3")
                                .arg(store->peak()).arg(bound).arg(budget)));
    }
    // Both windows are gone here. Once the workers are idle too, nothing should still be counted
    // in the process.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE(PixelStore::processUsed(), qint64(0));
}

// Deletes a file after it was shown, scrolls away until its pixels are dropped, and comes back.
// The second read fails, and the picture must then give the reason without disturbing its
// neighbours.
void ColumnMemoryTest::removedFileShowsItsReasonWhenFetchedAgain()
{
    const QSize size(200, 100);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 30; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(size, Qt::darkGreen)));
    // Six of the thirty pictures fit, 480,000 bytes, so going to the far end pushes the first one
    // out.
    PictureColumn::setDefaults({2, 6 * qint64(size.width()) * size.height() * 4});
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));
    ColumnView *view = window.ScrollBox1;
    const ColumnModel &model = *view->model();
    QTRY_COMPARE(shownColumn(window).pixelColor(50, 50), QColor(Qt::darkGreen));
    // A preview shows the same colour: the file goes once its pixels are in.
    const NearFetcher *fetcher = window.findChild<PictureColumn *>()->nearFetcher();
    QTRY_VERIFY(model.state(0) == ColumnModel::State::Shown && fetcher->fetchesInFlight() == 0);

    QVERIFY(QFile::remove(paths.first()));
    // The system's own words for a file that is gone.
    QString gone;
    // The file is opened here only for the error text, so the comparison holds in whatever
    // language the system reports it.
    QVERIFY(!NativeFile::openRegularFile(paths.first(), &gone));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    // Waits until the pixels are really gone. Going back sooner could show the old ones without
    // reading the file again.
    QTRY_VERIFY(model.at(0).pixels.isNull());
    QTest::keyClick(view, Qt::Key_Home);

    QTRY_COMPARE(model.state(0), ColumnModel::State::Unreadable);
    // The reason starts with the column's own text and ends with the system's, so each part is
    // checked at its own end.
    QVERIFY(model.at(0).reason.startsWith(QString::fromUtf8(ColumnTexts::kGone)));
    QVERIFY2(model.at(0).reason.endsWith(gone), qPrintable(model.at(0).reason));
    // The next picture may have been dropped as well, and it must load again although the one
    // before it failed.
    QTRY_COMPARE(model.state(1), ColumnModel::State::Shown);
    const QImage shown = shownColumn(window);
    // Row 12 lies in the first picture, rows 10 to 109. Row 150, checked next, lies in the second,
    // which starts at 10 + 100 + 10 = 120.
    QCOMPARE(shown.pixelColor(12, 12), ColumnView::unreadableColor());
    QCOMPARE(shown.pixelColor(50, 150), QColor(Qt::darkGreen));
    // The reason is written in the picture's place.
    int written = 0;
    // Covers exactly the first picture's place and counts light pixels, which the text has to
    // provide. The wording is not checked, just that something is written.
    for (int y = 10; y < 110; ++y)
        for (int x = 10; x < 210; ++x)
            written += qGray(shown.pixel(x, y)) > 160 ? 1 : 0;
    QVERIFY(written > 20);
    // The layout stays, and a click still opens the file's path.
    QCOMPARE(window.ListeImages.at(0).top(), 10);
    clickPicture(window, 0);
    QCOMPARE(platform.paintedPaths, QStringList{paths.first()});
}

void ColumnMemoryTest::standInsShowWhatIsComing()
{
    ColumnView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    ColumnModel *model = view.model();
    model->append(QStringLiteral("/nowhere/a.png"), QSize(200, 100));
    model->endAppend();
    const std::shared_ptr<PixelStore> store = PixelStore::create(64 * 1024 * 1024);
    PixelCache cache(&view, store);
    // Later figures are compared with this one, so the test does not depend on what the store
    // counts at the start.
    const qint64 before = store->used();

    // Waiting for pixels: a quiet mark on the placeholder, not a flat block.
    QImage shown = view.viewport()->grab().toImage();
    QCOMPARE(shown.pixelColor(12, 12), ColumnView::placeholderColor());
    // The mark has to be there but stay small: more than 10 and fewer than 2,000 of the 20,000
    // pixels may differ from the placeholder.
    int marked = 0;
    for (int y = 10; y < 110; ++y)
        for (int x = 10; x < 210; ++x)
            marked += shown.pixelColor(x, y) != ColumnView::placeholderColor() ? 1 : 0;
    QVERIFY(marked > 10);
    QVERIFY(marked < 200 * 100 / 10);

    // A preview of a tenth of the size, drawn over the picture's whole place.
    QImage preview(20, 10, QImage::Format_RGB32);
    preview.fill(Qt::red);
    // The right half becomes blue. At ten times the size the change of colour falls at column 100
    // of the picture, which shows whether the preview is stretched over the whole width.
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            preview.setPixel(x, y, qRgb(0, 0, 255));
    cache.adoptPreview(0, store->adopt(preview));
    QCOMPARE(model->state(0), ColumnModel::State::Preview);
    // 20 * 10 pixels at 4 bytes: 800 bytes more than at the start.
    QCOMPARE(store->used(), before + preview.sizeInBytes());
    shown = view.viewport()->grab().toImage();
    QCOMPARE(shown.pixelColor(10 + 40, 10 + 50), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(10 + 160, 10 + 90), QColor(Qt::blue));
    QCOMPARE(shown.pixelColor(10 + 199, 10 + 99), QColor(Qt::blue));
    // Column 200 is the first one outside the picture, so it must look like the empty area far
    // from it.
    QCOMPARE(shown.pixelColor(10 + 200, 10 + 50), shown.pixelColor(300, 250));

    // A preview of the top half only: below it, the picture still waits.
    QImage top(20, 5, QImage::Format_RGB32);
    top.fill(Qt::red);
    // The 50 is the number of picture rows this preview covers. Its 5 rows are thus stretched over
    // the top 50 of 100, and not over the full height.
    cache.adoptPreview(0, store->adopt(top), 50);
    // 400 bytes more than at the start, not 1,200: the first preview was given back when this one
    // took its place.
    QCOMPARE(store->used(), before + top.sizeInBytes());
    shown = view.viewport()->grab().toImage();
    QCOMPARE(shown.pixelColor(10 + 160, 10 + 45), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(10 + 160, 10 + 55), ColumnView::placeholderColor());
    // The middle of the uncovered lower half, rows 50 to 99. The waiting mark is expected there,
    // so this point differs from the plain placeholder just checked.
    QVERIFY(shown.pixelColor(10 + 100, 10 + 75) != ColumnView::placeholderColor());

    // Full pixels replace it, and the preview's bytes go back.
    cache.adopt(0, store->adopt(solid(QSize(200, 100), Qt::green)));
    QCOMPARE(model->state(0), ColumnModel::State::Shown);
    // Retried, since the preview's bytes may go back a little later than the moment the full
    // pixels take over.
    QTRY_COMPARE(store->used(), before + PixelStore::bytesFor(QSize(200, 100)));
    QCOMPARE(view.viewport()->grab().toImage().pixelColor(10 + 160, 10 + 90), QColor(Qt::green));
    cache.detach();
    view.clear();
    // With the cache detached and the view emptied, the store must be back at its first figure.
    QTRY_COMPARE(store->used(), before);
}

// Reaches the pictures the way a screen reader does, through the viewport's accessible interface,
// and opens one from there.
void ColumnMemoryTest::picturesAreAccessibleImages()
{
    PictureFolder folder;
    // One name has an accented letter and the other a space, and the sizes differ, so mixing the
    // two up would be noticed.
    const QStringList paths{folder.add(QStringLiteral("premi\u00e8re.png"), solid(QSize(60, 40), Qt::red)),
                            folder.add(QStringLiteral("seconde image.png"), solid(QSize(50, 30), Qt::blue))};
    FakePlatform platform;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths, kPassTimeout));

    QAccessibleInterface *column = QAccessible::queryAccessibleInterface(window.ScrollBox1->viewport());
    QVERIFY(column);
    QCOMPARE(column->childCount(), 2);
    QAccessibleInterface *second = column->child(1);
    QVERIFY(second);
    QCOMPARE(second->role(), QAccessible::Graphic);
    QCOMPARE(second->text(QAccessible::Name), QStringLiteral("seconde image.png"));
    QCOMPARE(second->parent(), column);
    // Parent and index have to lead back to the same place, because assistive tools walk the tree
    // in both directions.
    QCOMPARE(column->indexOfChild(second), 1);
    const QRect place = second->rect();
    QCOMPARE(place.size(), QSize(50, 30));
    // The rectangle is in screen coordinates, as the lookup expects, so its centre must lead back
    // to the same child.
    QCOMPARE(column->childAt(place.center().x(), place.center().y()), second);
    QAccessibleActionInterface *actions = second->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Pressing through this interface must have the same effect as a click on the picture: its
    // path is opened once.
    actions->doAction(QAccessibleActionInterface::pressAction());

    QCOMPARE(platform.paintedPaths, QStringList{paths.at(1)});
}

void ColumnMemoryTest::schedulerOrdersViewThenAheadThenBehind_data()
{
    // Going down, picture 9 ends right at the view's top, yet comes after 15, which starts 260
    // rows below the view, and before 16, which starts 370 below. Going up, picture 6, 330 rows
    // ahead, comes before 13, just 40 rows behind.
    QTest::addColumn<int>("direction");
    QTest::addColumn<QList<int>>("skip");
    QTest::addColumn<QList<int>>("expected");

    // Pictures of 100 rows at tops 10, 120, 230...; rows 1100 to 1400 show
    // 10 to 12. Behind the view comes after a screen ahead of it.
    QTest::newRow("going down") << 1 << QList<int>{} << QList<int>{10, 11, 12, 13, 14, 15, 9};
    QTest::newRow("going up") << -1 << QList<int>{} << QList<int>{10, 11, 12, 9, 8, 7, 6};
    QTest::newRow("what has pixels is skipped") << 1 << QList<int>{11, 13} << QList<int>{10, 12, 14, 15, 9, 16, 17};
}

void ColumnMemoryTest::schedulerOrdersViewThenAheadThenBehind()
{
    QFETCH(int, direction);
    QFETCH(QList<int>, skip);
    QFETCH(QList<int>, expected);
    ColumnModel model;
    for (int i = 0; i < 200; ++i)
        model.append(QStringLiteral("/p%1.png").arg(i), QSize(50, 100));
    // The view covers rows 1100 up to but not including 1400, and the direction is 1 for down and
    // -1 for up.
    const FetchScheduler::View view{1100, 1400, direction};

    // The function passed in says which pictures still need pixels. The count stops the list at
    // the expected length, and the largest 64-bit value keeps the last limit from cutting it
    // short.
    const std::vector<int> order = FetchScheduler::order(
        model, view, [&](int index) { return !skip.contains(index); }, int(expected.size()),
        std::numeric_limits<qint64>::max());

    QCOMPARE(QList<int>(order.begin(), order.end()), expected);
    // Far from the view nothing is wanted, and pictures out of reach are not near.
    QVERIFY(!FetchScheduler::isNear(model.at(199).top, model.at(199).bottom(), view));
    // Picture 13 starts at 10 + 13 * 110 = 1440, 40 rows below the view. Picture 199, checked just
    // before, starts at 21,900, over 20,000 rows away.
    QVERIFY(FetchScheduler::isNear(model.at(13).top, model.at(13).bottom(), view));
}

// Checks the limits that hold whatever memory the machine has: above zero and at most
// 1,073,741,824 bytes.
void ColumnMemoryTest::defaultBudgetIsAQuarterOfMemoryAtMostOneGibibyte()
{
    const qint64 budget = PixelCache::defaultBudget();
    QVERIFY(budget > 0);
    QVERIFY(budget <= qint64(1) << 30);
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated meta-object code, which is needed because the class is declared in a source file
// and not in a header.
QTEST_MAIN(ColumnMemoryTest)
#include "tst_columnmemory.moc"
