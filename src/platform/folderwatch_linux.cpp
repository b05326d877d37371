#include "FolderWatch.h"

#include "NativeFile.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor lives until both the watch and the thread adding the folder
// to it are done with it: that thread may be held by a dead mount for long.
struct Descriptor
{
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
    // Who hears that the watch is set, null once it is given up.
    std::mutex mutex;
    FolderWatch *owner = nullptr;
};

constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE
                             | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct FolderWatch::Watch
{
    std::shared_ptr<Descriptor> descriptor;
    QSocketNotifier *notifier = nullptr;
};

FolderWatch::FolderWatch(QObject *parent)
    : QObject(parent)
{}

FolderWatch::~FolderWatch()
{
    stop();
}

void FolderWatch::start(const QString &folder)
{
    stop();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    auto descriptor = std::make_shared<Descriptor>(fd);
    descriptor->owner = this;
    m_watch = std::make_unique<Watch>();
    m_watch->descriptor = descriptor;
    m_watch->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, [this] {
        if (!m_watch)
            return;
        // Every event waiting is read; whatever they say, the folder is
        // listed again.
        alignas(inotify_event) char buffer[16 * 1024];
        bool any = false;
        bool saved = false;
        for (;;) {
            const ssize_t got = ::read(m_watch->descriptor->fd, buffer, sizeof buffer);
            if (got > 0) {
                any = true;
                for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                    inotify_event event;
                    std::memcpy(&event, buffer + at, sizeof event);
                    saved = saved || (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO));
                    at += ssize_t(sizeof event + event.len);
                }
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        if (any)
            emit changed();
        if (saved)
            emit written();
    });
    // Adding the folder reads it, which a dead network mount may never
    // answer: that waits on a thread of its own, and the notifier hears
    // events from the moment it is done.
    // What changed before the watch was set is found by one more look.
    std::thread([descriptor, path = NativeFile::encodeName(folder)] {
        if (::inotify_add_watch(descriptor->fd, path.constData(), kEvents) < 0)
            return;
        const std::lock_guard lock(descriptor->mutex);
        if (FolderWatch *owner = descriptor->owner)
            QMetaObject::invokeMethod(owner, [owner] { emit owner->changed(); }, Qt::QueuedConnection);
    }).detach();
}

void FolderWatch::stop()
{
    if (!m_watch)
        return;
    delete m_watch->notifier;
    {
        const std::lock_guard lock(m_watch->descriptor->mutex);
        m_watch->descriptor->owner = nullptr;
    }
    m_watch.reset();
}

bool FolderWatch::isWatching() const
{
    return m_watch != nullptr;
}

FileStamp FolderWatch::stampOf(const QString &path)
{
    struct stat status {};
    if (::stat(NativeFile::encodeName(path).constData(), &status) != 0)
        return {};
    FileStamp stamp;
    stamp.size = status.st_size;
    stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.identity = quint64(status.st_ino) ^ (quint64(status.st_dev) << 40);
    return stamp;
}
