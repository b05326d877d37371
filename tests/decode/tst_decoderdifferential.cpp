// Every format variant the window lists, decoded in sandboxed helpers and in
// this process: both must show the same pixels or fail the same way, at
// sizes on both sides of every threshold of the exchange and of Qt's
// threaded conversions, with and without delays in the exchange.

#include "FormatVariants.h"
#include "PixelHash.h"
#include "TestPattern.h"

#include "helpers/DecoderHelpers.h"
#include "decode/PictureDecoder.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using Maker = std::function<QByteArray(QSize)>;
Q_DECLARE_METATYPE(Maker)

namespace {

// What one decode gave: its pixels or its failure.
struct Outcome
{
    QImage pixels;
    QString message;
    DecodeOutcome failure;
};

using Decode = void (*)(const QString &, QImage &, const PictureDecoder::BeforeRead &);

Outcome decodeWith(Decode decode, const QString &path, QImage pixels = {})
{
    Outcome outcome;
    try {
        decode(path, pixels, [](QSize size, QImage::Format format, QImage &into) {
            // As the column does: pixels of its own for the decoder to fill.
            if (format != QImage::Format_Invalid && (into.size() != size || into.format() != format))
                into = QImage(size, format);
        });
        outcome.pixels = pixels;
    } catch (const DecodeFailure &error) {
        outcome.message = error.message();
        outcome.failure = error.outcome();
    }
    return outcome;
}

// The big size crosses every threshold: frames of 64 KiB and more travel
// apart from the exchange's messages, and Qt converts frames of 128 Ki
// pixels or more on several threads.
const QSize kSmall(37, 21);
const QSize kBig(1024, 768);

// An outcome in words, for a failure's message.
QString described(const Outcome &outcome)
{
    if (!outcome.failure.ok()) {
        return QStringLiteral("failed (kind %1): %2 [%3]")
            .arg(int(outcome.failure.kind))
            .arg(outcome.message, outcome.failure.cause);
    }
    return QStringLiteral("%1x%2 pixels in format %3")
        .arg(outcome.pixels.width())
        .arg(outcome.pixels.height())
        .arg(int(outcome.pixels.format()));
}

QString hex(QRgb pixel)
{
    return QStringLiteral("#%1").arg(pixel, 8, 16, QLatin1Char('0'));
}

// Where `got` differs from `expected` (same size), in words: the first row
// and column, how many rows, and whether that row is another of the
// expected picture's rows (pixels moved rather than spoiled).
QString difference(const QImage &gotPixels, const QImage &expectedPixels)
{
    const QImage got = gotPixels.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = expectedPixels.convertToFormat(QImage::Format_ARGB32);
    const qsizetype rowBytes = qsizetype(got.width()) * 4;
    const auto row = [rowBytes](const QImage &image, int y) {
        return QByteArray::fromRawData(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
    };
    int firstRow = -1;
    int rows = 0;
    for (int y = 0; y < got.height(); ++y) {
        if (row(got, y) != row(expected, y)) {
            ++rows;
            if (firstRow < 0)
                firstRow = y;
        }
    }
    if (firstRow < 0)
        return QStringLiteral("no pixel differs");
    int firstColumn = 0;
    while (got.pixel(firstColumn, firstRow) == expected.pixel(firstColumn, firstRow))
        ++firstColumn;
    QString moved = QStringLiteral("matches no row of the expected picture");
    for (int y = 0; y < expected.height(); ++y) {
        if (row(got, firstRow) == row(expected, y)) {
            moved = QStringLiteral("equals the expected picture's row %1").arg(y);
            break;
        }
    }
    return QStringLiteral("%1 of %2 rows differ; first at row %3, column %4: %5 instead of %6; "
                          "that row %7")
        .arg(rows)
        .arg(got.height())
        .arg(firstRow)
        .arg(firstColumn)
        .arg(hex(got.pixel(firstColumn, firstRow)), hex(expected.pixel(firstColumn, firstRow)), moved);
}

// Delays in the exchange with the helpers, replayable from the seed.
std::atomic<quint64> s_seed{0};
std::atomic<quint64> s_step{0};

void delayingHook(const char *step)
{
    Q_UNUSED(step);
    const quint32 draw = TestPattern::mixed(quint32(s_seed.load()) ^ quint32(s_step++ * 2654435761u));
    // Half of the steps wait, from nothing up to 3 ms.
    if (draw % 2 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds((draw >> 8) % 3001));
}

quint64 seedFromEnvironment()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("LUMIVANE_TEST_SEED").toULongLong(&ok);
    return ok ? seed : quint64(QDateTime::currentMSecsSinceEpoch());
}

// Holds the delaying hook while it lives.
class Delays
{
public:
    Delays() { DecoderHelpers::setStepHook(delayingHook); }
    ~Delays() { DecoderHelpers::setStepHook(nullptr); }
    Delays(const Delays &) = delete;
    Delays &operator=(const Delays &) = delete;
};

} // namespace

class DecoderDifferentialTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { DecoderHelpers::stop(); }

    void helpersShowWhatTheWindowShows_data();
    void helpersShowWhatTheWindowShows();
    void delaysChangeNothing_data();
    void delaysChangeNothing();
    void eachSmallPictureShowsItsOwnColour_data();
    void eachSmallPictureShowsItsOwnColour();

private:
    void compareBothWays(const QByteArray &bytes);

    QTemporaryDir m_dir;
    int m_written = 0;
};

void DecoderDifferentialTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    s_seed = seedFromEnvironment();
    qInfo("delays drawn from seed %llu (LUMIVANE_TEST_SEED replays them)", s_seed.load());
    QVERIFY(DecoderHelpers::start(2, QStringLiteral(LUMIVANE_DECODER_PROGRAM)));
}

void DecoderDifferentialTest::helpersShowWhatTheWindowShows_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<QSize>("size");
    for (const FormatVariants::Variant &variant : FormatVariants::all()) {
        for (const QSize size : {kSmall, kBig}) {
            QTest::addRow("%s, %dx%d", variant.name.constData(), size.width(), size.height())
                << Maker(variant.make) << size;
        }
    }
}

void DecoderDifferentialTest::compareBothWays(const QByteArray &bytes)
{
    QVERIFY2(!bytes.isEmpty(), "the fixture could not be written");
    // A file of its own each time: nothing a helper kept of an earlier file
    // of the same name can pass for this one.
    const QString path = m_dir.filePath(QStringLiteral("picture %1").arg(++m_written));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    const Outcome expected = decodeWith(PictureDecoder::decodeInProcess, path);
    const Outcome got = decodeWith(PictureDecoder::decodeInto, path);
    if (!expected.failure.ok())
        qInfo("this process can't show it either: %s", qPrintable(expected.message));

    const QString both = QStringLiteral("helpers: %1; this process: %2").arg(described(got), described(expected));
    QVERIFY2(got.failure.kind == expected.failure.kind, qPrintable(both));
    QVERIFY2(got.message == expected.message, qPrintable(both));
    QVERIFY2(got.pixels.size() == expected.pixels.size(), qPrintable(both));
    QVERIFY2(got.pixels.format() == expected.pixels.format(), qPrintable(both));
    const QByteArray gotHash = PixelHash::of(got.pixels);
    const QByteArray expectedHash = PixelHash::of(expected.pixels);
    QVERIFY2(gotHash == expectedHash, qPrintable(difference(got.pixels, expected.pixels)));
}

void DecoderDifferentialTest::helpersShowWhatTheWindowShows()
{
    QFETCH(Maker, make);
    QFETCH(QSize, size);
    compareBothWays(make(size));
}

void DecoderDifferentialTest::delaysChangeNothing_data()
{
    helpersShowWhatTheWindowShows_data();
}

void DecoderDifferentialTest::delaysChangeNothing()
{
    QFETCH(Maker, make);
    QFETCH(QSize, size);
    const Delays delays;
    compareBothWays(make(size));
}

void DecoderDifferentialTest::eachSmallPictureShowsItsOwnColour_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("reusePixels");
    // Files told ahead, as the column tells its runs, some then called off.
    QTest::addColumn<bool>("readAhead");
    QTest::newRow("in sequence, fresh pixels") << 1 << false << false;
    QTest::newRow("in sequence, pixels handed back") << 1 << true << false;
    QTest::newRow("two threads at once") << 2 << true << false;
    QTest::newRow("in sequence, read ahead") << 1 << true << true;
    QTest::newRow("two threads at once, read ahead") << 2 << true << true;
}

// 96 small pictures of one colour each, with a big one now and then, decoded
// one after the other as the column does, with delays in the exchange: each
// must show its own colour, never one of the pictures before it.
void DecoderDifferentialTest::eachSmallPictureShowsItsOwnColour()
{
    QFETCH(int, threads);
    QFETCH(bool, reusePixels);
    QFETCH(bool, readAhead);
    constexpr int kPictures = 96;
    QList<QString> paths;
    QList<QByteArray> hashes;
    for (int i = 0; i < kPictures; ++i) {
        const QSize size = i % 24 == 23 ? kBig : QSize(32, 32);
        const quint32 rgb = TestPattern::mixed(quint32(i) + 77u) & 0xffffff;
        QImage plain(size, QImage::Format_RGB32);
        plain.fill(QColor::fromRgb(rgb));
        hashes.append(PixelHash::of(plain));
        const QByteArray bytes = FormatVariants::plainPng(size, rgb);
        paths.append(m_dir.filePath(QStringLiteral("colour %1 %2.png").arg(threads).arg(i)));
        QFile file(paths.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    const Delays delays;
    const quint64 stepsBefore = s_step;
    QMutex mutex;
    QStringList wrong;
    const auto run = [&](int first) {
        QImage pixels;
        QStringList told;
        for (int i = first; i < kPictures; i += threads)
            told.append(paths.at(i));
        std::optional<PictureDecoder::ReadAhead> ahead;
        if (readAhead)
            ahead.emplace(told, [](const QString &path) { return path; });
        for (int i = first; i < kPictures; i += threads) {
            // Called off after it was told.
            if (readAhead && i % 7 == 3)
                continue;
            Outcome got = decodeWith(PictureDecoder::decodeInto, paths.at(i),
                                     reusePixels ? std::move(pixels) : QImage());
            const QByteArray hash = PixelHash::of(got.pixels);
            if (hash != hashes.at(i)) {
                const int other = int(hashes.indexOf(hash));
                const QString shown = other >= 0 ? QStringLiteral("picture %1's colour").arg(other)
                                      : got.pixels.isNull() ? QStringLiteral("nothing: ") + got.message
                                                            : QStringLiteral("pixels of no picture");
                const QMutexLocker lock(&mutex);
                wrong.append(QStringLiteral("picture %1 shows %2").arg(i).arg(shown));
            }
            pixels = std::move(got.pixels);
        }
    };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back(run, t);
    for (std::thread &thread : running)
        thread.join();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
    // Without it, the delays above never happened.
    QVERIFY2(s_step > stepsBefore, "the exchange never called the step hook");
}

QTEST_GUILESS_MAIN(DecoderDifferentialTest)
#include "tst_decoderdifferential.moc"
