/*
 * Checks which entries of a folder are listed as pictures, and in what order, on real files in
 * temporary folders. Slots ending in _data hold the rows for the slot of the same name. File names
 * pass through fileSystemHolds(), which skips the test where the disk can't keep them apart, then
 * populate() creates them and prefixed() turns the expected names into paths. The name comparison
 * is tested on its own pairs first, then serves as the reference for the order of a large random
 * folder.
 */
#include "scan/FolderReading.h"
#include "scan/ImageScan.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

// Builds a folder from a list of entries: "name" is an empty file, "name/"
// a folder, "folder/name" a file inside a folder.
static bool populate(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + u'/' + entry;
        if (entry.endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        // Creates the parent of an entry such as "notes/a.png" even when the list has no "notes/"
        // before it; mkpath() also succeeds on a folder that already exists.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// Whether this file system can hold every entry under its own name: some
// refuse characters (a double quote) or fold letter case.
static bool fileSystemHolds(const QStringList &entries)
{
    QTemporaryDir probe;
    QSet<QString> created;
    for (const QString &entry : entries) {
        // Without chopping the slash, fileName() of "album.png/" would be empty. Only the last
        // part is probed: "album.png/inside.png" gives "inside.png".
        const QString name = QFileInfo(entry.endsWith(u'/') ? entry.chopped(1) : entry).fileName();
        QFile file(probe.path() + u'/' + name);
        // NewOnly makes the open fail if the name is already taken, so on a disk that folds case
        // "B.png" fails after "b.png". A name already in the set is skipped, since two folders may
        // each hold a file of that name while the probe is one flat folder.
        if (!created.contains(name) && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        created.insert(name);
    }
    return true;
}

// The listing joins folder and name with the system's separator.
static QStringList prefixed(const QString &folder, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths.append(folder + QDir::separator() + name);
    return paths;
}

class ImageScanTest : public QObject
{
    Q_OBJECT

private slots:
    void listing_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("kind order beats name order")
            << QStringList{"b.png", "a.bmp", "c.jpg"} << QStringList{"a.bmp", "c.jpg", "b.png"};
        QTest::newRow("all six kinds in fixed order")
            << QStringList{"a.ico", "b.tif", "c.png", "d.gif", "e.jpg", "f.bmp"}
            << QStringList{"f.bmp", "e.jpg", "d.gif", "c.png", "b.tif", "a.ico"};
        QTest::newRow("extension case ignored")
            << QStringList{"PHOTO.JPG", "scan.Png", "X.BMP", "logo.IcO"}
            << QStringList{"X.BMP", "PHOTO.JPG", "scan.Png", "logo.IcO"};
        // The two spellings share one rank, so names alone decide between them: "b.jpeg" falls
        // between "a.jpg" and "f.JPEG", and "c.TIFF" comes before "d.tif".
        QTest::newRow("jpeg and tiff join jpg and tif")
            << QStringList{"b.jpeg", "a.jpg", "c.TIFF", "d.tif", "e.gif", "f.JPEG"}
            << QStringList{"a.jpg", "b.jpeg", "f.JPEG", "e.gif", "c.TIFF", "d.tif"};
        QTest::newRow("near misses left out")
            << QStringList{"a.jpgx", "b.pngg", "c.png.txt", "d.jp", "e.bmp~", "png", "fjpg",
                           "g.ti", "h.icon", "i.jfif"}
            << QStringList{};
        QTest::newRow("last extension decides")
            << QStringList{"archive.png.bmp", "notes.txt.png"}
            << QStringList{"archive.png.bmp", "notes.txt.png"};
        // ".jpg" counts as a JPEG with nothing before its extension. It comes first by kind; the
        // two PNG files then follow by name, the dot sorting before "v".
        QTest::newRow("hidden files listed")
            << QStringList{".cache.png", "visible.png", ".jpg"}
            << QStringList{".jpg", ".cache.png", "visible.png"};
        QTest::newRow("sub-folder named like a picture listed, not entered")
            << QStringList{"album.png/", "album.png/inside.png", "photo.png", "other/",
                           "other/deep.bmp"}
            << QStringList{"album.png", "photo.png"};
        // "img02" and "img2" have the same value, 2, so the exact names break the tie: "0" sorts
        // before "2".
        QTest::newRow("numbers in numeric order")
            << QStringList{"img10.png", "img2.png", "img1.png", "IMG3.png", "img100.png",
                           "img02.png"}
            << QStringList{"img1.png", "img02.png", "img2.png", "IMG3.png", "img10.png",
                           "img100.png"};
        // Both numbers exceed the largest unsigned 64-bit value, about 1.8e19, so a conversion to
        // an integer would overflow. As plain text the 21-digit one would come first, since "1"
        // sorts before "9".
        QTest::newRow("numbers longer than any integer")
            << QStringList{"a100000000000000000000.png", "a99999999999999999999.png"}
            << QStringList{"a99999999999999999999.png", "a100000000000000000000.png"};
        QTest::newRow("letter case ignored in names, ties fixed")
            << QStringList{"b.png", "a.png", "B.png", "A.png", "c.png"}
            << QStringList{"A.png", "a.png", "B.png", "b.png", "c.png"};
        // With accents and case dropped the names read eclair, ecole, ecole2, etang, zebre. By raw
        // code units "É" and "é" would come after "z" instead.
        QTest::newRow("accents sort with their letter")
            << QStringList{"zèbre.png", "école.png", "Eclair.png", "ecole2.png", "Étang.png"}
            << QStringList{"Eclair.png", "école.png", "ecole2.png", "Étang.png", "zèbre.png"};
        QTest::newRow("blanks, quotes and other scripts kept exactly")
            << QStringList{"mon image.png", "l'été \"2024\".jpg", "日本 写真.gif", " espace.bmp"}
            << QStringList{" espace.bmp", "l'été \"2024\".jpg", "日本 写真.gif", "mon image.png"};
        QTest::newRow("no matching entries")
            << QStringList{"readme.txt", "notes/", "notes/a.png"} << QStringList{};
        QTest::newRow("empty folder") << QStringList{} << QStringList{};
    }

    void listing()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        if (!fileSystemHolds(entries))
            QSKIP("This file system can't hold these names apart");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(populate(folder.path(), entries));
        QCOMPARE(listImageFiles(folder.path()), prefixed(folder.path(), expected));
        // The window lists on a reading thread: the same list.
        QCOMPARE(listImageFilesAside(folder.path()),
                 std::optional<QStringList>(prefixed(folder.path(), expected)));
    }

    void folderEndingInSeparatorGetsNoSecondOne()
    {
        QTemporaryDir folder;
        QVERIFY(populate(folder.path(), {"a.png"}));
        QCOMPARE(listImageFiles(folder.path() + u'/'), QStringList{folder.path() + "/a.png"});
    }

    void unlistableFolder_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("regular file") << "file";
        QTest::newRow("folder without read permission") << "locked";
    }

    void unlistableFolder()
    {
        QFETCH(QString, what);
        // Must be declared before the guard below: locals are destroyed in reverse order, so the
        // permissions are back before this folder is removed.
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"file.png", "locked/", "locked/a.png"}));
        // The regular file has a picture's extension, so its name alone must not get it listed.
        // "missing" is absent from the entries created above.
        const QString folder = root.path() + u'/' + (what == u"file" ? "file.png" : what);
        // Give the folder back its permissions so the temporary folder can be removed.
        const auto restore = qScopeGuard([&folder] {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner);
        });
        if (what == u"locked") {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
            // A privileged user such as root can still read the folder, and "a.png" shows up here;
            // the case would then prove nothing.
            if (!QDir(folder).entryList(QDir::Files).isEmpty())
                QSKIP("Permissions don't stop this user from reading folders");
        }
        QCOMPARE(listImageFiles(folder), QStringList{});
    }

    void naturalComparison_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // Negative when left sorts before right, 0 when the two are the same name.
        QTest::addColumn<int>("sign");
        QTest::newRow("shorter number first") << "img2" << "img10" << -1;
        QTest::newRow("case ignored before numbers") << "IMG3" << "img10" << -1;
        QTest::newRow("leading zeros don't count") << "img007" << "img8" << -1;
        QTest::newRow("equal value ties on exact name") << "img02" << "img2" << -1;
        QTest::newRow("case alone ties on exact name") << "A" << "a" << -1;
        QTest::newRow("prefix first") << "img" << "img1" << -1;
        QTest::newRow("digit after lower punctuation") << "a!" << "a1" << -1;
        // In code units "!" is 0x21, "1" is 0x31 and "_" is 0x5F, so digits keep their usual place
        // among punctuation when the other side has no number there.
        QTest::newRow("digit before higher punctuation") << "a1" << "a_" << -1;
        QTest::newRow("zeros alone after nothing") << "a" << "a00" << -1;
        QTest::newRow("dot before digit") << "ecole.png" << "ecole2.png" << -1;
        QTest::newRow("accent ignored") << "école" << "ecolf" << -1;
        QTest::newRow("number inside name") << "v2.10b" << "v2.9b" << 1;
        QTest::newRow("same name") << "photo 1" << "photo 1" << 0;
    }

    void naturalComparison()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, sign);
        // The comparison may return any positive or negative number; only its sign is checked.
        // Swapping the names must flip that sign, which sorting relies on.
        const auto signOf = [](int value) { return (value > 0) - (value < 0); };
        QCOMPARE(signOf(compareNamesNaturally(left, right)), sign);
        QCOMPARE(signOf(compareNamesNaturally(right, left)), -sign);
    }

    // Latin-1 names are folded unit by unit; any other name as a whole. A
    // character beyond Latin-1 at the end sends a name down the general way,
    // which must agree with the quick one.
    void latinNamesFoldAsAnyOther()
    {
        const QString beyond = QStringLiteral("日");
        QStringList names{"Été 2024", "ÆSIR ß Œ", "Ça va", "naïve façade", "ÿ À1 à01", "Ð Þ ×÷ µ"};
        for (char16_t unit = 0xA0; unit <= 0xFF; ++unit)
            names.append(QString(QChar(unit)) + QStringLiteral("x") + QString(QChar(unit)).toUpper());
        for (const QString &name : std::as_const(names))
            QCOMPARE(naturalSortKey(name + beyond), naturalSortKey(name) + beyond);
    }

    // A big folder is sorted on keys made once: its order must be the one
    // the comparison of names gives, on every kind of name.
    void listingOrderIsTheNaturalComparison()
    {
        const QStringList parts{"img", "IMG", "Img_", "a", "A", "é", "É", "e", "ecole", "école",
                                "0", "00", "007", "1", "2", "9", "10", "99999999999999999999",
                                " ", "-", "_", ".", "日本", "ß", "photo ", "v2.", "x"};
        const QStringList suffixes{".png", ".PNG", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".ico"};
        // A fixed seed gives the same names on each run, so a failure can be repeated. Taking
        // remainders avoids the standard distributions, whose results differ between libraries.
        std::mt19937 random(2024);
        QSet<QString> unique;
        // Counts distinct names, since random draws can repeat and a folder can't hold the same
        // name twice.
        while (unique.size() < 600) {
            QString name;
            const int count = 1 + int(random() % 5);
            for (int i = 0; i < count; ++i)
                name += parts.at(qsizetype(random() % parts.size()));
            unique.insert(name + suffixes.at(qsizetype(random() % suffixes.size())));
        }
        QStringList names(unique.cbegin(), unique.cend());
        if (!fileSystemHolds(names))
            QSKIP("This file system can't hold these names apart");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(populate(folder.path(), names));

        const auto kind = [](const QString &name) {
            const QString suffix = name.section(u'.', -1).toLower();
            return QStringList{"bmp", "jpg", "jpeg", "gif", "png", "tif", "tiff", "ico"}.indexOf(suffix);
        };
        // Closes the gaps left by the double spellings: jpg (1) and jpeg (2) both give 1, gif
        // gives 2, png 3, tif (5) and tiff (6) both give 4, and ico (7) gives 5.
        const auto rank = [&kind](const QString &name) {
            const int at = kind(name);
            return at - (at >= 2) - (at >= 6);
        };
        // The set hands out its names in no fixed order and std::sort isn't stable, so the
        // expected list is well defined only if two different names never compare equal.
        std::sort(names.begin(), names.end(), [&rank](const QString &l, const QString &r) {
            if (rank(l) != rank(r))
                return rank(l) < rank(r);
            return compareNamesNaturally(l, r) < 0;
        });
        QCOMPARE(listImageFiles(folder.path()), prefixed(folder.path(), names));
    }

    // An inconsistent comparison shows up as an order that depends on where
    // the names started.
    void orderDoesNotDependOnStartingOrder()
    {
        // Groups of near ties, such as "a1", "a01", "A1", "a001" and "à1", differ only in zeros,
        // case or accents, where a comparison is most likely to contradict itself.
        QStringList names{"a1", "a01", "A1", "a001", "a1b", "a", "a10", "a9", "à1", "À01",
                          "_a", "-a", "a-1", "a 1", "0", "00", "000a", "10", "9", "z"};
        const auto sorted = [](QStringList list) {
            std::sort(list.begin(), list.end(), [](const QString &l, const QString &r) {
                return compareNamesNaturally(l, r) < 0;
            });
            return list;
        };
        const QStringList reference = sorted(names);
        std::mt19937 random(12345);
        for (int round = 0; round < 50; ++round) {
            std::shuffle(names.begin(), names.end(), random);
            QCOMPARE(sorted(names), reference);
        }
    }
};

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ImageScanTest)

#include "tst_imagescan.moc"
