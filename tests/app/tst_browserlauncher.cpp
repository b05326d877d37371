/*
 * Puts a shell script named xdg-open on the PATH and has Launcher::startBrowser() run it, to check
 * that the call doesn't wait and that a later failure is told through a callback. Two files keep
 * test and script in step: the script makes `running` when it starts, then goes on until the test
 * makes `go`, so the test can look around while the browser still runs. Reaping is checked by
 * counting the process's children in /proc. The last test covers the path from the help button to
 * the message box.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "platform/Launcher.h"
#include "platform/NativeFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <unistd.h>

// The help page's browser as the system starts it: xdg-open, watched until
// it ends without the window ever waiting for it.
class BrowserLauncherTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests: each writes its own xdg-open here before starting it.
    QTemporaryDir m_bin;
    // Read when the test object is built, before initTestCase() replaces PATH.
    QByteArray m_savedPath = qgetenv("PATH");

    // A stand-in xdg-open that says it runs in `running`, waits for `go` to
    // exist, writes `message` and the page it was given on its error output,
    // then exits with `status`.
    void writeBrowser(const QString &go, const QByteArray &message, int status, const QString &running)
    {
        QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // PATH holds only m_bin by the time this runs, so sleep is named by its full path.
        script.write("#!/bin/sh\n: > '" + QFile::encodeName(running) + "'\n"
                     "while [ ! -e '" + QFile::encodeName(go) + "' ]; do /bin/sleep 0.02; done\n");
        // The error output is two lines, the message and then the page, which the expected texts
        // repeat. The message stands in double quotes in the script, so it must hold no double
        // quote, dollar sign or backquote.
        if (!message.isEmpty())
            script.write("printf '%s\\n' \"" + message + "\" \"$1\" >&2\n");
        script.write("exit " + QByteArray::number(status) + "\n");
        // Closed before it is started: Linux refuses to execute a file still open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    static bool touch(const QString &path)
    {
        // Opening for writing creates the file, and its existence is all the script's loop looks
        // for.
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }

    // Processes of ours not reaped yet, running or ended.
    static int children()
    {
        // Linux lists children by the thread that started them, so the lists of all threads are
        // added up: "12 15" in one and nothing in another give 2. A child that has ended stays
        // listed until it is waited for.
        int found = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile list(tasks.filePath(task + QStringLiteral("/children")));
            // A thread that ended since the folder was read has no list any more.
            if (!list.open(QIODevice::ReadOnly))
                continue;
            // Splitting an empty list still gives one empty piece, which must not count as a
            // process.
            for (const QByteArray &pid : list.readAll().simplified().split(' '))
                found += pid.isEmpty() ? 0 : 1;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        // Replaces PATH instead of adding to it, so a lookup by name can't find a real xdg-open.
        qputenv("PATH", QFile::encodeName(m_bin.path()));
    }

    void cleanupTestCase() { qputenv("PATH", m_savedPath); }

    void failureIsReportedOnceItEnds_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("reported");
        QTest::newRow("no browser, with its words")
            << QByteArray("xdg-open: no method available for opening") << 4 << "aide" << true;
        // The exit status alone decides: status 3 without a word is reported, while the next row's
        // words with status 0 are not.
        QTest::newRow("silent failure") << QByteArray() << 3 << "aide" << true;
        QTest::newRow("success with chatter")
            << QByteArray("Gtk-Message: loaded module") << 0 << "aide" << false;
        // The path must reach the script as one unchanged argument. The folder itself is not
        // created, since the script only prints the path.
        QTest::newRow("a page whose path has blanks and accents")
            << QByteArray("xdg-open: no method available for opening") << 4
            << "Mes \u00e9l\u00e8ves" << true;
    }

    void failureIsReportedOnceItEnds()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, status);
        QFETCH(QString, folder);
        QFETCH(bool, reported);
        QTemporaryDir work;
        const QString go = work.filePath(QStringLiteral("go"));
        const QString running = work.filePath(QStringLiteral("running"));
        writeBrowser(go, message, status, running);
        const QString page = work.filePath(folder + QStringLiteral("/Lumivane.html"));

        QObject context;
        QStringList reports;
        QString words = QStringLiteral("untouched");
        QVERIFY(Launcher::startBrowser(page, &words, &context,
                                       [&reports](const QString &said) { reports.append(said); }));
        // `words` is for a browser that can't be started; one that started leaves it alone and
        // fails through the callback.
        QCOMPARE(words, QStringLiteral("untouched"));
        // Started and still running: the call did not wait for it.
        QTRY_VERIFY(QFile::exists(running));
        // The script's sleep is a child of the script, not of this process, so the count is 1.
        QCOMPARE(children(), 1);
        QVERIFY(reports.isEmpty());

        QVERIFY(touch(go));
        QTRY_COMPARE_WITH_TIMEOUT(children(), 0, 10000);
        // The child may be reaped before a queued report is delivered, so pending events run once
        // before the reports are compared.
        QCoreApplication::processEvents();
        const QString said = message.isEmpty()
                                 ? QString()
                                 : QString::fromUtf8(message) + QLatin1Char('\n') + page;
        // A silent failure must give one report holding an empty string, which is not the same as
        // no report.
        QCOMPARE(reports, reported ? QStringList{said} : QStringList());
    }

    void nothingIsReportedOnceTheWindowIsGone()
    {
        QTemporaryDir work;
        const QString go = work.filePath(QStringLiteral("go"));
        const QString running = work.filePath(QStringLiteral("running"));
        writeBrowser(go, "xdg-open: no method available for opening", 4, running);
        auto context = std::make_unique<QObject>();
        bool reported = false;
        QVERIFY(Launcher::startBrowser(work.filePath(QStringLiteral("Lumivane.html")), nullptr,
                                       context.get(), [&reported](const QString &) { reported = true; }));
        QTRY_VERIFY(QFile::exists(running));
        // The script still waits for `go`, so its failure surely comes after the context is gone.
        context.reset();
        QVERIFY(touch(go));
        // Still reaped, by the launcher's own means, with no one to tell.
        QTRY_COMPARE_WITH_TIMEOUT(children(), 0, 30000);
        QCoreApplication::processEvents();
        QVERIFY(!reported);
    }

    void programThatCannotBeExecutedSaysWhy()
    {
        QFile broken(m_bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file exists and is executable but its interpreter does not exist, so the system
        // answers ENOENT. The start itself fails: startBrowser() must return false and put the
        // system's text in `words`.
        broken.write("#!/nonexistent/interpreter\n");
        broken.close();
        QVERIFY(broken.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
        QObject context;
        QString words;
        QVERIFY(!Launcher::startBrowser(QStringLiteral("/x/Lumivane.html"), &words, &context,
                                        [](const QString &) {}));
        QCOMPARE(words, QString::fromLocal8Bit(strerror(ENOENT)));
        QVERIFY(broken.remove());
    }

    // The whole way, from the help button to the window's box.
    void windowShowsTheBrowsersWords()
    {
        QTemporaryDir work;
        const QString go = work.filePath(QStringLiteral("go"));
        const QString running = work.filePath(QStringLiteral("running"));
        writeBrowser(go, "xdg-open: no method available for opening", 4, running);
        QFile page(work.filePath(QStringLiteral("Lumivane.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();

        // The real launcher and the real box; the box is looked at, then closed.
        class LaunchingPlatform : public FakePlatform
        {
        public:
            bool startBrowser(const QString &path, QString *words, QObject *context,
                              const std::function<void(const QString &)> &failed) override
            {
                // Kept for the test to compare, as this override replaces the fake's own.
                browsedPaths.append(path);
                return Launcher::startBrowser(path, words, context, failed);
            }
            void showMessage(QWidget *parent, const QString &text) override
            {
                messages.append(text);
                // Started before the box is shown, because a modal box can hold this call until it
                // is closed; the timer goes on ticking in the box's event loop.
                auto *look = new QTimer;
                QObject::connect(look, &QTimer::timeout, look, [this, look] {
                    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                    // Early ticks may find no box, or one not shown yet; the next tick tries
                    // again.
                    if (!box || !box->isVisible())
                        return;
                    boxCentre = box->frameGeometry().center();
                    boxText = box->text();
                    box->accept();
                    // Deleted later, since this lambda belongs to the timer and is still running.
                    look->deleteLater();
                });
                look->start(10);
                makeSystemPlatform()->showMessage(parent, text);
            }
            QPoint boxCentre;
            QString boxText;
        } platform;
        // The window looks for the help page in this folder, so it is set before the click.
        platform.folder = work.path();
        TForm1 window(nullptr, &platform);
        window.show();
        window.SBAide->click();
        QCOMPARE(platform.browsedPaths, QStringList{page.fileName()});
        // The script is still waiting for `go`, so there is no failure to show yet.
        QVERIFY(platform.messages.isEmpty());
        QVERIFY(touch(go));
        const QString expected = QStringLiteral(
                                     "Le navigateur n\u2019a pas pu afficher la page d\u2019aide.\n"
                                     "xdg-open: no method available for opening\n")
                                 + page.fileName();
        QTRY_COMPARE_WITH_TIMEOUT(platform.messages, QStringList{expected}, 10000);
        // The message is recorded before the box appears, so the box's own text needs a wait of
        // its own.
        QTRY_COMPARE(platform.boxText, expected);
        // Over the window, not in a corner of the screen.
        const QPoint offset = platform.boxCentre - window.frameGeometry().center();
        // The horizontal and vertical distances are added: 3 across and 1 down make 4 and pass, 3
        // and 2 fail.
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QStringLiteral("the box's centre is off by %1, %2").arg(offset.x()).arg(offset.y())));
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    BrowserLauncherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browserlauncher.moc"
