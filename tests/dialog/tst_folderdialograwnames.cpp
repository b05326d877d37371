/*
 * Follows a folder whose name isn't valid UTF-8 from the dialog to the image listing and the
 * remembered choice. The one test makes the folder with system calls, picks it by tree and by path
 * field, then opens a new dialog that must start on it. Text checks use the form with U+FFFD;
 * which folder it is gets checked on encoded bytes.
 */
#include "DialogFixtures.h"

#include "platform/NativeFile.h"
#include "scan/ImageScan.h"

#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DialogFixtures;

// Folders whose names are bytes that are not valid UTF-8: listed, shown with
// U+FFFD, chosen from the tree or pasted as shown, and handed on with their
// exact bytes.
class FolderDialogRawNamesTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Lumivane"));
        QSettings().clear();
    }

    void folderNamedWithBytesThatAreNotText()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"plain/"}));
        // Byte e9 opens a three-byte sequence that the space breaks off, and 80 continues nothing,
        // so each shows as one U+FFFD.
        const QByteArray rawFolder = QFile::encodeName(root.path()) + "/caf\xe9 \x80";
        const QByteArray rawPicture = rawFolder + "/\xff.png";
        QCOMPARE(::mkdir(rawFolder.constData(), 0700), 0);
        const int fd = ::open(rawPicture.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Removed by bytes, the file first because rmdir needs an empty folder. Declared after
        // root, the guard runs before root's own clean-up, even when a check returns early.
        const auto removeRaw = qScopeGuard([&] {
            ::unlink(rawPicture.constData());
            ::rmdir(rawFolder.constData());
        });
        const QString shown = root.path() + QStringLiteral("/caf\uFFFD \uFFFD");

        for (const QString how : {"tree", "pasted"}) {
            bool closed = false;
            const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
                const QModelIndex folder = reachedIndex(dialog, root.path());
                QTRY_COMPARE(childNames(dialog, folder),
                             (QStringList{QStringLiteral("caf\uFFFD \uFFFD"), "plain"}));
                if (how == u"tree") {
                    // Row 0 is the raw folder: the comparison above has fixed the order.
                    dialog.treeView()->setCurrentIndex(dialog.model()->index(0, 0, folder));
                    QCOMPARE(dialog.pathField()->text(), shown);
                    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
                } else {
                    // Pasted as it shows: typing can't make U+FFFD.
                    typeInPathField(dialog, QString());
                    dialog.pathField()->insert(shown);
                    QTest::keyClick(dialog.pathField(), Qt::Key_Return);
                }
            }, &closed);
            QVERIFY2(closed, qPrintable(how));
            QVERIFY(result);
            // Compared as bytes, since different raw names can show as the same text.
            QCOMPARE(NativeFile::encodeName(*result), rawFolder);
            // Every file under it reaches the scan with its bytes too.
            const QStringList pictures = listImageFiles(*result);
            QCOMPARE(pictures.size(), 1);
            QCOMPARE(NativeFile::encodeName(pictures.first()), rawPicture);
        }
        // Remembered with its bytes as well.
        FolderDialog again(nullptr, kPrompt);
        QCOMPARE(NativeFile::encodeName(*again.selectedFolder()), rawFolder);
        // Retried, as the tree may reach the folder after the constructor returns.
        QTRY_COMPARE(NativeFile::encodeName(currentPath(again)), rawFolder);
    }

};

QTEST_MAIN(FolderDialogRawNamesTest)

#include "tst_folderdialograwnames.moc"
