#include "BlockingFileSystem.h"
#include "DialogFixtures.h"

#include "dialog/FolderSettings.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>

using namespace DialogFixtures;

namespace {

const QString kNoAnswer = QStringLiteral(
    "Ce dossier ne r\u00e9pond pas\u00a0: le disque ou le partage est peut-\u00eatre "
    "d\u00e9connect\u00e9.");

QListWidgetItem *placeFor(const FolderDialog &dialog, const QString &path)
{
    for (int row = 0; row < dialog.placesList()->count(); ++row) {
        QListWidgetItem *item = dialog.placesList()->item(row);
        if (QDir::cleanPath(item->data(Qt::UserRole).toString()) == QDir::cleanPath(path))
            return item;
    }
    return nullptr;
}

} // namespace

// The folder dialog next to storage that doesn't answer: it opens at once,
// says what doesn't answer, and never waits on the disk itself.
class FolderDialogDeadStorageTest : public QObject
{
    Q_OBJECT

private:
    TestHome m_home;
    // Inside the test's home, which the dialog lists mounts from wherever it
    // lies: the folder the test runs from may be one whose mounts it leaves out.
    BlockingFileSystem m_fs{m_home.path()};

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Lumivane"));
        QVERIFY(QDir(m_fs.source()).mkpath(QStringLiteral("block-stat-dernier")));
        QVERIFY(QDir(m_fs.source()).mkpath(QStringLiteral("bon")));
        if (!m_fs.mount())
            QSKIP(qPrintable(m_fs.skipReason()));
    }

    void cleanupTestCase() { m_fs.unmount(); }

    // Last chosen on a folder that no longer answers: the dialog opens at
    // once, then falls back on the home folder and says why.
    void opensAtOnceOnAFolderThatDoesNotAnswer()
    {
        QSettings().clear();
        const QString dead = m_fs.path(QStringLiteral("block-stat-dernier"));
        FolderSettings::setLastFolder(dead);
        QElapsedTimer clock;
        clock.start();
        FolderDialog dialog(nullptr, kPrompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        qInfo("the dialog was built and shown in %lld ms", clock.elapsed());
        QCOMPARE(dialog.pathField()->text(), dead);
        QVERIFY(dialog.isOpening());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isOpening(), 10000);
        QCOMPARE(dialog.pathField()->text(), m_home.path());
        QVERIFY(dialog.pathMessage()->isVisibleTo(&dialog));
        QVERIFY(dialog.pathMessage()->text().contains(QStringLiteral("ne r\u00e9pond pas")));
    }

    // A typed path on a dead mount gives a message; the dialog stays open.
    void typedPathThatDoesNotAnswer()
    {
        QSettings().clear();
        QString shownMessage;
        bool closed = false;
        const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
            typeInPathField(dialog, m_fs.path(QStringLiteral("block-stat-tape")));
            QTest::keyClick(dialog.pathField(), Qt::Key_Return);
            QVERIFY(dialog.isChecking());
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.isChecking(), 10000);
            shownMessage = dialog.pathMessage()->text();
        }, &closed);
        QVERIFY(!closed);
        QCOMPARE(result, std::nullopt);
        QCOMPARE(shownMessage, kNoAnswer);
    }

    // A mount whose root doesn't answer shows as unavailable among the
    // places, and available again once it answers.
    void deadMountShowsUnavailable()
    {
        QSettings().clear();
        m_fs.blockRoot();
        FolderDialog dialog(nullptr, kPrompt);
        QListWidgetItem *place = placeFor(dialog, m_fs.path());
        QVERIFY2(place, "the mount is not among the places");
        QTRY_VERIFY_WITH_TIMEOUT(!(place->flags() & Qt::ItemIsEnabled), 10000);
        QVERIFY2(place->text().endsWith(QStringLiteral("(indisponible)")), qPrintable(place->text()));

        // A second opening asks the same dead mount without a thread more.
        FolderDialog again(nullptr, kPrompt);
        QTRY_VERIFY_WITH_TIMEOUT(!(placeFor(again, m_fs.path())->flags() & Qt::ItemIsEnabled), 10000);

        m_fs.release(QStringLiteral("root"));
        QTRY_VERIFY_WITH_TIMEOUT(place->flags() & Qt::ItemIsEnabled, 10000);
        QVERIFY(!place->text().contains(QStringLiteral("indisponible")));
    }
};

QTEST_MAIN(FolderDialogDeadStorageTest)

#include "tst_folderdialogdeadstorage.moc"
