#pragma once

#include "DecodeChannel.h"
#include "FolderChanges.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class FolderWatch;
class PictureColumn;
class QTimer;
template<typename T>
class QFutureWatcher;

// Keeps a column in step with its folder. The system's notifications are
// gathered until the folder has been quiet for a moment (or for at most a
// second while changes go on), then the folder is listed again on a listing
// thread, the new and rewritten files are decoded on the workers, and the
// column is updated once (PictureColumn::update()). A file that can't be
// decoded yet (a save seen half-written) is tried again after the next quiet
// moment, a few times, before its place says why it can't be shown.
// While the column's pass runs the folder is not listed (the files shown are
// only stamped); it is looked at once the pass ends. Nothing is changed from
// a listing that never returns: the column stays as it was.
class FolderFollower : public QObject
{
    Q_OBJECT

public:
    // Quiet after the last notification before the folder is listed again.
    static constexpr int kQuietMs = 200;
    // The same after a file was closed after writing: the save has likely
    // ended, and the user waits for it.
    static constexpr int kQuietAfterSaveMs = 50;
    // Notifications that never stop still update the column this often.
    static constexpr int kLongestWaitMs = 1000;
    // Decodes a file is given before its failure shows.
    static constexpr int kAttempts = 4;

    // Follows `folder` into `column`, whose child it becomes.
    FolderFollower(PictureColumn *column, const QString &folder);
    ~FolderFollower() override;

    const QString &folder() const { return m_folder; }
    // Updates made to the column so far.
    int updateCount() const { return m_updates; }
    // Looks at the folder again now, as after a notification.
    void lookAgain();

signals:
    // The column was updated from the folder.
    void updated();
    // A look at the folder found the column up to date.
    void upToDate();

private:
    void onNotified(int quietMs);
    void gather();
    void onListed(std::optional<StampedListing> listed);
    void onDecoded(DecodedBatch batch);
    void apply();
    StampedListing shown() const;

    QPointer<PictureColumn> m_column;
    QString m_folder;
    FolderWatch *m_watch = nullptr;
    QTimer *m_quiet = nullptr;
    // Since the first notification not yet looked at.
    QElapsedTimer m_waiting;
    QFutureWatcher<std::optional<StampedListing>> *m_listing = nullptr;
    // A notification came while a look was under way: another follows.
    bool m_again = false;
    bool m_busy = false;
    // Stamps of the files shown, as last seen.
    QHash<QString, FileStamp> m_stamps;
    // The look under way: the listing, how it differs, the decodes awaited.
    StampedListing m_listed;
    FolderChanges m_changes;
    std::map<int, DecodedPicture> m_decoded;
    int m_decodesPending = 0;
    DecodeRelay *m_relay = nullptr;
    std::shared_ptr<DecodeChannel> m_channel;
    // Failed decodes of a file by path, while it may still be half-written.
    QHash<QString, int> m_failures;
    int m_updates = 0;
};
