// Writing the hostile files, names as raw bytes: POSIX calls.
#include "BadFiles.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BadFiles {

// Needs `folder` to exist and `name` to be free in it: all four kinds of entry fail on an existing
// one, so a case never reuses an older file.
bool Case::create(const QByteArray &folder) const
{
    const QByteArray path = folder + '/' + name;
    switch (entry) {
    case Entry::File:
        return writeFile(path, content);
    case Entry::Folder:
        return makeFolder(path);
    case Entry::Pipe:
        return ::mkfifo(path.constData(), 0644) == 0;
    case Entry::Link:
        return ::symlink(target.constData(), path.constData()) == 0;
    }
    return false;
}

bool makeFolder(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0755) == 0;
}

bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    // write() may take only part of the data, so the loop resumes after what was taken; empty
    // content skips it and leaves a zero-byte file.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    return ::close(fd) == 0;
}

// Contents go before their folder because remove() fails on a folder that is not empty; a link is
// removed itself, its target left alone.
void removeTree(const QByteArray &path)
{
    // Deepest entries first; one that can't be removed doesn't stop the rest.
    ::nftw(
        path.constData(),
        [](const char *entry, const struct stat *, int, FTW *) {
            ::remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace BadFiles
