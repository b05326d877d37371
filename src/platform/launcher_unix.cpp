#include "Launcher.h"

#include "DesktopEntries.h"
#include "NativeFile.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Launcher {

QStringList paintPrograms()
{
    return {QStringLiteral("kolourpaint"), QStringLiteral("pinta"), QStringLiteral("gimp"),
            QStringLiteral("mtpaint"), QStringLiteral("drawing")};
}

bool startPaintProgram(const QString &path)
{
    for (const QString &program : paintPrograms()) {
        if (startDetached(program, {path}))
            return true;
    }
    // None of ours: the raster editors the desktop knows of, for this kind of picture.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto exists = [](const QString &program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    };
    const QList<DesktopEntries::Entry> editors = DesktopEntries::rasterEditors(
        DesktopEntries::applicationFolders(environment), DesktopEntries::pictureType(path),
        DesktopEntries::currentDesktops(environment), exists);
    for (const DesktopEntries::Entry &editor : editors) {
        const std::optional<QStringList> command = DesktopEntries::command(editor, path);
        if (command && startDetached(command->first(), command->mid(1)))
            return true;
    }
    return false;
}

bool startBrowser(const QString &path)
{
    return startDetached(QStringLiteral("xdg-open"), {path});
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return false;

    // Everything the child needs is prepared before fork(): after it, only
    // async-signal-safe calls are allowed in a threaded program. Arguments go
    // as the exact bytes of each path, so no file name is ever mangled.
    std::vector<QByteArray> storage;
    storage.push_back(NativeFile::encodeName(executable));
    for (const QString &argument : arguments)
        storage.push_back(NativeFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child starts the program in a grandchild and exits
        // at once, so the program is adopted by init and never left a zombie.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(argv[0], argv.data());
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failed one writes its errno first.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == 0;
}

} // namespace Launcher
