#include "FakePlatform.h"

#include "Unit1.h"
#include "app/HeldReports.h"
#include "column/ColumnModel.h"
#include "column/ColumnView.h"
#include "platform/Launcher.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// What the window tells the user about work it could not do: the error of a
// pass still running while the folder dialog is open waits for the dialog
// (shown after Annuler, forgotten after OK); a picture no paint program can
// open says so.
class WindowMessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void gate()
    {
        HeldReports gate;
        QStringList shown;
        auto report = [&](const QString &text) { return [&shown, text] { shown.append(text); }; };

        gate.report(report("a"));
        QCOMPARE(shown, QStringList{"a"});

        gate.hold();
        gate.report(report("b"));
        gate.report(report("c"));
        QCOMPARE(shown, QStringList{"a"});
        gate.release();
        QCOMPARE(shown, (QStringList{"a", "b", "c"}));

        gate.hold();
        gate.report(report("d"));
        gate.drop();
        QCOMPARE(gate.waiting(), 0);
        gate.report(report("e"));
        QCOMPARE(shown, (QStringList{"a", "b", "c", "e"}));

        // A report may hold again while it shows; what it holds waits for its own release.
        gate.hold();
        gate.report([&] {
            shown.append("f");
            gate.hold();
            gate.report(report("g"));
        });
        gate.release();
        QCOMPARE(shown.last(), QStringLiteral("f"));
        QVERIFY(gate.isHeld());
        gate.release();
        QCOMPARE(shown.last(), QStringLiteral("g"));
    }

    void noPaintProgramSaysSo_data()
    {
        QTest::addColumn<bool>("starts");
        QTest::newRow("started: nothing to say") << true;
        QTest::newRow("none found: a message") << false;
    }

    void noPaintProgramSaysSo()
    {
        QFETCH(bool, starts);
        FakePlatform platform;
        platform.paintStarts = starts;
        TForm1 window(nullptr, &platform);
        ColumnModel *model = window.ScrollBox1->model();
        const int index = model->append(QStringLiteral("/images/a.png"), QSize(20, 10));
        model->endAppend();
        window.ListeFichiers = {QStringLiteral("/images/a.png")};
        window.ListeImages = {ColumnPicture(model, index)};

        window.ClicSurImage(window.ListeImages.first());

        QCOMPARE(platform.paintedPaths, QStringList{QStringLiteral("/images/a.png")});
        if (starts) {
            QVERIFY(platform.messages.isEmpty());
        } else {
            QCOMPARE(platform.messages.size(), 1);
            // The kind comes from the name when the file can't be read; how to
            // get a paint program back is told as this system does it.
            const bool windows = Launcher::paintRemedy() == Launcher::PaintRemedy::RestoreMSPaint;
            QVERIFY(platform.messages.first().startsWith(
                windows ? QStringLiteral("Impossible de d\u00e9marrer Paint pour ouvrir les images PNG (image/png).")
                        : QStringLiteral("Aucun programme de dessin install\u00e9 n\u2019ouvre les images PNG (image/png).")));
            QVERIFY(platform.messages.first().contains(
                windows ? QStringLiteral("Fonctionnalit\u00e9s facultatives") : QStringLiteral("apt install")));
        }
    }

    void passErrorWhileTheDialogIsOpen_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Annuler: shown after the dialog") << false;
        QTest::newRow("OK: never shown") << true;
    }

    void passErrorWhileTheDialogIsOpen()
    {
        QFETCH(bool, confirmed);
        QTemporaryDir broken;
        QTemporaryDir other;
        QFile garbage(broken.filePath(QStringLiteral("abime.png")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a picture at all");
        garbage.close();

        ErrorRecorder errors;
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        QSignalSpy finished(&window, &TForm1::columnFinished);
        platform.nextFolder = broken.path();
        window.SBExploreClick();

        // The pass can't end before the event loop runs: it is still going
        // when the dialog opens again.
        QStringList whileOpen;
        platform.whileChoosing = [&] {
            QVERIFY(finished.wait());
            whileOpen = errors.boxes;
        };
        platform.nextFolder = confirmed ? std::optional<QString>(other.path()) : std::nullopt;
        window.SBExploreClick();

        QCOMPARE(whileOpen, QStringList());
        if (confirmed) {
            QTRY_COMPARE(finished.count(), 2);
            QCoreApplication::processEvents();
            QCOMPARE(errors.boxes, QStringList());
        } else {
            QTRY_COMPARE(errors.boxes, QStringList{QStringLiteral("Format de flux incorrect.")});
        }
    }

    // Pictures placed behind the dialog reach the window's list, and widen
    // it, only once the user keeps the column.
    void picturesWhileTheDialogIsOpen()
    {
        QTemporaryDir folder;
        // Wider than the window, narrower than the test screen.
        QImage wide(1220, 8, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        QVERIFY(wide.save(folder.filePath(QStringLiteral("a.png"))));
        QVERIFY(wide.save(folder.filePath(QStringLiteral("b.png"))));

        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        const int startWidth = window.width();
        QSignalSpy finished(&window, &TForm1::columnFinished);
        platform.nextFolder = folder.path();
        window.SBExploreClick();

        qsizetype listedWhileOpen = -1;
        int widthWhileOpen = 0;
        platform.whileChoosing = [&] {
            QVERIFY(finished.wait());
            listedWhileOpen = window.ListeImages.size();
            widthWhileOpen = window.width();
        };
        platform.nextFolder = std::nullopt;
        window.SBExploreClick();

        QCOMPARE(listedWhileOpen, 0);
        QCOMPARE(widthWhileOpen, startWidth);
        QCOMPARE(window.ListeImages.size(), 2);
        QCOMPARE(window.ListeImages.at(1).path(), window.ListeFichiers.at(1));
        QVERIFY(window.width() > startWidth);
    }
};

QTEST_MAIN(WindowMessagesTest)

#include "tst_windowmessages.moc"
