/*
 * Drives the real window over a folder and reports times, memory and what was on screen as JSON. A
 * pass clicks the folder button with a platform that answers at once, runs the event loop until
 * the column says it has finished, then sets the result beside Qt's own readers. The scroll and
 * jump runs start with such a pass, keep its window open, move the view and add to the pass's JSON
 * or replace figures in it. The application object must be a TimedApplication, as it is cast to
 * one without a check.
 */
#include "Runs.h"

#include "BenchPlatform.h"
#include "EventTimer.h"
#include "PixelHash.h"
#include "StallMeter.h"
#include "platform/NativeFile.h"
#include "platform/PeakMemory.h"

#include "Unit1.h"
#include "app/ErrorBox.h"
#include "errors/Exception.h"
#include "column/ColumnModel.h"
#include "column/ColumnView.h"
#include "column/DecodeWorkers.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "column/PixelCache.h"
#include "decode/PictureDecoder.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImageReader>
#include <QJsonArray>
#include <QKeyEvent>
#include <QJsonDocument>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Notes when a picture of the column first has its pixels (`seconds`), and
// when the view first paints pixels of any kind, a preview's or a picture's
// own (`pixelsSeconds`).
class FirstPictureWatch : public QObject
{
public:
    // The clock is held by reference and may be started after the watch is made, as runThePass
    // does, so it must outlive the watch. Both signals go to the same look-up: new rows may arrive
    // with pixels, or get them later.
    FirstPictureWatch(ColumnView *view, const QElapsedTimer &clock) : m_view(view), m_clock(clock)
    {
        const ColumnModel *model = view->model();
        const auto look = [this, model](int first, int last) {
            // `last` is included here, unlike the range that intersecting() gives in eventFilter.
            // The loop ends at the first picture found, and once `seconds` is set later signals
            // cost nothing.
            for (int index = first; !seconds && index <= last; ++index) {
                if (!model->at(index).pixels.isNull())
                    seconds = m_clock.nsecsElapsed() / 1e9;
            }
        };
        connect(model, &ColumnModel::appended, this, look);
        connect(model, &ColumnModel::pictureChanged, this, [look](int index) { look(index, index); });
        view->viewport()->installEventFilter(this);
    }
    // Empty until it happens, which is reported as null and not as 0 seconds.
    std::optional<double> seconds;
    std::optional<double> pixelsSeconds;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the paint event before the viewport does, so this is the time at which
        // the painting starts. Only rows in view count, and the check stops once a time is noted.
        if (!pixelsSeconds && event->type() == QEvent::Paint) {
            const FetchScheduler::View shown = m_view->visibleRows();
            const ColumnModel *model = m_view->model();
            const auto [first, last] = model->intersecting(shown.top, shown.bottom);
            for (int index = first; index < last; ++index) {
                if (!model->at(index).pixels.isNull() || !model->at(index).preview.isNull()) {
                    pixelsSeconds = m_clock.nsecsElapsed() / 1e9;
                    break;
                }
            }
        }
        // The event is passed on, so watching does not keep the view from painting.
        return QObject::eventFilter(watched, event);
    }

private:
    ColumnView *m_view;
    const QElapsedTimer &m_clock;
};

// The digest of each picture's pixels as the column first has them, by path.
class PixelHashWatch : public QObject
{
public:
    explicit PixelHashWatch(const ColumnModel *model)
    {
        const auto look = [this, model](int first, int last) {
            for (int index = first; index <= last; ++index) {
                const ColumnModel::Entry &entry = model->at(index);
                // Only the first digest of a path is kept; pixels dropped and decoded again later
                // don't replace it. The hashing runs during the pass, so a run with hashes takes
                // longer and its times should not be compared with one without.
                if (!entry.pixels.isNull() && !hashes.contains(entry.path))
                    hashes.insert(entry.path, QString::fromLatin1(PixelHash::of(entry.pixels)));
            }
        };
        connect(model, &ColumnModel::appended, this, look);
        connect(model, &ColumnModel::pictureChanged, this, [look](int index) { look(index, index); });
    }
    QHash<QString, QString> hashes;
};

// Qt's readers alone on the same files, in a process of their own so that
// their buffers stay out of this one's peak memory.
// A run of the readers gets this long at least, and some times the pass's
// own time: a file that never answers must not hold the benchmark.
constexpr int kReadersLeastMs = 60000;
constexpr int kReadersTimesThePass = 20;

// Three outcomes are told apart: real figures, zeros when the process ended with an error, and no
// value at all when it was stopped for taking too long.
struct ReadersRun
{
    double seconds = 0;
    // User + system time of the run's process.
    double cpuSeconds = 0;
};

// Nothing when the run did not end within `deadlineMs`.
std::optional<ReadersRun> readersBeside(const QString &folder, int threads, int deadlineMs)
{
    QProcess readers;
    // Starts this same program again with its `readers` command, whose JSON output is read back
    // below.
    readers.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("readers"), folder, QStringLiteral("--workers"), QString::number(threads)});
    if (!readers.waitForFinished(deadlineMs)) {
        // Waits a little after the kill so that the process has ended before the QProcess object
        // is destroyed.
        readers.kill();
        readers.waitForFinished(1000);
        return std::nullopt;
    }
    if (readers.exitCode() != 0)
        return ReadersRun();
    const QJsonObject json = QJsonDocument::fromJson(readers.readAllStandardOutput()).object();
    return ReadersRun{json.value(QStringLiteral("qt_readers_seconds")).toDouble(),
                      json.value(QStringLiteral("qt_readers_cpu_seconds")).toDouble()};
}

} // namespace

// Qt's readers alone over `paths` on `threads` threads, each decoding into a
// buffer of its own that it reuses: what decoding costs without the column.
double readersSeconds(const QStringList &paths, int threads)
{
    // Shared by the threads: each index goes to one of them, so a thread with small pictures takes
    // more files.
    std::atomic<int> next{0};
    QElapsedTimer clock;
    clock.start();
    // Qt's threads, not plain ones: Qt's per-thread data (a regular
    // expression's JIT stack, for one) is then freed before the thread ends,
    // which MinGW's thread exit under Wine sometimes crashes on.
    std::vector<std::unique_ptr<QThread>> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back(QThread::create([&] {
            QImage buffer;
            for (int i = next++; i < paths.size(); i = next++) {
                // Regular files only, as the pass opens them: a pipe named
                // like a picture would wait for a writer forever.
                const std::unique_ptr<QFile> file = NativeFile::openRegularFile(paths.at(i), nullptr);
                // A file that can't be opened is passed over, and a failed read below is not
                // reported: only the time counts.
                if (!file)
                    continue;
                QImageReader reader(file.get());
                reader.setDecideFormatFromContent(true);
                reader.read(&buffer);
            }
        }));
        running.back()->start();
    }
    // The threads use `next` and `paths` by reference, so all of them must have ended before this
    // returns. Destroying a QThread that still runs would also abort the program.
    for (const std::unique_ptr<QThread> &thread : running)
        thread->wait();
    return clock.nsecsElapsed() / 1e9;
}

namespace {

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    // Sleeps in the event loop between events; the timer bounds how late
    // `done` is noticed without spinning a core the workers need.
    QTimer wake;
    // Without this timer WaitForMoreEvents could sleep on when nothing else happens, and neither
    // `done` nor the timeout would be looked at. `done` is tested first, so a condition that
    // already holds returns without handling an event.
    wake.start(2);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What a pass leaves behind. runScroll and runJumps go on with the same window and its filled
// column.
struct PassRun
{
    QJsonObject json;
    // Declared before the window, which gets a bare pointer to it: members are destroyed in
    // reverse order, so the window goes while its platform still exists.
    std::unique_ptr<BenchPlatform> platform;
    std::unique_ptr<TForm1> window;
};

PassRun runThePass(const QString &folder, const RunOptions &options)
{
    PassRun run;
    // The same number goes to Qt's readers later, so the two times compare equal numbers of
    // threads.
    const int workers = options.workers > 0 ? options.workers : DecodeWorkers::defaultWorkerCount();
    PictureColumn::setDefaults({workers, options.budgetBytes});
    QString error;
    bool failed = false;
    // The sink writes to local variables of this function by reference, so it must be taken away
    // before they are gone.
    setErrorSink([&](const ErrorText &text) {
        // The first failure of the pass, as its box would show it.
        if (failed)
            return;
        error = text.text;
        failed = true;
    });

    run.platform = std::make_unique<BenchPlatform>(folder);
    run.window = std::make_unique<TForm1>(nullptr, run.platform.get());
    TForm1 &window = *run.window;
    window.show();
    // The window is up and its first events are handled before anything is measured, so opening it
    // counts neither in the pass's time nor in its stalls.
    spinUntil([&] { return window.isVisible(); });
    QCoreApplication::processEvents();

    bool finished = false;
    // `finished` is set from the event loop, inside the spinUntil below, and has to be cleared
    // before a second folder is opened.
    QObject::connect(&window, &TForm1::columnFinished, &window, [&finished] { finished = true; });
    QElapsedTimer clock;
    FirstPictureWatch first(window.ScrollBox1, clock);
    std::optional<PixelHashWatch> hashWatch;
    if (options.hashes)
        hashWatch.emplace(window.ScrollBox1->model());
    // Taken before the pass, so that what the process already used can be subtracted from the
    // pass's peak.
    const qint64 baselineRss = peakResidentBytes();
    StallMeter stalls;
    auto *timed = static_cast<TimedApplication *>(QCoreApplication::instance());
    // Forgets the events of opening the window; they could be longer than any event of the pass.
    timed->resetLongest();
    stalls.start();
    const ProcessTimes before = processTimes();
    // Started last, just before the click, so that setting up the meters is not timed. The two
    // watches read this same clock.
    clock.start();
    // The click asks the platform for a folder and gets `folder` back at once, without a dialog.
    window.SBExploreClick();
    spinUntil([&] { return finished; });
    const double passSeconds = clock.nsecsElapsed() / 1e9;
    const ProcessTimes after = processTimes();
    // Read before any more events are handled, so that they belong to the pass alone.
    const double passStallMs = stalls.longestMs();
    const QString passLongestEvent = timed->longestName();
    // The first failure's box comes once the pass's signal has unwound.
    QCoreApplication::processEvents();
    setErrorSink({});
    // Null if the window has no column; the cache figures are then 0.
    auto *column = window.findChild<PictureColumn *>();
    const qint64 heldAfterPass = column ? column->pixelCache()->heldBytes() : 0;
    // Read here because the second folder and the decoding on this thread, further down, can raise
    // the peak.
    const qint64 passPeakRss = peakResidentBytes();
    const qint64 budget = column ? column->pixelCache()->budget() : 0;
    // Looks at the pictures the model holds at the time of the call, so it is called once for each
    // folder and the larger result is kept.
    const auto largestPicture = [&window] {
        qint64 largest = 0;
        const ColumnModel &model = *window.ScrollBox1->model();
        for (int index = 0; index < model.count(); ++index)
            largest = qMax(largest, PixelStore::bytesFor(model.at(index).size));
        return largest;
    };
    qint64 largest = largestPicture();

    // A folder change: the pixels of this column go while the next one's come.
    double thenSeconds = 0;
    ProcessTimes thenBefore;
    ProcessTimes thenAfter;
    // Opens the second folder in the same window. The error sink is already gone, so the reported
    // error belongs to the first folder.
    if (!options.thenFolder.isEmpty()) {
        run.platform->setFolder(options.thenFolder);
        finished = false;
        QElapsedTimer then;
        thenBefore = processTimes();
        then.start();
        window.SBExploreClick();
        spinUntil([&] { return finished; });
        thenSeconds = then.nsecsElapsed() / 1e9;
        thenAfter = processTimes();
        largest = qMax(largest, largestPicture());
    }
    // The budget, two of the largest pictures and 64 MiB. With a budget of 1 GiB and pictures of
    // 48,000,000 bytes that is 1,236,850,688 bytes, and peak_rss_to_limit above 1 means the
    // process went past it.
    const qint64 peakLimit = budget + 2 * largest + (qint64(64) << 20);

    // The same files, one after the other on this thread, pixels dropped.
    double decodeSum = 0;
    QImage scratch;
    for (const QString &path : options.passOnly ? QStringList() : window.ListeFichiers) {
        QElapsedTimer one;
        one.start();
        // A file that does not decode adds the time spent on it and nothing else. One bad file
        // must not end the run.
        try {
            PictureDecoder::decodeInto(path, scratch);
        } catch (const Exception &) {
        }
        decodeSum += one.nsecsElapsed() / 1e9;
    }
    scratch = QImage();

    // A pass of 2 seconds gives 40 seconds, so the least of 60 applies; one of 10 seconds gives
    // 200. The cap at 1e9 keeps the value within an int.
    const int readersDeadlineMs
        = qMax(kReadersLeastMs, int(qMin(1e9, passSeconds * 1000 * kReadersTimesThePass)));
    // With passOnly no process is started. The zeros stand for a run that has a value, so it is
    // not reported as timed out.
    const std::optional<ReadersRun> readersRun
        = options.passOnly ? std::optional<ReadersRun>(ReadersRun()) : readersBeside(folder, workers, readersDeadlineMs);
    const double readers = readersRun.value_or(ReadersRun()).seconds;
    const double readersCpu = readersRun.value_or(ReadersRun()).cpuSeconds;
    const double passCpu = (after.user - before.user) + (after.system - before.system);

    QJsonArray listed;
    for (const QString &path : std::as_const(window.ListeFichiers))
        listed.append(path);
    const int placed = int(window.ListeImages.size());
    // Null marks something that did not happen, such as no error; a ratio whose divisor is 0 is
    // given as 0. For rss_beyond_pixels_per_picture, a peak of 700 MB over a baseline of 100 MB
    // with 500 MB of pixels held leaves 100 MB, or 1 MB each for 100 pictures.
    run.json = QJsonObject{
        {QStringLiteral("listed"), listed},
        {QStringLiteral("placed"), placed},
        {QStringLiteral("error"), failed ? QJsonValue(error) : QJsonValue()},
        {QStringLiteral("first_picture_seconds"), first.seconds ? QJsonValue(*first.seconds) : QJsonValue()},
        {QStringLiteral("first_pixels_seconds"),
         first.pixelsSeconds ? QJsonValue(*first.pixelsSeconds) : QJsonValue()},
        {QStringLiteral("pass_seconds"), passSeconds},
        {QStringLiteral("pass_user_seconds"), after.user - before.user},
        {QStringLiteral("pass_system_seconds"), after.system - before.system},
        {QStringLiteral("decode_seconds_sum"), decodeSum},
        {QStringLiteral("qt_readers_seconds"), readers},
        {QStringLiteral("pass_to_qt_readers"), readers > 0 ? passSeconds / readers : 0.0},
        {QStringLiteral("qt_readers_cpu_seconds"), readersCpu},
        {QStringLiteral("pass_cpu_to_qt_readers_cpu"), readersCpu > 0 ? passCpu / readersCpu : 0.0},
        {QStringLiteral("qt_readers_timed_out"), !readersRun.has_value()},
        {QStringLiteral("pass_longest_ui_stall_ms"), passStallMs},
        {QStringLiteral("pass_peak_rss_bytes"), double(passPeakRss)},
        {QStringLiteral("pass_longest_event"), passLongestEvent},
        {QStringLiteral("held_pixel_bytes_after_pass"), double(heldAfterPass)},
        {QStringLiteral("rss_beyond_pixels_per_picture"),
         placed > 0 ? double(passPeakRss - baselineRss - heldAfterPass) / placed : 0.0},
        {QStringLiteral("column_height_px"), double(window.ScrollBox1->model()->height())},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("workers"), workers},
        {QStringLiteral("budget_bytes"), double(budget)},
        {QStringLiteral("peak_rss_bytes"), double(peakResidentBytes())},
        {QStringLiteral("largest_picture_bytes"), double(largest)},
        {QStringLiteral("peak_rss_to_limit"), peakLimit > 0 ? double(peakResidentBytes()) / peakLimit : 0.0},
        {QStringLiteral("then_pass_seconds"), thenSeconds},
        {QStringLiteral("then_pass_user_seconds"), thenAfter.user - thenBefore.user},
        {QStringLiteral("then_pass_system_seconds"), thenAfter.system - thenBefore.system},
    };
    // Each listed path gets an entry, with null for a picture that never had pixels, so a file
    // that failed can be told from one that was not listed.
    if (hashWatch) {
        QJsonObject hashes;
        for (const QString &path : std::as_const(window.ListeFichiers))
            hashes.insert(path, hashWatch->hashes.contains(path) ? QJsonValue(hashWatch->hashes.value(path))
                                                                 : QJsonValue());
        run.json.insert(QStringLiteral("pixel_hashes"), hashes);
    }
    return run;
}

} // namespace

QJsonObject runPass(const QString &folder, const RunOptions &options)
{
    // Only the figures are kept; the window and then its platform are destroyed at the end of this
    // statement.
    return runThePass(folder, options).json;
}

namespace {

// At the bottom: does the viewport show the last picture's own pixels?
bool lastPictureShown(ColumnView &view)
{
    const ColumnModel &model = *view.model();
    if (model.isEmpty())
        return false;
    const int last = model.count() - 1;
    const ColumnModel::Entry &entry = model.at(last);
    // The part of the picture inside the viewport, in viewport coordinates. Nothing can be
    // compared if it is empty or the pixels are not there.
    const QRect place = view.pictureRect(last).intersected(view.viewport()->rect());
    if (place.isEmpty() || entry.pixels.isNull())
        return false;
    const QImage shown = view.viewport()->grab().toImage();
    const QRect picture = view.pictureRect(last);
    // Compares a grid of samples, not all pixels: 1000 visible rows give a step of 62 and 17 rows.
    // The least step of 1 keeps the loops moving when the visible part is smaller than the grid.
    for (int y = place.top(); y <= place.bottom(); y += qMax(1, place.height() / 16)) {
        for (int x = place.left(); x <= place.right(); x += qMax(1, place.width() / 4)) {
            // Subtracting the picture's corner turns viewport coordinates into its own. The test
            // is for equality, so it expects the picture to be drawn pixel for pixel, not scaled.
            const QRgb expected = entry.pixels.pixel(x - picture.left(), y - picture.top());
            // A picture with transparency is mixed with the background when painted, so its
            // samples can't be equal; for such a picture only the position test below decides.
            if (entry.pixels.hasAlphaChannel())
                continue;
            if (shown.pixel(x, y) != expected)
                return false;
        }
    }
    // The very last row of the picture is on screen.
    return picture.bottom() <= view.viewport()->rect().bottom();
}

} // namespace

QJsonObject runScroll(const QString &folder, const RunOptions &options)
{
    PassRun run = runThePass(folder, options);
    TForm1 &window = *run.window;
    auto *column = window.findChild<PictureColumn *>();
    ColumnView &view = *window.ScrollBox1;
    const qint64 step = qMax(1, view.viewport()->height());

    // One viewport height a step, down and back up. With a largest offset of 2500 and a viewport
    // of 1000 the list is 0, 1000, 2000, 2500, 2000, 1000, 0, and `bottom` is 3. A column that
    // fits in the view gives the single position 0.
    QList<qint64> positions;
    for (qint64 at = 0; at < view.maximumOffset(); at += step)
        positions.append(at);
    positions.append(view.maximumOffset());
    const qsizetype bottom = positions.size() - 1;
    for (qsizetype i = positions.size() - 2; i >= 0; --i)
        positions.append(positions.at(i));

    // Without a column there is nothing to wait for, so the waits end at once.
    auto viewReady = [column] { return !column || column->pixelCache()->isViewReady(); };
    auto *timed = static_cast<TimedApplication *>(QCoreApplication::instance());
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    // The pass's longest event is already in its JSON; from here on only events of the scroll
    // count.
    timed->resetLongest();
    clock.start();
    int placeholderSteps = 0;
    // Steps where a picture in view shows neither its pixels nor a preview.
    int blankSteps = 0;
    const auto blankInView = [&view] {
        const FetchScheduler::View shown = view.visibleRows();
        const ColumnModel &model = *view.model();
        const auto [first, last] = model.intersecting(shown.top, shown.bottom);
        for (int index = first; index < last; ++index) {
            const ColumnModel::Entry &entry = model.at(index);
            // A picture with a reason set is not counted as blank: it has no pixels to wait for.
            if (entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull())
                return true;
        }
        return false;
    };
    bool lastShown = false;
    for (qsizetype i = 0; i < positions.size(); ++i) {
        QElapsedTimer stepClock;
        stepClock.start();
        // One step as a page-down would make it: the view moves, and the
        // event loop paints it and brings the pixels.
        view.setOffset(positions.at(i));
        QCoreApplication::processEvents();
        // Counted after one turn of the event loop and before any waiting, so these two figures
        // tell what a reader would see right after the move.
        if (!viewReady())
            ++placeholderSteps;
        if (blankInView())
            ++blankSteps;
        if (options.paceMs > 0)
            spinUntil([&] { return stepClock.elapsed() >= options.paceMs; });
        // At pace 0 every step waits for its pixels. With a pace the view moves on whether they
        // have come or not, except at the bottom, where lastPictureShown needs the real pixels.
        if (options.paceMs == 0 || i == bottom)
            spinUntil(viewReady);
        // Gives the view a chance to paint the pixels that have just come before the next move or
        // the check.
        QCoreApplication::processEvents();
        if (i == bottom)
            lastShown = lastPictureShown(view);
    }
    const double scrollSeconds = clock.nsecsElapsed() / 1e9;

    // Starts from the pass's figures. peak_rss_bytes is inserted again below and replaces the
    // pass's value, so it covers the scroll too.
    QJsonObject json = run.json;
    json.insert(QStringLiteral("scroll_steps"), int(positions.size()));
    json.insert(QStringLiteral("steps_with_placeholders"), placeholderSteps);
    json.insert(QStringLiteral("steps_blank"), blankSteps);
    json.insert(QStringLiteral("pace_ms"), options.paceMs);
    json.insert(QStringLiteral("last_picture_shown"), lastShown);
    json.insert(QStringLiteral("scroll_seconds"), scrollSeconds);
    json.insert(QStringLiteral("longest_ui_stall_ms"), stalls.longestMs());
    json.insert(QStringLiteral("longest_event_ms"), timed->longestMs());
    json.insert(QStringLiteral("longest_event"), timed->longestName());
    json.insert(QStringLiteral("peak_rss_bytes"), double(peakResidentBytes()));
    return json;
}

QJsonObject runJumps(const QString &folder, const RunOptions &options)
{
    PassRun run = runThePass(folder, options);
    TForm1 &window = *run.window;
    auto *column = window.findChild<PictureColumn *>();
    ColumnView &view = *window.ScrollBox1;
    const ColumnModel &model = *view.model();
    PixelCache *cache = column ? column->pixelCache() : nullptr;
    // Only the first `decoded` pictures can count as placeholders; rows past those the column
    // placed are left out.
    const int decoded = column ? column->placedCount() : 0;
    view.setFocus();

    int frames = 0;
    int placeholderFrames = 0;
    // The first frame after a jump: the view paints what the model holds now.
    const auto firstFrame = [&] {
        QCoreApplication::processEvents();
        // repaint() paints at once, without waiting for pixels, so the frame is checked as it
        // stands right after the jump.
        view.viewport()->repaint();
        ++frames;
        const FetchScheduler::View shown = view.visibleRows();
        const auto [first, last] = model.intersecting(shown.top, shown.bottom);
        for (int index = first; index < last && index < decoded; ++index) {
            const ColumnModel::Entry &entry = model.at(index);
            if (entry.pixels.isNull() && entry.preview.isNull() && entry.reason.isNull()) {
                // Counts frames, not pictures: one picture without pixels, preview or reason is
                // enough, and the search ends there.
                ++placeholderFrames;
                return;
            }
        }
    };
    // Called only where the user would pause. Where it is left out, the next jump comes while
    // pixels are still on their way.
    const auto settle = [&] { spinUntil([cache] { return !cache || cache->isViewReady(); }); };
    const auto key = [&](Qt::Key which, bool repeated = false) {
        // sendEvent delivers the key before it returns, so the view has handled it when firstFrame
        // runs. `repeated` marks the press as one from a held key.
        QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier, QString(), repeated);
        QCoreApplication::sendEvent(&view, &press);
    };

    QElapsedTimer clock;
    clock.start();
    // A round paints 45 frames: four for End and Home, ten for the drag, thirty for PageDown and
    // one for the last Home. Three rounds give 135 in jump_frames.
    for (int round = 0; round < 3; ++round) {
        key(Qt::Key_End);
        firstFrame();
        settle();
        key(Qt::Key_Home);
        firstFrame();
        settle();
        // End, and Home again before End's pixels are back.
        key(Qt::Key_End);
        firstFrame();
        key(Qt::Key_Home);
        firstFrame();
        settle();
        // A drag of the scroll bar down and up the column.
        QScrollBar *bar = view.verticalScrollBar();
        bar->setSliderDown(true);
        for (int step = 1; step <= 10; ++step) {
            // Goes down in five steps and up in five: with a maximum of 1000 the positions are
            // 200, 400, 600, 800, 1000, then 800 down to 0. The product is taken in 64 bits, as a
            // tall column's maximum times 5 can pass the range of an int.
            bar->setSliderPosition(int(qint64(bar->maximum()) * (step <= 5 ? step : 10 - step) / 5));
            firstFrame();
        }
        bar->setSliderDown(false);
        settle();
        // PageDown held: repeated presses, no wait for pixels.
        for (int held = 0; held < 30; ++held) {
            key(Qt::Key_PageDown, held > 0);
            firstFrame();
        }
        settle();
        key(Qt::Key_Home);
        firstFrame();
        settle();
    }
    const double jumpSeconds = clock.nsecsElapsed() / 1e9;

    qint64 largest = 0;
    for (int index = 0; index < model.count(); ++index)
        largest = qMax(largest, qint64(model.at(index).size.width()) * model.at(index).size.height() * 4);
    const qint64 budget = cache ? cache->budget() : 0;
    // The same sum as in runThePass, but set against the peak after the jumps; the values inserted
    // below replace the pass's own.
    const qint64 peakLimit = budget + 2 * largest + (qint64(64) << 20);
    QJsonObject json = run.json;
    json.insert(QStringLiteral("jump_frames"), frames);
    json.insert(QStringLiteral("jump_frames_with_placeholder"), placeholderFrames);
    json.insert(QStringLiteral("jump_seconds"), jumpSeconds);
    json.insert(QStringLiteral("preview_bytes"), double(cache ? cache->previewBytes() : 0));
    json.insert(QStringLiteral("preview_cap_bytes"), double(cache ? cache->previewCap() : 0));
    json.insert(QStringLiteral("largest_picture_bytes"), double(largest));
    json.insert(QStringLiteral("peak_rss_bytes"), double(peakResidentBytes()));
    json.insert(QStringLiteral("peak_rss_to_limit"), peakLimit > 0 ? double(peakResidentBytes()) / peakLimit : 0.0);
    return json;
}
