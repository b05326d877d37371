#include "BlockingFileSystem.h"
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"
#include "column/DecodeWorkers.h"
#include "scan/FolderReading.h"
#include "column/ColumnView.h"
#include "column/PassProgress.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr int kBound = 20000;
const char kClosingChild[] = "--close-while-listing";

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool writePicture(const QString &path, QSize size = QSize(12, 8))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image.save(path, "PNG");
}

// The longest time the event loop went without a turn, while it runs.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_ticks.setInterval(2);
        connect(&m_ticks, &QTimer::timeout, this, [this] {
            if (m_clock.isValid())
                m_longest = qMax(m_longest, m_clock.nsecsElapsed());
            m_clock.start();
            ++m_count;
        });
        m_ticks.start();
    }
    double longestMs() const { return m_longest / 1e6; }
    int turns() const { return m_count; }

private:
    QTimer m_ticks;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    int m_count = 0;
};

// True once the thread whose /proc stat file is `stat` has ended, its process
// kept only by threads the system still holds.
bool hasLeft(const QString &stat)
{
    QFile file(stat);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = file.readAll();
    // The state follows the name, which is in brackets and may hold any byte.
    const qsizetype after = line.lastIndexOf(')');
    return after >= 0 && line.mid(after + 2, 1) == "Z";
}

} // namespace

// Folders on storage that stops answering or fails: the window keeps
// answering, the listing can be given up, and each failure says where and why.
class DeadStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QDir source(m_fs.source());
        for (const char *folder : {"bon", "block-list-attente", "block-list-echap",
                                   "block-list-fermeture", "block-list-encore", "eio-list-coupe",
                                   "eacces-list-interdit", "fichiers"})
            QVERIFY(source.mkpath(QLatin1StringView(folder)));
        for (const char *name : {"bon/a.png", "bon/b.png", "block-list-attente/x.png",
                                 "block-list-echap/x.png", "block-list-fermeture/x.png",
                                 "block-list-encore/x.png", "eio-list-coupe/a.png",
                                 "eio-list-coupe/b.png", "eio-list-coupe/c.png",
                                 "eio-list-coupe/d.png", "eacces-list-interdit/a.png",
                                 "fichiers/a.png", "fichiers/eio-open-b.png",
                                 "fichiers/eio-read-c.png", "fichiers/d.png"})
            QVERIFY(writePicture(m_fs.source(QLatin1StringView(name))));
        if (!m_fs.mount())
            QSKIP(qPrintable(m_fs.skipReason()));
    }

    void cleanupTestCase() { m_fs.unmount(); }

    // While a folder doesn't answer, the window paints, answers and says
    // what it waits for; once it answers, its pictures show.
    void windowAnswersWhileAFolderBlocks()
    {
        FakePlatform platform;
        platform.nextFolder = m_fs.path(QStringLiteral("block-list-attente"));
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &TForm1::columnFinished);
        bool answered = false;
        QString mark;
        QString slowMark;
        double stallMs = 0;
        whileListing(window, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(QStringLiteral("block-list-attente")), kBound);
            StallWatch stalls;
            auto *progress = window.findChild<PassProgress *>();
            mark = progress->text();
            // A click is handled at once: the help button opens the page, or
            // says where it looked for it.
            window.SBAide->click();
            answered = !platform.browsedPaths.isEmpty() || !platform.messages.isEmpty();
            QTRY_VERIFY_WITH_TIMEOUT(progress->text() != mark, kBound);
            slowMark = progress->text();
            QVERIFY(stalls.turns() > 10);
            stallMs = stalls.longestMs();
            m_fs.release(QStringLiteral("block-list-attente"));
        });
        window.SBExploreClick();

        qInfo("longest stall of the event loop while the folder blocked: %.1f ms", stallMs);
        QVERIFY(answered);
        QCOMPARE(mark, QStringLiteral("Lecture du dossier\u2026"));
        QVERIFY2(slowMark.contains(QStringLiteral("pas de r\u00e9ponse")), qPrintable(slowMark));
        QCOMPARE(window.ListeFichiers, QStringList{m_fs.path(QStringLiteral("block-list-attente/x.png"))});
        QVERIFY(finished.count() == 1 || finished.wait(kBound));
        QCOMPARE(window.ListeImages.size(), 1);
    }

    // Escape gives the listing up: the column and its list stay as they were.
    void escapeGivesTheListingUp()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        platform.nextFolder = m_fs.path(QStringLiteral("bon"));
        QSignalSpy finished(&window, &TForm1::columnFinished);
        window.SBExploreClick();
        QVERIFY(finished.count() == 1 || finished.wait(kBound));
        const QStringList earlier = window.ListeFichiers;

        platform.nextFolder = m_fs.path(QStringLiteral("block-list-echap"));
        whileListing(window, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(QStringLiteral("block-list-echap")), kBound);
            QTest::keyClick(&window, Qt::Key_Escape);
        });
        window.SBExploreClick();

        QVERIFY(!window.isListing());
        QCOMPARE(window.ListeFichiers, earlier);
        QCOMPARE(window.ListeImages.size(), 2);
        QCOMPARE(finished.count(), 1);
        QVERIFY(window.findChild<PassProgress *>()->isHidden());
    }

    // Closing always closes, the listing stuck or not.
    void closingWhileAFolderBlocks()
    {
        FakePlatform platform;
        platform.nextFolder = m_fs.path(QStringLiteral("block-list-fermeture"));
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QElapsedTimer sinceClose;
        whileListing(window, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(QStringLiteral("block-list-fermeture")), kBound);
            sinceClose.start();
            window.SpeedButton1->click();
        });
        window.SBExploreClick();

        qInfo("the Exploration ended %lld ms after the close", sinceClose.elapsed());
        QVERIFY(!window.isVisible());
        QVERIFY(!window.isListing());
        QVERIFY(window.ListeFichiers.isEmpty());
    }

    // The program as main() runs it, closed while its listing is stuck: the
    // window goes at once and nothing waits on the stuck thread. The process
    // has left while that thread is still stuck (its main thread is gone),
    // and ends, with exit code 0, as soon as the system lets that thread go:
    // a read held by a FUSE file system can't be interrupted.
    void processEndsWhileAListingIsStuck()
    {
        const QString folder = QStringLiteral("block-list-sortie");
        QVERIFY(QDir(m_fs.source()).mkpath(folder));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kClosingChild), m_fs.path(folder), m_fs.blockedMarker(folder)});
        QVERIFY2(child.waitForReadyRead(kBound), "the listing never got stuck");
        const qint64 closedAt = child.readLine().trimmed().toLongLong();
        QVERIFY(child.canReadLine() || child.waitForReadyRead(kBound));
        const qint64 windowGoneAt = child.readLine().trimmed().toLongLong();
        QVERIFY2(windowGoneAt >= closedAt, "the window never went");
        qInfo("the window was gone %lld ms after the close button", windowGoneAt - closedAt);
        const QString mainThread = QStringLiteral("/proc/%1/stat").arg(child.processId());
        if (QFile::exists(mainThread)) {
            // Generous: without the quick exit it never leaves at all.
            QTRY_VERIFY_WITH_TIMEOUT(hasLeft(mainThread), 5000);
            QCOMPARE(child.state(), QProcess::Running);
        }

        QElapsedTimer sinceRelease;
        sinceRelease.start();
        m_fs.release(folder);
        QVERIFY2(child.waitForFinished(kBound), "the process waited on more than the stuck read");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        qInfo("the process ended %lld ms after the read was let go", sinceRelease.elapsed());
    }

    // A press on Exploration during a listing, from the accessibility bus as
    // from anywhere, gives that listing up; the new Exploration runs after
    // it, never inside it.
    void explorationDuringAListingStartsAfterIt()
    {
        FakePlatform platform;
        platform.nextFolder = m_fs.path(QStringLiteral("block-list-encore"));
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<bool> listingWhileChoosing;
        platform.whileChoosing = [&] { listingWhileChoosing.append(window.isListing()); };
        QSignalSpy finished(&window, &TForm1::columnFinished);
        whileListing(window, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(QStringLiteral("block-list-encore")), kBound);
            platform.nextFolder = m_fs.path(QStringLiteral("bon"));
            QAccessibleInterface *button = QAccessible::queryAccessibleInterface(window.SBExplore);
            QVERIFY(button && button->actionInterface());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        });
        window.SBExploreClick();

        QCOMPARE(listingWhileChoosing, (QList<bool>{false, false}));
        QCOMPARE(window.ListeFichiers, (QStringList{m_fs.path(QStringLiteral("bon/a.png")),
                                                    m_fs.path(QStringLiteral("bon/b.png"))}));
        QVERIFY(finished.count() == 1 || finished.wait(kBound));
        QCOMPARE(window.ListeImages.size(), 2);
    }

    // A listing cut short keeps what it read, and says so naming the folder;
    // a folder that can't be read at all says so too.
    void folderReadFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("EIO in the middle of the listing")
            << "eio-list-coupe"
            << QStringLiteral("La lecture du dossier \"%1\" s\u2019est interrompue. %2.")
            << QStringList{"a.png", "b.png"};
        QTest::newRow("permission denied") << "eacces-list-interdit"
                                           << QStringLiteral("Impossible de lire le dossier \"%1\". %2.")
                                           << QStringList();
    }

    void folderReadFailures()
    {
        QFETCH(QString, folder);
        QFETCH(QString, text);
        QFETCH(QStringList, kept);
        ErrorRecorder errors;
        FakePlatform platform;
        platform.nextFolder = m_fs.path(folder);
        TForm1 window(nullptr, &platform);
        QSignalSpy finished(&window, &TForm1::columnFinished);
        window.SBExploreClick();

        const int error = kept.isEmpty() ? EACCES : EIO;
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        QCOMPARE(errors.boxes, QStringList{text.arg(m_fs.path(folder), reason)});
        QVERIFY(errors.details.first().contains(m_fs.path(folder)));
        QStringList paths;
        for (const QString &name : kept)
            paths.append(m_fs.path(folder) + u'/' + name);
        QCOMPARE(window.ListeFichiers, paths);
        QVERIFY(finished.count() == 1 || finished.wait(kBound));
        QCOMPARE(window.ListeImages.size(), kept.size());
    }

    // Files that fail to open or to read keep their place; the others show.
    void failingFilesInAPass()
    {
        ErrorRecorder errors;
        FakePlatform platform;
        platform.nextFolder = m_fs.path(QStringLiteral("fichiers"));
        TForm1 window(nullptr, &platform);
        QSignalSpy finished(&window, &TForm1::columnFinished);
        window.SBExploreClick();
        QVERIFY(finished.count() == 1 || finished.wait(kBound));

        const ColumnModel *model = window.ScrollBox1->model();
        QCOMPARE(window.ListeImages.size(), 4);
        // In name order: a.png, d.png, eio-open-b.png, eio-read-c.png.
        QCOMPARE(model->state(0), ColumnModel::State::Shown);
        QCOMPARE(model->state(1), ColumnModel::State::Shown);
        QCOMPARE(model->state(2), ColumnModel::State::Unreadable);
        QCOMPARE(model->state(3), ColumnModel::State::Unreadable);
        const QString eio = QString::fromLocal8Bit(std::strerror(EIO));
        QTRY_COMPARE(errors.boxes.size(), 1);
        QVERIFY2(errors.details.first().endsWith(eio), qPrintable(errors.details.first()));
        QVERIFY(model->at(2).reason.contains(eio));
        QVERIFY(model->at(3).reason.contains(eio));
        QCOMPARE(window.findChild<PassProgress *>()->text(),
                 QStringLiteral("2 fichiers non affich\u00e9s"));
    }

private:
    // Runs `check` once the window has started listing.
    static void whileListing(TForm1 &window, std::function<void()> check)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(&window, &TForm1::listingStarted, &window,
                                       [connection, check = std::move(check)] {
                                           QObject::disconnect(*connection);
                                           QTimer::singleShot(0, check);
                                       });
    }

    BlockingFileSystem m_fs;
};

// What main() does, with a listing that never ends: once it is stuck, the
// close button is pressed and its time written out.
int closeWhileListing(Application &application, const QString &folder, const QString &marker)
{
    FakePlatform platform;
    platform.nextFolder = folder;
    std::unique_ptr<TForm1> window;
    runGuarded([&application, &platform, &marker, &window] {
        window = std::make_unique<TForm1>(nullptr, &platform);
        Form1 = window.get();
        window->show();
        auto *poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, window.get(), [poll, marker] {
            if (!QFile::exists(marker))
                return;
            poll->stop();
            std::printf("%lld\n", static_cast<long long>(monotonicMs()));
            std::fflush(stdout);
            Form1->SpeedButton1->click();
        });
        poll->start(10);
        QTimer::singleShot(0, window.get(), [&window] { window->SBExploreClick(); });
        application.exec();
        Form1 = nullptr;
    });
    // The window is gone: what is left is the stuck thread.
    std::printf("%lld\n", static_cast<long long>(monotonicMs()));
    std::fflush(stdout);
    leaveWithoutWaitingFor(*DecodeWorkers::pool(), {folderListingPool(), folderReadingPool()});
}

int main(int argc, char *argv[])
{
    // The closing child syncs the settings on its way out: never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    Application application(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], kClosingChild) == 0)
        return closeWhileListing(application, QString::fromLocal8Bit(argv[2]),
                                 QString::fromLocal8Bit(argv[3]));
    DeadStorageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deadstorage.moc"
