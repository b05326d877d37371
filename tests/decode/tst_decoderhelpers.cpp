/*
 * Decodes the same files twice, once in this process and once through the helper processes, and
 * asks that pixels, announcements and failures agree. The remaining tests look at the helpers
 * themselves: what memory and descriptors they cost, what the system refuses them, and how many
 * are lost to a bad file. Control runs from a test through inHelper or inProcess into decodeWith,
 * which turns a return or a DecodeFailure into an Outcome that can be compared. Two helpers are
 * started before the first test and shared by those that follow; a test that restarts them under
 * other settings puts the pair back through a scope guard. Counts of lost helpers add up over the
 * run, so tests compare them with a value read beforehand.
 */
#include "BadFiles.h"

#include "app/ErrorBox.h"
#include "errors/Exception.h"
#include "pixels/PixelStore.h"
#include "helpers/DecoderHelpers.h"
#include "helpers/DecoderProtocol.h"
#include "decode/PictureDecoder.h"
#include "helpers/TransferBuffer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <linux/landlock.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What one decode gave: its pixels or its failure, and what it announced.
struct Outcome
{
    // Stays null after a failure, even if the decoder had already been given an image to fill.
    QImage pixels;
    // A null string when the picture decoded; several tests use isNull() on it as their sign of
    // success.
    QString message;
    QString details;
    // Tells a helper that stopped or ran out of time from a file that was merely refused, which
    // can leave it empty.
    QString cause;
    // The failure's kind, path and error number; Ok when it decoded.
    DecodeOutcome failure;
    // In the order of the calls, and kept when the decode fails afterwards. The format is held as
    // an int, so that two lists compare as plain pairs.
    QList<QPair<QSize, int>> announced;
};

using Decode = void (*)(const QString &, QImage &, const PictureDecoder::BeforeRead &);

// The image comes in by value, which lets the caller choose: moved in, it has a single holder and
// can be filled in place; copied in, its pixels are shared with the caller. An exception other
// than DecodeFailure isn't caught here and reaches the test.
Outcome decodeWith(Decode decode, const QString &path, QImage pixels = {})
{
    Outcome outcome;
    try {
        // Runs inside the decode, before the pixels are read, so a size can be on record for a
        // decode that later throws.
        decode(path, pixels, [&outcome](QSize size, QImage::Format format, QImage &into) {
            // Recorded before the format is looked at: an announcement with Format_Invalid is
            // listed too, though no image is made for it.
            outcome.announced.append({size, int(format)});
            // As the column does: pixels of its own, untouched, for the decoder to fill.
            if (format != QImage::Format_Invalid && (into.size() != size || into.format() != format))
                into = QImage(size, format);
        });
        // Reached on a normal return alone. The assignment shares the pixels instead of copying
        // them, so the address a test compares is still the one that was decoded into; once the
        // local image is gone the Outcome is the sole holder.
        outcome.pixels = pixels;
    } catch (const DecodeFailure &error) {
        outcome.message = error.message();
        outcome.details = error.details();
        outcome.cause = error.cause();
        outcome.failure = error.outcome();
    }
    return outcome;
}

// The reference side of the comparisons: no helper takes part.
Outcome inProcess(const QString &path)
{
    return decodeWith(PictureDecoder::decodeInProcess, path);
}

// The move keeps a handed-over image at one holder on its way down; a copy here would make it
// shared, and the tests that compare addresses would fail. Without an image the callback in
// decodeWith allocates one.
Outcome inHelper(const QString &path, QImage pixels = {})
{
    return decodeWith(PictureDecoder::decodeInto, path, std::move(pixels));
}

// Content that asks a helper built with the test hooks to carry out an act instead of decoding.
// The newlines end the word: hook("open") is 14 + 4 + 64 = 82 bytes.
QByteArray hook(const char *word)
{
    return QByteArray("LUMIVANE-TEST:") + word + QByteArray(64, '\n');
}

} // namespace

// The slots run in the order they are declared and share the directory and the running helpers.
// What one test does to a file's record or to the count of lost helpers is therefore still there
// for the next, which is why bad files get names of their own.
class DecoderHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { DecoderHelpers::stop(); }

    void givesWhatTheWindowWouldGive_data();
    void givesWhatTheWindowWouldGive();
    void previewsAsTheWindowWould_data();
    void previewsAsTheWindowWould();
    void pixelsHandedOverAreFilledWhereTheyAre();
    void transferBuffersStayWarmAndBounded();
    void theStoresBlocksAreFilledWhereTheyAre();
    void smallPicturesHoldNoDescriptor();
    void refusedAdmissionEndsTheDecodeAlone_data();
    void refusedAdmissionEndsTheDecodeAlone();
    void aRunOfFilesGivesTheSameOutcomes();
    void failureCostsOnePicture_data();
    void failureCostsOnePicture();
    void aKillerFileIsNotRetriedForEver();
    void aHelperBreakingTheProtocolCostsOnePicture_data();
    void aHelperBreakingTheProtocolCostsOnePicture();
    void theSandboxHolds_data();
    void theSandboxHolds();
    void landlockAloneKeepsTheHelperIn_data();
    void landlockAloneKeepsTheHelperIn();
    void helpersWriteToNoStream();
    void helpersGrowNoFile();
    void helpersYieldToTheWindow();
    void withoutHelpersPicturesStillShow_data();
    void withoutHelpersPicturesStillShow();

private:
    // Gives an empty path when the file can't be opened or fully written. A name used again
    // replaces the earlier content, as data rows do with "picture". The file is closed on return,
    // so its bytes are out before a decoder opens it.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Removed with its files when the test object goes, which is after cleanupTestCase has stopped
    // the helpers.
    QTemporaryDir m_dir;
};

void DecoderHelpersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A hang is found after a second of the helper's processor time, not three.
    DecoderHelpers::setTimingForTests(std::chrono::milliseconds(1000), {});
    // True here doesn't prove that a helper runs: withoutHelpersPicturesStillShow gets true for a
    // program that doesn't exist.
    QVERIFY(DecoderHelpers::start(2, QStringLiteral(LUMIVANE_DECODER_PROGRAM)));
}

// Sound pictures come first, then content that must fail or come out partly. No row states its
// expected result, since the decode in this process supplies it.
void DecoderHelpersTest::givesWhatTheWindowWouldGive_data()
{
    QTest::addColumn<QByteArray>("bytes");

    using BadFiles::encoded;
    // Neither side is a multiple of JPEG's 8-pixel block: 37 is 4 x 8 + 5 and 21 is 2 x 8 + 5, so
    // the last blocks are cut at the edge.
    const QSize size(37, 21);
    const QColor red(200, 40, 40);
    QTest::newRow("bmp") << encoded("bmp", size, red);
    QTest::newRow("jpg") << encoded("jpg", size, red);
    QTest::newRow("png") << encoded("png", size, red);
    QTest::newRow("tif") << encoded("tif", size, red);
    QTest::newRow("ico") << encoded("ico", QSize(32, 32), Qt::blue);
    QTest::newRow("noisy jpg") << BadFiles::noisy("jpg", QSize(640, 480));
    QTest::newRow("noisy png") << BadFiles::noisy("png", QSize(300, 200));
    // Read from the test data because Qt has a reader for GIF but no writer.
    QFile gif(qEnvironmentVariable("LUMIVANE_TEST_DATA") + QStringLiteral("/first-frame-red.gif"));
    QVERIFY(gif.open(QIODevice::ReadOnly));
    QTest::newRow("gif") << gif.readAll();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("random bytes") << BadFiles::randomBytes(4000);
    // A PNG's signature and header chunk take 8 + 25 = 33 bytes, so 60 bytes still tell the size
    // while the rest of the picture is missing.
    QTest::newRow("png cut short") << encoded("png", QSize(64, 64), red).left(60);
    QTest::newRow("jpeg cut in its pixels") << BadFiles::noisy("jpg", QSize(200, 200)).left(3000);
    // At four bytes a pixel 65535 x 65535 comes to about 17 GB. Both sides have to refuse such a
    // claim, or fail on it, in the same words.
    QTest::newRow("png claiming 65535 x 65535") << BadFiles::hugePng(65535, 65535);
    QTest::newRow("bmp claiming 60000 x 60000") << BadFiles::hugeBmp(60000, 60000);
    QTest::newRow("gif claiming 65535 x 65535") << BadFiles::hugeGif(65535, 65535);
}

// Both decodes read the same path, so details that name the file can be compared as they are.
void DecoderHelpersTest::givesWhatTheWindowWouldGive()
{
    QFETCH(QByteArray, bytes);
    const QString path = write(QStringLiteral("picture"), bytes);
    QVERIFY(!path.isEmpty());

    const Outcome expected = inProcess(path);
    const Outcome got = inHelper(path);

    QCOMPARE(got.message, expected.message);
    QCOMPARE(got.details, expected.details);
    QCOMPARE(got.cause, expected.cause);
    QCOMPARE(int(got.failure.kind), int(expected.failure.kind));
    QCOMPARE(got.failure.path, expected.failure.path);
    QCOMPARE(got.failure.errorNumber, expected.failure.errorNumber);
    // Compares number, order, sizes and formats: a helper's picture must be announced just as one
    // decoded here, including not at all.
    QCOMPARE(got.announced, expected.announced);
    // Size and format go before the pixels so that a mismatch is reported by its kind. For a
    // picture that failed both images are null, and two null images compare equal.
    QCOMPARE(got.pixels.size(), expected.pixels.size());
    QCOMPARE(got.pixels.format(), expected.pixels.format());
    QVERIFY(got.pixels == expected.pixels);
}

// A topRows of 0 asks for the whole preview, 64 for the upper part. Whether a file has a preview
// at all is left to the decode in this process.
void DecoderHelpersTest::previewsAsTheWindowWould_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("topRows");

    QTest::newRow("jpeg") << BadFiles::noisy("jpg", QSize(800, 600)) << 0;
    QTest::newRow("jpeg, top rows") << BadFiles::noisy("jpg", QSize(800, 600)) << 64;
    QTest::newRow("png") << BadFiles::noisy("png", QSize(1200, 900)) << 0;
    QTest::newRow("bmp: none") << BadFiles::encoded("bmp", QSize(40, 30), Qt::red) << 0;
    QTest::newRow("broken") << BadFiles::randomBytes(300) << 0;
}

void DecoderHelpersTest::previewsAsTheWindowWould()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, topRows);
    const QString path = write(QStringLiteral("preview"), bytes);

    // Both sizes start out invalid and are filled through the pointer by the calls below.
    QSize expectedSize;
    const QImage expected = PictureDecoder::decodePreviewInProcess(path, &expectedSize, topRows);
    QSize size;
    const QImage got = PictureDecoder::decodePreview(path, &size, topRows);

    // Checked first, so that a preview on one side alone is reported as that and not as differing
    // pixels.
    QCOMPARE(got.isNull(), expected.isNull());
    QVERIFY(got == expected);
    // The size is compared for an existing preview alone; without one, nothing here relies on what
    // the pointer was given.
    if (!expected.isNull())
        QCOMPARE(size, expectedSize);
}

// Relies on QImage's sharing: with one holder the decoder may write in place, with more it has to
// leave the old pixels alone.
void DecoderHelpersTest::pixelsHandedOverAreFilledWhereTheyAre()
{
    const QSize size(800, 600);
    const QString first = write(QStringLiteral("first.png"),
                                BadFiles::encoded("png", size, Qt::green));
    const QString second = write(QStringLiteral("second.png"),
                                 BadFiles::encoded("png", size, Qt::magenta));

    Outcome got = inHelper(first);
    // constBits() doesn't detach, so asking for the address doesn't itself move the pixels.
    const uchar *bits = got.pixels.constBits();
    // The move leaves no second holder, and both files have the same size, so the callback keeps
    // the image as it is and the decode must write into it.
    got = inHelper(second, std::move(got.pixels));
    QCOMPARE(got.pixels.constBits(), bits);
    QCOMPARE(got.pixels.pixelColor(25, 20), QColor(Qt::magenta));

    // Pixels someone still holds are never written under them.
    const QImage held = got.pixels;
    // Passing a copy leaves `held` and got.pixels as further holders. Size and format match, so
    // the callback doesn't replace the image: it falls to the decoder to give up the shared pixels
    // before it writes.
    got = inHelper(first, got.pixels);
    QCOMPARE(held.pixelColor(25, 20), QColor(Qt::magenta));
    QCOMPARE(got.pixels.pixelColor(25, 20), QColor(Qt::green));
}

// Kilobytes resident of this process's mappings of the helpers' transfer
// buffers of at least `bytes`.
qint64 residentTransferKilobytes(qint64 bytes)
{
    // An unreadable file gives -1, which satisfies neither of the caller's checks, more than 0 and
    // exactly 0.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 resident = 0;
    bool counting = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping starts with a line such as "7f0000000000-7f0000400000 rw-s ...", followed by
        // lines of the form "Name: value". A dash before the first blank, with no colon followed
        // by a blank, marks the first kind. In this example the length is 0x400000, or 4194304
        // bytes.
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.contains(':' + QByteArray(" "))) {
            const qint64 start = line.left(dash).toLongLong(nullptr, 16);
            const qint64 end = line.mid(dash + 1, space - dash - 1).toLongLong(nullptr, 16);
            // Holds until the next mapping's first line, so the Rss line in between is counted for
            // the right mapping.
            counting = line.contains("lumivane-transfer") && end - start >= bytes;
        } else if (counting && line.startsWith("Rss:")) {
            // From "Rss:       8 kB" the label is cut, the blanks trimmed and the first word
            // taken: 8.
            resident += line.mid(4).trimmed().split(' ').first().toLongLong();
        }
    }
    return resident;
}

// Works in two halves: the held bytes must not move once pictures of one size have been through,
// and a large picture must leave no resident page behind.
void DecoderHelpersTest::transferBuffersStayWarmAndBounded()
{
    // Pictures of one size reuse their helper's buffer: nothing more is held.
    const QSize size(800, 600);
    QStringList paths;
    for (const QColor &colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
        paths.append(write(colour.name().mid(1) + QStringLiteral(".png"),
                           BadFiles::encoded("png", size, colour)));
    // Six decodes to warm up before the measurement, so that buffers made on first use are already
    // counted in `held`.
    for (int round = 0; round < 2; ++round) {
        for (const QString &path : std::as_const(paths))
            QVERIFY(!inHelper(path).pixels.isNull());
    }
    // More than 0 shows that these pictures do go through transfer buffers; otherwise an unchanged
    // count below would prove nothing.
    const qint64 held = TransferBuffer::heldBytes();
    QVERIFY(held > 0);
    QVERIFY(residentTransferKilobytes(1) > 0);
    for (int i = 0; i < 6; ++i) {
        const Outcome got = inHelper(paths.at(i % 3));
        // The last pixel of the last row, compared with the file as QImage loads it: a buffer
        // reused with too few bytes copied would show there.
        QCOMPARE(got.pixels.pixelColor(799, 599), QImage(paths.at(i % 3)).pixelColor(799, 599));
    }
    QCOMPARE(TransferBuffer::heldBytes(), held);

    // A picture past the warm size leaves no page of its buffer behind.
    const QSize huge(4300, 4300);
    // Guards the test's own premise: 4300 x 4300 x 4 is 73960000 bytes, which must lie above the
    // warm size for the check below to mean anything.
    QVERIFY(qint64(huge.width()) * huge.height() * 4 > TransferBuffer::kWarmBytes);
    const QString big = write(QStringLiteral("big.png"), BadFiles::encoded("png", huge, Qt::darkCyan));
    const Outcome got = inHelper(big);
    QCOMPARE(got.pixels.pixelColor(4299, 4299), QColor(Qt::darkCyan));
    // Looks at mappings of the warm size and up, since the smaller buffers from the first half may
    // stay resident. Pages are counted, not mappings: a buffer still mapped but emptied passes.
    QCOMPARE(residentTransferKilobytes(TransferBuffer::kWarmBytes), 0);
}

void DecoderHelpersTest::theStoresBlocksAreFilledWhereTheyAre()
{
    // Past the small pictures' slabs: a block the store hands the decode is
    // the one written, picture after picture.
    const QSize size(640, 480);
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    QStringList paths;
    for (const QColor &colour : colours)
        paths.append(write(colour.name().mid(1) + QStringLiteral(".png"),
                           BadFiles::encoded("png", size, colour)));
    // Learnt from a first decode, so that the store's blocks have the format the decoder will
    // announce. With another format the callback would swap the block for an image of its own.
    const QImage::Format format = inHelper(paths.first()).pixels.format();
    // The shift gives 64 x 1048576 = 67108864.
    const std::shared_ptr<PixelStore> store = PixelStore::create(qint64(64) << 20);
    QList<QImage> kept;
    for (int i = 0; i < 12; ++i) {
        QImage pixels = store->allocate(size, format);
        // Taken before the image is moved away; it is what the decoded picture's address is
        // compared with.
        const uchar *bits = pixels.constBits();
        Outcome got = inHelper(paths.at(i % 3), std::move(pixels));
        QVERIFY2(got.message.isNull(), qPrintable(got.message));
        QCOMPARE(got.pixels.constBits(), bits);
        // First and last pixel together show that the block was filled from end to end, and with
        // this round's colour, not that of an earlier picture.
        QCOMPARE(got.pixels.pixelColor(0, 0), colours.at(i % 3));
        QCOMPARE(got.pixels.pixelColor(size.width() - 1, size.height() - 1), colours.at(i % 3));
        // Two kept, as a column keeps what is near; the others come back.
        kept.append(std::move(got.pixels));
        // Three are held for a moment, then the oldest goes and its block is free for a later
        // round.
        if (kept.size() > 2)
            kept.removeFirst();
    }
    // After the last round, i = 11, the list holds the pictures of rounds 10 and 11. The first is
    // round 10's, and 10 % 3 = 1 makes it green: the decode after it must not have written into a
    // block still held.
    QCOMPARE(kept.first().pixelColor(10, 10), colours.at(10 % 3));
}

// Shows the absence of a cost by making it unaffordable: 400 pictures are kept while the process
// may have 128 descriptors open.
void DecoderHelpersTest::smallPicturesHoldNoDescriptor()
{
    const QString icon = write(QStringLiteral("icon.png"),
                               BadFiles::encoded("png", QSize(64, 48), Qt::cyan));
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit lowered = saved;
    // Lowers the soft limit alone. The hard one stays, so the process may raise the soft limit
    // again without privileges.
    lowered.rlim_cur = 128;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    // Runs on the early returns of QVERIFY and QCOMPARE too; otherwise one failure here would
    // leave the later tests with 128 descriptors.
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    // A folder of icons, every one kept as the column keeps them.
    QList<QImage> kept;
    for (int i = 0; i < 400; ++i) {
        Outcome got = inHelper(icon);
        QVERIFY2(got.message.isNull(), qPrintable(got.message));
        kept.append(std::move(got.pixels));
    }
    // The last of the 400 is a real picture, not a null image collected without notice.
    QCOMPARE(kept.last().pixelColor(10, 10), QColor(Qt::cyan));
}

void DecoderHelpersTest::refusedAdmissionEndsTheDecodeAlone_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("shared pixels") << BadFiles::noisy("jpg", QSize(800, 600));
    QTest::newRow("pixels in the reply") << BadFiles::encoded("png", QSize(30, 20), Qt::red);
    QTest::newRow("read by Qt") << BadFiles::encoded("bmp", QSize(300, 200), Qt::red);
}

// The callback throws in the middle of a decode. The exception must reach the caller with the same
// texts on both sides, and the helper must be fit for the next picture.
void DecoderHelpersTest::refusedAdmissionEndsTheDecodeAlone()
{
    QFETCH(QByteArray, bytes);
    const QString path = write(QStringLiteral("refused"), bytes);
    // As the column does when nobody wants the picture any more.
    const auto refuse = [](QSize, QImage::Format, QImage &) {
        throw Exception(QStringLiteral("Format de flux incorrect"));
    };
    // Turns a decode into the three texts of its exception; an empty list stands for a decode that
    // threw nothing.
    const auto outcome = [&](Decode decode) {
        QImage pixels;
        try {
            decode(path, pixels, refuse);
        } catch (const Exception &error) {
            return QStringList{error.message(), error.details(), error.cause()};
        }
        return QStringList();
    };

    QCOMPARE(outcome(PictureDecoder::decodeInto), outcome(PictureDecoder::decodeInProcess));
    // The same file again, this time wanted. A reply left over from the refused decode, or a
    // helper still waiting for an answer, would show up here.
    QCOMPARE(inHelper(path).pixels, inProcess(path).pixels);
}

void DecoderHelpersTest::aRunOfFilesGivesTheSameOutcomes()
{
    // A run of files as a column decodes them: pixels in the reply and in
    // shared memory, failures, and helpers that die on a file in the run.
    QStringList paths;
    // Size and colour vary with i, so that a reply matched to the wrong file is noticed: i = 74
    // gives 94 x 14 pixels with red at 222.
    for (int i = 0; i < 75; ++i)
        paths.append(write(QStringLiteral("run-%1.png").arg(i),
                           BadFiles::encoded("png", QSize(20 + i, 10 + i % 7), QColor(3 * i, 0, 0))));
    // Pixels in shared memory, a file gone, content that isn't a picture.
    paths[3] = write(QStringLiteral("run-big.jpg"), BadFiles::noisy("jpg", QSize(800, 600)));
    // A path in the directory to which nothing is written, so opening it fails.
    paths[5] = m_dir.filePath(QStringLiteral("run-gone.png"));
    paths[7] = write(QStringLiteral("run-bad.png"), BadFiles::randomBytes(500));
    paths[40] = write(QStringLiteral("run-big-too.jpg"), BadFiles::noisy("jpg", QSize(600, 400)));
#ifdef LUMIVANE_DECODER_TEST_HOOKS
    // Without the hooks these two places keep their ordinary pictures, and the loop below compares
    // them like the others.
    paths[9] = write(QStringLiteral("run-crash.png"), hook("crash"));
    paths[60] = write(QStringLiteral("run-crash-again.png"), hook("crash"));
#endif
    // All worked out before the run is told ahead, in this process, so that no helper has a part
    // in the expected side.
    QList<Outcome> expected;
    for (const QString &path : std::as_const(paths))
        expected.append(inProcess(path));

    // Told ahead, as the column tells its runs.
    const PictureDecoder::ReadAhead ahead(paths, [](const QString &path) { return path; });
    for (int i = 0; i < paths.size(); ++i) {
        // Decodes called off after their file was sent ahead.
        if (i == 2 || i == 4 || i == 8 || i == 41)
            continue;
        // Where files were skipped, what a helper made of them must not be handed out as the
        // result of this one.
        const Outcome got = inHelper(paths.at(i));
        // An empty cause means the picture decoded, as it does when the helpers have no hooks; it
        // then goes on to the ordinary comparison.
        if ((i == 9 || i == 60) && !got.cause.isEmpty()) {
            QCOMPARE(got.cause, QString::fromUtf8(PictureDecoder::kDecoderStopped));
            continue;
        }
        QVERIFY2(got.message == expected.at(i).message, qPrintable(paths.at(i) + u' ' + got.cause));
        QCOMPARE(got.details, expected.at(i).details);
        QCOMPARE(got.announced, expected.at(i).announced);
        QVERIFY2(got.pixels == expected.at(i).pixels, qPrintable(paths.at(i)));
    }
}

void DecoderHelpersTest::failureCostsOnePicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("cause");
    // Helpers it costs: a picture that ran out of time is tried once more.
    QTest::addColumn<int>("helpers");

    QTest::newRow("crash") << hook("crash") << QString::fromUtf8(PictureDecoder::kDecoderStopped) << 1;
    QTest::newRow("hang") << hook("hang") << QString::fromUtf8(PictureDecoder::kDecoderTimedOut) << 2;
}

// The failure has to carry the right texts, cost the stated number of helpers, and leave the
// pictures after it untouched.
void DecoderHelpersTest::failureCostsOnePicture()
{
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    QSKIP("the helper is built without its test hooks");
#endif
    QFETCH(QByteArray, bytes);
    QFETCH(QString, cause);
    QFETCH(int, helpers);
    // Gives a name such as bad "crash".jpg: the details must be right for a path that itself holds
    // double quotes.
    const QString bad = write(QStringLiteral("bad \"%1\".jpg").arg(QTest::currentDataTag()), bytes);
    const QString good = write(QStringLiteral("good.jpg"),
                               BadFiles::encoded("jpg", QSize(30, 20), Qt::white));
    // Earlier tests have lost helpers too, so the difference counts, not the number.
    const int lost = DecoderHelpers::helpersLost();

    const Outcome failed = inHelper(bad);
    QCOMPARE(failed.message, QStringLiteral("Format de flux incorrect"));
    QCOMPARE(failed.cause, cause);
    // Built with the same function from path and cause, so the text must name this very file.
    QCOMPARE(failed.details, fileDetails(bad, cause));
    QVERIFY(failed.pixels.isNull());
    QCOMPARE(DecoderHelpers::helpersLost(), lost + helpers);

    // The next picture finds a helper again, as many times as there are helpers.
    for (int i = 0; i < 4; ++i) {
        const Outcome next = inHelper(good);
        QVERIFY2(next.message.isNull(), qPrintable(next.cause));
        QCOMPARE(next.pixels.size(), QSize(30, 20));
    }
}

// A file that stops helpers must run out of chances, while its failure keeps the same texts
// whether or not a helper was spent on it.
void DecoderHelpersTest::aKillerFileIsNotRetriedForEver()
{
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    QSKIP("the helper is built without its test hooks");
#endif
    // A name no other test uses, so that the file comes without a record of helpers it has
    // stopped.
    const QString bad = write(QStringLiteral("killer.png"), hook("crash"));
    const int lost = DecoderHelpers::helpersLost();
    for (int i = 0; i < 5; ++i) {
        const Outcome failed = inHelper(bad);
        QCOMPARE(failed.cause, QString::fromUtf8(PictureDecoder::kDecoderStopped));
        QCOMPARE(failed.details, fileDetails(bad, failed.cause));
        QVERIFY(PictureDecoder::decodePreview(bad).isNull());
    }
    // Five decodes and five previews make ten attempts, and together they cost two helpers.
    QCOMPARE(DecoderHelpers::helpersLost(), lost + 2);
}

// For the second row, 1048576 x 12288 pixels at one bit are 1610612736 bytes, 1.5 GiB, but
// 51539607552 at four bytes each. The size has to be judged by what the picture becomes, not by
// the format announced. Its helper count is 0: the refusal doesn't end the helper.
void DecoderHelpersTest::aHelperBreakingTheProtocolCostsOnePicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("helpers");

    // A second announcement would reset the helper's time and hold the
    // decoding thread for ever: the helper goes.
    QTest::newRow("announces twice") << hook("announce-twice") << int(DecodeOutcome::Kind::Unsupported)
                                     << QString::fromUtf8(PictureDecoder::kDecoderStopped) << 1;
    // Refused before anything is admitted, as the window's own decoding
    // refuses it: 51 GB once paintable.
    QTest::newRow("announces 1048576 x 12288 in 1 bit") << hook("announce-huge")
                                                        << int(DecodeOutcome::Kind::TooBig) << QString() << 0;
}

void DecoderHelpersTest::aHelperBreakingTheProtocolCostsOnePicture()
{
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    QSKIP("the helper is built without its test hooks");
#endif
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(QString, cause);
    QFETCH(int, helpers);
    const QString bad = write(QStringLiteral("liar.png"), bytes);
    const int lost = DecoderHelpers::helpersLost();

    const Outcome failed = inHelper(bad);
    QCOMPARE(failed.message, QStringLiteral("Format de flux incorrect"));
    QCOMPARE(int(failed.failure.kind), kind);
    QCOMPARE(failed.cause, cause);
    QVERIFY(failed.pixels.isNull());
    // The picture is turned down before the callback hears of it, so the caller isn't asked for
    // memory of that size.
    if (kind == int(DecodeOutcome::Kind::TooBig))
        QVERIFY(failed.announced.isEmpty());
    QCOMPARE(DecoderHelpers::helpersLost(), lost + helpers);

    // Goes to a new helper after the first row and to a surviving one after the second; both must
    // still decode.
    const Outcome next = inHelper(write(QStringLiteral("after.bmp"),
                                        BadFiles::encoded("bmp", QSize(8, 8), Qt::red)));
    QCOMPARE(next.pixels.size(), QSize(8, 8));
}

// One forbidden act to a row. EACCES and EPERM are refusals the helper can report back; 0 stands
// for a helper that is ended and reports nothing.
void DecoderHelpersTest::theSandboxHolds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Refused by the system call filter alone, not by Landlock.
    QTest::addColumn<bool>("byTheFilter");
    // The error number that refuses it; 0 where the helper is killed for it.
    QTest::addColumn<int>("error");

    QTest::newRow("open /etc/passwd") << hook("open") << false << EACCES;
    QTest::newRow("connect") << hook("connect") << true << 0;
    // Not marked as the filter's, so it also runs where the filter is absent. With no error number
    // given, the test then asks just for a cause that isn't empty.
    QTest::newRow("execve") << hook("exec") << false << 0;
    QTest::newRow("ftruncate") << hook("truncate") << true << 0;
    QTest::newRow("punch a hole") << hook("punch") << true << 0;
    QTest::newRow("signals from the socket: owner") << hook("setown") << true << EPERM;
    QTest::newRow("signals from the socket: signal") << hook("setsig") << true << EPERM;
    QTest::newRow("signals from the socket: O_ASYNC") << hook("async") << true << EPERM;
    QTest::newRow("lease on the file") << hook("lease") << true << EPERM;
    QTest::newRow("map code") << hook("mapexec") << true << 0;
    QTest::newRow("make data code") << hook("protectexec") << true << 0;
    QTest::newRow("pkey_mprotect") << hook("pkey") << true << 0;
    QTest::newRow("thread by clone") << hook("clone") << true << 0;
    QTest::newRow("thread by clone3") << hook("clone3") << true << 0;
}

// The row's name becomes part of the file's name, with slashes turned into dashes because they
// would ask for directories: "open /etc/passwd" gives "escape open -etc-passwd.bmp".
void DecoderHelpersTest::theSandboxHolds()
{
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    QSKIP("the helper is built without its test hooks");
#endif
    QFETCH(QByteArray, bytes);
    QFETCH(bool, byTheFilter);
    QFETCH(int, error);
#if defined(__SANITIZE_ADDRESS__)
    // Rows that don't depend on the filter still run under the sanitizers.
    if (byTheFilter)
        QSKIP("the sanitizers' helpers run without their system call filter");
    const bool filtered = false;
#else
    Q_UNUSED(byTheFilter)
    const bool filtered = true;
#endif
    // A file of its own: one that killed helpers before is no longer sent.
    const QString path = write(QStringLiteral("escape %1.bmp").arg(QTest::currentDataTag())
                                   .replace(u'/', u'-'), bytes);
    const int lost = DecoderHelpers::helpersLost();

    const Outcome got = inHelper(path);

    // Refused (the system's reason) or killed (the decoder stopped); done, the
    // helper would say so with no reason at all.
    QCOMPARE(got.message, QStringLiteral("Format de flux incorrect"));
    QVERIFY2(!got.cause.isEmpty(), "the helper was allowed to do it");
    // A refusal is recognised by its error number. An ended helper has none to send, so there the
    // cause and the count of lost helpers are compared instead.
    if (error != 0) {
        QCOMPARE(got.failure.errorNumber, error);
    } else if (filtered) {
        QCOMPARE(got.cause, QString::fromUtf8(PictureDecoder::kDecoderStopped));
        QCOMPARE(DecoderHelpers::helpersLost(), lost + 1);
    }
    // Whether the helper was ended or merely refused, the next picture must decode.
    const Outcome next = inHelper(write(QStringLiteral("after.bmp"),
                                        BadFiles::encoded("bmp", QSize(8, 8), Qt::red)));
    QCOMPARE(next.pixels.size(), QSize(8, 8));
}

// Helpers without their system call filter: what Landlock's scopes refuse
// on their own, processes and abstract sockets outside the helper.
void DecoderHelpersTest::landlockAloneKeepsTheHelperIn_data()
{
    QTest::addColumn<QByteArray>("act");

    QTest::newRow("connect to the window's abstract socket") << QByteArray("abstract");
    QTest::newRow("signal the window") << QByteArray("signal");
}

// The helpers are restarted without their filter, asked to reach out of their process, and must
// get EPERM. The socket is first reached from here, so the refusal can't be mistaken for a socket
// that isn't there.
void DecoderHelpersTest::landlockAloneKeepsTheHelperIn()
{
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    QSKIP("the helper is built without its test hooks");
#endif
    QFETCH(QByteArray, act);
    // With this flag the call makes no ruleset and returns the ABI version. It returns -1 where
    // Landlock is missing, which is below 6 as well and skips the test.
    if (::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 6)
        QSKIP("this kernel's Landlock has no scopes (ABI 6)");
    // An abstract socket of this test's, that the test itself reaches.
    const QByteArray name = "lumivane-test-" + QByteArray::number(::getpid()) + '-'
                            + QByteArray::number(QRandomGenerator::global()->generate());
    // Zeroed, so the first byte of sun_path is 0, which marks the name as abstract: it lives in
    // the kernel and not in the file system.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Starts one byte in to keep that zero. The name has at most 14 + 7 + 1 + 10 = 32 bytes, well
    // within the 107 left.
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    // The bytes up to this length are the abstract name, trailing zeros included, so it must end
    // with the last character. With 30 characters it is 2 + 1 + 30 = 33.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listening >= 0);
    const auto closeIt = qScopeGuard([listening] { ::close(listening); });
    QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listening, 4) == 0);
    const int reaching = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Shows that the socket accepts connections from a process without restrictions.
    QVERIFY(::connect(reaching, reinterpret_cast<sockaddr *>(&address), length) == 0);
    ::close(reaching);

    // Set up before the variable is set, so that an early return also undoes it. The variable has
    // to go before the start, or the new helpers would inherit it.
    const auto restart = qScopeGuard([] {
        qunsetenv("LUMIVANE_DECODER_TEST_NO_FILTER");
        DecoderHelpers::start(2, QStringLiteral(LUMIVANE_DECODER_PROGRAM));
    });
    // Must precede the start: a process gets its environment when it is created.
    qputenv("LUMIVANE_DECODER_TEST_NO_FILTER", "1");
    QVERIFY(DecoderHelpers::start(1, QStringLiteral(LUMIVANE_DECODER_PROGRAM)));
    // The act's target: the socket's name for a connection, this process's number for a signal.
    const QByteArray argument = act == "abstract" ? name : QByteArray::number(::getpid());
    const QString path = write(QStringLiteral("outside %1").arg(QTest::currentDataTag()),
                               "LUMIVANE-TEST:" + act + ' ' + argument + QByteArray(64, '\n'));

    const Outcome got = inHelper(path);

    // The system's refusal, passed on by the helper. A connection to a name nobody listens on
    // would give another number.
    QCOMPARE(got.failure.errorNumber, EPERM);
    // Landlock's doing: the helpers that refused it had no filter.
    for (const qint64 pid : DecoderHelpers::helperProcesses()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        QVERIFY(status.open(QIODevice::ReadOnly));
        // 0 means that no seccomp mode is active. The line breaks around it make the match cover
        // the whole line.
        QVERIFY(status.readAll().contains("\nSeccomp:\t0\n"));
    }
}

void DecoderHelpersTest::helpersWriteToNoStream()
{
    // Decoded for its side effect: after it there are helpers whose descriptors can be looked at.
    inHelper(write(QStringLiteral("streams.bmp"), BadFiles::encoded("bmp", QSize(8, 8), Qt::red)));
    const QList<qint64> helpers = DecoderHelpers::helperProcesses();
    QVERIFY(!helpers.isEmpty());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers report on stderr.
    const int streams = 2;
#else
    // Standard input, output and error.
    const int streams = 3;
#endif
    // The spare may still be starting.
    for (const qint64 pid : helpers) {
        for (int stream = 0; stream < streams; ++stream)
            QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(stream)),
                         QStringLiteral("/dev/null"));
    }
}

void DecoderHelpersTest::helpersGrowNoFile()
{
    inHelper(write(QStringLiteral("limits.bmp"), BadFiles::encoded("bmp", QSize(8, 8), Qt::red)));
    const QList<qint64> helpers = DecoderHelpers::helperProcesses();
    QVERIFY(!helpers.isEmpty());
    // Gives an empty array when the process or the line can't be read, which matches nothing, so
    // the check below tries again.
    const auto largestFile = [](qint64 pid) {
        QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
        if (!limits.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : limits.readAll().split('\n')) {
            // The label has 13 characters. What follows is two limits and a unit in columns, which
            // simplified() reduces to "0 0 bytes".
            if (line.startsWith("Max file size"))
                return line.mid(13).simplified();
        }
        return QByteArray();
    };
    // Soft and hard limits, once the spare, maybe still starting, is locked.
    for (const qint64 pid : helpers)
        QTRY_COMPARE(largestFile(pid), QByteArray("0 0 bytes"));
}

// Helpers decode at the niceness of the window's own decoding threads, so
// that the window's interface wins the core from them.
void DecoderHelpersTest::helpersYieldToTheWindow()
{
    // Gives -100 for a process that can't be read. That lies below the lowest niceness, -20, so
    // such a process doesn't pass as yielding.
    const auto niceness = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -100;
        // What follows the last ')' and a blank starts with field 3, so index 16 in the split is
        // field 3 + 16 = 19. Searching from the end also copes with a name that has a bracket in
        // it.
        const QByteArray line = stat.readAll();
        // The 19th field; the name before it may hold blanks.
        return line.mid(line.lastIndexOf(')') + 2).split(' ').value(16).toInt();
    };
    inHelper(write(QStringLiteral("nice.bmp"), BadFiles::encoded("bmp", QSize(8, 8), Qt::red)));
    const QList<qint64> helpers = DecoderHelpers::helperProcesses();
    QVERIFY(!helpers.isEmpty());
    const int window = niceness(::getpid());
    for (const qint64 pid : helpers)
        QTRY_VERIFY2(niceness(pid) > window, qPrintable(QString::number(niceness(pid))));
}

void DecoderHelpersTest::withoutHelpersPicturesStillShow_data()
{
    QTest::addColumn<bool>("programThere");

    QTest::newRow("no helper program") << false;
    // Started, but of no use: it must not pass for ready, or every picture
    // would end a helper and be blamed for it.
    QTest::newRow("helpers that can't map their area") << true;
}

// With no helper that can be used, a decode has to give the picture all the same and report no
// failure.
void DecoderHelpersTest::withoutHelpersPicturesStillShow()
{
    QFETCH(bool, programThere);
#ifndef LUMIVANE_DECODER_TEST_HOOKS
    // The first row needs no hook and runs in either build.
    if (programThere)
        QSKIP("the helper is built without its test hooks");
#endif
    const QString path = write(QStringLiteral("plain.png"),
                               BadFiles::encoded("png", QSize(12, 10), Qt::yellow));
    // In place before the variable is set, so that a failed check doesn't leave the run without
    // working helpers.
    const auto restart = qScopeGuard([] {
        qunsetenv("LUMIVANE_DECODER_TEST_NOT_READY");
        DecoderHelpers::start(2, QStringLiteral(LUMIVANE_DECODER_PROGRAM));
    });
    if (programThere)
        qputenv("LUMIVANE_DECODER_TEST_NOT_READY", "1");
    // Starting is expected to succeed in both rows, even with a path where there is no program.
    QVERIFY(DecoderHelpers::start(1, programThere ? QStringLiteral(LUMIVANE_DECODER_PROGRAM)
                                                  : m_dir.filePath(QStringLiteral("no-such-helper"))));
    // Repeated for the same file, because helpers of no use might otherwise be held against the
    // picture after a few attempts.
    for (int picture = 0; picture < 4; ++picture) {
        const Outcome got = inHelper(path);
        QVERIFY2(got.message.isEmpty(), qPrintable(got.details));
        QCOMPARE(got.pixels.size(), QSize(12, 10));
        QCOMPARE(got.pixels.pixelColor(6, 5), QColor(Qt::yellow));
    }
}

QTEST_GUILESS_MAIN(DecoderHelpersTest)
#include "tst_decoderhelpers.moc"
