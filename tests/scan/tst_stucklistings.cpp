#include "BlockingFileSystem.h"

#include "scan/FolderReading.h"

#include <QImage>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace {

constexpr int kBound = 20000;
// More tries than the listing pool has threads.
constexpr int kTries = 12;

bool writePicture(const QString &path)
{
    QImage image(QSize(6, 4), QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    return image.save(path, "PNG");
}

} // namespace

// A folder on dead storage tried again and again: the tries share one read,
// so they never use up the threads other folders are listed on.
class StuckListingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QDir source(m_fs.source());
        for (const char *folder : {"bon", "block-list-mort"})
            QVERIFY(source.mkpath(QLatin1StringView(folder)));
        QVERIFY(writePicture(m_fs.source(QStringLiteral("bon/a.png"))));
        QVERIFY(writePicture(m_fs.source(QStringLiteral("block-list-mort/x.png"))));
        if (!m_fs.mount())
            QSKIP(qPrintable(m_fs.skipReason()));
    }

    void cleanupTestCase() { m_fs.unmount(); }

    void triesOnADeadFolderShareOneRead()
    {
        QThreadPool *pool = folderListingPool();
        const int busyBefore = pool->activeThreadCount();
        const QString dead = m_fs.path(QStringLiteral("block-list-mort"));

        // Given up one after the other, as a user who cancels and picks the
        // same folder again does.
        for (int i = 0; i < kTries; ++i) {
            FolderListing listing;
            QSignalSpy cancelled(&listing, &FolderListing::cancelled);
            listing.start(dead);
            if (i == 0)
                QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(QStringLiteral("block-list-mort")), kBound);
            QVERIFY2(pool->activeThreadCount() <= busyBefore + 1,
                     qPrintable(QStringLiteral("%1 threads busy after %2 tries")
                                    .arg(pool->activeThreadCount())
                                    .arg(i + 1)));
            listing.cancel();
            QCOMPARE(cancelled.count(), 1);
            QVERIFY(!listing.isRunning());
        }
        QCOMPARE(FolderListing::readsUnderWay(), 1);

        // Two more that wait, then a folder that answers: it is listed.
        FolderListing first;
        FolderListing second;
        QSignalSpy firstFinished(&first, &FolderListing::finished);
        first.start(dead);
        second.start(dead);
        FolderListing healthy;
        healthy.start(m_fs.path(QStringLiteral("bon")));
        QTRY_VERIFY_WITH_TIMEOUT(healthy.isFinished(), kBound);
        QCOMPARE(healthy.result().paths, QStringList{m_fs.path(QStringLiteral("bon/a.png"))});
        QTRY_VERIFY(pool->activeThreadCount() <= busyBefore + 1);
        QVERIFY(first.isRunning());
        QVERIFY(second.isRunning());

        // Once the read returns, both waiting get what it read, once.
        m_fs.release(QStringLiteral("block-list-mort"));
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && second.isFinished(), kBound);
        const QStringList listed{m_fs.path(QStringLiteral("block-list-mort/x.png"))};
        QCOMPARE(first.result().paths, listed);
        QCOMPARE(second.result().paths, listed);
        QCOMPARE(firstFinished.count(), 1);
        QCOMPARE(FolderListing::readsUnderWay(), 0);
        QTRY_COMPARE(pool->activeThreadCount(), busyBefore);

        // A read that has returned is not kept: the next listing reads again.
        QVERIFY(writePicture(m_fs.source(QStringLiteral("block-list-mort/y.png"))));
        FolderListing again;
        again.start(dead);
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), kBound);
        QCOMPARE(again.result().paths,
                 (QStringList{m_fs.path(QStringLiteral("block-list-mort/x.png")),
                              m_fs.path(QStringLiteral("block-list-mort/y.png"))}));
    }

    // A listing deleted while it waits is not called when the read returns,
    // and the others waiting with it still are.
    void listingGoneBeforeTheReadReturns()
    {
        const QString name = QStringLiteral("block-list-quitte");
        QVERIFY(QDir(m_fs.source()).mkpath(name));
        QVERIFY(writePicture(m_fs.source(name + QStringLiteral("/z.png"))));
        auto gone = std::make_unique<FolderListing>();
        QSignalSpy goneFinished(gone.get(), &FolderListing::finished);
        FolderListing kept;
        gone->start(m_fs.path(name));
        QTRY_VERIFY_WITH_TIMEOUT(m_fs.isBlocked(name), kBound);
        kept.start(m_fs.path(name));
        gone.reset();
        m_fs.release(name);
        QTRY_VERIFY_WITH_TIMEOUT(kept.isFinished(), kBound);
        QCOMPARE(kept.result().paths, QStringList{m_fs.path(name + QStringLiteral("/z.png"))});
        QCOMPARE(goneFinished.count(), 0);
    }

private:
    BlockingFileSystem m_fs;
};

QTEST_GUILESS_MAIN(StuckListingsTest)

#include "tst_stucklistings.moc"
