#include "FolderReading.h"

#include <QEventLoop>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>

namespace {

// Enough threads that folders stuck on dead mounts leave some for the next
// read; each stuck read holds one for as long as the system keeps it.
constexpr int kDialogThreads = 8;
constexpr int kListingThreads = 8;

QThreadPool *makePool(int threads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    return pool;
}

} // namespace

QThreadPool *folderReadingPool()
{
    static QThreadPool *const pool = makePool(kDialogThreads);
    return pool;
}

QThreadPool *folderListingPool()
{
    static QThreadPool *const pool = makePool(kListingThreads);
    return pool;
}

// What the reading thread and the listing share. The receiver is cleared,
// under the lock, when the listing is given up, so a late reader wakes no one.
struct FolderListing::Shared
{
    QMutex lock;
    FolderListing *receiver = nullptr;
    std::optional<ImageListing> listed;
    std::exception_ptr failure;
};

FolderListing::FolderListing(QObject *parent)
    : QObject(parent)
    , m_slowTimer(new QTimer(this))
{
    m_slowTimer->setSingleShot(true);
    m_slowTimer->setInterval(kSlowAfterMs);
    connect(m_slowTimer, &QTimer::timeout, this, &FolderListing::slow);
}

FolderListing::~FolderListing()
{
    if (m_shared) {
        const QMutexLocker locked(&m_shared->lock);
        m_shared->receiver = nullptr;
    }
}

void FolderListing::start(const QString &folder)
{
    if (m_running)
        return;
    m_running = true;
    m_finished = false;
    m_result.reset();
    m_failure = nullptr;
    m_shared = std::make_shared<Shared>();
    m_shared->receiver = this;
    m_slowTimer->start();
    folderListingPool()->start([shared = m_shared, folder] {
        std::optional<ImageListing> listed;
        std::exception_ptr failure;
        try {
            listed = listImages(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        const QMutexLocker locked(&shared->lock);
        shared->listed = std::move(listed);
        shared->failure = failure;
        if (shared->receiver)
            QMetaObject::invokeMethod(shared->receiver, &FolderListing::arrive,
                                      Qt::QueuedConnection);
    });
}

void FolderListing::arrive()
{
    if (!m_running || !m_shared)
        return;
    {
        const QMutexLocker locked(&m_shared->lock);
        m_result = std::move(m_shared->listed);
        m_failure = m_shared->failure;
    }
    m_shared.reset();
    m_running = false;
    m_finished = true;
    m_slowTimer->stop();
    emit finished();
}

void FolderListing::cancel()
{
    if (!m_running)
        return;
    {
        const QMutexLocker locked(&m_shared->lock);
        m_shared->receiver = nullptr;
    }
    m_shared.reset();
    m_running = false;
    m_slowTimer->stop();
    emit cancelled();
}

ImageListing FolderListing::result() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    return m_result.value_or(ImageListing());
}

std::optional<QStringList> listImageFilesAside(const QString &folder)
{
    FolderListing listing;
    QEventLoop loop;
    QObject::connect(&listing, &FolderListing::finished, &loop, &QEventLoop::quit);
    listing.start(folder);
    // Ends with the listing, or with the program: quitting ends every loop.
    loop.exec();
    if (listing.isRunning())
        return std::nullopt;
    return listing.result().paths;
}
