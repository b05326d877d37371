// The first picture of a pass shows from its preview while the pass decodes
// it, and its pixels replace the preview; a first picture that then fails to
// decode leaves nothing behind.

#include "ColumnFixtures.h"
#include "FakePlatform.h"
#include "column/ColumnModel.h"
#include "column/ColumnView.h"
#include "pixels/PixelStore.h"
#include "decode/JpegDecoder.h"
#include "decode/PictureDecoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>

namespace {

constexpr int kTimeout = 30000;

// Holds the whole decode of the first picture until the test lets it go;
// previews don't ask for pixels, so they pass.
QSemaphore s_gate;
std::atomic<bool> s_refuse{false};

void holdTheFirstPicture(const QString &path, QImage &pixels)
{
    if (!path.endsWith(QLatin1String("premiere.jpg")))
        return;
    s_gate.acquire();
    if (s_refuse)
        pixels = QImage();
}

// A JPEG whose EXIF orientation turns it a quarter: the preview must be
// turned the same way for its size to match the picture's.
QByteArray turnedJpeg(QSize size, bool turned = true)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(solid(size, QColor(200, 120, 40)));
    if (!turned)
        return jpeg;
    const QByteArray exif("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(0)).append(char(exif.size() + 2)).append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

class ColumnPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!JpegDecoder::isAvailable())
            QSKIP("built without libjpeg-turbo: no previews");
    }
    void firstPictureShowsItsPreviewFirst_data();
    void firstPictureShowsItsPreviewFirst();
};

void ColumnPreviewTest::firstPictureShowsItsPreviewFirst_data()
{
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<bool>("turned");

    QTest::newRow("its pixels come") << true << true;
    QTest::newRow("its pixels can't be had") << false << true;
    QTest::newRow("upright, taller than the view") << true << false;
}

void ColumnPreviewTest::firstPictureShowsItsPreviewFirst()
{
    QFETCH(bool, decodes);
    QFETCH(bool, turned);
    PictureFolder folder;
    const QSize stored = turned ? QSize(320, 200) : QSize(200, 4000);
    const QStringList paths{folder.addBytes(QStringLiteral("premiere.jpg"), turnedJpeg(stored, turned)),
                            folder.add(QStringLiteral("seconde.png"), solid(QSize(30, 20), Qt::blue))};
    s_refuse = !decodes;
    s_gate.tryAcquire(s_gate.available());
    PictureDecoder::setPixelHook(holdTheFirstPicture);
    // A decode still held when the test fails early goes on.
    const auto unhook = qScopeGuard([] {
        PictureDecoder::setPixelHook(nullptr);
        s_gate.release();
    });
    FakePlatform platform;
    ErrorRecorder errors;
    TForm1 window(nullptr, &platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const ColumnModel *model = window.ScrollBox1->model();
    QSignalSpy finished(&window, &TForm1::columnFinished);

    window.ListeFichiers = paths;
    window.AfficherImages();

    // In view before its pixels, turned upright, an eighth of each side;
    // not yet one of the window's pictures.
    QTRY_COMPARE_WITH_TIMEOUT(model->count(), 1, kTimeout);
    QCOMPARE(model->state(0), ColumnModel::State::Preview);
    const ColumnModel::Entry &first = model->at(0);
    if (turned) {
        QCOMPARE(first.size, QSize(200, 320));
        QCOMPARE(first.preview.size(), QSize(25, 40));
        QCOMPARE(first.previewRows, 320);
    } else {
        // A thin strip of the top first, then only the rows the view
        // shows, for a quicker first sight.
        QCOMPARE(first.size, stored);
        QVERIFY(first.previewRows >= 64);
        QTRY_VERIFY_WITH_TIMEOUT(model->at(0).previewRows >= window.ScrollBox1->viewport()->height() - 10,
                                 kTimeout);
        QVERIFY(model->at(0).preview.height() < 4000 / 8);
    }
    QCOMPARE(window.ListeImages.size(), 0);
    const QImage shown = window.ScrollBox1->viewport()->grab().toImage();
    QVERIFY(qAbs(shown.pixelColor(10 + 100, 10 + 160).red() - 200) < 16);

    s_gate.release();
    QVERIFY(finished.count() == 1 || finished.wait(kTimeout));
    if (decodes) {
        QCOMPARE(window.ListeImages.size(), 2);
        QCOMPARE(model->state(0), ColumnModel::State::Shown);
        QVERIFY(model->at(0).preview.isNull());
        QVERIFY(errors.boxes.isEmpty());
    } else {
        // The first file keeps its place, marked, and the pass goes on past it.
        QCOMPARE(model->count(), 2);
        QCOMPARE(model->state(0), ColumnModel::State::Unreadable);
        QVERIFY(model->at(0).preview.isNull());
        QCOMPARE(window.ListeImages.size(), 2);
        QTRY_COMPARE(errors.boxes.size(), 1);
    }
}

QTEST_MAIN(ColumnPreviewTest)
#include "tst_columnpreview.moc"
