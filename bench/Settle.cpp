/*
 * Opens two folders one after the other in the same window and measures how resident memory moves
 * from the first column's level to the second's. The calling thread does the waiting: it pumps the
 * event loop until the window's finished signal sets a flag, so the window keeps working
 * meanwhile. After the second pass it samples memory for about five seconds and derives from those
 * samples when the figure settled.
 */
#include "Settle.h"

#include "BenchPlatform.h"

#include "Unit1.h"
#include "column/PictureColumn.h"
#include "column/PixelCache.h"
#include "pixels/PixelStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>

namespace {

// Resident memory now, from the kernel's status file; -1 where there is none.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the figure in KiB: for "VmRSS: 2048 kB", dropping the six-character label
    // and taking the first word leaves 2048, returned as 2097152 bytes.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void runEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// `done` is a reference because a slot run by processEvents sets it while this loop is waiting; a
// copy would never change. The result is false when the timeout passes first.
bool runEventsUntil(const bool &done, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done;
}

qint64 heldBytes(TForm1 &window)
{
    const auto *column = window.findChild<PictureColumn *>();
    return column ? column->pixelCache()->heldBytes() : 0;
}

} // namespace

QJsonObject runSettle(const QString &folder, const QString &then, int workers)
{
    PictureColumn::setDefaults({workers, 0});
    BenchPlatform platform(folder);
    TForm1 window(nullptr, &platform);
    window.show();
    runEventsFor(200);

    bool finished = false;
    QObject::connect(&window, &TForm1::columnFinished, &window, [&finished] { finished = true; });
    window.SBExploreClick();
    runEventsUntil(finished);
    const int firstCount = int(window.ListeFichiers.size());
    // Past the settling of the first column too, so that both figures stand
    // as a user would see them.
    runEventsFor(3000);
    const qint64 firstRss = residentBytes();
    const qint64 firstHeld = heldBytes(window);

    platform.setFolder(then);
    // Still true from the first pass; without this reset the next wait would return at once.
    finished = false;
    QElapsedTimer clock;
    clock.start();
    window.SBExploreClick();
    runEventsUntil(finished);
    const double passSeconds = clock.nsecsElapsed() / 1e9;
    const qint64 rssAtPassEnd = residentBytes();

    // Sampled for a while after the change.
    QJsonArray samples;
    qint64 lowest = rssAtPassEnd;
    for (int i = 0; i < 50; ++i) {
        runEventsFor(100);
        const qint64 now = residentBytes();
        lowest = qMin(lowest, now);
        // The clock has run since the second click, so sample times include the pass itself.
        samples.append(QJsonArray{clock.elapsed() / 1000.0, double(now)});
    }
    const qint64 settledRss = residentBytes();
    double settledAfter = 0;
    // Takes the first sample at most 1 MiB above the final reading: with 300 MiB at the end and
    // samples of 420, 330 and 301, the third one's time. Later rises don't count, and 0 means no
    // sample came that close.
    for (const QJsonValue &sample : std::as_const(samples)) {
        if (qint64(sample.toArray().at(1).toDouble()) <= settledRss + (qint64(1) << 20)) {
            settledAfter = sample.toArray().at(0).toDouble();
            break;
        }
    }
    return QJsonObject{
        {QStringLiteral("first_folder_pictures"), firstCount},
        {QStringLiteral("first_rss_bytes"), double(firstRss)},
        {QStringLiteral("first_held_bytes"), double(firstHeld)},
        {QStringLiteral("then_folder_pictures"), int(window.ListeFichiers.size())},
        {QStringLiteral("then_pass_seconds"), passSeconds},
        {QStringLiteral("then_rss_at_pass_end_bytes"), double(rssAtPassEnd)},
        {QStringLiteral("then_rss_settled_bytes"), double(settledRss)},
        {QStringLiteral("then_rss_settled_after_seconds"), settledAfter},
        {QStringLiteral("then_pixel_store_bytes"), double(PixelStore::processUsed())},
        {QStringLiteral("settled_reserve_bytes"), double(PixelStore::kSettledReserve)},
        {QStringLiteral("then_rss_samples"), samples},
    };
}
