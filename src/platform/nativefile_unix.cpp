#include "NativeFile.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NativeFile {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// strerror_r comes in two kinds: the POSIX one fills the buffer, the GNU one
// returns its text, which may lie elsewhere.
[[maybe_unused]] const char *reasonText(int result, const char *buffer)
{
    return result == 0 ? buffer : "";
}
[[maybe_unused]] const char *reasonText(const char *result, const char *)
{
    return result;
}

// The system's text for `error`; safe on any thread, unlike strerror.
QString systemReason(int error)
{
    char buffer[256] = {};
    return QString::fromLocal8Bit(reasonText(::strerror_r(error, buffer, sizeof buffer), buffer));
}

// Length of the valid UTF-8 sequence at `p`, or 0 when it isn't one.
int validSequenceLength(const unsigned char *p, qsizetype left)
{
    const unsigned char c = p[0];
    int length = 0;
    char32_t minimum = 0;
    char32_t value = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = c & 0x07;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// What decodeName() does, on bytes in place. Valid runs are converted
// whole, not character by character: a big folder has many thousands of names.
QString decodeBytes(const char *bytes, qsizetype size)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    QString text;
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < size) {
        if (const int length = validSequenceLength(data + i, size - i)) {
            i += length;
            continue;
        }
        text.append(QString::fromUtf8(bytes + runStart, i - runStart));
        text.append(QChar(char16_t(kEscapeBase + data[i])));
        runStart = ++i;
    }
    if (runStart == 0)
        return QString::fromUtf8(bytes, size);
    text.append(QString::fromUtf8(bytes + runStart, size - runStart));
    return text;
}

} // namespace

QString decodeName(const QByteArray &bytes)
{
    return decodeBytes(bytes.constData(), bytes.size());
}

QByteArray encodeName(const QString &path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        const bool escapedByte = unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
        // An escaped byte is a lone low surrogate; a real pair never starts with one.
        const bool partOfPair = i > 0 && path.at(i - 1).isHighSurrogate();
        if (escapedByte && !partOfPair) {
            bytes.append(path.mid(runStart, i - runStart).toUtf8());
            bytes.append(char(unit - kEscapeBase));
            runStart = i + 1;
        }
    }
    bytes.append(path.mid(runStart).toUtf8());
    return bytes;
}

namespace {

// Names read from a folder, passed from the thread that reads them to the
// one that makes strings of them, a block at a time: the system's reading
// and the strings' making then overlap on two cores.
class NameBlocks
{
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::size_t kBlocksAhead = 4;

    // Reader side: a block to fill, once the other side has room for it.
    std::vector<char> emptyBlock()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_bounded || m_full.size() < kBlocksAhead; });
        if (m_spare.empty())
            return {};
        std::vector<char> block = std::move(m_spare.back());
        m_spare.pop_back();
        block.clear();
        return block;
    }
    void put(std::vector<char> &&block)
    {
        std::lock_guard lock(m_mutex);
        m_full.push_back(std::move(block));
        m_changed.notify_all();
    }
    void finish(int error)
    {
        std::lock_guard lock(m_mutex);
        m_error = error;
        m_finished = true;
        m_changed.notify_all();
    }

    // Taker side: the next block of names, each ending with a zero; false
    // once every block is taken.
    bool take(std::vector<char> &block)
    {
        std::unique_lock lock(m_mutex);
        if (block.capacity() > 0)
            m_spare.push_back(std::move(block));
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_full.empty() || m_finished; });
        if (m_full.empty())
            return false;
        block = std::move(m_full.front());
        m_full.pop_front();
        m_changed.notify_all();
        return true;
    }
    // Lets the reader run ahead without bound: there is nobody taking yet.
    void unbound()
    {
        std::lock_guard lock(m_mutex);
        m_bounded = false;
    }
    int error() const
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_full;
    std::vector<std::vector<char>> m_spare;
    int m_error = 0;
    bool m_finished = false;
    bool m_bounded = true;
};

void readNames(DIR *dir, NameBlocks &blocks)
{
    std::vector<char> block = blocks.emptyBlock();
    block.reserve(NameBlocks::kBlockBytes);
    for (;;) {
        // readdir() tells an error from the end only through errno.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            if (!block.empty())
                blocks.put(std::move(block));
            blocks.finish(error);
            return;
        }
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::size_t size = std::strlen(name) + 1;
        if (block.size() + size > NameBlocks::kBlockBytes && !block.empty()) {
            blocks.put(std::move(block));
            block = blocks.emptyBlock();
            block.reserve(NameBlocks::kBlockBytes);
        }
        block.insert(block.end(), name, name + size);
    }
}

// Reads the entries of `folder`, handing each name to `take` as it comes.
template<typename Take>
EntryNames readEntries(const QString &folder, Take take)
{
    EntryNames read;
    const QByteArray nativeFolder = encodeName(folder.isEmpty() ? QStringLiteral("/") : folder);
    DIR *dir = ::opendir(nativeFolder.constData());
    if (!dir) {
        read.failure = systemReason(errno);
        return read;
    }
    read.opened = true;
    NameBlocks blocks;
    std::thread reader;
    try {
        reader = std::thread([dir, &blocks] { readNames(dir, blocks); });
    } catch (const std::system_error &) {
        // No thread to be had: this one reads them all first.
        blocks.unbound();
        readNames(dir, blocks);
    }
    std::vector<char> block;
    while (blocks.take(block)) {
        for (std::size_t at = 0; at < block.size();) {
            const char *name = block.data() + at;
            const std::size_t size = std::strlen(name);
            take(read.names, name, qsizetype(size));
            at += size + 1;
        }
    }
    if (reader.joinable())
        reader.join();
    if (const int error = blocks.error())
        read.failure = systemReason(error);
    ::closedir(dir);
    return read;
}

bool isAscii(const char *bytes, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

EntryNames entryNames(const QString &folder)
{
    return readEntries(folder, [](QStringList &names, const char *name, qsizetype size) {
        names.append(decodeBytes(name, size));
    });
}

EntryNames entryNames(const QString &folder, const std::function<bool(QStringView name)> &wanted,
                      const QString &prefix)
{
    // Each name is decoded into one reused string, and made into a path
    // only when kept.
    QString decoded;
    return readEntries(folder, [&](QStringList &names, const char *name, qsizetype size) {
        decoded.clear();
        if (isAscii(name, size))
            decoded.append(QLatin1StringView(name, size));
        else
            decoded.append(decodeBytes(name, size));
        if (!wanted(decoded))
            return;
        QString path(prefix.size() + decoded.size(), Qt::Uninitialized);
        std::copy(prefix.cbegin(), prefix.cend(), path.begin());
        std::copy(decoded.cbegin(), decoded.cend(), path.begin() + prefix.size());
        names.append(std::move(path));
    });
}

std::unique_ptr<QFile> openRegularFile(const QString &path, QString *reason, int *errorNumber)
{
    const auto fail = [reason, errorNumber](int error) -> std::unique_ptr<QFile> {
        if (reason)
            *reason = systemReason(error);
        if (errorNumber)
            *errorNumber = error;
        return nullptr;
    };
    const QByteArray nativePath = encodeName(path);
    int fd = -1;
    // A file replaced between the look and the open (a program saving over
    // it) is looked at again.
    for (int attempt = 0; fd < 0; ++attempt) {
        if (attempt == 3)
            return fail(EAGAIN);
        // The entry is looked at before it is opened: opening a device or a
        // pipe can act on it (a tape rewinds, a pipe's writer wakes) unread.
        struct stat named {};
        if (::stat(nativePath.constData(), &named) != 0)
            return fail(errno);
        if (!S_ISREG(named.st_mode))
            return fail(S_ISDIR(named.st_mode) ? EISDIR : ENODEV);
        // O_NONBLOCK keeps the open from hanging should the name be swapped
        // for a pipe in between; the descriptor must be the file looked at.
        fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return fail(errno);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            return fail(S_ISDIR(opened.st_mode) ? EISDIR : ENODEV);
        }
        if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            ::close(fd);
            fd = -1;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file->errorString();
        return nullptr;
    }
    return file;
}

} // namespace NativeFile

namespace NativeFile {

PathKind pathKind(const QString &path)
{
    struct stat info {};
    if (::stat(encodeName(path).constData(), &info) != 0)
        return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

std::optional<QList<FolderEntry>> subFolders(const QString &folder)
{
    const QByteArray nativeFolder = encodeName(folder.isEmpty() ? QStringLiteral("/") : folder);
    const int folderFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return std::nullopt;
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return std::nullopt;
    }
    QList<FolderEntry> folders;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Links, and file systems that don't give the type, need a look at the target.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(folderFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder)
            folders.append({decodeName(QByteArray(name)), name[0] == '.'});
    }
    ::closedir(dir);
    return folders;
}

QString currentFolder()
{
    QByteArray buffer(4096, '\0');
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return decodeName(QByteArray(buffer.constData()));
}

QString homeFolder()
{
    QByteArray home = qgetenv("HOME");
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return home.isEmpty() ? QStringLiteral("/") : decodeName(home);
}

QStringList programArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc && argv[i]; ++i)
        arguments.append(decodeName(QByteArray(argv[i])));
    return arguments;
}

} // namespace NativeFile
