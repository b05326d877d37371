#include "FolderReading.h"

#include "ImageScan.h"

#include <QEventLoop>
#include <QMutex>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace {

// What the reading thread and the waiting one share. The loop is cleared
// before it goes away, under the lock, so a late reader finds no one to wake.
struct Listing
{
    QMutex lock;
    QEventLoop *waiting = nullptr;
    std::optional<QStringList> paths;
    // What the listing threw, thrown again on the waiting thread.
    std::exception_ptr failure;
};

} // namespace

QThreadPool *folderReadingPool()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return pool;
}

std::optional<QStringList> listImageFilesAside(const QString &folder)
{
    auto listing = std::make_shared<Listing>();
    QEventLoop loop;
    listing->waiting = &loop;
    folderReadingPool()->start([listing, folder] {
        std::optional<QStringList> paths;
        std::exception_ptr failure;
        try {
            paths = listImageFiles(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        const QMutexLocker locked(&listing->lock);
        listing->paths = std::move(paths);
        listing->failure = failure;
        if (listing->waiting)
            QMetaObject::invokeMethod(listing->waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Ends with the listing, or with the program: quitting ends every loop.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const QMutexLocker locked(&listing->lock);
    listing->waiting = nullptr;
    if (listing->failure)
        std::rethrow_exception(listing->failure);
    return std::move(listing->paths);
}
