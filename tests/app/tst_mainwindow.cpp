/*
 * Checks TForm1 as built from its form description: the geometry and look of its parts, its layout
 * when resized, its reaction to activation, and the release of its pictures. The tests share no
 * state. Each one declares a FakePlatform and then a TForm1 that takes its address, in that order,
 * so that the window is destroyed first. The start folder and the screen height come from fields
 * of the fake, set before the window is built, which makes the results independent of the machine.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "app/ImageWidget.h"
#include "column/ColumnView.h"
#include "pixels/PixelStore.h"

#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // The data rows are made before a window exists, so they carry names instead of pointers, and
    // this turns a name back into the widget. A name it doesn't know gives nullptr, which
    // formDescription() reports as a failure: a new row needs a branch here as well.
    static QWidget *component(TForm1 &window, const QString &name)
    {
        if (name == u"Image1")
            return window.Image1;
        if (name == u"SBExplore")
            return window.SBExplore;
        if (name == u"SBAide")
            return window.SBAide;
        if (name == u"SpeedButton1")
            return window.SpeedButton1;
        if (name == u"ScrollBox1")
            return window.ScrollBox1;
        return nullptr;
    }

private slots:
    void formDescription_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("banner") << "Image1" << QRect(0, 0, 1188, 78) << QString();
        // The leading blank belongs to the caption, and the comparison is exact.
        QTest::newRow("exploration") << "SBExplore" << QRect(325, 56, 96, 20) << " Exploration";
        QTest::newRow("help") << "SBAide" << QRect(330, 30, 25, 20) << QString();
        QTest::newRow("close") << "SpeedButton1" << QRect(330, 0, 24, 24) << QString();
        // The column starts where the banner ends, and 78 + 651 = 729 is the full height that
        // windowProperties() expects.
        QTest::newRow("column") << "ScrollBox1" << QRect(0, 78, 1188, 651) << QString();
    }

    void formDescription()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        QWidget *widget = component(window, name);
        QVERIFY(widget);
        // geometry() is relative to the parent, so the rectangles are window coordinates only if
        // the window is the direct parent.
        QCOMPARE(widget->parentWidget(), &window);
        QCOMPARE(widget->geometry(), geometry);
        // A widget that is not a QToolButton skips this block, so the caption in its row is not
        // compared.
        if (auto *button = qobject_cast<QToolButton *>(widget)) {
            QCOMPARE(button->text(), caption);
            QVERIFY(button->autoRaise());
            QCOMPARE(button->iconSize(), QSize(24, 24));
            QVERIFY(!button->icon().isNull());
        }
    }

    void windowProperties()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        QCOMPARE(window.pos(), QPoint(0, 0));
        QCOMPARE(window.size(), QSize(1188, 729));
        // Only the start of the title is fixed; what follows the blank may change.
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("Lumivane ")));
        QCOMPARE(window.palette().color(QPalette::Window), QColor(0x00, 0x80, 0x80));
        QVERIFY(window.autoFillBackground());
        QCOMPARE(window.font().pixelSize(), 11);
        QCOMPARE(window.font().family(), QStringLiteral("Tahoma"));
        QVERIFY(!window.windowIcon().isNull());
        QCOMPARE(window.Image1->pixmap().size(), QSize(313, 78));
        QCOMPARE(window.ScrollBox1->frameShape(), QFrame::NoFrame);
        QCOMPARE(window.ScrollBox1->verticalScrollBar()->singleStep(), 16);
        QVERIFY(window.ListeFichiers.isEmpty());
        QVERIFY(window.ListeImages.isEmpty());
        QVERIFY(window.RepDepart.isEmpty());
        // The buttons are drawn over the banner strip, not under it.
        const QObjectList children = window.children();
        // Siblings are painted in the order of children(), so a higher index lies on top. The
        // banner covers y 0 to 77 over the whole width, which includes the places of both buttons.
        QVERIFY(children.indexOf(window.SBExplore) > children.indexOf(window.Image1));
        QVERIFY(children.indexOf(window.SpeedButton1) > children.indexOf(window.Image1));
    }

    void bareWindowHasOnlyTheSharedState()
    {
        FakePlatform platform;
        // The tag selects a constructor that creates no widgets. The widget pointers must then be
        // null, not uninitialised, while the lists are ready for use.
        TForm1 window(TForm1::WithoutDescription{}, nullptr, &platform);
        QVERIFY(!window.ScrollBox1);
        QVERIFY(!window.Image1);
        QVERIFY(window.ListeFichiers.isEmpty());
    }

    void bannerFollowsTheWindowWidthAndColumnFillsTheRest()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        // A visible window gets its resize event inside resize(); a hidden one would get it only
        // when shown. That is why the geometry can be compared right away, without waiting. The
        // column's height is 500 - 78 = 422.
        window.show();
        window.resize(900, 500);
        QCOMPARE(window.Image1->geometry(), QRect(0, 0, 900, 78));
        QCOMPARE(window.ScrollBox1->geometry(), QRect(0, 78, 900, 422));
        QCOMPARE(window.SBExplore->geometry(), QRect(325, 56, 96, 20));
    }

    void showRemembersTheStartFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/home/anne/images";
        // Cutting a trailing separator off this path would leave an empty string.
        QTest::newRow("root keeps its separator") << "/";
        QTest::newRow("characters beyond any 8-bit code page") << "/home/\u03b1\u03b2 \u65e5\u672c";
    }

    void showRemembersTheStartFolder()
    {
        QFETCH(QString, folder);
        FakePlatform platform;
        // Set before the window exists, so the folder is in place whether it is read during
        // construction or on show.
        platform.folder = folder;
        TForm1 window(nullptr, &platform);
        window.show();
        QCOMPARE(window.RepDepart, folder);
    }

    void activationTakesTheScreenHeightEveryTime()
    {
        FakePlatform platform;
        platform.screen = 1000;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // Activation arrives through the event loop, hence the retrying comparison.
        QTRY_COMPARE(window.outerHeight(), 1000);
        QCOMPARE(window.width(), 1188);
        QCOMPARE(window.pos(), QPoint(0, 0));

        // A height set by the user stays until the next activation.
        window.resize(window.width(), 400);
        // Read back instead of assuming 400, because outerHeight() need not equal the height given
        // to resize().
        const int userHeight = window.outerHeight();
        QVERIFY(userHeight < 1000);
        // sendEvent() returns after the event has been handled, so the heights can be checked at
        // once and no window manager is involved. Deactivation goes first, to show that it leaves
        // the user's height alone.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(&window, &deactivate);
        QCOMPARE(window.outerHeight(), userHeight);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&window, &activate);
        QCOMPARE(window.outerHeight(), 1000);
        QCOMPARE(window.ScrollBox1->height(), window.height() - 78);
    }

    void closeButtonClosesTheWindow()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // click() runs the connected slots before it returns. The window lives on the stack, so
        // closing may hide it but must not delete it.
        window.SpeedButton1->click();
        QVERIFY(!window.isVisible());
    }

    void destroyReleasesEveryPictureOnce()
    {
        FakePlatform platform;
        // The counter covers the whole process, so the checks below compare against this starting
        // value, not against zero.
        const qint64 before = PixelStore::processUsed();
        const std::shared_ptr<PixelStore> store = PixelStore::create(1 << 20);
        // Each picture is 20 x 10 pixels of 4 bytes, 800 bytes in all. The index from append()
        // ties the pixels and the ColumnPicture to the same entry of the model, and endAppend()
        // comes once, after the last picture.
        const auto addPictures = [&store](TForm1 &window, int count) {
            ColumnModel *model = window.ScrollBox1->model();
            for (int i = 0; i < count; ++i) {
                const int index = model->append(QStringLiteral("/p%1.png").arg(i), QSize(20, 10));
                model->setPixels(index, store->allocate(QSize(20, 10), QImage::Format_RGB32));
                window.ListeImages.append(ColumnPicture(model, index));
            }
            model->endAppend();
        };
        {
            TForm1 window(nullptr, &platform);
            addPictures(window, 3);
            // At least 2400 bytes: the store may hand out more than was asked for, so only the
            // lower bound is checked.
            QVERIFY(store->used() >= 3 * 800);
            QCOMPARE(PixelStore::processUsed(), before + store->used() + store->pooled());
            window.ViderImages();
            QVERIFY(window.ListeImages.isEmpty());
            QCOMPARE(window.ScrollBox1->model()->count(), 0);
            // Back in the store's pool, for the next pictures.
            QCOMPARE(store->used(), qint64(0));
            // The process total still includes the pooled memory, so it falls to the pool's size
            // and not back to the starting value.
            QCOMPARE(PixelStore::processUsed(), before + store->pooled());
            // These two are left in place on purpose, so that the window's destructor has to
            // release them at the end of the block. The store is declared outside the block and
            // can be examined afterwards.
            addPictures(window, 2);
        }
        QCOMPARE(store->used(), qint64(0));
        QCOMPARE(PixelStore::processUsed(), before + store->pooled());
    }
};

int main(int argc, char *argv[])
{
    // QTEST_MAIN would create a plain QApplication; the windows here run under the program's own
    // Application, which must exist before the first widget.
    Application application(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
