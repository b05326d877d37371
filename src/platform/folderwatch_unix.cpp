// Unix systems other than Linux: Qt's watcher, which says that the folder
// changed, and that is all a watch tells.
#include "FolderWatch.h"

#include "NativeFile.h"

#include <QFileSystemWatcher>

#include <sys/stat.h>

struct FolderWatch::Watch
{
    QFileSystemWatcher *watcher = nullptr;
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
    m_watch = std::make_unique<Watch>();
    m_watch->watcher = new QFileSystemWatcher(this);
    connect(m_watch->watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::changed);
    m_watch->watcher->addPath(folder);
    // What changed before the watch was set is found by one more look.
    QMetaObject::invokeMethod(this, &FolderWatch::changed, Qt::QueuedConnection);
}

void FolderWatch::stop()
{
    if (!m_watch)
        return;
    delete m_watch->watcher;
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
    stamp.modified = qint64(status.st_mtime);
    stamp.identity = quint64(status.st_ino);
    return stamp;
}
