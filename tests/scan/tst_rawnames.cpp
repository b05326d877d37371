/*
 * Creates files and folders whose names are invalid UTF-8 through system calls, lists them, and
 * checks that the paths returned still lead to the same bytes. NativeFile converts between bytes
 * and QString in both directions, and the listed path is finally opened to prove that it works.
 */
#include "platform/NativeFile.h"
#include "scan/ImageScan.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Names on Unix are bytes; ones that aren't valid UTF-8 must survive the
// listing exactly, or the picture can't be opened afterwards.
class RawNamesTest : public QObject
{
    Q_OBJECT

private:
    static bool createFile(const QByteArray &path)
    {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private slots:
    void invalidUtf8Names_data()
    {
        QTest::addColumn<QByteArray>("folderName");
        QTest::addColumn<QByteArray>("fileName");
        // In UTF-8, 0xE9 starts a three-byte sequence, but "t" can't continue one.
        QTest::newRow("Latin-1 file name") << QByteArray("plain") << QByteArray("\xe9t\xe9.png");
        QTest::newRow("stray bytes") << QByteArray("plain") << QByteArray("a\xff\xfe\x80.JPG");
        // 0xE2 0x82 needs a third byte, and a dot follows instead.
        QTest::newRow("truncated sequence") << QByteArray("plain") << QByteArray("b\xe2\x82.gif");
        QTest::newRow("Latin-1 folder name") << QByteArray("dossier \xe9t\xe9") << QByteArray("c.bmp");
    }

    void invalidUtf8Names()
    {
        QFETCH(QByteArray, folderName);
        QFETCH(QByteArray, fileName);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray folderBytes = QFile::encodeName(root.path()) + '/' + folderName;
        const QByteArray fileBytes = folderBytes + '/' + fileName;
        // An ordinary name beside the odd one must be listed too, hence the count of two below.
        const QByteArray otherBytes = folderBytes + "/z.png";
        // Qt's own removal skips names it can't decode, so they go by their bytes.
        const auto removeRawEntries = qScopeGuard([&] {
            ::unlink(fileBytes.constData());
            ::unlink(otherBytes.constData());
            ::rmdir(folderBytes.constData());
        });
        // The guard is already set, so a failure from here on still cleans up; unlinking a file
        // not yet created merely fails.
        QCOMPARE(::mkdir(folderBytes.constData(), 0755), 0);
        QVERIFY(createFile(fileBytes));
        QVERIFY(createFile(otherBytes));

        const QStringList listed = listImageFiles(NativeFile::decodeName(folderBytes));
        QCOMPARE(listed.size(), 2);
        // Compares bytes, not text, as a replacement character in the decoded path would hide
        // which bytes were lost.
        const auto found = std::find_if(listed.cbegin(), listed.cend(), [&](const QString &path) {
            return NativeFile::encodeName(path) == fileBytes;
        });
        QVERIFY2(found != listed.cend(), qPrintable(listed.join(u'|')));
        QString reason;
        QVERIFY2(NativeFile::openRegularFile(*found, &reason), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(RawNamesTest)

#include "tst_rawnames.moc"
