#include "FolderReading.h"

#include <QEventLoop>
#include <QList>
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

// One read of a folder, and the listings waiting for it. A listing given
// up leaves the list, under the lock, so a late read wakes no one.
struct FolderListing::Read
{
    QString folder;
    QList<FolderListing *> waiting;
    std::optional<ImageListing> listed;
    std::exception_ptr failure;
};

namespace {

QMutex &readsLock()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

// The reads under way, by folder as given: the paths listed are made from
// it, so only the same spelling may share them.
QHash<QString, std::shared_ptr<FolderListing::Read>> &FolderListing::underWay()
{
    static QHash<QString, std::shared_ptr<Read>> reads;
    return reads;
}

int FolderListing::readsUnderWay()
{
    const QMutexLocker locked(&readsLock());
    return int(underWay().size());
}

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
    leaveRead();
}

void FolderListing::start(const QString &folder)
{
    if (m_running)
        return;
    m_running = true;
    m_finished = false;
    m_result.reset();
    m_failure = nullptr;
    m_slowTimer->start();
    bool joined = true;
    {
        // A read already under way, however old, is joined: it has not
        // returned, so what it returns is no older than this request.
        const QMutexLocker locked(&readsLock());
        std::shared_ptr<Read> &read = underWay()[folder];
        if (!read) {
            read = std::make_shared<Read>();
            read->folder = folder;
            joined = false;
        }
        read->waiting.append(this);
        m_read = read;
    }
    if (!joined)
        readInPool(m_read);
}

void FolderListing::readInPool(const std::shared_ptr<Read> &read)
{
    folderListingPool()->start([read] {
        std::optional<ImageListing> listed;
        std::exception_ptr failure;
        try {
            listed = listImages(read->folder);
        } catch (...) {
            failure = std::current_exception();
        }
        const QMutexLocker locked(&readsLock());
        underWay().remove(read->folder);
        read->listed = std::move(listed);
        read->failure = failure;
        // Each listing is looked at on its own thread; one deleted by then
        // gets nothing.
        for (FolderListing *listing : std::as_const(read->waiting))
            QMetaObject::invokeMethod(
                listing, [listing, read] { listing->arrive(read); }, Qt::QueuedConnection);
    });
}

void FolderListing::arrive(const std::shared_ptr<Read> &read)
{
    // A read this listing gave up, maybe before starting again, is not its own.
    if (!m_running || m_read != read)
        return;
    {
        const QMutexLocker locked(&readsLock());
        m_result = read->listed;
        m_failure = read->failure;
    }
    m_read.reset();
    m_running = false;
    m_finished = true;
    m_slowTimer->stop();
    emit finished();
}

void FolderListing::leaveRead()
{
    if (!m_read)
        return;
    {
        const QMutexLocker locked(&readsLock());
        m_read->waiting.removeOne(this);
    }
    m_read.reset();
}

void FolderListing::cancel()
{
    if (!m_running)
        return;
    leaveRead();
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
