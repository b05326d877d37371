#include "NativeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace NativeFile {

namespace {

QString systemReason(DWORD error)
{
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QString();
    ::LocalFree(text);
    return reason;
}

// An absolute path in the form that lifts the 260-character limit: "\\?\C:\..."
// for a drive, "\\?\UNC\server\share\..." for a share. The system no longer
// tidies such a path, so it is cleaned here first. Relative paths and paths
// already in a device form are left as they are.
QString extendedLengthPath(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;
    const QString clean = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (clean.startsWith(QLatin1String("\\\\")))
        return QLatin1String("\\\\?\\UNC\\") + clean.mid(2);
    const bool drive = clean.size() >= 3 && clean.at(0).isLetter() && clean.at(1) == u':'
        && clean.at(2) == u'\\';
    return drive ? QLatin1String("\\\\?\\") + clean : native;
}

} // namespace

QString decodeName(const QByteArray &bytes)
{
    return QFile::decodeName(bytes);
}

QByteArray encodeName(const QString &path)
{
    return QFile::encodeName(path);
}

EntryNames entryNames(const QString &folder)
{
    EntryNames read;
    const QString root = folder.isEmpty() ? QDir::rootPath() : folder;
    QDir dir(root);
    if (!dir.exists()) {
        read.failure = systemReason(ERROR_PATH_NOT_FOUND);
        return read;
    }
    if (!dir.isReadable()) {
        read.failure = systemReason(ERROR_ACCESS_DENIED);
        return read;
    }
    read.opened = true;
    read.names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Unsorted);
    return read;
}

EntryNames entryNames(const QString &folder, const std::function<bool(QStringView name)> &wanted,
                      const QString &prefix)
{
    EntryNames read = entryNames(folder);
    QStringList kept;
    for (const QString &name : std::as_const(read.names)) {
        if (wanted(name))
            kept.append(prefix + name);
    }
    read.names = kept;
    return read;
}

std::unique_ptr<QFile> openRegularFile(const QString &path, QString *reason, int *errorNumber)
{
    auto fail = [reason, errorNumber](DWORD error) -> std::unique_ptr<QFile> {
        if (reason)
            *reason = systemReason(error);
        if (errorNumber)
            *errorNumber = int(error);
        return nullptr;
    };
    // Read-only; others may read but not write while the picture is decoded,
    // as the system's own loader opens pictures. The handle that is checked is
    // the one that is read: nothing can swap the file in between.
    const std::wstring nativePath = extendedLengthPath(path).toStdWString();
    HANDLE handle = ::CreateFileW(nativePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return fail(ERROR_ACCESS_DENIED);
    }
    // From here the descriptor owns the handle.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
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
    const QFileInfo info(path);
    if (!info.exists())
        return PathKind::Missing;
    return info.isDir() ? PathKind::Folder : PathKind::Other;
}

std::optional<QList<FolderEntry>> subFolders(const QString &folder)
{
    QDir dir(folder.isEmpty() ? QDir::rootPath() : folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QList<FolderEntry> folders;
    const QFileInfoList infos = dir.entryInfoList(
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : infos)
        folders.append({info.fileName(), info.isHidden()});
    return folders;
}

QString currentFolder()
{
    return QDir::toNativeSeparators(QDir::currentPath());
}

QString homeFolder()
{
    return QDir::toNativeSeparators(QDir::homePath());
}

QStringList programArguments(int, char **)
{
    // main()'s argv is in the ANSI code page; Qt reads the wide command line
    // and takes out what it used of argv.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // A folder verb's "%V" on a drive's root comes as "C:\", whose last
    // backslash escapes the closing quote: C:" arrives. No name holds a quote.
    for (QString &argument : arguments) {
        if (argument.endsWith(u'"'))
            argument.back() = u'\\';
    }
    return arguments;
}

} // namespace NativeFile
