#include "platform/Launcher.h"
#include "platform/NativeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Starting outside programs and reading files on Unix.
class PlatformTest : public QObject
{
    Q_OBJECT

private:
    QByteArray m_savedPath = qgetenv("PATH");

    // A stand-in program that writes each argument it gets, NUL-terminated.
    static void writeRecorder(const QString &folder, const QString &name, const QString &record)
    {
        QFile script(folder + QLatin1Char('/') + name);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + record.toUtf8()
                     + ".tmp\"\n/bin/mv \"" + record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static QByteArray readWhenWritten(const QString &record)
    {
        QFile file(record);
        if (!QTest::qWaitFor([&] { return file.exists(); }, 10000))
            return "<never written>";
        if (!file.open(QIODevice::ReadOnly))
            return "<unreadable>";
        return file.readAll();
    }

private slots:
    void cleanup() { qputenv("PATH", m_savedPath); }

    void fileNamesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("/tmp/a b/photo.jpg");
        QTest::newRow("utf-8") << QByteArray("/tmp/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.png");
        QTest::newRow("four-byte utf-8") << QByteArray("/tmp/\xf0\x9f\x93\xb7.png");
        QTest::newRow("latin-1 byte") << QByteArray("/tmp/caf\xe9.png");
        QTest::newRow("lone continuation") << QByteArray("/tmp/\x80\xbf.gif");
        QTest::newRow("truncated sequence") << QByteArray("/tmp/\xe6\x97.bmp");
        QTest::newRow("overlong encoding") << QByteArray("/tmp/\xc0\xaf.ico");
        QTest::newRow("encoded surrogate") << QByteArray("/tmp/\xed\xb2\x80.tif");
    }

    void fileNamesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(NativeFile::encodeName(NativeFile::decodeName(bytes)), bytes);
    }

    void validNamesDecodeAsPlainText()
    {
        QCOMPARE(NativeFile::decodeName("/tmp/\xc3\xa9t\xc3\xa9"), QStringLiteral("/tmp/\u00e9t\u00e9"));
    }

    void argumentsReachTheProgramByteForByte_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("blanks and quotes") << QByteArray("/tmp/Mes \"belles\" images/l'\xc3\xa9t\xc3\xa9 1.jpg");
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
        QCOMPARE(readWhenWritten(record), argument + '\0');
    }

    void paintProgramsAreTriedInOrder()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("args"));
        writeRecorder(bin.path(), QStringLiteral("mtpaint"), record);
        qputenv("PATH", bin.path().toUtf8());
        QVERIFY(Launcher::startPaintProgram(QStringLiteral("/x.png")));
        QCOMPARE(readWhenWritten(record), QByteArray("/x.png") + '\0');
        QCOMPARE(Launcher::paintPrograms().first(), QStringLiteral("kolourpaint"));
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
        QString reason;
        QVERIFY(!NativeFile::openRegularFile(fifo, &reason));
        QVERIFY(!reason.isEmpty());

        reason.clear();
        QVERIFY(!NativeFile::openRegularFile(dir.path(), &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(EISDIR)));

        reason.clear();
        QVERIFY(!NativeFile::openRegularFile(dir.filePath(QStringLiteral("gone.jpg")), &reason));
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(ENOENT)));

        QVERIFY(!NativeFile::openRegularFile(QStringLiteral("/dev/zero"), &reason));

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

QTEST_GUILESS_MAIN(PlatformTest)

#include "tst_platform.moc"
