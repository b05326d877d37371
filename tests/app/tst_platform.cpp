/*
 * Tests the Unix side of Launcher, which starts outside programs, and of NativeFile, which turns
 * file name bytes into a QString and back and opens regular files. The launch tests write a shell
 * script under the name of a program that Launcher looks for, make its folder the whole PATH, and
 * read the record that the script leaves behind. PATH belongs to the process, so cleanup() puts it
 * back after each test. What a started program inherits is read from /proc.
 */
#include "platform/Launcher.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

// Starting outside programs and reading files on Unix.
class PlatformTest : public QObject
{
    Q_OBJECT

private:
    // Taken while the test object is constructed, before a test has replaced PATH.
    QByteArray m_savedPath = qgetenv("PATH");

    // A stand-in program that writes each argument it gets, NUL-terminated.
    static void writeRecorder(const QString &folder, const QString &name, const QString &record)
    {
        QFile script(folder + QLatin1Char('/') + name);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The record is written under a temporary name and then renamed in the same folder, so it
        // appears complete or not at all; readWhenWritten() depends on that. PATH holds only the
        // test's folder, hence /bin/mv in full, while printf is built into the shell. The quoted
        // "$@" keeps each argument whole, and the NUL marks its end, since an argument may contain
        // blanks and newlines but no NUL.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + record.toUtf8()
                     + ".tmp\"\n/bin/mv \"" + record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A stand-in program that writes what it inherited: its session and its
    // process, its ignored signals, then one line per open descriptor.
    static void writeInheritanceRecorder(const QString &folder, const QString &name,
                                         const QString &record)
    {
        QFile script(folder + QLatin1Char('/') + name);
        QVERIFY(script.open(QIODevice::WriteOnly));
        const QByteArray out = record.toUtf8();
        // Field 6 of /proc/PID/stat is the session; cutting at blanks works because the script's
        // name has none. In the next two commands /proc/self is grep or ls itself, which shows
        // what the shell passed on. The first line reads "session S process P", the second is the
        // mask of ignored signals, and the rest is the listing.
        script.write("#!/bin/sh\n"
                     "{ echo \"session $(/bin/cut -d' ' -f6 /proc/$$/stat) process $$\"\n"
                     "  /bin/grep '^SigIgn:' /proc/self/status\n"
                     "  /bin/ls -l /proc/self/fd; } > \"" + out + ".tmp\"\n"
                     "/bin/mv \"" + out + ".tmp\" \"" + out + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Processes we started that ended and were never reaped.
    static int zombieChildren()
    {
        int zombies = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        // The kernel lists children under the thread that started them, so every thread is
        // visited. Where the children file doesn't exist, nothing is counted.
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task + QStringLiteral("/children")));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &pid : children.readAll().split(' ')) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
                // The list ends with a blank, so split() yields an empty last piece. A process
                // that has gone in the meantime fails to open and is skipped.
                if (!pid.trimmed().isEmpty() && stat.open(QIODevice::ReadOnly)) {
                    const QByteArray line = stat.readAll();
                    // The program name stands in parentheses and may itself contain blanks or
                    // parentheses, so the state is looked up from the last one. In "123 (sh) Z"
                    // that is at index 7, and the state letter at 9.
                    zombies += line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
                }
            }
        }
        return zombies;
    }

    static QByteArray readWhenWritten(const QString &record)
    {
        QFile file(record);
        // The started program runs on its own, so its record may come late. On failure a marker
        // text is returned, which then shows up in the caller's comparison.
        if (!QTest::qWaitFor([&] { return file.exists(); }, 10000))
            return "<never written>";
        if (!file.open(QIODevice::ReadOnly))
            return "<unreadable>";
        return file.readAll();
    }

private slots:
    // Qt Test calls this after each data row too, also when the test failed.
    void cleanup() { qputenv("PATH", m_savedPath); }

    void fileNamesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("/tmp/a b/photo.jpg");
        QTest::newRow("utf-8") << QByteArray("/tmp/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.png");
        // This character lies above U+FFFF and takes two UTF-16 units in a QString.
        QTest::newRow("four-byte utf-8") << QByteArray("/tmp/\xf0\x9f\x93\xb7.png");
        // In UTF-8 the byte e9 opens a sequence of three, but a dot follows. In the next row the
        // input simply ends there.
        QTest::newRow("latin-1 byte") << QByteArray("/tmp/caf\xe9.png");
        QTest::newRow("invalid last byte") << QByteArray("/tmp/caf\xe9");
        QTest::newRow("lone continuation") << QByteArray("/tmp/\x80\xbf.gif");
        QTest::newRow("truncated sequence") << QByteArray("/tmp/\xe6\x97.bmp");
        // A lax decoder would read these two bytes as "/" and write back a single byte.
        QTest::newRow("overlong encoding") << QByteArray("/tmp/\xc0\xaf.ico");
        // These bytes would spell U+DC80, half of a surrogate pair, which valid UTF-8 may not
        // contain. They have to come back unchanged all the same.
        QTest::newRow("encoded surrogate") << QByteArray("/tmp/\xed\xb2\x80.tif");
    }

    void fileNamesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        // Names travel through the program as QString, so a file can be found again only if no
        // byte is lost on the way.
        QCOMPARE(NativeFile::encodeName(NativeFile::decodeName(bytes)), bytes);
    }

    void validNamesDecodeAsPlainText()
    {
        // The round trip alone would also pass if every name were stored in some private form;
        // valid names must become ordinary text.
        QCOMPARE(NativeFile::decodeName("/tmp/\xc3\xa9t\xc3\xa9"), QStringLiteral("/tmp/\u00e9t\u00e9"));
    }

    void argumentsReachTheProgramByteForByte_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("blanks and quotes") << QByteArray("/tmp/Mes \"belles\" images/l'\xc3\xa9t\xc3\xa9 1.jpg");
        // A shell between Launcher and the program would expand or run parts of this name.
        QTest::newRow("shell characters") << QByteArray("/tmp/$(touch x); `id` & | > *.png");
        QTest::newRow("not valid utf-8") << QByteArray("/tmp/caf\xe9 \x80.png");
        QTest::newRow("newline") << QByteArray("/tmp/two\nlines.png");
    }

    void argumentsReachTheProgramByteForByte()
    {
        QFETCH(QByteArray, argument);
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("args"));
        writeRecorder(bin.path(), QStringLiteral("kolourpaint"), record);
        qputenv("PATH", bin.path().toUtf8());
        QVERIFY(Launcher::startPaintProgram(NativeFile::decodeName(argument)));
        // The whole record is compared, so an additional argument would fail as well.
        QCOMPARE(readWhenWritten(record), argument + '\0');
    }

    void paintProgramsAreTriedInOrder()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("args"));
        // Only mtpaint can be found, so the launcher has to pass over kolourpaint, which the last
        // check shows to be first in its list.
        writeRecorder(bin.path(), QStringLiteral("mtpaint"), record);
        qputenv("PATH", bin.path().toUtf8());
        QVERIFY(Launcher::startPaintProgram(QStringLiteral("/x.png")));
        QCOMPARE(readWhenWritten(record), QByteArray("/x.png") + '\0');
        QCOMPARE(Launcher::paintPrograms().first(), QStringLiteral("kolourpaint"));
    }

    void startedProgramsInheritNothing_data()
    {
        QTest::addColumn<bool>("cloexecLeft");
        QTest::newRow("descriptor without close-on-exec") << false;
        QTest::newRow("descriptor with close-on-exec") << true;
    }

    void startedProgramsInheritNothing()
    {
        QFETCH(bool, cloexecLeft);
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("inherited"));
        writeInheritanceRecorder(bin.path(), QStringLiteral("kolourpaint"), record);
        qputenv("PATH", bin.path().toUtf8());
        // What a careless launch would hand over: an open descriptor, an
        // ignored signal (the shell clears blocked ones itself).
        const int open = ::open("/dev/null", O_RDONLY | (cloexecLeft ? O_CLOEXEC : 0));
        // Descriptors 0 to 2 are expected in the started program, so the one to be kept from it
        // must lie above them.
        QVERIFY(open > 2);
        // An ignored signal stays ignored across exec, unlike one with a handler, which goes back
        // to its default.
        const auto previous = ::signal(SIGUSR2, SIG_IGN);
        // The result is kept and checked only after the signal and the descriptor are restored: a
        // failing QVERIFY returns at once and would leave both behind for later tests.
        const bool started = Launcher::startPaintProgram(QStringLiteral("/x.png"));
        ::signal(SIGUSR2, previous);
        ::close(open);
        QVERIFY(started);

        const QList<QByteArray> lines = readWhenWritten(record).split('\n');
        QVERIFY(lines.size() > 3);
        const QList<QByteArray> ids = lines.at(0).split(' ');
        QCOMPARE(ids.size(), 4);
        // The second word is the session of the started program, which must not be the one this
        // test runs in.
        QVERIFY(ids.at(1) != QByteArray::number(::getsid(0)));
        const QList<QByteArray> ignored = lines.at(1).simplified().split(' ');
        QCOMPARE(ignored.size(), 2);
        // The mask is hexadecimal, with signal n at bit n - 1. Where SIGUSR2 is 12, that is bit
        // 11, or 0x800.
        QCOMPARE(ignored.at(1).toULongLong(nullptr, 16) & (1ull << (SIGUSR2 - 1)), 0ull);
        QList<QByteArray> descriptors;
        for (const QByteArray &line : lines.mid(2)) {
            // "... <descriptor> -> <target>", where the target may hold blanks
            // (the record lies in the temporary folder, wherever that is).
            const qsizetype arrow = line.indexOf(" -> ");
            // Lines without an arrow, such as the total that ls prints first, describe no
            // descriptor.
            if (arrow < 0)
                continue;
            const QByteArray target = line.mid(arrow + 4);
            // The listing's own handle on the folder it lists is no inheritance.
            if (target.startsWith("/proc/") && target.endsWith("/fd"))
                continue;
            descriptors.append(line.left(arrow).simplified().split(' ').last());
        }
        // ls sorts by name, so the three standard descriptors arrive in this order.
        QCOMPARE(descriptors, (QList<QByteArray>{"0", "1", "2"}));
        // The reaper runs on its own thread: a loaded machine may give it a core late.
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 30000);
    }

    void missingProgramsReportFailure()
    {
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        QVERIFY(!Launcher::startPaintProgram(QStringLiteral("/x.png")));
        QVERIFY(!Launcher::startBrowser(QStringLiteral("/start/Lumivane.html")));
    }

    void programThatCannotBeExecutedReportsFailure()
    {
        QTemporaryDir bin;
        QFile broken(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file is found and marked executable, but its interpreter doesn't exist, so executing
        // it fails. Finding the program is therefore not enough to report success.
        broken.write("#!/nonexistent/interpreter\n");
        broken.close();
        broken.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toUtf8());
        QVERIFY(!Launcher::startBrowser(QStringLiteral("/start/Lumivane.html")));
    }

    void onlyRegularFilesOpen()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#ifdef __linux__
        // Opening a pipe wakes its writer; it must be refused without an open.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Watches for opens of the pipe, whoever makes them; it must be in place before the call
        // under test.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(fifo).constData(), IN_OPEN) >= 0);
#endif
        QString reason;
        QVERIFY(!NativeFile::openRegularFile(fifo, &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(ENODEV)));
#ifdef __linux__
        char events[4096];
        // The watch doesn't block, so an empty queue gives -1 with EAGAIN: no open took place. A
        // blocking read would wait here forever.
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
        ::close(watch);
#endif

        reason.clear();
        QVERIFY(!NativeFile::openRegularFile(dir.path(), &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(EISDIR)));

        reason.clear();
        QVERIFY(!NativeFile::openRegularFile(dir.filePath(QStringLiteral("gone.jpg")), &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(ENOENT)));

        // A device without end: if it were opened, reading it to the end would never finish.
        QVERIFY(!NativeFile::openRegularFile(QStringLiteral("/dev/zero"), &reason));

        // Built from bytes and created with POSIX calls, so that the name on disk really holds the
        // single byte e9, which is not valid UTF-8.
        const QByteArray rawName = QFile::encodeName(dir.path()) + "/caf\xe9.png";
        const int fd = ::open(rawName.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "data", 4), ssize_t(4));
        ::close(fd);
        auto file = NativeFile::openRegularFile(NativeFile::decodeName(rawName), &reason);
        QVERIFY(file);
        QCOMPARE(file->readAll(), QByteArray("data"));
        // QTemporaryDir can't remove a name that isn't valid UTF-8.
        QCOMPARE(::unlink(rawName.constData()), 0);
    }
};

// Only a QCoreApplication is created, so these tests run without a display.
QTEST_GUILESS_MAIN(PlatformTest)

#include "tst_platform.moc"
