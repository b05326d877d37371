/*
 * Answers the folder question through FakePlatform and checks what becomes of the file list and
 * the column. A chosen folder replaces the earlier list, even when it can't be read, which leaves
 * the list empty and raises one error box. Without a choice, list, pictures and pass state stay as
 * they were. ChercherImages is called directly for the listing alone; SBExploreClick also covers
 * the column pass.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "column/ColumnView.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

// The Exploration button as the window sees it: the folder question goes to
// the platform, the answer fills ListeFichiers.
class ExploreFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void chosenFolderIsListed()
    {
        QTemporaryDir folder;
        // Empty files do, as no picture is decoded here; notes.txt must be left out.
        for (const char *name : {"b.png", "a.bmp", "c.jpg", "notes.txt"}) {
            QFile file(folder.path() + u'/' + QLatin1StringView(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        FakePlatform platform;
        platform.nextFolder = folder.path();
        TForm1 window(nullptr, &platform);
        // An earlier entry, to show that the listing replaces the list and doesn't add to it.
        window.ListeFichiers = {QStringLiteral("/earlier/old.png")};

        QVERIFY(window.ChercherImages());

        QCOMPARE(platform.prompts,
                 QStringList{QStringLiteral("Sélectionnez un répertoire pour la recherche des images")});
        const QString base = folder.path() + QDir::separator();
        // Not by name alone: c.jpg comes before b.png, the extensions running bmp, jpg, png.
        QCOMPARE(window.ListeFichiers, (QStringList{base + "a.bmp", base + "c.jpg", base + "b.png"}));
    }

    // A folder gone by the time it is listed says so, naming it; the column
    // it leaves is empty.
    void unlistableFolderSaysSo()
    {
        ErrorRecorder errors;
        FakePlatform platform;
        const QString folder = QStringLiteral("/no/such/folder/here");
        platform.nextFolder = folder;
        TForm1 window(nullptr, &platform);
        window.ListeFichiers = {QStringLiteral("/earlier/old.png")};
        // Connected before the click, because the pass may end before the click returns; wait()
        // further down would miss that signal, hence the count tested first.
        QSignalSpy finished(&window, &TForm1::columnFinished);

        window.SBExploreClick();

        QVERIFY(window.ListeFichiers.isEmpty());
        const QString shown = QDir::toNativeSeparators(folder);
        QCOMPARE(errors.boxes.size(), 1);
        // Only the start is compared: the reason after it depends on the system.
        QVERIFY2(errors.boxes.first().startsWith(
                     QStringLiteral("Impossible de lire le dossier \"%1\". ").arg(shown)),
                 qPrintable(errors.boxes.first()));
        QVERIFY(errors.details.first().startsWith(QStringLiteral("Dossier\u00a0: ") + shown));
        QVERIFY(finished.count() == 1 || finished.wait());
        QVERIFY(window.ListeImages.isEmpty());
    }

    void cancelLeavesListAndColumnAlone()
    {
        // nextFolder stays unset, which stands for a cancelled question.
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        const QStringList earlier{QStringLiteral("/earlier/a.png"), QStringLiteral("/earlier/b.png")};
        window.ListeFichiers = earlier;
        ColumnModel *model = window.ScrollBox1->model();
        // Rows are added by hand, so the column holds two pictures without any file on disk.
        const ColumnPicture first(model, model->append(earlier.at(0), QSize(20, 10)));
        const ColumnPicture second(model, model->append(earlier.at(1), QSize(20, 10)));
        model->endAppend();
        window.ListeImages = {first, second};
        QSignalSpy passes(&window, &TForm1::columnFinished);

        window.SBExploreClick();

        QCOMPARE(platform.prompts.size(), 1);
        QCOMPARE(window.ListeFichiers, earlier);
        QCOMPARE(model->count(), 2);
        QCOMPARE(window.ListeImages, (QList<ColumnPicture>{first, second}));
        QCOMPARE(passes.count(), 0);
        // A count of zero alone could mean a pass still running.
        QVERIFY(!window.isBuildingColumn());
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    ExploreFolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_explorefolder.moc"
