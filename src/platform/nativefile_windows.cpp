#include "NativeFile.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace NativeFile {

QString decodeName(const QByteArray &bytes)
{
    return QFile::decodeName(bytes);
}

QByteArray encodeName(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<QStringList> entryNames(const QString &folder)
{
    const QString root = folder.isEmpty() ? QDir::rootPath() : folder;
    QDir dir(root);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDir::Unsorted);
}

std::unique_ptr<QFile> openRegularFile(const QString &path, QString *reason)
{
    // Read-only, others may read but not write, as the system's own loader opens pictures.
    const std::wstring nativePath = QDir::toNativeSeparators(path).toStdWString();
    HANDLE handle = ::CreateFileW(nativePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    auto fail = [reason](DWORD error) -> std::unique_ptr<QFile> {
        if (reason) {
            wchar_t *text = nullptr;
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                 | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
            *reason = text ? QString::fromWCharArray(text).trimmed() : QString();
            ::LocalFree(text);
        }
        return nullptr;
    };
    if (handle == INVALID_HANDLE_VALUE)
        return fail(::GetLastError());
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return fail(ERROR_ACCESS_DENIED);
    }
    ::CloseHandle(handle);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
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

} // namespace NativeFile
