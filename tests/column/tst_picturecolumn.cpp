/*
 * Checks the picture column through real TForm1 windows: test images are written to a temporary
 * set of paths, a pass is run over them, and the outcome is read back from ListeImages, the column
 * model, the banner line and the pixels on screen. The expected numbers rest on one layout: a
 * 10-pixel margin around the column, 10 pixels between pictures, and a window at least 55 pixels
 * wider than the widest picture, up to the screen's width. The windows share a fake platform that
 * records launches and messages, and it is replaced before each test. After each test the workers
 * are drained and the process-wide pixel count must return to zero, so a leaked or doubly released
 * buffer fails the test that caused it.
 */
#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "Unit1.h"
#include "app/ErrorBox.h"
#include "app/FormTexts.h"
#include "column/DecodeWorkers.h"
#include "column/PassProgress.h"
#include "pixels/PixelStore.h"
#include "platform/NativeFile.h"

#include <QAccessible>
#include <QDir>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

using Sizes = QList<QSize>;

namespace {

// In milliseconds. It bounds a whole pass, not one picture, so the tests with sixty large JPEGs
// have to fit in it too.
constexpr int kPassTimeout = 30000;

// Narrows each top to int so that the result compares directly with the int lists in the data
// tables. The values are positions in the column's content, not in the viewport, so scrolling
// doesn't change them.
QList<int> tops(const TForm1 &window)
{
    QList<int> result;
    for (const ColumnPicture &picture : window.ListeImages)
        result.append(int(picture.top()));
    return result;
}

QList<QSize> sizes(const TForm1 &window)
{
    QList<QSize> result;
    for (const ColumnPicture &picture : window.ListeImages)
        result.append(picture.size());
    return result;
}

// Shorthand that supplies the common timeout to the three-argument overload. The result must be
// checked with QVERIFY, since a pass that didn't end would leave the later comparisons looking at
// a half-built column.
bool showColumn(TForm1 &window, const QStringList &paths)
{
    return showColumn(window, paths, kPassTimeout);
}

} // namespace

// Qt Test runs the private slots as tests, calling init and cleanup around each one, and around
// each row when a matching _data slot exists. Windows are local to the tests, so they are gone by
// the time cleanup counts the pixel buffers.
class PictureColumnTest : public QObject
{
    Q_OBJECT

private slots:
    // Assigning a new value keeps the object at the same address while dropping the recorded
    // paths, messages and settings of the previous test or row, such as paintStarts = false.
    void init() { m_platform = FakePlatform(); }
    // Whatever a test did, every pixel buffer went back to the budget, once.
    void cleanup()
    {
        // Jobs still running may hold pixels, so the count means nothing until the pool is idle.
        DecodeWorkers::pool()->waitForDone();
        // The retrying form runs the event loop between attempts, which gives buffers held by
        // pending events time to be released. A plain comparison could fail on timing alone.
        QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
    }

    void placesPicturesDownTheColumn_data();
    void placesPicturesDownTheColumn();
    void widensTheWindowButNeverNarrows_data();
    void widensTheWindowButNeverNarrows();
    void windowFitsItsScreenAndScrollsSideways();
    void emptyListLeavesAnEmptyColumn();
    void failingFileKeepsItsPlace_data();
    void failingFileKeepsItsPlace();
    void laterFailuresAreCounted();
    void aNoticeStaysOnTheBannerLine();
    void openBoxCountsLaterFailures();
    void contentChoosesTheDecoderInTheColumn();
    void clickSendsTheExactPath_data();
    void clickSendsTheExactPath();
    void progressShowsOnlyDuringAPass();
    void secondPassReleasesEveryPictureOnce();
    void passCancelledMidwayReleasesEveryPictureOnce();
    void closingTheWindowMidPassEndsCleanly();
    void homeAndEndReachBothEnds();
    void keysAndWheelMoveTheView();
    void doubleClickLaunchesOnce();
    void noEditorNamesTheKind();
    void keyboardReachesEveryPicture_data();
    void keyboardReachesEveryPicture();
    void currentPictureIsAnnounced();
    void handCursorOverPicturesOnly();

private:
    // Passed to each window by pointer. It outlives them because they are locals of the test
    // functions.
    FakePlatform m_platform;
};

void PictureColumnTest::placesPicturesDownTheColumn_data()
{
    QTest::addColumn<Sizes>("pictures");
    QTest::addColumn<QList<int>>("expectedTops");
    QTest::addColumn<QSize>("content");

    // Each top is the previous top plus that picture's height plus 10: 10, then 10 + 100 + 10 =
    // 120, then 120 + 50 + 10 = 180. The content ends at 180 + 20 + 10 = 210 and is 60 + 2 * 10 =
    // 80 wide.
    QTest::newRow("three heights") << Sizes{{40, 100}, {60, 50}, {30, 20}} << QList<int>{10, 120, 180}
                                   << QSize(80, 210);
    // The margins count on both sides: 7 + 20 = 27 wide and 3 + 20 = 23 high.
    QTest::newRow("one picture") << Sizes{{7, 3}} << QList<int>{10} << QSize(27, 23);
    QTest::newRow("one-pixel pictures") << Sizes{{1, 1}, {1, 1}, {1, 1}} << QList<int>{10, 21, 32}
                                        << QSize(21, 43);
    // The tallest and the widest are different pictures here: the width comes from the second, 500
    // + 20 = 520, and the height from both, 10 + 2000 + 10 + 10 + 10 = 2040.
    QTest::newRow("taller than the view") << Sizes{{20, 2000}, {500, 10}} << QList<int>{10, 2020}
                                          << QSize(520, 2040);
}

void PictureColumnTest::placesPicturesDownTheColumn()
{
    QFETCH(Sizes, pictures);
    QFETCH(QList<int>, expectedTops);
    QFETCH(QSize, content);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < pictures.size(); ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(pictures[i], Qt::white)));
    TForm1 window(nullptr, &m_platform);

    // The window isn't shown, so these positions have to come out right without any painting.
    QVERIFY(showColumn(window, paths));

    // Pictures must stand in the order of the paths, whichever decode ends first.
    QCOMPARE(sizes(window), pictures);
    QCOMPARE(tops(window), expectedTops);
    // The model is checked as well as ListeImages, because its width and height describe the whole
    // content, margins included.
    const ColumnModel *model = window.ScrollBox1->model();
    for (int i = 0; i < window.ListeImages.size(); ++i) {
        QCOMPARE(window.ListeImages.at(i).left(), 10);
        QCOMPARE(window.ListeImages.at(i).path(), paths.at(i));
    }
    QCOMPARE(QSize(model->width(), int(model->height())), content);
}

void PictureColumnTest::widensTheWindowButNeverNarrows_data()
{
    QTest::addColumn<int>("startWidth");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("expectedWidth");

    // A picture needs its own width plus 55. At 800 that is exactly 855, so the window stays; the
    // next row needs 856 and shows the limit is exact to the pixel.
    QTest::newRow("800 in 855 stays") << 855 << QList<int>{800} << 855;
    QTest::newRow("801 in 855 widens by one") << 855 << QList<int>{801} << 856;
    QTest::newRow("widest picture wins") << 600 << QList<int>{300, 900, 500} << 955;
    // The widest picture needs only 100 + 55 = 155, far below the starting width, which must be
    // kept.
    QTest::newRow("never narrows") << 1188 << QList<int>{100, 20} << 1188;
    // The test screen is 1,280 pixels wide: the window stops at its edge.
    QTest::newRow("wider than the screen") << 700 << QList<int>{5000} << 1280;
    // 1225 + 55 = 1280, the largest picture that still fits without being cut off by the limit.
    QTest::newRow("just fits the screen") << 700 << QList<int>{1225} << 1280;
}

void PictureColumnTest::widensTheWindowButNeverNarrows()
{
    QFETCH(int, startWidth);
    QFETCH(QList<int>, widths);
    QFETCH(int, expectedWidth);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < widths.size(); ++i)
        paths.append(folder.add(QStringLiteral("w%1.png").arg(i), solid(QSize(widths[i], 4), Qt::gray)));
    TForm1 window(nullptr, &m_platform);
    window.setOuterWidth(startWidth);
    // Makes sure the starting width was really taken. Otherwise a window that refused it could
    // reach the expected width for the wrong reason.
    QCOMPARE(window.outerWidth(), startWidth);

    QVERIFY(showColumn(window, paths));

    QCOMPARE(window.outerWidth(), expectedWidth);
}

void PictureColumnTest::windowFitsItsScreenAndScrollsSideways()
{
    // A wide picture whose last column is a colour of its own.
    QImage wide = solid(QSize(6000, 120), Qt::darkGreen);
    // This one-pixel stripe lets the test tell the true right edge of the picture from any other
    // part of it, and so detect a scroll range that is one pixel short.
    for (int y = 0; y < wide.height(); ++y)
        wide.setPixel(wide.width() - 1, y, qRgb(250, 20, 200));
    PictureFolder folder;
    const QString path = folder.add(QStringLiteral("panorama.png"), wide);
    // The width expected below is 1280, that of the screen the window is on, so this smaller
    // figure must not be what limits the window.
    m_platform.screen = 800;
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Placed anywhere on the screen, the window widens only as far as it fits.
    window.move(200, 0);
    QVERIFY(showColumn(window, {path}));
    const QRect available = window.screen()->availableGeometry();
    // The numbers in this test hold only on a screen 1280 pixels wide, so that is checked first.
    QCOMPARE(available.width(), 1280);
    // Starting at x = 200, a window 1280 wide would run off the right edge, so it has to move back
    // as well as widen. The check retries because the window system may apply moves and sizes
    // later.
    QTRY_VERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));
    QCOMPARE(window.outerWidth(), 1280);
    ColumnView *view = window.ScrollBox1;
    QScrollBar *across = view->horizontalScrollBar();
    QTRY_VERIFY(across->isVisible());
    // The range is the content width, both margins included, less what the viewport shows at once.
    QCOMPARE(across->maximum(), 10 + 6000 + 10 - view->viewport()->width());

    // Shift and the wheel move across; Right goes on to the picture's right edge.
    const QPoint at = view->viewport()->rect().center();
    // An angle delta of -120 is one notch of an ordinary wheel. Shift must turn it into sideways
    // movement, so the vertical offset checked below stays at 0.
    QWheelEvent turned(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                       Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &turned);
    QVERIFY(across->value() > 0);
    QCOMPARE(view->offset(), 0);
    view->setFocus();
    // Ends only once the right end is reached. If Key_Right stopped moving the bar, this loop
    // would not finish.
    while (across->value() < across->maximum())
        QTest::keyClick(view, Qt::Key_Right);
    const QRect shown = view->pictureRect(0);
    // At the far end the picture's last column, 6009 in the content, is shown at 6009 - (6020 -
    // viewport width), which is the viewport width less 11: the 10-pixel margin remains visible to
    // its right.
    QCOMPARE(shown.right(), view->viewport()->width() - 1 - 10);
    QTRY_COMPARE(shownColumn(window).pixel(shown.right(), shown.center().y()), qRgb(250, 20, 200));
    // One pixel further left must already be the picture's main colour, which proves the stripe is
    // neither stretched nor shifted.
    QCOMPARE(shownColumn(window).pixel(shown.right() - 1, shown.center().y()),
             QColor(Qt::darkGreen).rgb());
    QTest::keyClick(view, Qt::Key_Left);
    // One arrow key moves 16 pixels sideways, the same step the vertical keys use.
    QCOMPARE(across->value(), across->maximum() - 16);
}

void PictureColumnTest::emptyListLeavesAnEmptyColumn()
{
    ErrorRecorder errors;
    TForm1 window(nullptr, &m_platform);
    const int width = window.outerWidth();

    // An empty list is still a complete pass: it must end normally, with no box and no change of
    // width.
    QVERIFY(showColumn(window, {}));

    QVERIFY(window.ListeImages.isEmpty());
    QCOMPARE(window.outerWidth(), width);
    QVERIFY(errors.boxes.isEmpty());
    QVERIFY(!window.isBuildingColumn());
}

void PictureColumnTest::failingFileKeepsItsPlace_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<QString>("kind");

    // First, middle and last of six files, each with three kinds of failure. The ends matter
    // because a failing first or last file has no neighbour on one side.
    for (int failing : {0, 2, 5}) {
        QTest::addRow("missing file at %d", failing) << failing << "missing";
        QTest::addRow("undecodable at %d", failing) << failing << "garbage";
        QTest::addRow("empty at %d", failing) << failing << "empty";
    }
}

// A file that can't be shown keeps its place as a marked block; the pass
// goes on past it, and one box names the file and the cause.
void PictureColumnTest::failingFileKeepsItsPlace()
{
    QFETCH(int, failing);
    QFETCH(QString, kind);
    ErrorRecorder errors;
    PictureFolder folder;
    QStringList paths;
    // For an undecodable file cause stays unset, and the details then carry only the line naming
    // the file. The other two kinds add a line giving the cause.
    QString expected;
    QString cause;
    for (int i = 0; i < 6; ++i) {
        // Earlier pictures are big, so the failing one is decoded first.
        const QSize size = i < failing ? QSize(300 + 100 * i, 1500) : QSize(500, 20);
        if (i != failing) {
            paths.append(folder.add(QStringLiteral("p%1.jpg").arg(i), solid(size, Qt::darkCyan), "JPG"));
        } else if (kind == QLatin1String("missing")) {
            // The path is made but no file is written there, so opening it is what fails.
            paths.append(folder.path(QStringLiteral("gone %1.png").arg(i)));
            // The system's own words for a missing file, in its language.
            QVERIFY(!NativeFile::openRegularFile(paths.last(), &cause));
            // For a missing file the system's message is part of the main text as well as of the
            // details. The two other kinds share one general message and differ only in their
            // details.
            expected = formatErrorMessage(
                QStringLiteral("Impossible d'ouvrir le fichier \"%1\". %2").arg(paths.last(), cause));
        } else if (kind == QLatin1String("empty")) {
            paths.append(folder.addBytes(QStringLiteral("vide %1.png").arg(i), QByteArray()));
            cause = QStringLiteral("le fichier est vide");
            expected = QStringLiteral("Format de flux incorrect.");
        } else {
            paths.append(folder.addBytes(QStringLiteral("p%1.png").arg(i), "pas une image"));
            expected = QStringLiteral("Format de flux incorrect.");
        }
    }
    TForm1 window(nullptr, &m_platform);
    // Below every width expected later, the smallest being 555, so that the widening caused by the
    // readable pictures can be seen.
    window.setOuterWidth(400);

    QVERIFY(showColumn(window, paths));

    // Comparing the whole list proves there is one box and no second one. It retries because the
    // box may be raised just after the pass ends.
    QTRY_COMPARE(errors.boxes, QStringList{expected});
    QString details = QStringLiteral("Fichier\u00a0: %1").arg(QDir::toNativeSeparators(paths.at(failing)));
    if (!cause.isEmpty())
        details += QStringLiteral("\nCause\u00a0: ") + cause;
    QCOMPARE(errors.details, QStringList{details});
    const ColumnModel *model = window.ScrollBox1->model();
    QCOMPARE(window.ListeImages.size(), paths.size());
    QCOMPARE(model->count(), int(paths.size()));
    // The failing path must stay in the list too, since pictures and paths are matched by index.
    QCOMPARE(window.ListeFichiers, paths);
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(window.ListeImages.at(i).path(), paths.at(i));
        // Checks both directions: the failing entry is marked unreadable and the five others are
        // not.
        QCOMPARE(model->state(i) == ColumnModel::State::Unreadable, i == failing);
    }
    QVERIFY(model->at(failing).reason.contains(cause));
    // The failing file adds no width. Pictures before it grow by 100, those after it are 500 wide:
    // failing at 0 or 2 gives 500, failing at 5 gives 300 + 100 * 4 = 700, hence windows of 555 or
    // 755.
    const int widest = qMax(failing == 0 ? 0 : 300 + 100 * (failing - 1), failing < 5 ? 500 : 0);
    QCOMPARE(window.outerWidth(), widest + 55);
    QVERIFY(!window.isBuildingColumn());
    auto *progress = window.findChild<PassProgress *>();
    // The window hasn't been shown yet, so isVisible() would be false whatever the line does.
    // isVisibleTo() tells whether it would appear along with its window.
    QVERIFY(progress && progress->isVisibleTo(&window));
    QCOMPARE(progress->text(), QStringLiteral("1 fichier non affiché"));

    // The marked block still opens its file, like any picture.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    clickPicture(window, failing);
    QCOMPARE(m_platform.paintedPaths, QStringList{paths.at(failing)});
}

// Decoding fallen back into the window is said once and stays said,
// whatever the line shows before and after.
void PictureColumnTest::aNoticeStaysOnTheBannerLine()
{
    // The line is tested on its own, in a plain widget, so its text can be checked at each step
    // without running a pass.
    QWidget window;
    PassProgress progress(&window);
    const QString notice = QString::fromUtf8(FormTexts::kDecodingInWindow);

    progress.showNotice(notice);
    QVERIFY(progress.isVisibleTo(&window));
    QCOMPARE(progress.text(), notice);
    progress.showProgress(3, 10);
    QCOMPARE(progress.text(), QStringLiteral("3 / 10 \u2014 ") + notice);
    // With no failures to report the line would normally go away; the notice alone keeps it
    // visible.
    progress.finish(0);
    QVERIFY(progress.isVisibleTo(&window));
    QCOMPARE(progress.text(), notice);
    progress.finish(2);
    QCOMPARE(progress.text(), QStringLiteral("2 fichiers non affich\u00e9s \u2014 ") + notice);
}

// Only the pass's first failure gets a box; the others are counted.
void PictureColumnTest::laterFailuresAreCounted()
{
    ErrorRecorder errors;
    PictureFolder folder;
    // The entries at 0, 2 and 3 fail, for three different reasons, and those at 1 and 4 are
    // readable. So three are counted, and the box must name the first in the list.
    const QStringList paths{
        folder.addBytes(QStringLiteral("._IMG_0001.jpg"), QByteArray(20, 'x')),
        folder.add(QStringLiteral("a.png"), solid(QSize(30, 20), Qt::red)),
        folder.addBytes(QStringLiteral("b.png"), QByteArray()),
        folder.path(QStringLiteral("parti.png")),
        folder.add(QStringLiteral("c.png"), solid(QSize(40, 20), Qt::blue)),
    };
    TForm1 window(nullptr, &m_platform);

    QVERIFY(showColumn(window, paths));

    QTRY_COMPARE(errors.boxes, QStringList{QStringLiteral("Format de flux incorrect.")});
    QVERIFY(errors.details.first().contains(QStringLiteral("._IMG_0001.jpg")));
    QCOMPARE(sizes(window).at(1), QSize(30, 20));
    QCOMPARE(sizes(window).at(4), QSize(40, 20));
    QCOMPARE(window.ListeImages.size(), 5);
    QCOMPARE(window.findChild<PassProgress *>()->text(), QStringLiteral("3 fichiers non affichés"));

    // A new pass starts from nothing.
    QVERIFY(showColumn(window, {paths.at(1)}));
    // One readable file leaves nothing to report, so neither the earlier count nor a further box
    // may appear.
    QVERIFY(window.findChild<PassProgress *>()->isHidden());
    QCOMPARE(errors.boxes.size(), 1);
}

// The real box of the first failure, left open while the pass goes on,
// counts the failures that follow.
void PictureColumnTest::openBoxCountsLaterFailures()
{
    PictureFolder folder;
    const QStringList paths{
        folder.addBytes(QStringLiteral("a.png"), "abime"),
        folder.add(QStringLiteral("b.png"), solid(QSize(30, 20), Qt::red)),
        folder.addBytes(QStringLiteral("c.png"), "abime"),
        folder.path(QStringLiteral("d.png")),
    };
    // No ErrorRecorder is set up here, so the message box really opens and has to be closed by the
    // timer below.
    TForm1 window(nullptr, &m_platform);
    QString text;
    QString details;
    QTimer look;
    look.setInterval(10);
    // While a modal box is open the test body can't go on, but timers still fire. The box is read
    // only once the pass is over, when its count is final, and accepting it lets the test
    // continue. The captured locals are valid because the timer is itself a local of this
    // function.
    connect(&look, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || window.isBuildingColumn())
            return;
        text = box->text();
        details = box->informativeText();
        look.stop();
        box->accept();
    });
    look.start();

    QVERIFY(showColumn(window, paths));

    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(text, QStringLiteral("Format de flux incorrect."));
    QVERIFY2(details.startsWith(QStringLiteral("Fichier\u00a0: ") + QDir::toNativeSeparators(paths.first())),
             qPrintable(details));
    // Three of the four files fail. The box already names the first, so its last sentence counts
    // the other two.
    QVERIFY2(details.endsWith(QStringLiteral("2 autres fichiers n\u2019ont pas pu \u00eatre affich\u00e9s.")),
             qPrintable(details));
    QCOMPARE(window.ListeImages.size(), 4);
}

void PictureColumnTest::contentChoosesTheDecoderInTheColumn()
{
    PictureFolder folder;
    // The contents are PNG under a .jpg name, so choosing the decoder by extension would fail to
    // read it.
    const QString png = folder.add(QStringLiteral("vraiment un png.jpg"), solid(QSize(33, 44), Qt::red), "PNG");
    TForm1 window(nullptr, &m_platform);

    QVERIFY(showColumn(window, {png}));

    QCOMPARE(sizes(window), Sizes{QSize(33, 44)});
}

void PictureColumnTest::clickSendsTheExactPath_data()
{
    QTest::addColumn<QString>("name");

    // The names are picked for what could alter a path on its way to another program: runs of
    // blanks, quotes, characters outside one code page or outside 16 bits, and a name resembling
    // an option.
    QTest::newRow("plain") << "photo.png";
    QTest::newRow("blanks") << "mes vacances  2024.png";
    QTest::newRow("quotes") << "le \"grand\" jour.png";
    QTest::newRow("outside latin-1") << "\u65e5\u672c \u0416 \U0001F600.png";
    QTest::newRow("leading dash in name") << "-rf.png";
}

void PictureColumnTest::clickSendsTheExactPath()
{
    QFETCH(QString, name);
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("before.png"), solid(QSize(50, 30), Qt::red)),
                            folder.add(name, solid(QSize(50, 30), Qt::blue)),
                            folder.add(QStringLiteral("after.png"), solid(QSize(50, 30), Qt::green))};
    // Windows, for one, doesn't allow double quotes in file names. The two plain names must still
    // have been written, which the next check makes sure of.
    if (paths.at(1).isEmpty())
        QSKIP("This file system refuses such a name");
    QVERIFY(!paths.contains(QString()));
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths));

    clickPicture(window, 1);

    QCOMPARE(m_platform.paintedPaths, QStringList{paths.at(1)});
    // Between pictures and beside them, a click starts nothing.
    QTest::mouseClick(window.ScrollBox1->viewport(), Qt::LeftButton, {}, QPoint(5, 15));
    // With the column at its top, the first picture covers rows 10 to 39 and the second starts at
    // 50, so row 45 lies in the gap. The click before it, at x = 5, falls in the left margin.
    QTest::mouseClick(window.ScrollBox1->viewport(), Qt::LeftButton, {}, QPoint(30, 45));
    QCOMPARE(m_platform.paintedPaths.size(), 1);
}

void PictureColumnTest::progressShowsOnlyDuringAPass()
{
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths.append(folder.add(QStringLiteral("p%1.jpg").arg(i), solid(QSize(1200, 900), Qt::yellow), "JPG"));
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Created before the pass starts, so that its end can't be missed.
    QSignalSpy finished(&window, &TForm1::columnFinished);
    window.ListeFichiers = paths;

    window.AfficherImages();

    auto *progress = window.findChild<PassProgress *>();
    QVERIFY(progress);
    QVERIFY(progress->isVisible());
    QVERIFY(window.isBuildingColumn());
    // No event loop has run since AfficherImages, so the line has to be shown and set by that call
    // itself rather than by the first picture to arrive.
    QCOMPARE(progress->text(), QStringLiteral("0 / 12"));
    // The line belongs in the banner: to the right of the SBExplore button and entirely above the
    // column.
    QVERIFY(progress->geometry().left() > window.SBExplore->geometry().right());
    QVERIFY(progress->geometry().bottom() < window.ScrollBox1->geometry().top());
    QVERIFY(finished.wait(kPassTimeout));
    // The final count is written before the line is hidden, and the text can still be read
    // afterwards.
    QCOMPARE(progress->text(), QStringLiteral("12 / 12"));
    QVERIFY(!progress->isVisible());
}

void PictureColumnTest::secondPassReleasesEveryPictureOnce()
{
    PictureFolder folder;
    QStringList first;
    QStringList second;
    for (int i = 0; i < 5; ++i) {
        first.append(folder.add(QStringLiteral("a%1.png").arg(i), solid(QSize(40, 30), Qt::red)));
        second.append(folder.add(QStringLiteral("b%1.png").arg(i), solid(QSize(30, 40), Qt::blue)));
    }
    auto window = std::make_unique<TForm1>(nullptr, &m_platform);
    QVERIFY(showColumn(*window, first));
    QCOMPARE(window->ScrollBox1->model()->count(), 5);

    QVERIFY(showColumn(*window, second));

    QCOMPARE(window->ScrollBox1->model()->count(), 5);
    QCOMPARE(sizes(*window), Sizes(5, QSize(30, 40)));
    // With pictures 40 high the step is 50. The old ones, 30 high, would have given steps of 40,
    // so these tops can't be left over from the first pass.
    QCOMPARE(tops(*window), (QList<int>{10, 60, 110, 160, 210}));
    QCOMPARE(window->ListeImages.last().path(), second.last());
    // The window is destroyed before the buffers are counted, because the column on display may
    // still hold pixels of its own.
    window.reset();
    // Every pixel buffer of the columns gone is given back to its store, once.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
}

void PictureColumnTest::passCancelledMidwayReleasesEveryPictureOnce()
{
    PictureFolder folder;
    QStringList many;
    // Enough large files that the pass is still running when the first few have been placed. The
    // isBuildingColumn() check below confirms it, as otherwise nothing would be cancelled.
    for (int i = 0; i < 60; ++i)
        many.append(folder.add(QStringLiteral("m%1.jpg").arg(i), solid(QSize(1600, 1200), Qt::magenta), "JPG"));
    const QStringList few{folder.add(QStringLiteral("f.png"), solid(QSize(70, 20), Qt::green))};
    auto window = std::make_unique<TForm1>(nullptr, &m_platform);
    QSignalSpy finished(window.get(), &TForm1::columnFinished);
    window->ListeFichiers = many;
    window->AfficherImages();
    QTRY_VERIFY_WITH_TIMEOUT(window->ListeImages.size() >= 2, kPassTimeout);
    QVERIFY(window->isBuildingColumn());

    window->ListeFichiers = few;
    window->AfficherImages();

    // Starting a pass ends the running one at once: its columnFinished arrives inside
    // AfficherImages, before any event is processed. The second signal belongs to the new pass.
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kPassTimeout);
    QCOMPARE(sizes(*window), Sizes{QSize(70, 20)});
    QCOMPARE(tops(*window), QList<int>{10});
    // Decodes of the first pass still running must not place anything.
    DecodeWorkers::pool()->waitForDone();
    // Late results may be waiting as events. Delivering them here gives a stale picture its chance
    // to appear before the counts are compared.
    QCoreApplication::processEvents();
    QCOMPARE(window->ListeImages.size(), 1);
    QCOMPARE(window->ScrollBox1->model()->count(), 1);
    window.reset();
    // Every pixel buffer of the columns gone is given back to its store, once.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
    // The spy keeps its count after the window is gone, so this shows that destroying an idle
    // window sends no further signal.
    QCOMPARE(finished.count(), 2);
}

void PictureColumnTest::closingTheWindowMidPassEndsCleanly()
{
    PictureFolder folder;
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many.append(folder.add(QStringLiteral("m%1.jpg").arg(i), solid(QSize(1600, 1200), Qt::cyan), "JPG"));
    auto window = std::make_unique<TForm1>(nullptr, &m_platform);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy finished(window.get(), &TForm1::columnFinished);
    window->ListeFichiers = many;
    window->AfficherImages();
    QTRY_VERIFY_WITH_TIMEOUT(window->ListeImages.size() >= 1, kPassTimeout);
    QVERIFY(window->isBuildingColumn());

    // The window is asked to close and then destroyed straight away, with no event loop between
    // the two, while decodes may still be running.
    window->SpeedButton1Click();
    window.reset();

    // The interrupted pass must announce its end exactly once, although both the closing and the
    // destruction could do so.
    QCOMPARE(finished.count(), 1);
    // Whatever the workers still finish goes nowhere, and its pixels go back.
    // Every pixel buffer of the columns gone is given back to its store, once.
    DecodeWorkers::pool()->waitForDone();
    QTRY_COMPARE_WITH_TIMEOUT(PixelStore::processUsed(), qint64(0), 5000);
    QCOMPARE(finished.count(), 1);
}

void PictureColumnTest::homeAndEndReachBothEnds()
{
    PictureFolder folder;
    QStringList paths;
    // Each picture has its own hue, 30 degrees apart, so a single pixel tells which one is shown;
    // the last has hue 330. The content is 10 + 12 * 310 = 3730 pixels high, more than the view
    // can show.
    for (int i = 0; i < 12; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(QSize(60, 300), QColor::fromHsv(i * 30, 200, 200))));
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths));
    ColumnView *view = window.ScrollBox1;
    view->setFocus();
    QVERIFY(view->maximumOffset() > 0);

    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->offset(), view->maximumOffset());
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // The last picture ends 10 pixels above the viewport's bottom.
    const QRect last = view->pictureRect(11);
    // Rectangles from pictureRect are in viewport coordinates, and QRect::bottom() is the last row
    // inside, hence the extra 1.
    QCOMPARE(last.bottom(), view->viewport()->height() - 1 - 10);
    // Painting follows the scroll later, through the event loop, so pixel checks retry while
    // offsets can be compared at once.
    QTRY_COMPARE(shownColumn(window).pixel(last.center().x(), last.bottom()),
                 QColor::fromHsv(330, 200, 200).rgb());

    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->offset(), 0);
    QCOMPARE(view->pictureRect(0).top(), 10);
    QTRY_COMPARE(shownColumn(window).pixel(30, 10), QColor::fromHsv(0, 200, 200).rgb());
}

void PictureColumnTest::keysAndWheelMoveTheView()
{
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 10; ++i)
        paths.append(folder.add(QStringLiteral("p%1.png").arg(i), solid(QSize(60, 400), Qt::gray)));
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths));
    ColumnView *view = window.ScrollBox1;
    view->setFocus();
    const int page = view->viewport()->height();

    QTest::keyClick(view, Qt::Key_Down);
    // An arrow key moves 16 pixels and a page key a full viewport height. The four keys are
    // ordered to undo one another, ending at 0, which also shows that no step is rounded.
    QCOMPARE(view->offset(), 16);
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(view->offset(), 16 + page);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->offset(), page);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(view->offset(), 0);

    const QPoint at = view->viewport()->rect().center();
    QWheelEvent down(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &down);
    // One notch moves as many 16-pixel steps as the system's setting for wheel lines: with 3
    // lines, 48 pixels.
    QCOMPARE(view->offset(), qint64(QApplication::wheelScrollLines()) * 16);
    // The scroll bar moves the view as before.
    view->verticalScrollBar()->setValue(777);
    // An arbitrary value, not a multiple of 16, shows that dragging the bar isn't snapped to the
    // key step.
    QCOMPARE(view->offset(), 777);
}

void PictureColumnTest::doubleClickLaunchesOnce()
{
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("a.png"), solid(QSize(80, 60), Qt::red)),
                            folder.add(QStringLiteral("b.png"), solid(QSize(80, 60), Qt::blue))};
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths));
    const QPoint inView = showPicture(window, 1);
    // The events go to the top-level window, so the point has to be converted from the viewport's
    // coordinates to the window's.
    const QPoint inWindow = window.ScrollBox1->viewport()->mapTo(&window, inView);

    // Through the window system, as a real double-click comes: press,
    // release, press (made a double-click), release.
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);

    // The second press arrives as a double-click event and must not start the editor a second
    // time.
    QCOMPARE(m_platform.paintedPaths, QStringList{paths.at(1)});
}

void PictureColumnTest::noEditorNamesTheKind()
{
    PictureFolder folder;
    // Named as a PNG, a BMP by its content: the kind is the content's.
    const QString path = folder.add(QStringLiteral("dessin.png"), solid(QSize(30, 20), Qt::red), "BMP");
    // Makes the launch fail. The path is still recorded, so the test can see that one attempt was
    // made before the message appeared.
    m_platform.paintStarts = false;
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, {path}));

    clickPicture(window, 0);

    QCOMPARE(m_platform.paintedPaths, QStringList{path});
    QCOMPARE(m_platform.messages.size(), 1);
    QVERIFY2(m_platform.messages.first().contains(QStringLiteral("les images BMP (image/bmp)")),
             qPrintable(m_platform.messages.first()));
}

void PictureColumnTest::keyboardReachesEveryPicture_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void PictureColumnTest::keyboardReachesEveryPicture()
{
    QFETCH(int, key);
    PictureFolder folder;
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths.append(folder.add(QStringLiteral("image %1.png").arg(i), solid(QSize(200, 300), Qt::black)));
    TForm1 window(nullptr, &m_platform);
    window.show();
    // Keyboard focus needs an active window, not just a visible one; without it the hasFocus()
    // checks would fail.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(showColumn(window, paths));
    ColumnView *view = window.ScrollBox1;

    // Tab goes from the banner's buttons to the column, Shift+Tab back.
    window.SBExplore->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(window.SBExplore->hasFocus());
    // Allows a few steps for other buttons that may lie between SBExplore and the column, yet
    // stays bounded so that a broken tab order fails instead of looping.
    for (int i = 0; i < 3 && !view->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    QCOMPARE(view->currentIndex(), 0);

    // The focus frame lies in the margin around the current picture.
    const QRect first = view->pictureRect(0);
    // A point just outside the picture, in its top margin. It is used again at the end, when the
    // frame must be gone.
    const QPoint onFrame(first.center().x(), first.top() - ColumnView::kFocusDistance - 1);
    QTRY_COMPARE(shownColumn(window).pixel(onFrame), ColumnView::focusColor().rgb());
    // The picture's own corner must remain black: the frame is drawn around the picture and may
    // not cover it.
    QCOMPARE(shownColumn(window).pixel(first.topLeft()), qRgb(0, 0, 0));

    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(m_platform.paintedPaths, QStringList{paths.at(0)});

    // Scrolling on: the current picture follows the view.
    QTest::keyClick(view, Qt::Key_PageDown);
    QTest::keyClick(view, Qt::Key_PageDown);
    // Which picture becomes current depends on the viewport's height, so the test asks for the
    // index and requires only that it moved on and is in view.
    const int shown = view->currentIndex();
    QVERIFY(shown > 0);
    QVERIFY(view->pictureRect(shown).intersects(view->viewport()->rect()));
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(m_platform.paintedPaths, (QStringList{paths.at(0), paths.at(shown)}));
    QTest::keyClick(view, Qt::Key_End);
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(m_platform.paintedPaths.last(), paths.at(view->currentIndex()));
    QVERIFY(view->pictureRect(view->currentIndex()).intersects(view->viewport()->rect()));

    // Without the focus, no frame.
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    QVERIFY(window.SpeedButton1->hasFocus());
    QTRY_COMPARE(shownColumn(window).pixel(onFrame), QColor(0x00, 0x80, 0x80).rgb());
}

void PictureColumnTest::currentPictureIsAnnounced()
{
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("premi\u00e8re.png"), solid(QSize(100, 1200), Qt::red)),
                            folder.add(QStringLiteral("seconde.png"), solid(QSize(100, 1200), Qt::blue))};
    TForm1 window(nullptr, &m_platform);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(showColumn(window, paths));
    // The pictures are exposed as children of the viewport, not of the scroll area around it.
    QAccessibleInterface *column = QAccessible::queryAccessibleInterface(window.ScrollBox1->viewport());
    QVERIFY(column);
    window.SBExplore->setFocus(Qt::TabFocusReason);
    // While a button has the focus, the column must not report a focused picture.
    QVERIFY(!column->focusChild());

    window.ScrollBox1->setFocus(Qt::TabFocusReason);
    QAccessibleInterface *focused = column->focusChild();
    QVERIFY(focused);
    QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("premi\u00e8re.png"));
    QVERIFY(focused->state().focused);
    QTest::keyClick(window.ScrollBox1, Qt::Key_End);
    focused = column->focusChild();
    QVERIFY(focused);
    QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("seconde.png"));
    QVERIFY(focused->state().focused);
    // The state has to leave the first picture when it reaches the second, otherwise two would be
    // announced as focused.
    QVERIFY(!column->child(0)->state().focused);
    // Scrolled away from, the current picture gives way to the one in view.
    QTest::keyClick(window.ScrollBox1, Qt::Key_Home);
    QCOMPARE(column->focusChild()->text(QAccessible::Name), QStringLiteral("premi\u00e8re.png"));
    // The first picture covers rows 10 to 1209, so 1210 is the first offset at which it is wholly
    // out of view. The second starts at 1220, 10 pixels below the top of the view.
    window.ScrollBox1->verticalScrollBar()->setValue(1210);
    QCOMPARE(column->focusChild()->text(QAccessible::Name), QStringLiteral("seconde.png"));
}

void PictureColumnTest::handCursorOverPicturesOnly()
{
    PictureFolder folder;
    const QStringList paths{folder.add(QStringLiteral("a.png"), solid(QSize(80, 60), Qt::red))};
    TForm1 window(nullptr, &m_platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showColumn(window, paths));
    QWidget *viewport = window.ScrollBox1->viewport();

    // The picture covers x from 10 to 89 and y from 10 to 69, so (40, 40) is on it and (200, 40)
    // is beside it at the same height. The moves are sent straight to the viewport, so the real
    // pointer's position doesn't matter.
    QMouseEvent over(QEvent::MouseMove, QPointF(40, 40), viewport->mapToGlobal(QPointF(40, 40)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &over);
    QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    QMouseEvent beside(QEvent::MouseMove, QPointF(200, 40), viewport->mapToGlobal(QPointF(200, 40)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &beside);
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
}

// Supplies a main() with a QApplication, which widgets need. The include after it brings in the
// moc output, required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PictureColumnTest)
#include "tst_picturecolumn.moc"
