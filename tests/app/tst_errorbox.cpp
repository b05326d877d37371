#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "app/ErrorBox.h"
#include "errors/Exception.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

class ErrorBoxTest : public QObject
{
    Q_OBJECT

private slots:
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
        connect(button, &QToolButton::clicked, &window,
                [] { guarded([] { throw Exception(QStringLiteral("Impossible de continuer")); }); });
        button->click();

        QCOMPARE(recorder.boxes, QStringList{QStringLiteral("Impossible de continuer.")});
        QVERIFY(window.isVisible());
        button->click();
        QCOMPARE(recorder.boxes.size(), 2);
    }

    // Errors that are not the program's own still say something.
    void foreignExceptionShowsARealMessage()
    {
        ErrorRecorder recorder;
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
        QObject target;
        // A queued call is dispatched by the event loop through notify().
        QMetaObject::invokeMethod(&target, [] { throw Exception(QStringLiteral("hors gestionnaire")); },
                                  Qt::QueuedConnection);
        QTRY_COMPARE(recorder.boxes, QStringList{QStringLiteral("hors gestionnaire.")});
    }

    void errorDuringWindowCreationEndsWithOneBoxAndExitCodeZero()
    {
        ErrorRecorder recorder;
        const int exitCode = runGuarded([] {
            FakePlatform platform;
            TForm1 window(nullptr, &platform);
            window.show();
            throw Exception(QStringLiteral("Cr\u00e9ation impossible"));
        });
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
        QCOMPARE(details, QStringLiteral("Fichier\u00a0: %1\nCause\u00a0: I/O error")
                           .arg(QDir::toNativeSeparators("/a/b.png")));
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorbox.moc"
