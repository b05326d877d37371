#include "Launcher.h"

#include "DesktopEntries.h"
#include "NativeFile.h"

#include <QDir>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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

PaintRemedy paintRemedy()
{
    return PaintRemedy::InstallPackage;
}

namespace {

// What a started program must not inherit: our descriptors, our signal mask,
// our handlers, our session.
class SpawnSettings
{
public:
    // `errorOutput`, when not -1, becomes the program's error output.
    explicit SpawnSettings(int errorOutput = -1)
    {
        ::posix_spawnattr_init(&m_attributes);
        ::posix_spawn_file_actions_init(&m_actions);
        // Before the descriptors above two are closed: the copy made here is 2.
        if (errorOutput >= 0 && ::posix_spawn_file_actions_adddup2(&m_actions, errorOutput, 2) != 0)
            m_valid = false;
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
        if (::posix_spawnattr_setflags(&m_attributes, flags) != 0)
            m_valid = false;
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
        if (::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) != 0)
            m_valid = false;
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

// Starts `program` with the settings above; its process, or -1 with the
// system's error number in `error` (0 when no such program was found).
pid_t spawn(const QString &program, const QStringList &arguments, int errorOutput, int *error)
{
    *error = 0;
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        return -1;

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

    const SpawnSettings settings(errorOutput);
    if (!settings.valid()) {
        *error = EINVAL;
        return -1;
    }
    // posix_spawn is safe in a threaded program, unlike code run after fork();
    // a program that can't be executed is reported by its result.
    pid_t child = -1;
    *error = ::posix_spawn(&child, argv[0], settings.actions(), settings.attributes(), argv.data(),
                           environ);
    return *error == 0 ? child : -1;
}

// What a failed start said, as the user reads it: the end of its error
// output, where the reason is given last.
QString lastWords(QFile &output)
{
    constexpr qint64 kKept = 2000;
    const qint64 size = output.size();
    if (!output.seek(qMax<qint64>(0, size - kKept)))
        return {};
    QString words = QString::fromLocal8Bit(output.read(kKept)).trimmed();
    if (size > kKept) {
        const qsizetype line = words.indexOf(u'\n');
        if (line >= 0)
            words = words.mid(line + 1).trimmed();
    }
    return words;
}

// Follows a started browser until it ends, without ever waiting for it: the
// system says when it has ended (a process descriptor; else a short poll).
// Owned by the object the failure is reported to; when that goes first, the
// browser is left to run and reaped as any other started program.
class BrowserWatch : public QObject
{
public:
    BrowserWatch(pid_t child, std::unique_ptr<QTemporaryFile> errors, QObject *context,
                 BrowserFailed failed)
        : QObject(context)
        , m_child(child)
        , m_errors(std::move(errors))
        , m_failed(std::move(failed))
    {
#ifdef SYS_pidfd_open
        m_descriptor = int(::syscall(SYS_pidfd_open, child, 0));
#endif
        if (m_descriptor >= 0) {
            ::fcntl(m_descriptor, F_SETFD, FD_CLOEXEC);
            auto *ended = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
            connect(ended, &QSocketNotifier::activated, this, &BrowserWatch::check);
        } else {
            auto *poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, &BrowserWatch::check);
            poll->start(100);
        }
        // It may have ended already.
        check();
    }

    ~BrowserWatch() override
    {
        if (m_child > 0)
            reapWhenDone(m_child);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

private:
    void check()
    {
        if (m_child <= 0)
            return;
        int status = 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(m_child, &status, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        if (ended == 0)
            return;
        m_child = -1;
        // The descriptor stays readable: no more wake-ups until this goes.
        for (QSocketNotifier *notifier : findChildren<QSocketNotifier *>())
            notifier->setEnabled(false);
        const bool failed = ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        if (failed && m_failed) {
            QString words = m_errors ? lastWords(*m_errors) : QString();
            if (words.isEmpty() && ended > 0 && WIFSIGNALED(status))
                words = QString::fromLocal8Bit(::strsignal(WTERMSIG(status)));
            // Reported from the event loop, never from inside this check.
            QMetaObject::invokeMethod(parent(), [report = std::move(m_failed), words] {
                report(words);
            }, Qt::QueuedConnection);
        }
        deleteLater();
    }

    pid_t m_child;
    int m_descriptor = -1;
    std::unique_ptr<QTemporaryFile> m_errors;
    BrowserFailed m_failed;
};

} // namespace

bool startBrowser(const QString &path, QString *words, QObject *context,
                  const BrowserFailed &failed)
{
    // Its error output goes to a file of ours, never a pipe: the browser it
    // starts inherits it, and must not be stopped by a pipe we no longer read.
    std::unique_ptr<QTemporaryFile> errors;
    if (context && failed) {
        errors = std::make_unique<QTemporaryFile>(QDir::tempPath()
                                                  + QStringLiteral("/lumivane-browser-XXXXXX"));
        if (errors->open())
            QFile::remove(errors->fileName());
        else
            errors.reset();
    }
    int error = 0;
    const pid_t child = spawn(QStringLiteral("xdg-open"), {path}, errors ? int(errors->handle()) : -1,
                              &error);
    if (child < 0) {
        if (words && error != 0)
            *words = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    if (context && failed)
        new BrowserWatch(child, std::move(errors), context, failed);
    else
        reapWhenDone(child);
    return true;
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    int error = 0;
    const pid_t child = spawn(program, arguments, -1, &error);
    if (child < 0)
        return false;
    reapWhenDone(child);
    return true;
}

} // namespace Launcher
