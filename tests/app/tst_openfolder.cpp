/*
 * Follows a path given from outside through its stages: OpenedPath::fromArguments() picks it out
 * of the command line, OpenedPath::look() decides what it names, and TForm1 opens it through
 * OuvrirChemin() or a drop. The tests that need files share one temporary folder with twelve
 * pictures, filled once by initTestCase() and not changed afterwards. Loading goes on after the
 * call that starts it, so those tests wait for columnFinished before they look at ListeFichiers,
 * the column's model and the folders recorded by RememberingPlatform.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "app/OpenedPath.h"
#include "column/ColumnView.h"

#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// Records the folders the window asks the system to keep as the last chosen.
class RememberingPlatform : public FakePlatform
{
public:
    // Appends instead of keeping the last value, so a test sees how often the window asked as well
    // as what it asked for.
    void rememberFolder(const QString &folder) override { remembered.append(folder); }
    QStringList remembered;
};

// The format is named explicitly, so it doesn't depend on the file's suffix. The result must be
// checked by the caller, since a failed save only shows there.
bool writePicture(const QString &path, QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path, "PNG");
}

// The window and OpenedPath report paths with the system's own separators, so expected values go
// through this too. On Unix it returns the path unchanged.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// A folder or a picture handed to the window from outside: on the command
// line, from the file manager, dropped on it.
class OpenFolderTest : public QObject
{
    Q_OBJECT

private:
    // The X's are replaced to make the name unique. This name and the subfolder's both contain a
    // blank, so the paths below them also test that blanks survive. The folder is deleted together
    // with the test object.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/lumivane open XXXXXX")};
    QString m_folder;

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip the other tests, so they can rely on
        // the files being there.
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("des images"));
        QVERIFY(QDir().mkpath(m_folder));
        // Tall enough that the last ones lie well below the first view.
        for (int i = 1; i <= 12; ++i) {
            // The hues run from 25 to 300 and stay below the limit of 360, so each picture has its
            // own colour.
            QVERIFY(writePicture(m_folder + QStringLiteral("/p%1.png").arg(i), QSize(200, 300),
                                 QColor::fromHsv(i * 25, 200, 200)));
        }
        // Opening for writing is enough to create the file, which stays empty. The row "inside a
        // file" uses it as if it were a folder.
        QFile text(m_root.filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
    }

    void pathAmongTheArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        // A null path in this table means that no path is to be found.
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("a folder") << QStringList{"/home/a/Images"} << "/home/a/Images";
        QTest::newRow("a relative folder") << QStringList{"Images"} << "Images";
        QTest::newRow("options are not folders") << QStringList{"-x", "--verbose"} << QString();
        QTest::newRow("the path after an option") << QStringList{"--verbose", "photos"} << "photos";
        // After "--" a leading dash no longer marks an option.
        QTest::newRow("a name with a dash after --") << QStringList{"--", "-photos"} << "-photos";
        QTest::newRow("the first of two") << QStringList{"a", "b"} << "a";
        QTest::newRow("an empty argument") << QStringList{""} << QString();
    }

    void pathAmongTheArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        const std::optional<QString> found = OpenedPath::fromArguments(arguments);
        QCOMPARE(found.value_or(QString()), path);
        // A null and an empty QString compare equal, so the line above can't tell "nothing found"
        // from "an empty path found". This one can.
        QCOMPARE(found.has_value(), !path.isNull());
    }

    void whatAPathNames_data()
    {
        QTest::addColumn<QString>("path");
        // The enum is carried as an int, which Qt Test can store without a metatype declaration.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("folder") << "des images" << int(OpenedPath::Look::Folder) << "des images"
                                << QString();
        QTest::newRow("folder, trailing separator")
            << "des images/" << int(OpenedPath::Look::Folder) << "des images" << QString();
        // For a picture the folder is the one that contains it, so both results are filled in.
        QTest::newRow("picture") << "des images/p3.png" << int(OpenedPath::Look::File)
                                 << "des images" << "des images/p3.png";
        // The result must be the folded path, with the "." and ".." steps gone, because it is
        // later matched against the names in the list.
        QTest::newRow("folded") << "des images/../des images/./p3.png"
                                << int(OpenedPath::Look::File) << "des images"
                                << "des images/p3.png";
        QTest::newRow("missing") << "nulle part" << int(OpenedPath::Look::Missing) << QString()
                                 << QString();
        // The path goes through a regular file, so nothing can exist there, though its first part
        // does.
        QTest::newRow("inside a file") << "notes.txt/x" << int(OpenedPath::Look::Missing)
                                       << QString() << QString();
    }

    void whatAPathNames()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        // An empty name has to stay empty: filePath() would turn it into the root folder itself,
        // and the rows that expect nothing would fail.
        const auto inRoot = [this](const QString &name) {
            return name.isEmpty() ? QString() : native(m_root.filePath(name));
        };
        // Relative to the given base, and the same path given whole.
        for (const QString &given : {path, m_root.filePath(path)}) {
            // The relative names must resolve against the third argument, the root, and not
            // against the home folder passed before it.
            const OpenedPath::Look look = OpenedPath::look(given, QDir::homePath(), m_root.path());
            QCOMPARE(int(look.kind), kind);
            QCOMPARE(look.folder, inRoot(folder));
            QCOMPARE(look.file, inRoot(file));
        }
    }

    void aFolderOpensAsIfChosen()
    {
        RememberingPlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        // Made before the path is opened, since a spy records only what is emitted after its
        // creation.
        QSignalSpy finished(&window, &TForm1::columnFinished);
        window.OuvrirChemin(m_folder);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(window.ListeFichiers.size(), 12);
        QCOMPARE(window.ListeFichiers.first(), native(m_folder + QStringLiteral("/p1.png")));
        QCOMPARE(window.ScrollBox1->model()->count(), 12);
        QCOMPARE(platform.remembered, QStringList{native(m_folder)});
        // No dialog was asked for.
        QVERIFY(platform.prompts.isEmpty());
    }

    void aPictureOpensItsFolderScrolledToIt()
    {
        RememberingPlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QSignalSpy finished(&window, &TForm1::columnFinished);
        window.OuvrirChemin(m_folder + QStringLiteral("/p7.png"));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(window.ListeFichiers.size(), 12);
        QCOMPARE(platform.remembered, QStringList{native(m_folder)});
        const int index = int(window.ListeFichiers.indexOf(native(m_folder + QStringLiteral("/p7.png"))));
        // The pictures are in numeric order. Sorted as plain text, p10, p11 and p12 would come
        // before p2, and p7 would have index 9 instead of 6.
        QCOMPARE(index, 6);
        // An offset equal to the picture's top puts its upper edge at the top of the view.
        QCOMPARE(window.ScrollBox1->offset(), window.ScrollBox1->model()->at(index).top);
        QCOMPARE(window.ScrollBox1->currentIndex(), index);
    }

    void whatNamesNoFolderIsSaidAndTheColumnStays_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "nulle part" << QStringLiteral("Ce dossier n\u2019existe pas.");
        // The device exists, so it isn't "missing", but it is neither a folder nor a regular file
        // and gets a message of its own.
        QTest::newRow("neither file nor folder")
            << "/dev/null" << QStringLiteral("Ce chemin ne m\u00e8ne pas \u00e0 un dossier.");
    }

    void whatNamesNoFolderIsSaidAndTheColumnStays()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        // An absolute path is used as it stands; a relative one is placed under the temporary
        // folder, where nothing has that name.
        const QString given = QDir::isAbsolutePath(path) ? path : m_root.filePath(path);
        if (QDir::isAbsolutePath(path) && !QFileInfo::exists(path))
            QSKIP("no such device on this system");
        ErrorRecorder recorder;
        RememberingPlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QSignalSpy finished(&window, &TForm1::columnFinished);
        // A column is loaded first, so that there is something the failed opening could wrongly
        // clear.
        window.OuvrirChemin(m_folder);
        QTRY_COMPARE(finished.size(), 1);

        window.OuvrirChemin(given);
        // Compared without waiting: the error has to be reported before OuvrirChemin() returns.
        QCOMPARE(recorder.boxes, QStringList{message});
        QCOMPARE(recorder.details, QStringList{native(given)});
        QVERIFY(window.isVisible());
        QCOMPARE(window.ListeFichiers.size(), 12);
        QCOMPARE(window.ScrollBox1->model()->count(), 12);
        // Still the one entry from the successful opening; a path that fails must not be
        // remembered.
        QCOMPARE(platform.remembered.size(), 1);
    }

    void aDropOpensTheFolder_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<int>("scrolledTo");
        // An empty name stands for the folder itself, and -1 for a column that stays at its top.
        QTest::newRow("folder") << QString() << -1;
        QTest::newRow("picture") << QStringLiteral("p10.png") << 9;
    }

    void aDropOpensTheFolder()
    {
        QFETCH(QString, dropped);
        QFETCH(int, scrolledTo);
        RememberingPlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString path = dropped.isEmpty() ? m_folder : m_folder + u'/' + dropped;
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        // The events go to the window although the position lies over the column, so it is the
        // window that has to handle drops there.
        QWidget *target = &window;
        const QPoint at = window.ScrollBox1->geometry().center();
        // A drop follows an accepted enter event, as in a real drag, and both are handled before
        // sendEvent() returns.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());

        // Created after the drop, so the test relies on loading to finish in a later turn of the
        // event loop. If columnFinished were emitted inside sendEvent(), the spy would miss it and
        // the wait would time out.
        QSignalSpy finished(&window, &TForm1::columnFinished);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(window.ListeFichiers.size(), 12);
        QCOMPARE(platform.remembered, QStringList{native(m_folder)});
        if (scrolledTo >= 0)
            QCOMPARE(window.ScrollBox1->offset(), window.ScrollBox1->model()->at(scrolledTo).top);
        else
            QCOMPARE(window.ScrollBox1->offset(), 0);
    }

    void aDragWithoutALocalPathIsRefused()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QMimeData mime;
        // Neither a remote address nor plain text that looks like a path may count as a local
        // file, so the mime data offers both.
        mime.setUrls({QUrl(QStringLiteral("https://example.org/a.png"))});
        mime.setText(QStringLiteral("/tmp"));
        QDragEnterEvent enter(QPoint(5, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(!enter.isAccepted());
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    // Constructed after the application, and its constructor already creates the temporary folder,
    // which is removed when main() returns.
    OpenFolderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_openfolder.moc"
