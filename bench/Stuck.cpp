/*
 * Measures how the UI thread copes with a slow folder, and what reading a folder's names costs.
 * runStuck drives the real window, then a folder dialog, on one folder; a StallMeter and the
 * application's own event timer are restarted for each, so the two waits don't mix. It needs the
 * running application to be a TimedApplication, since it casts to that type unchecked. runListing
 * shows no window: it times three ways of reading the same names and keeps the best round of each.
 */
#include "Stuck.h"

#include "BenchPlatform.h"
#include "EventTimer.h"
#include "StallMeter.h"

#include "Unit1.h"
#include "app/ErrorBox.h"
#include "dialog/FolderDialog.h"
#include "platform/NativeFile.h"
#include "platform/Platform.h"
#include "scan/ImageScan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Keeps the event loop turning for about the given time. The 2 ms timer is what ends each wait:
// with no other event due, WaitForMoreEvents would sleep on past the deadline.
void spinFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(2);
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

QJsonObject runStuck(const QString &folder, int seconds)
{
    // Boxes the run may bring are counted, not shown.
    int boxes = 0;
    setErrorSink([&boxes](const ErrorText &) { ++boxes; });

    // The window holds a pointer to the platform, so the platform is declared first and destroyed
    // last.
    BenchPlatform platform(folder);
    TForm1 window(nullptr, &platform);
    window.show();
    spinFor(200);

    // The window lists the folder until it is closed.
    StallMeter listingStalls;
    double listingStallMs = 0;
    QElapsedTimer sinceClose;
    // Gone with the listing, should the folder answer after all.
    auto *waiting = new QObject(&window);
    // This fires from events run inside SBExploreClick(). The stall is read before close(), so
    // closing doesn't count towards it, and starting sinceClose also records that the folder never
    // answered in time.
    QTimer::singleShot(seconds * 1000, waiting, [&] {
        listingStallMs = listingStalls.longestMs();
        sinceClose.start();
        window.close();
    });
    auto *timed = static_cast<TimedApplication *>(QCoreApplication::instance());
    timed->resetLongest();
    listingStalls.start();
    window.SBExploreClick();
    const double listingLongestEventMs = timed->longestMs();
    const QString listingLongestEvent = timed->longestName();
    delete waiting;
    // With 3 seconds given, close() comes at about 3000 ms; if SBExploreClick() returns 12 ms
    // later, this is 12. It is -1 when the listing ended by itself and no close was timed.
    const double closeMs = sinceClose.isValid() ? sinceClose.nsecsElapsed() / 1e6 : -1;
    const bool listingAnswered = !sinceClose.isValid();
    if (listingAnswered)
        listingStallMs = listingStalls.longestMs();

    // The folder dialog opened on it: the time to build and show it, then
    // the longest stall while it waits on the folder.
    QElapsedTimer opening;
    opening.start();
    auto *dialog = new FolderDialog(nullptr, QStringLiteral("Bench"), folder);
    dialog->show();
    const double dialogOpenMs = opening.nsecsElapsed() / 1e6;
    StallMeter dialogStalls;
    // Reset only after the dialog is shown, so that building it counts in dialogOpenMs alone.
    timed->resetLongest();
    dialogStalls.start();
    spinFor(seconds * 1000);
    const double dialogStallMs = dialogStalls.longestMs();
    const double dialogLongestEventMs = timed->longestMs();
    const QString dialogLongestEvent = timed->longestName();
    delete dialog;
    // The sink refers to the local counter, so it must be replaced before this function returns.
    setErrorSink({});

    return QJsonObject{
        {QStringLiteral("folder"), folder},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("listing_answered"), listingAnswered},
        {QStringLiteral("listing_longest_ui_stall_ms"), listingStallMs},
        {QStringLiteral("listing_longest_event_ms"), listingLongestEventMs},
        {QStringLiteral("listing_longest_event"), listingLongestEvent},
        {QStringLiteral("dialog_longest_event_ms"), dialogLongestEventMs},
        {QStringLiteral("dialog_longest_event"), dialogLongestEvent},
        {QStringLiteral("close_while_listing_ms"), closeMs},
        {QStringLiteral("dialog_open_ms"), dialogOpenMs},
        {QStringLiteral("dialog_longest_ui_stall_ms"), dialogStallMs},
        {QStringLiteral("boxes"), boxes},
    };
}

QJsonObject runListing(const QString &folder, int rounds)
{
    const std::filesystem::path where(folder.toStdU16String());
    double bestListing = 1e9;
    double bestPlain = 1e9;
    // The names alone, decoded as the listing reads them.
    double bestNames = 1e9;
    qsizetype listed = 0;
    std::size_t names = 0;
    // All three readings share each round, and the minimum drops rounds slowed by a cold cache or
    // other load. `plain` and `read` live until the round ends, which keeps freeing them out of
    // the timings.
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::string> plain;
        // With an error code, a folder that can't be opened gives an empty loop instead of an
        // exception.
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(where, error))
            plain.push_back(entry.path().filename().string());
        bestPlain = qMin(bestPlain, clock.nsecsElapsed() / 1e9);
        names = plain.size();

        clock.restart();
        const NativeFile::EntryNames read = NativeFile::entryNames(folder);
        bestNames = qMin(bestNames, clock.nsecsElapsed() / 1e9);
        Q_UNUSED(read);

        clock.restart();
        listed = listImages(folder).paths.size();
        bestListing = qMin(bestListing, clock.nsecsElapsed() / 1e9);
    }
    return QJsonObject{
        {QStringLiteral("names"), double(names)},
        {QStringLiteral("listed"), double(listed)},
        {QStringLiteral("plain_read_seconds"), bestPlain},
        {QStringLiteral("names_read_seconds"), bestNames},
        {QStringLiteral("listing_seconds"), bestListing},
        {QStringLiteral("listing_to_plain_read"), bestPlain > 0 ? bestListing / bestPlain : 0.0},
    };
}
