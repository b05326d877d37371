#include "Launcher.h"

#include "DesktopEntries.h"
#include "NativeFile.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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

namespace {

// What a started program must not inherit: our descriptors, our signal mask,
// our handlers, our session.
class SpawnSettings
{
public:
    SpawnSettings()
    {
        ::posix_spawnattr_init(&m_attributes);
        ::posix_spawn_file_actions_init(&m_actions);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
        flags |= POSIX_SPAWN_SETSID;
#else
        flags |= POSIX_SPAWN_SETPGROUP;
#endif
        sigset_t mask;
        sigemptyset(&mask);
        ::posix_spawnattr_setsigmask(&m_attributes, &mask);
        sigfillset(&mask);
        ::posix_spawnattr_setsigdefault(&m_attributes, &mask);
        closeDescriptorsAboveTwo(flags);
        m_valid = ::posix_spawnattr_setflags(&m_attributes, flags) == 0;
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;

    bool valid() const { return m_valid; }
    const posix_spawnattr_t *attributes() const { return &m_attributes; }
    const posix_spawn_file_actions_t *actions() const { return &m_actions; }

private:
    void closeDescriptorsAboveTwo([[maybe_unused]] short &flags)
    {
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif (defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))) \
    || (defined(__FreeBSD__) && __FreeBSD_version >= 1301000)
        m_valid = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
        return;
#else
        // Every descriptor open now; one opened by another thread from here
        // on may still slip through, which the systems above rule out.
        const long highest = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (highest > 0 ? highest : 1024); ++fd) {
            if (::fcntl(fd, F_GETFD) != -1 && ::posix_spawn_file_actions_addclose(&m_actions, fd) != 0)
                m_valid = false;
        }
#endif
    }

    posix_spawnattr_t m_attributes;
    posix_spawn_file_actions_t m_actions;
    bool m_valid = true;
};

// The program outlives us when it must; while we live, it is reaped when it
// ends, so it never lingers as our zombie.
void reapWhenDone(pid_t child)
{
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the program still runs, and is reaped when we end.
    }
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return false;

    // Arguments go as the exact bytes of each path, so no file name is ever
    // mangled.
    std::vector<QByteArray> storage;
    storage.push_back(NativeFile::encodeName(executable));
    for (const QString &argument : arguments)
        storage.push_back(NativeFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &bytes : storage)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    const SpawnSettings settings;
    if (!settings.valid())
        return false;
    // posix_spawn is safe in a threaded program, unlike code run after fork();
    // a program that can't be executed is reported by its result.
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], settings.actions(), settings.attributes(), argv.data(),
                      environ)
        != 0)
        return false;
    reapWhenDone(child);
    return true;
}

} // namespace Launcher
