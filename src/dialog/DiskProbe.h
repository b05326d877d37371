#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// Looks at the disk on the dialog's reading threads, never on the caller's.
// A look at a path still under way from an earlier call is not started
// again: whoever asks joins it. A dead mount so holds one thread however
// often the dialog opens on it, and the caller, who sets its own deadline,
// never waits on it.
namespace DiskProbe {

// Runs `work` for `key` (unless a run for the same key is under way), then
// calls `done` with its result on the interface thread, where `context`
// lives; not at all once `context` is gone, nor when `work` threw.
void run(const QString &key, QObject *context, std::function<QVariant()> work,
         std::function<void(const QVariant &)> done);

// Runs under way, for tests.
int runsUnderWay();

} // namespace DiskProbe
