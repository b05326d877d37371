/*
 * Follows a desktop entry from its text to a running program: the text is parsed into an Entry,
 * the Entry gives an argument list for a picture, entries from several folders are filtered by
 * picture type, and a last test launches a real script. Before that last test, the environment,
 * the desktop names and the check for installed programs are passed in as arguments, so results
 * don't depend on which programs the machine has. The last test changes the process's own
 * environment instead and puts it back afterwards.
 */
#include "platform/DesktopEntries.h"
#include "platform/Launcher.h"
#include "platform/NativeFile.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using DesktopEntries::Entry;

namespace {

// A picture path holding blanks, quotes, shell characters and a byte that
// is not UTF-8: it must reach the program as it is.
const QString kPicture = NativeFile::decodeName("/tmp/Mes \"images\"/$(id) caf\xe9.png");

// The given lines land inside the [Desktop Entry] group, because the action group comes after
// them. That second group has an Exec and a Name of its own: a parser that ran on past the group
// header would pick up "wrong" or "Nouveau". The tests expect "Peinture", so the Name[fr] value
// has to win over the plain Name.
QByteArray entryText(const QByteArray &lines)
{
    return "# comment\n[Desktop Entry]\nType=Application\nName=Dessin\nName[fr]=Peinture\n"
           "Icon=peinture\n"
           + lines + "\n[Desktop Action New]\nExec=wrong %f\nName=Nouveau\n";
}

// Makes the parent folders first, so a test can name "kde/b.desktop" directly. A short write
// counts as failure, and the file is closed when the function returns, so the code under test
// reads the whole content.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Replaces the lookup of installed programs, so that a missing "edit" on the test machine doesn't
// remove the entries.
const auto kEveryProgram = [](const QString &) { return true; };

QMimeType png()
{
    return QMimeDatabase().mimeTypeForName(QStringLiteral("image/png"));
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to fill the rows that QFETCH reads.
class DesktopEntriesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each exec value holds the bytes as they stand in the file, before any unescaping. An empty
    // expected list means that no command may come out.
    void command_data()
    {
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<QStringList>("expected"); // "<p>" stands for the picture's path
        QTest::newRow("%f") << QByteArray("kolourpaint %f") << QStringList{"kolourpaint", "<p>"};
        QTest::newRow("%F") << QByteArray("gimp-2.10 %F") << QStringList{"gimp-2.10", "<p>"};
        QTest::newRow("%u: the local path") << QByteArray("pinta %u") << QStringList{"pinta", "<p>"};
        QTest::newRow("%U") << QByteArray("drawing %U") << QStringList{"drawing", "<p>"};
        // Without a field code the program would never hear of the picture, so the path is added
        // as the last argument.
        QTest::newRow("no field code: path last")
            << QByteArray("mtpaint --new") << QStringList{"mtpaint", "--new", "<p>"};
        QTest::newRow("inside a word") << QByteArray("edit --file=%f")
                                       << QStringList{"edit", "--file=<p>"};
        QTest::newRow("quoted program")
            << QByteArray("\"/opt/Mon \\\\\"Dessin\\\\\"/bin/edit\" %f")
            << QStringList{"/opt/Mon \"Dessin\"/bin/edit", "<p>"};
        // The file holds \\$HOME, which becomes \$HOME and then $HOME. The %f between quotes isn't
        // expanded, so it doesn't count as a place for the path, which goes to the end.
        QTest::newRow("quoted codes stay text, path still last")
            << QByteArray("sh -c \"echo %f \\\\$HOME\"")
            << QStringList{"sh", "-c", "echo %f $HOME", "<p>"};
        // One code gives two arguments here, the option and the entry's Icon value.
        QTest::newRow("%i with an icon") << QByteArray("edit %i %f")
                                         << QStringList{"edit", "--icon", "peinture", "<p>"};
        QTest::newRow("%c and %k") << QByteArray("edit --title %c --from %k %f")
                                   << QStringList{"edit", "--title", "Peinture", "--from",
                                                  "/apps/edit.desktop", "<p>"};
        // %% shrinks to one percent sign, and the codes that are dropped must leave no empty
        // arguments behind.
        QTest::newRow("%% and dropped codes")
            << QByteArray("edit --zoom=100%% %d %D %n %N %v %m %x %f")
            << QStringList{"edit", "--zoom=100%", "<p>"};
        // \s is decoded to a blank before the line is cut into words, so one written word gives
        // two arguments.
        QTest::newRow("string escapes") << QByteArray("edit\\s--new %f")
                                        << QStringList{"edit", "--new", "<p>"};
        // The @@ marks stay as arguments of their own, with the path between them.
        QTest::newRow("Flatpak") << QByteArray(
            "/usr/bin/flatpak run --branch=stable --command=pinta --file-forwarding "
            "com.github.PintaProject.Pinta @@ %F @@")
            << QStringList{"/usr/bin/flatpak", "run", "--branch=stable", "--command=pinta",
                           "--file-forwarding", "com.github.PintaProject.Pinta", "@@", "<p>",
                           "@@"};
        QTest::newRow("unclosed quote") << QByteArray("\"edit %f") << QStringList();
        QTest::newRow("empty") << QByteArray("") << QStringList();
    }

    void command()
    {
        QFETCH(QByteArray, exec);
        QFETCH(QStringList, expected);
        std::optional<Entry> entry = DesktopEntries::parse(entryText("Exec=" + exec));
        // Parsing has to succeed even for the rows with an unclosed quote or an empty Exec; it is
        // command() that refuses them.
        QVERIFY(entry);
        // parse() is given text alone and can't know the file's place, so the path that %k expands
        // to is set by hand.
        entry->filePath = QStringLiteral("/apps/edit.desktop");
        const std::optional<QStringList> command = DesktopEntries::command(*entry, kPicture);
        if (expected.isEmpty()) {
            QCOMPARE(command, std::nullopt);
            return;
        }
        // The mark is replaced inside longer strings as well: "--file=<p>" becomes "--file="
        // followed by the picture's path, still as one argument.
        expected.replaceInStrings(QStringLiteral("<p>"), kPicture);
        QCOMPARE(command, std::optional<QStringList>(expected));
    }

    void rasterEditors_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("pictureType");
        QTest::addColumn<QString>("desktops");
        QTest::addColumn<bool>("found");
        // Both pieces end with a line break, so a row can add one more key and differ from the
        // accepted first row by that key alone.
        const QByteArray editor = "Exec=edit %f\nCategories=Graphics;2DGraphics;RasterGraphics;\n";
        const QByteArray types = "MimeType=image/bmp;image/png;image/jpeg;\n";
        QTest::newRow("raster editor of PNG") << editor + types << "image/png" << "" << true;
        QTest::newRow("other types only") << editor + "MimeType=image/jpeg;" << "image/png" << ""
                                          << false;
        QTest::newRow("any image") << editor + "MimeType=image/*;" << "image/gif" << "" << true;
        // image/x-icon is another name for the same type, so comparing the names as text would
        // miss it.
        QTest::newRow("alias") << editor + "MimeType=image/x-icon;"
                               << "image/vnd.microsoft.icon" << "" << true;
        QTest::newRow("no RasterGraphics")
            << "Exec=view %f\nCategories=Graphics;Viewer;\n" + types << "image/png" << "" << false;
        QTest::newRow("Hidden") << editor + types + "Hidden=true" << "image/png" << "" << false;
        QTest::newRow("NoDisplay") << editor + types + "NoDisplay=true" << "image/png" << ""
                                   << false;
        QTest::newRow("Terminal") << editor + types + "Terminal=true" << "image/png" << "" << false;
        // Type has to open the row's lines, since rasterEditors() looks for it at their very
        // start.
        QTest::newRow("not an application")
            << "Type=Link\n" + editor + types << "image/png" << "" << false;
        // Exec's program is present here; the missing TryExec program is enough to drop the entry.
        QTest::newRow("TryExec missing") << editor + types + "TryExec=absent" << "image/png" << ""
                                         << false;
        QTest::newRow("program missing") << "Exec=absent %f\nCategories=RasterGraphics;\n" + types
                                         << "image/png" << "" << false;
        QTest::newRow("OnlyShowIn elsewhere") << editor + types + "OnlyShowIn=KDE;" << "image/png"
                                              << "GNOME" << false;
        // The current desktop is a list of names split at colons. "ubuntu:GNOME" gives two, and
        // one of them appearing in OnlyShowIn is enough.
        QTest::newRow("OnlyShowIn here") << editor + types + "OnlyShowIn=KDE;GNOME;" << "image/png"
                                         << "ubuntu:GNOME" << true;
        QTest::newRow("NotShowIn here") << editor + types + "NotShowIn=GNOME;" << "image/png"
                                        << "GNOME" << false;
        QTest::newRow("NotShowIn elsewhere") << editor + types + "NotShowIn=KDE;" << "image/png"
                                             << "GNOME" << true;
    }

    void rasterEditors()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, pictureType);
        QFETCH(QString, desktops);
        QFETCH(bool, found);
        QTemporaryDir folder;
        // A later Type line wins, so "Type=Link" rows override the default.
        QByteArray text = entryText(lines);
        // For these rows the default Type line is taken out, which leaves Link as the single Type
        // in the entry.
        if (lines.startsWith("Type="))
            text.replace("Type=Application\n", "");
        QVERIFY(writeFile(folder.filePath(QStringLiteral("edit.desktop")), text));
        // "edit" and "view" count as installed; a name beginning with "absent" doesn't.
        const auto exists = [](const QString &program) { return !program.startsWith(u"absent"); };
        // Skipping empty parts turns an empty desktops string into an empty list rather than a
        // list holding one empty name.
        const QList<Entry> editors = DesktopEntries::rasterEditors(
            {folder.path()}, QMimeDatabase().mimeTypeForName(pictureType),
            desktops.split(u':', Qt::SkipEmptyParts), exists);
        QCOMPARE(editors.size(), found ? 1 : 0);
        if (found) {
            QCOMPARE(editors.first().id, QStringLiteral("edit.desktop"));
            QCOMPARE(editors.first().name, QStringLiteral("Peinture"));
        }
    }

    // An entry's id comes from its path below the folder, with the slash turned into a dash:
    // kde/b.desktop becomes kde-b.desktop. The hidden "a" in the first folder must also keep the
    // second folder's "a" out, so that id is missing from the result, and the first folder's "z"
    // comes ahead of the second folder's entries.
    void firstFolderWinsAndShadows()
    {
        QTemporaryDir user;
        QTemporaryDir system;
        const QByteArray editor = "Exec=edit %f\nCategories=RasterGraphics;\nMimeType=image/png;\n";
        // The user hid the system's copy of "a"; "kde-b" sits in a sub-folder.
        QVERIFY(writeFile(user.filePath("a.desktop"), entryText(editor + "Hidden=true")));
        QVERIFY(writeFile(user.filePath("z.desktop"), entryText(editor)));
        QVERIFY(writeFile(system.filePath("a.desktop"), entryText(editor)));
        QVERIFY(writeFile(system.filePath("kde/b.desktop"), entryText(editor)));
        QVERIFY(writeFile(system.filePath("c.desktop"), entryText(editor)));
        QList<QString> ids;
        for (const Entry &entry : DesktopEntries::rasterEditors({user.path(), system.path()}, png(),
                                                                {}, kEveryProgram))
            ids.append(entry.id);
        QCOMPARE(ids, (QList<QString>{"z.desktop", "c.desktop", "kde-b.desktop"}));
    }

    // Starts from an empty environment with HOME alone, to show the default folders and their
    // order.
    void applicationFolders()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
        QCOMPARE(DesktopEntries::applicationFolders(environment),
                 (QStringList{"/home/u/.local/share/applications",
                              "/home/u/.local/share/flatpak/exports/share/applications",
                              "/usr/local/share/applications", "/usr/share/applications",
                              "/var/lib/flatpak/exports/share/applications"}));
        // HOME stays set, and the user's Flatpak folder still follows it rather than
        // XDG_DATA_HOME. The system's Flatpak folder, now named in XDG_DATA_DIRS, must appear
        // once, at the place given there, and the closing slash of /usr/share/ must not lead to a
        // double one.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                           QStringLiteral("/var/lib/flatpak/exports/share:/usr/share/"));
        QCOMPARE(DesktopEntries::applicationFolders(environment),
                 (QStringList{"/data/applications",
                              "/home/u/.local/share/flatpak/exports/share/applications",
                              "/var/lib/flatpak/exports/share/applications",
                              "/usr/share/applications"}));
    }

    void pictureTypeFromContent()
    {
        QTemporaryDir folder;
        // PNG content behind a name that says JPEG.
        const QString path = folder.filePath(QStringLiteral("photo.jpg"));
        // The length is given because the data holds zero bytes, at which a plain string would
        // end: 8 bytes of signature, 4 of chunk length and 4 of chunk name make 16.
        QVERIFY(writeFile(path, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
        QCOMPARE(DesktopEntries::pictureType(path).name(), QStringLiteral("image/png"));
        // No such file exists, so there is no content to look at and the name decides.
        QCOMPARE(DesktopEntries::pictureType(folder.filePath(QStringLiteral("gone.gif"))).name(),
                 QStringLiteral("image/gif"));
    }

    // The whole road: none of our programs, an editor from the desktop
    // entries, the path reaching it byte for byte.
    void launchedFromADesktopEntry()
    {
        QTemporaryDir bin;
        QTemporaryDir data;
        QTemporaryDir pictures;
        const QString record = bin.filePath(QStringLiteral("args"));
        // The script writes its arguments, each closed by a zero byte, to a .tmp file and then
        // renames it. The record therefore appears complete or not at all. mv has its full path
        // because PATH will hold just the script's folder.
        QVERIFY(writeFile(bin.filePath(QStringLiteral("editeur")),
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \""
                              + record.toUtf8() + ".tmp\"\n/bin/mv \"" + record.toUtf8()
                              + ".tmp\" \"" + record.toUtf8() + "\"\n"));
        QFile(bin.filePath(QStringLiteral("editeur")))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(writeFile(data.filePath(QStringLiteral("applications/editeur.desktop")),
                          entryText("Exec=editeur --open %U\nCategories=Graphics;RasterGraphics;\n"
                                    "MimeType=image/png;\n")));
        const QByteArray rawPicture = QFile::encodeName(pictures.path()) + "/caf\xe9 $x.png";

        const QByteArray saved[] = {qgetenv("PATH"), qgetenv("XDG_DATA_HOME"),
                                    qgetenv("XDG_DATA_DIRS")};
        // A failing check returns from the test at once, so the variables are put back by a guard
        // that also runs on that way out.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", saved[0]);
            qputenv("XDG_DATA_HOME", saved[1]);
            qputenv("XDG_DATA_DIRS", saved[2]);
        });
        // With PATH cut down to this folder, programs installed on the machine can't be picked
        // before the script.
        qputenv("PATH", QFile::encodeName(bin.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // This folder has no applications folder in it, which keeps the system's own entries out
        // of the search.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(pictures.path()));

        QVERIFY(Launcher::startPaintProgram(NativeFile::decodeName(rawPicture)));
        QFile recorded(record);
        // The script runs in a process of its own, so its record is waited for.
        QTRY_VERIFY(recorded.exists());
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(recorded.readAll(), QByteArray("--open") + '\0' + rawPicture + '\0');

        // Without the entry, nothing can be started and the caller is told.
        QVERIFY(QFile::remove(data.filePath(QStringLiteral("applications/editeur.desktop"))));
        QVERIFY(!Launcher::startPaintProgram(NativeFile::decodeName(rawPicture)));
    }
};

QTEST_GUILESS_MAIN(DesktopEntriesTest)

#include "tst_desktopentries.moc"
