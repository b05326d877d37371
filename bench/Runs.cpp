#include "Runs.h"

#include "EventTimer.h"
#include "platform/PeakMemory.h"

#include "Unit1.h"
#include "app/ErrorBox.h"
#include "app/Exception.h"
#include "column/DecodeWorkers.h"
#include "column/PictureColumn.h"
#include "column/PixelCache.h"
#include "decode/PictureDecoder.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// The system as the window sees it during a run: the folder is the one asked for.
class BenchPlatform : public Platform
{
public:
    explicit BenchPlatform(QString folder) : m_folder(std::move(folder)) {}

    std::optional<QString> chooseFolder(QWidget *, const QString &) override { return m_folder; }
    bool startPaintProgram(const QString &) override { return false; }
    bool startBrowser(const QString &) override { return false; }
    void showMessage(QWidget *, const QString &) override {}
    QString currentFolder() override { return QString(); }
    int screenHeight() override { return 1080; }

private:
    QString m_folder;
};

// Notes when the first picture control joins the column.
class FirstPictureWatch : public QObject
{
public:
    FirstPictureWatch(QWidget *content, const QElapsedTimer &clock) : m_clock(clock)
    {
        content->installEventFilter(this);
    }
    std::optional<double> seconds;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seconds && event->type() == QEvent::ChildAdded)
            seconds = m_clock.nsecsElapsed() / 1e9;
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &m_clock;
};

// Longest time the UI thread went without getting back to its event loop,
// seen by a timer that asks to run every millisecond.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { beat(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void beat()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = qMax(m_longest, now - m_last);
        m_last = now;
    }
    double longestMs() const { return qMax<qint64>(0, m_longest - 1000000) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    // Sleeps in the event loop between events; the timer bounds how late
    // `done` is noticed without spinning a core the workers need.
    QTimer wake;
    wake.start(2);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct PassRun
{
    QJsonObject json;
    std::unique_ptr<BenchPlatform> platform;
    std::unique_ptr<TForm1> window;
};

PassRun runThePass(const QString &folder, const RunOptions &options)
{
    PassRun run;
    const int workers = options.workers > 0 ? options.workers : DecodeWorkers::defaultWorkerCount();
    PictureColumn::setDefaults({workers, options.budgetBytes});
    QString error;
    bool failed = false;
    setErrorSink([&](const QString &text) {
        error = text;
        failed = true;
    });

    run.platform = std::make_unique<BenchPlatform>(folder);
    run.window = std::make_unique<TForm1>(nullptr, run.platform.get());
    TForm1 &window = *run.window;
    window.show();
    spinUntil([&] { return window.isVisible(); });
    QCoreApplication::processEvents();

    bool finished = false;
    QObject::connect(&window, &TForm1::columnFinished, &window, [&finished] { finished = true; });
    QElapsedTimer clock;
    FirstPictureWatch first(window.ScrollBox1->widget(), clock);
    clock.start();
    window.SBExploreClick();
    spinUntil([&] { return finished; });
    const double passSeconds = clock.nsecsElapsed() / 1e9;
    setErrorSink({});

    // The same files, one after the other on this thread, pixels dropped.
    double decodeSum = 0;
    QImage scratch;
    for (const QString &path : std::as_const(window.ListeFichiers)) {
        QElapsedTimer one;
        one.start();
        try {
            PictureDecoder::decodeInto(path, scratch);
        } catch (const Exception &) {
        }
        decodeSum += one.nsecsElapsed() / 1e9;
    }
    scratch = QImage();

    QJsonArray listed;
    for (const QString &path : std::as_const(window.ListeFichiers))
        listed.append(path);
    auto *column = window.findChild<PictureColumn *>();
    run.json = QJsonObject{
        {QStringLiteral("listed"), listed},
        {QStringLiteral("placed"), int(window.ListeImages.size())},
        {QStringLiteral("error"), failed ? QJsonValue(error) : QJsonValue()},
        {QStringLiteral("first_picture_seconds"), first.seconds ? QJsonValue(*first.seconds) : QJsonValue()},
        {QStringLiteral("pass_seconds"), passSeconds},
        {QStringLiteral("decode_seconds_sum"), decodeSum},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("workers"), workers},
        {QStringLiteral("budget_bytes"), column ? double(column->pixelCache()->budget()) : 0.0},
        {QStringLiteral("peak_rss_bytes"), double(peakResidentBytes())},
    };
    return run;
}

} // namespace

QJsonObject runPass(const QString &folder, const RunOptions &options)
{
    return runThePass(folder, options).json;
}

QJsonObject runScroll(const QString &folder, const RunOptions &options)
{
    PassRun run = runThePass(folder, options);
    TForm1 &window = *run.window;
    auto *column = window.findChild<PictureColumn *>();
    QScrollBar *bar = window.ScrollBox1->verticalScrollBar();
    const QWidget *viewport = window.ScrollBox1->viewport();
    const int step = qMax(1, viewport->height());

    QList<int> positions;
    for (int at = 0; at < bar->maximum(); at += step)
        positions.append(at);
    positions.append(bar->maximum());
    for (qsizetype i = positions.size() - 2; i >= 0; --i)
        positions.append(positions.at(i));

    auto viewReady = [column] { return !column || column->pixelCache()->isViewReady(); };
    auto *timed = static_cast<TimedApplication *>(QCoreApplication::instance());
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    timed->resetLongest();
    clock.start();
    int placeholderSteps = 0;
    for (int position : std::as_const(positions)) {
        // One step as a page-down would make it: the view moves, and the
        // event loop paints it and brings the pixels.
        bar->setValue(position);
        QCoreApplication::processEvents();
        if (!viewReady())
            ++placeholderSteps;
        spinUntil(viewReady);
        QCoreApplication::processEvents();
    }
    const double scrollSeconds = clock.nsecsElapsed() / 1e9;

    QJsonObject json = run.json;
    json.insert(QStringLiteral("scroll_steps"), int(positions.size()));
    json.insert(QStringLiteral("steps_with_placeholders"), placeholderSteps);
    json.insert(QStringLiteral("scroll_seconds"), scrollSeconds);
    json.insert(QStringLiteral("longest_ui_stall_ms"), stalls.longestMs());
    json.insert(QStringLiteral("longest_event_ms"), timed->longestMs());
    json.insert(QStringLiteral("longest_event"), timed->longestName());
    json.insert(QStringLiteral("peak_rss_bytes"), double(peakResidentBytes()));
    return json;
}
