#pragma once

#include <QJsonObject>
#include <QString>

struct RunOptions
{
    // 0: one worker per core.
    int workers = 0;
    // 0: the column's default budget.
    qint64 budgetBytes = 0;
    // 0: each scroll step waits for the view's pixels; otherwise one page
    // every `paceMs` milliseconds, as a person paging would.
    int paceMs = 0;
    // Scroll by jumps (Home, End, a drag of the scroll bar, PageDown held)
    // instead of paging.
    bool jumps = false;
    // The pass alone: no decode of each file after it, no run of Qt's readers.
    bool passOnly = false;
    // After the pass, a second one over this folder in the same window: the
    // first column's pixels go while the second's come.
    QString thenFolder;
    // Adds "pixel_hashes": each listed file's digest of the pixels its first
    // full decode in the column gave (null when none came), so that a run in
    // helpers and one --in-process can be compared. Hashing takes the
    // window's thread: a run with hashes times nothing worth quoting.
    bool hashes = false;
};

// The listing and the pass over `folder`, through the window itself
// (offscreen, the folder dialog answered at once), then each listed file
// decoded and dropped on one thread, and Qt's readers alone decoding them on
// as many threads as the pass had, for comparison.
QJsonObject runPass(const QString &folder, const RunOptions &options);

// Qt's readers alone over the listed files of `folder` on `threads`
// threads, each into a buffer of its own it reuses; seconds taken.
double readersSeconds(const QStringList &paths, int threads);

// The same pass, then the column scrolled from top to bottom and back in
// screen-sized steps, waiting at each step for the view's pixels (or at the
// pace asked for).
QJsonObject runScroll(const QString &folder, const RunOptions &options);

// The same pass, then jumps through the column; counts the first frames
// after a jump that show a placeholder for a picture the pass decoded.
QJsonObject runJumps(const QString &folder, const RunOptions &options);
