#include "Sandboxed.h"

#include "Runs.h"

#include "errors/Exception.h"
#include "column/DecodeWorkers.h"
#include "helpers/DecoderHelpers.h"
#include "decode/PictureDecoder.h"
#include "helpers/TransferBuffer.h"
#include "scan/ImageScan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Memory a process holds in pages of its own (anonymous and file pages, not
// shared memory), as /proc tells it; 0 once it is gone.
qint64 ownResidentBytes(qint64 pid)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                          : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    qint64 kib = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:") || line.startsWith("RssFile:"))
            kib += line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return kib * 1024;
}

// Processor time (user + system) a process has used so far, every thread
// of it, as /proc tells it; 0 once it is gone.
double cpuSeconds(qint64 pid)
{
    QFile stat(pid == 0 ? QStringLiteral("/proc/self/stat") : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis, the state first:
    // utime and stime are the 14th and 15th of the line.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ::sysconf(_SC_CLK_TCK);
}

// Processor time of the window and its helpers alive now.
double cpuSecondsWithHelpers(const QList<qint64> &helpers)
{
    double sum = cpuSeconds(0);
    for (const qint64 pid : helpers)
        sum += cpuSeconds(pid);
    return sum;
}

// The highest sum of the window's and its helpers' resident memory, looked
// at every few milliseconds while it runs: the pages of each, and the shared
// pixels once (they are resident from the moment a helper writes them).
class ResidentSampler
{
public:
    ResidentSampler()
        : m_thread([this] {
            while (!m_stop.load()) {
                qint64 sum = ownResidentBytes(0) + TransferBuffer::heldBytes();
                for (const qint64 pid : DecoderHelpers::helperProcesses())
                    sum += ownResidentBytes(pid);
                m_peak.store(std::max(m_peak.load(), sum));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~ResidentSampler()
    {
        m_stop.store(true);
        m_thread.join();
    }
    qint64 peak() const { return m_peak.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The virtual machines this runs on hand memory that stayed free for about
// two seconds back to their host, and the next touch of each page costs ten
// times more (3 ms a huge page against 0.25). Whichever side ran after a
// pause paid for it, at random. Touching about what a pass takes just before
// it puts both sides on the same footing; on a real machine it changes
// nothing.
void touchMemory(qint64 bytes)
{
    void *area = ::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return;
    ::madvise(area, std::size_t(bytes), MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(area, std::size_t(bytes), MADV_POPULATE_WRITE);
#endif
    ::munmap(area, std::size_t(bytes));
}

struct Side
{
    QList<double> pass;
    QList<double> firstPixels;
    QList<double> peakRss;
    QList<double> cpu;
    // Peak against budget + 2 x the largest picture + 64 MiB + 16 MiB a helper.
    QList<double> peakToLimit;
    QString error;
};

double decodeMs(const QString &path)
{
    QImage pixels;
    QElapsedTimer clock;
    clock.start();
    try {
        PictureDecoder::decodeInto(path, pixels);
    } catch (const Exception &) {
        return -1;
    }
    return clock.nsecsElapsed() / 1e6;
}

// Milliseconds the next picture takes after one idle helper was killed.
double afterAKill(const QString &path)
{
    decodeMs(path);
    const QList<qint64> helpers = DecoderHelpers::helperProcesses();
    if (helpers.isEmpty())
        return -1;
    ::kill(pid_t(helpers.last()), SIGKILL);
    return decodeMs(path);
}

// The smallest of `files`: its decode adds little to the time measured.
QString smallest(const QStringList &files)
{
    return *std::min_element(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return QFileInfo(a).size() < QFileInfo(b).size();
    });
}

} // namespace

QJsonObject runSandboxed(const QString &folder, RunOptions options, int rounds,
                         const QString &program)
{
    options.passOnly = true;
    const int workers = options.workers > 0 ? options.workers : DecodeWorkers::defaultWorkerCount();
    Side sides[2];
    qint64 touched = qint64(1) << 30;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Each round starts with the other side, so neither always runs warm.
            const int side = (round + turn) % 2;
            if (side == 1) {
                if (!DecoderHelpers::start(workers, program))
                    throw std::runtime_error("the decoder helpers can't start");
                // As in the window, they start before a folder is picked.
                settle(500);
            } else {
                DecoderHelpers::stop();
            }
            QJsonObject pass;
            qint64 peak = 0;
            // Helpers started with the side, so their time before the pass is
            // their start-up only; one replaced during the pass is not counted.
            const QList<qint64> helpers = DecoderHelpers::helperProcesses();
            touchMemory(touched);
            const double cpuBefore = cpuSecondsWithHelpers(helpers);
            {
                ResidentSampler sampler;
                pass = runPass(folder, options);
                peak = sampler.peak();
            }
            sides[side].cpu.append(cpuSecondsWithHelpers(helpers) - cpuBefore);
            // Each helper keeps a warm transfer buffer of up to a picture,
            // or TransferBuffer::kWarmBytes, besides the window's own bound.
            const double largest = pass.value(QStringLiteral("largest_picture_bytes")).toDouble();
            const double limit = pass.value(QStringLiteral("budget_bytes")).toDouble() + 2 * largest
                                 + double((qint64(64) + 16 * qint64(helpers.size())) << 20)
                                 + (side == 1 ? double(helpers.size())
                                                    * std::min(largest, double(TransferBuffer::kWarmBytes))
                                              : 0.0);
            sides[side].peakToLimit.append(limit > 0 ? double(peak) / limit : 0.0);
            sides[side].pass.append(pass.value(QStringLiteral("pass_seconds")).toDouble());
            sides[side].firstPixels.append(pass.value(QStringLiteral("first_pixels_seconds")).toDouble());
            sides[side].peakRss.append(double(peak));
            touched = std::max(touched, peak + peak / 4);
            if (!pass.value(QStringLiteral("error")).isNull())
                sides[side].error = pass.value(QStringLiteral("error")).toString();
            settle(200);
        }
    }
    const QStringList files = listImageFiles(folder);
    QList<double> kills;
    QList<double> plain;
    if (!files.isEmpty() && DecoderHelpers::start(workers, program)) {
        settle(500);
        const QString small = smallest(files);
        for (int i = 0; i < 5; ++i) {
            plain.append(decodeMs(small));
            kills.append(afterAKill(small));
            settle(300);
        }
    }
    DecoderHelpers::stop();

    const auto figures = [](const Side &side) {
        return QJsonObject{{QStringLiteral("pass_seconds"), median(side.pass)},
                           {QStringLiteral("pass_cpu_seconds"), median(side.cpu)},
                           {QStringLiteral("pass_seconds_each"), QJsonArray::fromVariantList(
                                QVariantList(side.pass.begin(), side.pass.end()))},
                           {QStringLiteral("pass_cpu_seconds_each"), QJsonArray::fromVariantList(
                                QVariantList(side.cpu.begin(), side.cpu.end()))},
                           {QStringLiteral("first_pixels_seconds"), median(side.firstPixels)},
                           {QStringLiteral("peak_rss_bytes"), median(side.peakRss)},
                           {QStringLiteral("peak_rss_to_limit"), median(side.peakToLimit)},
                           {QStringLiteral("error"), side.error.isNull() ? QJsonValue() : side.error}};
    };
    const Side &in = sides[0];
    const Side &out = sides[1];
    return QJsonObject{
        {QStringLiteral("files"), int(files.size())},
        {QStringLiteral("workers"), workers},
        {QStringLiteral("rounds"), rounds},
        {QStringLiteral("in_process"), figures(in)},
        {QStringLiteral("helpers"), figures(out)},
        {QStringLiteral("pass_ratio"), median(in.pass) > 0 ? median(out.pass) / median(in.pass) : 0.0},
        {QStringLiteral("pass_cpu_ratio"), median(in.cpu) > 0 ? median(out.cpu) / median(in.cpu) : 0.0},
        {QStringLiteral("first_pixels_extra_ms"),
         (median(out.firstPixels) - median(in.firstPixels)) * 1000},
        {QStringLiteral("peak_rss_ratio"),
         median(in.peakRss) > 0 ? median(out.peakRss) / median(in.peakRss) : 0.0},
        {QStringLiteral("decoded_after_a_kill_ms"), median(kills)},
        {QStringLiteral("decoded_without_a_kill_ms"), median(plain)},
        {QStringLiteral("decoded_after_a_kill_worst_ms"),
         kills.isEmpty() ? 0.0 : *std::max_element(kills.begin(), kills.end())},
    };
}
