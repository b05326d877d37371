// lumivane-bench: measures the picture column on a corpus of pictures.
//
//   lumivane-bench corpus DIR [--photos N] [--megapixels M] [--tall N] [--small N] [--png N]
//   lumivane-bench corpus DIR --kind K [--count N] [--megapixels M]
//   lumivane-bench pass DIR [--workers K] [--budget-mib B] [--png-through-qt] [--pass-only] [--then DIR2] [--in-process] [--hashes]
//   lumivane-bench scroll DIR [--workers K] [--budget-mib B] [--pace-ms P | --jumps]
//   lumivane-bench limit DIR [--workers K] [--keep [--budget-mib B]]
//   lumivane-bench readers DIR [--workers K]
//   lumivane-bench stuck DIR [--seconds S]      (DIR: a folder that doesn't answer)
//   lumivane-bench listing DIR [--rounds R]
//   lumivane-bench sandbox DIR [--workers K] [--rounds R]
//   lumivane-bench settle DIR --then DIR2 [--workers K]   (memory after a folder change)
//
// Pictures are decoded in sandboxed helper processes, as the window does,
// unless --in-process is given. `sandbox` runs the pass both ways, side by side.
// `pass --hashes` adds each picture's pixel digest, to compare two runs.
//
// Each run prints one line of JSON on standard output.

#include "Corpus.h"
#include "EventTimer.h"
#include "Limit.h"
#include "Runs.h"
#include "Settle.h"
#ifdef LUMIVANE_BENCH_SANDBOX
#include "Sandboxed.h"
#endif
#include "Stuck.h"
#include "Watch.h"

#include "column/DecodeWorkers.h"
#include "helpers/DecoderHelpers.h"

#include "decode/PictureDecoder.h"
#include "platform/PeakMemory.h"
#include "scan/ImageScan.h"

#include <QJsonDocument>
#include <QThread>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace {

int usage()
{
    std::fputs("usage: lumivane-bench corpus DIR [--photos N] [--megapixels M] [--tall N] [--small N] [--png N]\n"
               "       lumivane-bench corpus DIR --kind K [--count N] [--megapixels M]\n"
               "       lumivane-bench pass DIR [--workers K] [--budget-mib B] [--png-through-qt] [--pass-only] [--then DIR2] [--in-process] [--hashes]\n"
               "       lumivane-bench scroll DIR [--workers K] [--budget-mib B] [--pace-ms P | --jumps]\n"
               "       lumivane-bench limit DIR [--workers K] [--keep [--budget-mib B]]\n"
               "       lumivane-bench readers DIR [--workers K]\n"
               "       lumivane-bench stuck DIR [--seconds S]\n"
               "       lumivane-bench listing DIR [--rounds R]\n"
               "       lumivane-bench sandbox DIR [--workers K] [--rounds R]\n"
               "       lumivane-bench watch DIR [--workers K] [--rounds R]\n"
               "       lumivane-bench settle DIR --then DIR2 [--workers K]\n"
               "Decoding is done in sandboxed helpers unless --in-process is given.\n",
               stderr);
    return 2;
}

std::optional<double> numberAfter(const QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    bool ok = false;
    const double value = arguments.at(at + 1).toDouble(&ok);
    if (!ok || value <= 0)
        throw std::invalid_argument("bad value");
    return value;
}

void print(const QJsonObject &json)
{
    const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // The window is real but never needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2)
        return usage();
    const QString command = arguments.at(0);
    const QString folder = arguments.at(1);

    try {
        if (command == QLatin1String("corpus") && arguments.contains(QStringLiteral("--kind"))) {
            const qsizetype at = arguments.indexOf(QStringLiteral("--kind"));
            const QString kind = at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
            const int files = writeKindCorpus(folder, kind, int(numberAfter(arguments, QStringLiteral("--count")).value_or(16)),
                                              numberAfter(arguments, QStringLiteral("--megapixels")).value_or(12.0));
            print({{QStringLiteral("corpus"), folder}, {QStringLiteral("kind"), kind}, {QStringLiteral("files"), files}});
            return 0;
        }
        if (command == QLatin1String("corpus") && arguments.contains(QStringLiteral("--png"))) {
            const int files = writePngCorpus(folder, int(numberAfter(arguments, QStringLiteral("--png")).value_or(40)));
            print({{QStringLiteral("corpus"), folder}, {QStringLiteral("files"), files}});
            return 0;
        }
        if (command == QLatin1String("corpus") && (arguments.contains(QStringLiteral("--tall"))
                                                   || arguments.contains(QStringLiteral("--small")))) {
            // Only the pictures asked for: 4 x 1,000,000 PNGs, or small ones.
            const int tall = int(numberAfter(arguments, QStringLiteral("--tall")).value_or(0));
            const int small = int(numberAfter(arguments, QStringLiteral("--small")).value_or(0));
            int files = 0;
            if (tall > 0)
                files += writeTallCorpus(folder, tall, 1000000);
            if (small > 0)
                files += writeSmallCorpus(folder, small);
            print({{QStringLiteral("corpus"), folder}, {QStringLiteral("files"), files}});
            return 0;
        }
        if (command == QLatin1String("corpus")) {
            CorpusPlan plan;
            plan.photos = int(numberAfter(arguments, QStringLiteral("--photos")).value_or(plan.photos));
            plan.megapixels = numberAfter(arguments, QStringLiteral("--megapixels")).value_or(plan.megapixels);
            const int files = writeCorpus(folder, plan);
            print({{QStringLiteral("corpus"), folder},
                   {QStringLiteral("photos"), plan.photos},
                   {QStringLiteral("megapixels"), plan.megapixels},
                   {QStringLiteral("files"), files}});
            return 0;
        }
        RunOptions options;
        options.workers = int(numberAfter(arguments, QStringLiteral("--workers")).value_or(0));
        options.budgetBytes = qint64(numberAfter(arguments, QStringLiteral("--budget-mib")).value_or(0) * 1024 * 1024);
        options.passOnly = arguments.contains(QStringLiteral("--pass-only"));
        options.hashes = arguments.contains(QStringLiteral("--hashes"));
        options.paceMs = int(numberAfter(arguments, QStringLiteral("--pace-ms")).value_or(0));
        if (const qsizetype then = arguments.indexOf(QStringLiteral("--then")); then >= 0 && then + 1 < arguments.size())
            options.thenFolder = arguments.at(then + 1);
        // For comparison: PNG through Qt's reader, as builds without libspng do.
        if (arguments.contains(QStringLiteral("--png-through-qt")))
            PictureDecoder::setPngThroughQt(true);
        const QString helper = QStringLiteral(LUMIVANE_BENCH_DECODER);
        if (command == QLatin1String("sandbox")) {
#ifdef LUMIVANE_BENCH_SANDBOX
            print(runSandboxed(folder, options,
                               int(numberAfter(arguments, QStringLiteral("--rounds")).value_or(3)), helper));
            return 0;
#else
            std::fputs("this build decodes in its own process: no helpers to compare with\n", stderr);
            return 2;
#endif
        }
        // The window's own way: helpers started ahead (where the system has them).
        if ((command == QLatin1String("pass") || command == QLatin1String("scroll")
             || command == QLatin1String("watch") || command == QLatin1String("settle"))
            && !arguments.contains(QStringLiteral("--in-process")))
            DecoderHelpers::start(options.workers > 0 ? options.workers
                                                      : DecodeWorkers::defaultWorkerCount(),
                                  helper);
        if (command == QLatin1String("pass")) {
            print(runPass(folder, options));
            return 0;
        }
        if (command == QLatin1String("limit")) {
            print(runLimit(folder, options.workers, arguments.contains(QStringLiteral("--keep")),
                           options.budgetBytes));
            return 0;
        }
        if (command == QLatin1String("readers")) {
            const QStringList paths = listImageFiles(folder);
            const int threads = options.workers > 0 ? options.workers : QThread::idealThreadCount();
            const ProcessTimes before = processTimes();
            const double seconds = readersSeconds(paths, threads);
            const ProcessTimes after = processTimes();
            print({{QStringLiteral("files"), int(paths.size())},
                   {QStringLiteral("threads"), threads},
                   {QStringLiteral("qt_readers_seconds"), seconds},
                   {QStringLiteral("qt_readers_cpu_seconds"),
                    (after.user - before.user) + (after.system - before.system)}});
            return 0;
        }
        if (command == QLatin1String("stuck")) {
            print(runStuck(folder, int(numberAfter(arguments, QStringLiteral("--seconds")).value_or(3))));
            // Reads still stuck on the folder are not waited for; the system
            // ends the process once it lets them go.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (command == QLatin1String("listing")) {
            print(runListing(folder, int(numberAfter(arguments, QStringLiteral("--rounds")).value_or(5))));
            return 0;
        }
        if (command == QLatin1String("settle") && !options.thenFolder.isEmpty()) {
            print(runSettle(folder, options.thenFolder, options.workers));
            return 0;
        }
        if (command == QLatin1String("watch")) {
            print(runWatch(folder, int(numberAfter(arguments, QStringLiteral("--rounds")).value_or(5)),
                           options.workers));
            return 0;
        }
        if (command == QLatin1String("scroll")) {
            options.jumps = arguments.contains(QStringLiteral("--jumps"));
            print(options.jumps ? runJumps(folder, options) : runScroll(folder, options));
            return 0;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "lumivane-bench: %s\n", error.what());
        return 1;
    }
    return usage();
}
