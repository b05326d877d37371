/*
 * Measures what following a folder costs a pass, and how soon a saved picture shows. runWatch
 * times whole passes through passSeconds, then hands over to rewriteLatency, which works in a
 * temporary folder. The column, view and follower live on the calling thread and report through
 * signals that set flags; waitFor runs the event loop until such a flag or condition holds. Only
 * the saves are written from a second thread. A pass that doesn't end or a picture that doesn't
 * show throws, while the other waits simply run out and the run goes on.
 */
#include "Watch.h"

#include "column/ColumnModel.h"
#include "column/ColumnView.h"
#include "column/FolderFollower.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "platform/PeakMemory.h"
#include "scan/ImageScan.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kWaitMs = 120000;

// Runs events until done() holds, or returns false once the time is up. The condition is tested
// first, so one that already holds returns true without running an event. The loop doesn't sleep
// when idle, which keeps the delay in noticing a change small.
bool waitFor(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct PassTimes
{
    double seconds = 0;
    // The window process's own processor time: what watching would add to.
    double processorSeconds = 0;
};

// From the start of the pass to its end, watching the folder or not.
PassTimes passSeconds(const QString &folder, const QStringList &paths, bool watched)
{
    ColumnView view;
    view.resize(1200, 700);
    view.show();
    auto column = std::make_unique<PictureColumn>(&view, paths);
    bool finished = false;
    PassTimes times;
    const ProcessTimes before = processTimes();
    QElapsedTimer clock;
    // Read as the pass ends, before anything the end sets off.
    QObject::connect(column.get(), &PictureColumn::finished, [&] {
        finished = true;
        times.seconds = clock.nsecsElapsed() / 1e9;
        const ProcessTimes after = processTimes();
        times.processorSeconds = (after.user - before.user) + (after.system - before.system);
    });
    // The clock starts before the column does, because the finished handler reads it.
    clock.start();
    column->start();
    if (watched)
        new FolderFollower(column.get(), folder);
    // The handler holds references to locals of this function, and the times are filled in only
    // there, so nothing may be returned before the pass has ended.
    if (!waitFor([&finished] { return finished; }))
        throw std::runtime_error("the pass did not end");
    // The column was given a pointer to the view, so it goes first. The wait then lets the
    // process's pixel memory drain, so that the next pass doesn't start with this one's pixels
    // still held; after 10 seconds it goes on regardless.
    column.reset();
    view.clear();
    waitFor([] { return PixelStore::processUsed() == 0; }, 10000);
    return times;
}

// The result of save() isn't looked at: if nothing could be encoded the array is empty, and the
// write that fills the test folder then returns 0 and throws.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: 9, 1,
// 4, 2 sorts to 1, 2, 4, 9 and gives (2 + 4) / 2 = 3. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from the last write of each save to the new colour in the
// column, for pictures of `size` saved as `format`.
QJsonObject rewriteLatency(QSize size, const char *format, const char *suffix, int rounds)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.filePath(QStringLiteral("photo%1.%2").arg(i).arg(QLatin1String(suffix)));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(encoded(solid(size, Qt::gray), format)) <= 0)
            throw std::runtime_error("can't write the folder");
        paths.append(path);
    }
    // Listed again so that the paths stand in the order the listing gives: below, one index picks
    // both the file to rewrite and the column entry to look at.
    paths = listImageFiles(dir.path());
    ColumnView view;
    view.resize(1200, 700);
    view.show();
    PictureColumn column(&view, paths);
    bool finished = false;
    QObject::connect(&column, &PictureColumn::finished, [&finished] { finished = true; });
    column.start();
    if (!waitFor([&finished] { return finished; }))
        throw std::runtime_error("the pass did not end");
    auto *follower = new FolderFollower(&column, dir.path());
    bool looked = false;
    QObject::connect(follower, &FolderFollower::upToDate, [&looked] { looked = true; });
    // The first save waits for the follower's first look at the folder, so that look isn't part of
    // a latency.
    waitFor([&looked] { return looked; });

    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        // Pictures 1 to 3 take turns while the colours repeat every six rounds, so a save always
        // changes the colour: picture 1 turns red in round 0, yellow in round 3 and red again in
        // round 6. Otherwise the old pixels would pass for the new ones.
        const int index = 1 + round % 3;
        const QColor colour = colours[round % 6];
        // Encoded before the clock starts and the writer runs, so that only writing happens on the
        // thread.
        const QByteArray bytes = encoded(solid(size, colour), format);
        // Zero means that the file isn't completely written yet. The writer sets it after close(),
        // as its last step; if it can't open the file it stays zero and the wait below times out.
        std::atomic<qint64> lastWrite{0};
        QElapsedTimer clock;
        clock.start();
        // A paint program's save: truncated, then written 64 KiB at a time.
        std::thread writer([&bytes, &lastWrite, &clock, path = paths.at(index)] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            for (qsizetype at = 0; at < bytes.size(); at += 64 * 1024) {
                file.write(bytes.constData() + at, qMin<qsizetype>(64 * 1024, bytes.size() - at));
                file.flush();
            }
            file.close();
            lastWrite = clock.nsecsElapsed();
        });
        const bool shown = waitFor([&] {
            if (lastWrite.load() == 0)
                return false;
            const ColumnModel &model = *view.model();
            const ColumnModel::Entry &entry = model.at(index);
            if (entry.pixels.isNull())
                return false;
            // The centre pixel stands for the whole picture, as it has one colour. Each channel
            // may be off by up to 23, since JPEG doesn't give colours back exactly.
            const QColor got = entry.pixels.pixelColor(size.width() / 2, size.height() / 2);
            return qAbs(got.red() - colour.red()) < 24 && qAbs(got.green() - colour.green()) < 24
                   && qAbs(got.blue() - colour.blue()) < 24;
        }, 30000);
        // Joined before the throw as well: destroying a thread that is still joinable ends the
        // program, and the writer uses locals of this round.
        writer.join();
        if (!shown)
            throw std::runtime_error("a rewritten picture never showed");
        latencies.push_back((clock.nsecsElapsed() - lastWrite.load()) / 1e6);
        // The next save comes once this one has settled.
        waitFor([] { return false; }, FolderFollower::kQuietMs * 2);
    }
    return {{QStringLiteral("format"), QLatin1String(format)},
            {QStringLiteral("width"), size.width()},
            {QStringLiteral("height"), size.height()},
            {QStringLiteral("bytes"), qint64(encoded(solid(size, Qt::red), format).size())},
            {QStringLiteral("saves"), rounds},
            {QStringLiteral("median_ms"), median(latencies)},
            {QStringLiteral("worst_ms"), *std::max_element(latencies.begin(), latencies.end())},
            {QStringLiteral("updates"), follower->updateCount()}};
}

} // namespace

QJsonObject runWatch(const QString &folder, int rounds, int workers)
{
    // passSeconds and rewriteLatency build their columns without options, so the worker count has
    // to reach them through the defaults.
    PictureColumn::Options options = PictureColumn::defaults();
    options.workers = workers;
    PictureColumn::setDefaults(options);

    const QStringList paths = listImageFiles(folder);
    QJsonArray plain;
    QJsonArray watched;
    // Indexed by the `watch` flag: 0 holds the unwatched passes, 1 the watched ones.
    std::vector<double> seconds[2];
    std::vector<double> processor[2];
    // One pass first, not counted: the files come into the page cache.
    passSeconds(folder, paths, false);
    for (int round = 0; round < rounds; ++round) {
        // Alternating, so that a drift of the machine weighs on both.
        for (const bool watch : {round % 2 == 0, round % 2 != 0}) {
            // Round 0 runs watched then plain, round 1 plain then watched. Five rounds thus give
            // five passes of each kind, and the median is the third in order.
            const PassTimes times = passSeconds(folder, paths, watch);
            (watch ? watched : plain).append(times.seconds);
            seconds[watch].push_back(times.seconds);
            processor[watch].push_back(times.processorSeconds);
        }
    }
    // Four saves for each round asked for: 5 rounds make 20 saves per format.
    QJsonArray saves;
    saves.append(rewriteLatency(QSize(1600, 1200), "PNG", "png", rounds * 4));
    saves.append(rewriteLatency(QSize(4000, 3000), "JPG", "jpg", rounds * 4));
    return {{QStringLiteral("folder"), folder},
            {QStringLiteral("files"), int(paths.size())},
            {QStringLiteral("pass_seconds_unwatched"), plain},
            {QStringLiteral("pass_seconds_watched"), watched},
            {QStringLiteral("pass_median_unwatched"), median(seconds[0])},
            {QStringLiteral("pass_median_watched"), median(seconds[1])},
            {QStringLiteral("pass_processor_median_unwatched"), median(processor[0])},
            {QStringLiteral("pass_processor_median_watched"), median(processor[1])},
            {QStringLiteral("saves"), saves}};
}
