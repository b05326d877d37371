/*
 * Checks what the user is told when something throws, at each level where exceptions are caught:
 * guarded() around a handler, the Application around an event, and runGuarded() around a whole
 * run. Most of these tests create an ErrorRecorder and read the texts of the boxes and their
 * details from its lists. Those without one open a real message box, which blocks until it is
 * closed, so a timer set beforehand reads it and accepts it.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "app/ErrorBox.h"
#include "errors/Exception.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

class ErrorBoxTest : public QObject
{
    Q_OBJECT

private slots:
    // A full stop is added when the last character's code is above that of '.', which is 46. So
    // ')' (41) and ',' (44) end the message as they are, while '/' (47), digits and letters get a
    // full stop. An empty message has no last character and stays empty.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Format de flux incorrect" << "Format de flux incorrect.";
        QTest::newRow("already a full stop") << "Fini." << "Fini.";
        QTest::newRow("empty stays empty") << "" << "";
        QTest::newRow("exclamation is below '.'") << "Attention !" << "Attention !";
        QTest::newRow("closing parenthesis is below '.'") << "Erreur (2)" << "Erreur (2)";
        QTest::newRow("comma is below '.'") << "a," << "a,";
        QTest::newRow("slash is above '.'") << "dossier /" << "dossier /.";
        QTest::newRow("digit") << "code 5" << "code 5.";
        QTest::newRow("quote is below '.'") << "le fichier \"a.png\"" << "le fichier \"a.png\"";
        QTest::newRow("accented letter") << "arr\u00eat\u00e9" << "arr\u00eat\u00e9.";
    }

    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(formatErrorMessage(message), shown);
    }

    void handlerErrorShowsOneBoxAndTheWindowGoesOn()
    {
        ErrorRecorder recorder;
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // A failing handler, reached the way a click reaches the real ones.
        auto *button = new QToolButton(&window);
        // The exception is caught inside the slot by guarded(), so it never travels through Qt's
        // signal code.
        connect(button, &QToolButton::clicked, &window,
                [] { guarded([] { throw Exception(QStringLiteral("Impossible de continuer")); }); });
        // click() runs the handler before it returns, so the box is already recorded at the next
        // line.
        button->click();

        QCOMPARE(recorder.boxes, QStringList{QStringLiteral("Impossible de continuer.")});
        QVERIFY(window.isVisible());
        // A second failure gives a second box: the first one left the button and the handler
        // working.
        button->click();
        QCOMPARE(recorder.boxes.size(), 2);
    }

    // Errors that are not the program's own still say something.
    void foreignExceptionShowsARealMessage()
    {
        ErrorRecorder recorder;
        // The text of a standard exception isn't shown as the message; it goes into the details,
        // under the general wording. The thrown number has no text to give, and an Exception with
        // an empty message also falls back to the general wording. Running out of memory has a
        // message of its own.
        guarded([] { throw std::runtime_error("not ours"); });
        guarded([] { throw 42; });
        guarded([] { throw std::bad_alloc(); });
        guarded([] { throw Exception(QString()); });
        const QString unexpected = QStringLiteral("Une erreur inattendue s\u2019est produite.");
        QCOMPARE(recorder.boxes, (QStringList{unexpected, unexpected,
                                              QStringLiteral("M\u00e9moire insuffisante."),
                                              unexpected}));
        QCOMPARE(recorder.details.first(), QStringLiteral("not ours"));
    }

    void exceptionEscapingAnEventIsCaughtByTheApplication()
    {
        ErrorRecorder recorder;
        // Lives until the end of the test, since a queued call is dropped when its target is
        // destroyed.
        QObject target;
        // A queued call is dispatched by the event loop through notify().
        QMetaObject::invokeMethod(&target, [] { throw Exception(QStringLiteral("hors gestionnaire")); },
                                  Qt::QueuedConnection);
        // Waiting runs the event loop, which is where the queued call throws. There is no
        // guarded() around it, so the Application has to catch it.
        QTRY_COMPARE(recorder.boxes, QStringList{QStringLiteral("hors gestionnaire.")});
    }

    void errorDuringWindowCreationEndsWithOneBoxAndExitCodeZero()
    {
        ErrorRecorder recorder;
        // The throw comes after the window is shown. Unwinding destroys the window first and then
        // the platform it points to, before runGuarded() returns.
        const int exitCode = runGuarded([] {
            FakePlatform platform;
            TForm1 window(nullptr, &platform);
            window.show();
            throw Exception(QStringLiteral("Cr\u00e9ation impossible"));
        });
        // The failure is told in the box and not through the exit code.
        QCOMPARE(exitCode, 0);
        QCOMPARE(recorder.boxes, QStringList{QStringLiteral("Cr\u00e9ation impossible.")});
        QVERIFY(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().cbegin(),
                                QApplication::topLevelWidgets().cend(),
                                [](QWidget *w) { return qobject_cast<TForm1 *>(w) != nullptr; }));

        QCOMPARE(runGuarded([] { throw 1; }), 0);
        QCOMPARE(recorder.boxes.size(), 2);
        QCOMPARE(recorder.boxes.last(), QStringLiteral("Une erreur inattendue s\u2019est produite."));
    }

    void realBoxIsCriticalAndCaptionedLumivane()
    {
        QString caption;
        QString text;
        QString details;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Set before reportError(), which doesn't return while the box is open. The timer fires in
        // the box's own event loop, and accept() then lets reportError() go on.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            text = box->text();
            details = box->informativeText();
            icon = box->icon();
            box->accept();
        });
        reportError(std::make_exception_ptr(Exception(QStringLiteral("Bo\u00eete r\u00e9elle"),
                                                      fileDetails("/a/b.png", "I/O error"))));
        QCOMPARE(caption, QStringLiteral("Lumivane"));
        QCOMPARE(text, QStringLiteral("Bo\u00eete r\u00e9elle."));
        // The details hold the file and the cause on two lines, with a no-break space before each
        // colon and the path in the system's own style.
        QCOMPARE(details, QStringLiteral("Fichier\u00a0: %1\nCause\u00a0: I/O error")
                           .arg(QDir::toNativeSeparators("/a/b.png")));
        QCOMPARE(icon, QMessageBox::Critical);
    }

    // The box opens over the program's window, not where the system puts
    // windows of their own: even when no window is active (the folder dialog
    // just closed, the focus not yet back) or the window is not yet on the
    // screen (a message at start-up).
    void boxOpensCentredOverTheWindow_data()
    {
        QTest::addColumn<bool>("waitForScreen");
        QTest::newRow("window shown, none active") << true;
        QTest::newRow("window not yet on the screen") << false;
    }

    void boxOpensCentredOverTheWindow()
    {
        QFETCH(bool, waitForScreen);
        // Away from the screen's middle, where a box of its own would go.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget window;
        // On a 1200 by 900 screen the window starts at 640,480 and measures 400 by 300. Its centre
        // is near 840,630, well away from the screen's centre at 600,450, so a box centred on the
        // screen would fail the check below.
        window.setGeometry(QRect(screen.topLeft() + QPoint(screen.width() / 2 + 40, screen.height() / 2 + 30),
                                 QSize(screen.width() / 3, screen.height() / 3)));
        window.show();
        if (waitForScreen) {
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Takes the active window away, so the box can't find its parent by asking for that.
            QApplication::setActiveWindow(nullptr);
            QVERIFY(!QApplication::activeWindow());
        }
        QRect box;
        QWidget *parent = nullptr;
        // The box may wait for the window; it is read once it shows.
        QTimer look;
        // Looks again every 5 ms until a visible box is found. Position and parent are read before
        // accept(), because the box is gone once reportError() returns.
        connect(&look, &QTimer::timeout, this, [&] {
            auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!shown || !shown->isVisible())
                return;
            look.stop();
            box = shown->frameGeometry();
            parent = shown->parentWidget();
            shown->accept();
        });
        look.start(5);
        reportError(std::make_exception_ptr(Exception(QStringLiteral("Au milieu"))));
        QCOMPARE(parent, &window);
        const QPoint windowCentre = window.frameGeometry().center();
        const QPoint offset = box.center() - windowCentre;
        // Within the frame Qt allows for when it places a dialog.
        QVERIFY2(qAbs(offset.x()) <= 12 && qAbs(offset.y()) <= 42,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4, window centre %5,%6")
                                .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                .arg(windowCentre.x()).arg(windowCentre.y())));
    }
};

// A main of its own, because the tests need the program's Application, whose handling of events
// one of them checks.
int main(int argc, char *argv[])
{
    Application application(argc, argv);
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorbox.moc"
