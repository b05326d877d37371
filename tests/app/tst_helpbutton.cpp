/*
 * Clicks the help button and checks which page the browser is asked to open, or which message the
 * user gets instead. The page is looked for in the start folder first, then in the platform's help
 * folders in order. FakePlatform supplies those folders, plays the browser's success or failure,
 * and records paths and messages, so no real browser starts. Each test fills it in before building
 * the window.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "app/HelpPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QToolButton>
#include <QtTest>

class HelpButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void helpPathIsTheStartFolderAndThePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "lumivane";
        QTest::newRow("blanks stay in one argument") << "Mes images";
        // The path is compared as a string, so accents and other scripts have to come through
        // without being escaped.
        QTest::newRow("non-ASCII kept exactly") << "\u00e9l\u00e8ve \u65e5\u672c";
    }

    void helpPathIsTheStartFolderAndThePage()
    {
        QFETCH(QString, name);
        QTemporaryDir home;
        const QString start = home.filePath(name);
        QVERIFY(writePage(start));
        FakePlatform platform;
        platform.folder = start;
        // A second copy is put in the installed folder, so the test shows that the start folder
        // wins and not just that a page is found.
        platform.helpFolders = {home.filePath(QStringLiteral("installed"))};
        QVERIFY(writePage(platform.helpFolders.first()));
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths, QStringList{start + QStringLiteral("/Lumivane.html")});
        QCOMPARE(window.RepDepart, start);
        QVERIFY(platform.messages.isEmpty());
    }

    void installedCopyWhenTheStartFolderHasNone()
    {
        QTemporaryDir home;
        FakePlatform platform;
        // This folder is never created, so the search has to get past a start folder that doesn't
        // exist.
        platform.folder = home.filePath(QStringLiteral("ailleurs"));
        platform.helpFolders = {home.filePath(QStringLiteral("empty")), home.filePath(QStringLiteral("share")),
                                home.filePath(QStringLiteral("bin"))};
        // The first help folder exists but has no page in it: finding the folder isn't enough. Of
        // the two that do have one, the earlier in the list is opened.
        QVERIFY(QDir().mkpath(platform.helpFolders.at(0)));
        QVERIFY(writePage(platform.helpFolders.at(1)));
        QVERIFY(writePage(platform.helpFolders.at(2)));
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths, QStringList{home.filePath(QStringLiteral("share/Lumivane.html"))});
        QVERIFY(platform.messages.isEmpty());
    }

    void missingPageNamesThePathsTried_data()
    {
        QTest::addColumn<QString>("startFolder");
        QTest::addColumn<QString>("startPage");
        QTest::newRow("a folder") << "/nulle/part" << "/nulle/part/Lumivane.html";
        // The start folder's path is written as it is, even at the root.
        QTest::newRow("the root") << "/" << "//Lumivane.html";
    }

    void missingPageNamesThePathsTried()
    {
        QFETCH(QString, startFolder);
        QFETCH(QString, startPage);
        // Such a page would be found and opened, and there would be no message to check.
        if (QFileInfo::exists(startPage))
            QSKIP("this system has a help page at the root");
        FakePlatform platform;
        platform.folder = startFolder;
        platform.helpFolders = {QStringLiteral("/nulle/share/lumivane")};
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        QVERIFY(platform.browsedPaths.isEmpty());
        // One message lists the paths in the order they were tried, the start folder's first, one
        // to a line.
        QCOMPARE(platform.messages,
                 QStringList{QStringLiteral("Impossible de lancer InternetExplorer.\n"
                                            "La page d\u2019aide est introuvable\u00a0:\n")
                             + startPage + QStringLiteral("\n/nulle/share/lumivane/Lumivane.html")});
    }

    // Just the two ends of the list are fixed here: a folder named lumivane comes first, and the
    // program's own folder is the last resort.
    void installedFoldersStartFromTheProgram()
    {
        const QStringList folders = HelpPage::installedFolders();
        QVERIFY(!folders.isEmpty());
        QCOMPARE(folders.last(), QCoreApplication::applicationDirPath());
        QVERIFY(folders.first().endsWith(QStringLiteral("/lumivane")));
    }

    void twoClicksOpenThePageTwice()
    {
        QTemporaryDir home;
        QVERIFY(writePage(home.path()));
        FakePlatform platform;
        platform.folder = home.path();
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths.size(), 2);
        QCOMPARE(platform.browsedPaths.at(0), platform.browsedPaths.at(1));
    }

    // The opening sentence depends on when the failure comes: one for a browser that didn't start,
    // another for one that started and failed afterwards. The system's words follow on a new line,
    // and when there are none the message ends after its first sentence, with no empty line.
    void browserFailureIsReported_data()
    {
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("message");
        QTest::newRow("not started, nothing said")
            << false << "" << "Impossible de lancer InternetExplorer.";
        QTest::newRow("not started, the system's words")
            << false << "Le fichier sp\u00e9cifi\u00e9 est introuvable."
            << "Impossible de lancer InternetExplorer.\nLe fichier sp\u00e9cifi\u00e9 est introuvable.";
        QTest::newRow("failed later, its words")
            << true << "xdg-open: no method available for opening '/p/Lumivane.html'"
            << "Le navigateur n\u2019a pas pu afficher la page d\u2019aide.\n"
               "xdg-open: no method available for opening '/p/Lumivane.html'";
        QTest::newRow("failed later, nothing said")
            << true << "" << "Le navigateur n\u2019a pas pu afficher la page d\u2019aide.";
    }

    void browserFailureIsReported()
    {
        QFETCH(bool, starts);
        QFETCH(QString, words);
        QFETCH(QString, message);
        QTemporaryDir home;
        QVERIFY(writePage(home.path()));
        FakePlatform platform;
        platform.folder = home.path();
        platform.browserStarts = starts;
        // The same words go in by one of two ways: as a failure that comes after a good start, or
        // as the reason given when the start itself fails.
        if (starts)
            platform.browserFailsLater = words;
        else
            platform.browserWords = words;
        TForm1 window(nullptr, &platform);
        window.show();
        // Kept to show that a failed help page leaves the window's file list as it was.
        const QStringList filesBefore = window.ListeFichiers;
        window.SBAide->click();
        // A failure known only later is told then, and once.
        QTRY_COMPARE(platform.messages, QStringList{message});
        // One more round of events gives a repeated message the chance to arrive before the count
        // is checked.
        QCoreApplication::processEvents();
        QCOMPARE(platform.messages.size(), 1);
        QCOMPARE(window.ListeFichiers, filesBefore);
    }

private:
    // The order of the conditions matters: the folder is made before the file is opened, as
    // opening a file doesn't create its folder. Naming the file beforehand touches nothing on
    // disk.
    static bool writePage(const QString &folder)
    {
        QFile page(QDir(folder).filePath(QStringLiteral("Lumivane.html")));
        return QDir().mkpath(folder) && page.open(QIODevice::WriteOnly) && page.write("<html></html>") > 0;
    }
};

// The window under test needs a full Application, so the usual Qt Test main isn't used.
int main(int argc, char *argv[])
{
    Application application(argc, argv);
    HelpButtonTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helpbutton.moc"
