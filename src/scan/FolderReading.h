#pragma once

#include "ImageScan.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class QThreadPool;
class QTimer;

// Threads for the folder dialog's reads: they wait on the disk, never on the
// pictures being decoded. The pool is never torn down, so a read stuck on a
// dead network mount can't hold up closing the program.
QThreadPool *folderReadingPool();

// Threads for listing the chosen folder, apart from the dialog's: reads the
// dialog left stuck never hold up a listing. Never torn down either.
QThreadPool *folderListingPool();

// One listing of a folder's pictures (listImages()) on a thread of the
// listing pool, while the caller's event loop goes on. It can be given up at
// any time. A listing of a folder whose read is still under way, even one
// given up, joins that read rather than starting another: a folder stuck on
// a dead mount holds one thread however often it is tried, and everyone
// waiting gets its result when it returns. Each stuck folder holds its own.
class FolderListing : public QObject
{
    Q_OBJECT

public:
    // A folder that has not answered for this long is said to be slow.
    static constexpr int kSlowAfterMs = 3000;

    explicit FolderListing(QObject *parent = nullptr);
    ~FolderListing() override;

    void start(const QString &folder);
    // Gives the listing up: nothing more is emitted and `cancelled` follows.
    void cancel();

    bool isRunning() const { return m_running; }
    // True once the folder has been listed, neither given up nor under way.
    bool isFinished() const { return m_finished; }
    // Once `finished`: what was listed. Throws again what the listing threw.
    ImageListing result() const;

    // Folders being read, whether anyone still waits for them or not.
    static int readsUnderWay();

signals:
    // The folder has not answered within kSlowAfterMs.
    void slow();
    void finished();
    void cancelled();

private:
    struct Read;
    static QHash<QString, std::shared_ptr<Read>> &underWay();
    static void readInPool(const std::shared_ptr<Read> &read);
    void arrive(const std::shared_ptr<Read> &read);
    void leaveRead();

    std::shared_ptr<Read> m_read;
    QTimer *m_slowTimer = nullptr;
    bool m_running = false;
    bool m_finished = false;
    std::optional<ImageListing> m_result;
    std::exception_ptr m_failure;
};

// listImageFiles() on a listing thread, waiting for it in an event loop that
// goes on meanwhile. Nothing when the program quits first.
std::optional<QStringList> listImageFilesAside(const QString &folder);
