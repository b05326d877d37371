#include "DiskProbe.h"

#include "scan/FolderReading.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

namespace DiskProbe {

namespace {

struct Waiting
{
    QPointer<QObject> context;
    std::function<void(const QVariant &)> done;
};

QMutex &lock()
{
    static QMutex mutex;
    return mutex;
}

// The callers of each run under way, by key.
QHash<QString, QList<Waiting>> &underWay()
{
    static QHash<QString, QList<Waiting>> runs;
    return runs;
}

} // namespace

void run(const QString &key, QObject *context, std::function<QVariant()> work,
         std::function<void(const QVariant &)> done)
{
    {
        const QMutexLocker locked(&lock());
        auto found = underWay().find(key);
        if (found != underWay().end()) {
            found->append({context, std::move(done)});
            return;
        }
        underWay().insert(key, {{context, std::move(done)}});
    }
    folderReadingPool()->start([key, work = std::move(work)] {
        QVariant result;
        try {
            result = work();
        } catch (...) {
            // An answer nobody can use is no answer: the callers' deadlines tell.
        }
        QList<Waiting> waiting;
        {
            const QMutexLocker locked(&lock());
            waiting = underWay().take(key);
        }
        if (!result.isValid())
            return;
        // The callers are looked at on the interface thread, where they live
        // and die, not here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiting = std::move(waiting), result] {
                for (const Waiting &caller : waiting) {
                    if (caller.context)
                        caller.done(result);
                }
            },
            Qt::QueuedConnection);
    });
}

int runsUnderWay()
{
    const QMutexLocker locked(&lock());
    return int(underWay().size());
}

} // namespace DiskProbe
