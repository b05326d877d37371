#include "FolderWatch.h"

#include <QDir>

#include <mutex>
#include <thread>
#include <utility>

#include <windows.h>

// One thread a watch waits for the folder's changes with
// ReadDirectoryChangesW. Opening a folder on a share that doesn't answer may
// hold the thread: stopping cancels that open, and never waits for it.
namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME
                           | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE
                           | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_ATTRIBUTES;

struct Shared
{
    ~Shared()
    {
        if (thread)
            CloseHandle(thread);
        if (stopEvent)
            CloseHandle(stopEvent);
    }

    std::mutex mutex;
    // Who hears of changes; null once stopped.
    FolderWatch *owner = nullptr;
    HANDLE stopEvent = nullptr;
    // The waiting thread, while it opens the folder.
    HANDLE thread = nullptr;
    bool opening = false;
};

void tell(Shared &shared)
{
    const std::lock_guard lock(shared.mutex);
    if (FolderWatch *owner = shared.owner)
        QMetaObject::invokeMethod(owner, [owner] { emit owner->changed(); }, Qt::QueuedConnection);
}

void watch(const std::shared_ptr<Shared> &shared, const std::wstring &folder)
{
    {
        const std::lock_guard lock(shared->mutex);
        if (!shared->owner)
            return;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                        &shared->thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
        shared->opening = true;
    }
    const HANDLE directory = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    {
        const std::lock_guard lock(shared->mutex);
        shared->opening = false;
    }
    if (directory == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Aligned on a DWORD, as the call asks; 64 KiB is the most a share takes.
    alignas(DWORD) static thread_local char buffer[64 * 1024];
    // What changed before the watch was set is found by one more look.
    bool set = false;
    while (overlapped.hEvent) {
        ResetEvent(overlapped.hEvent);
        if (!ReadDirectoryChangesW(directory, buffer, sizeof buffer, FALSE, kChanges, nullptr,
                                   &overlapped, nullptr))
            break;
        if (!std::exchange(set, true))
            tell(*shared);
        const HANDLE events[] = {overlapped.hEvent, shared->stopEvent};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        DWORD bytes = 0;
        if (woke != WAIT_OBJECT_0) {
            CancelIoEx(directory, &overlapped);
            GetOverlappedResult(directory, &overlapped, &bytes, TRUE);
            break;
        }
        if (!GetOverlappedResult(directory, &overlapped, &bytes, FALSE))
            break;
        // No bytes: more changed than the buffer held. Either way the folder
        // is listed again.
        tell(*shared);
    }
    if (overlapped.hEvent)
        CloseHandle(overlapped.hEvent);
    CloseHandle(directory);
}

} // namespace

struct FolderWatch::Watch
{
    std::shared_ptr<Shared> shared;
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
    auto shared = std::make_shared<Shared>();
    shared->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!shared->stopEvent)
        return;
    shared->owner = this;
    m_watch = std::make_unique<Watch>();
    m_watch->shared = shared;
    std::thread(watch, shared, QDir::toNativeSeparators(folder).toStdWString()).detach();
}

void FolderWatch::stop()
{
    if (!m_watch)
        return;
    Shared &shared = *m_watch->shared;
    {
        const std::lock_guard lock(shared.mutex);
        shared.owner = nullptr;
        if (shared.opening && shared.thread)
            CancelSynchronousIo(shared.thread);
    }
    SetEvent(shared.stopEvent);
    m_watch.reset();
}

bool FolderWatch::isWatching() const
{
    return m_watch != nullptr;
}

FileStamp FolderWatch::stampOf(const QString &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                              GetFileExInfoStandard, &data))
        return {};
    FileStamp stamp;
    stamp.size = qint64((quint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    stamp.modified = qint64((quint64(data.ftLastWriteTime.dwHighDateTime) << 32)
                            | data.ftLastWriteTime.dwLowDateTime);
    stamp.identity = (quint64(data.ftCreationTime.dwHighDateTime) << 32)
                     | data.ftCreationTime.dwLowDateTime;
    return stamp;
}
