#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"

#include <QToolButton>
#include <QtTest>

class HelpButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void helpPathIsTheStartFolderAndThePage_data()
    {
        QTest::addColumn<QString>("startFolder");
        QTest::addColumn<QString>("helpPath");
        QTest::newRow("plain") << "/opt/lumivane" << "/opt/lumivane/Lumivane.html";
        QTest::newRow("blanks stay in one argument")
            << "/home/anne/Mes images" << "/home/anne/Mes images/Lumivane.html";
        QTest::newRow("non-ASCII kept exactly")
            << "/home/\u00e9l\u00e8ve/\u65e5\u672c" << "/home/\u00e9l\u00e8ve/\u65e5\u672c/Lumivane.html";
        QTest::newRow("root passed unchanged") << "/" << "//Lumivane.html";
    }

    void helpPathIsTheStartFolderAndThePage()
    {
        QFETCH(QString, startFolder);
        QFETCH(QString, helpPath);
        FakePlatform platform;
        platform.folder = startFolder;
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths, QStringList{helpPath});
        QCOMPARE(window.RepDepart, startFolder);
        QVERIFY(platform.messages.isEmpty());
    }

    void twoClicksOpenThePageTwice()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths.size(), 2);
        QCOMPARE(platform.browsedPaths.at(0), platform.browsedPaths.at(1));
    }

    void browserThatCannotStartIsReported()
    {
        FakePlatform platform;
        platform.browserStarts = false;
        TForm1 window(nullptr, &platform);
        window.show();
        const QStringList filesBefore = window.ListeFichiers;
        window.SBAide->click();
        QCOMPARE(platform.messages, QStringList{QStringLiteral("Impossible de lancer InternetExplorer.")});
        QCOMPARE(window.ListeFichiers, filesBefore);
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    HelpButtonTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helpbutton.moc"
