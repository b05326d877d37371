/*
 * Opens a folder of many pictures in the real window, then a folder with a single one, and checks
 * that the pixel memory counted for the process falls to what the small column may hold. The
 * pictures are written to temporary folders, and the second folder is opened in the same window,
 * so the first column is replaced rather than closed with its window.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "column/ColumnView.h"
#include "pixels/PixelStore.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// After a folder change the pixel pool gives the system back what the new
// column doesn't need: the former folder's memory doesn't stay with the
// process.
class FolderMemoryTest : public QObject
{
    Q_OBJECT

private:
    static bool write(const QString &path, QSize size)
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(20, 120, 200));
        return picture.save(path, "BMP");
    }

    // The spy is set up before the click, so a column that finishes at once is still counted. The
    // folder must be in nextFolder by then, as that is how the choice is made without a dialog.
    static void open(TForm1 &window, FakePlatform &platform, const QString &folder)
    {
        QSignalSpy finished(&window, &TForm1::columnFinished);
        platform.nextFolder = folder;
        window.SBExploreClick();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    }

private slots:
    // Small and large pictures are tried apart and together, since the pool keeps them in
    // different ways.
    void aFolderChangeGivesTheFormerFoldersMemoryBack_data()
    {
        QTest::addColumn<int>("icons");
        QTest::addColumn<int>("photos");
        QTest::newRow("icons, in slabs") << 3000 << 0;
        QTest::newRow("photos, in blocks of their own") << 0 << 24;
        QTest::newRow("both") << 1500 << 12;
    }

    void aFolderChangeGivesTheFormerFoldersMemoryBack()
    {
        QFETCH(int, icons);
        QFETCH(int, photos);
        QTemporaryDir many(QDir::tempPath() + QStringLiteral("/lumivane memory XXXXXX"));
        QTemporaryDir one(QDir::tempPath() + QStringLiteral("/lumivane memory XXXXXX"));
        QVERIFY(many.isValid() && one.isValid());
        for (int i = 0; i < icons; ++i)
            QVERIFY(write(many.filePath(QStringLiteral("i%1.bmp").arg(i)), QSize(64, 64)));
        for (int i = 0; i < photos; ++i)
            QVERIFY(write(many.filePath(QStringLiteral("p%1.bmp").arg(i)), QSize(1200, 900)));
        const QSize alone(300, 200);
        QVERIFY(write(one.filePath(QStringLiteral("seule.bmp")), alone));

        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        open(window, platform, many.path());
        // Makes sure the whole folder was taken in before its memory is measured.
        QCOMPARE(window.ScrollBox1->model()->count(), icons + photos);
        const qint64 held = PixelStore::processUsed();

        open(window, platform, one.path());
        QCOMPARE(window.ScrollBox1->model()->count(), 1);
        // What the new column holds, the reserve the pool keeps, and a slab
        // the picture's preview may keep.
        const qint64 bound = PixelStore::bytesFor(alone) + PixelStore::kSettledReserve
                             + (qint64(2) << 20);
        // Without this the test could pass with nothing released, simply because the first folder
        // never went over the limit.
        QVERIFY2(held > bound, qPrintable(QStringLiteral("the first folder held only %1").arg(held)));
        // The memory may come back a little after the column is finished, so it is given ten
        // seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(PixelStore::processUsed() <= bound,
                                  qPrintable(QStringLiteral("%1 bytes held, %2 allowed")
                                                 .arg(PixelStore::processUsed())
                                                 .arg(bound)),
                                  10000);
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    FolderMemoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foldermemory.moc"
