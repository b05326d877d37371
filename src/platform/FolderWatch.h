#pragma once

#include <QObject>
#include <QString>

#include <memory>

// What tells one version of a file from the next: a file rewritten in place
// changes size or time, a file saved by replacing it changes identity too.
struct FileStamp
{
    qint64 size = -1;
    qint64 modified = 0;
    quint64 identity = 0;

    bool isValid() const { return size >= 0; }
    bool operator==(const FileStamp &other) const = default;
};

// Tells when the entries of one folder change: files created, written,
// renamed or removed. It only says that something changed; what changed is
// found by listing the folder again. Setting the watch up and waiting for
// changes happen off the caller's thread, so a folder on storage that doesn't
// answer never holds the caller up: such a folder, or one on storage that
// sends no notifications, simply never reports.
class FolderWatch : public QObject
{
    Q_OBJECT

public:
    explicit FolderWatch(QObject *parent = nullptr);
    ~FolderWatch() override;

    // Watches `folder` from now on, instead of the folder watched before.
    void start(const QString &folder);
    // Nothing more is reported; never waits for the storage.
    void stop();
    bool isWatching() const;

    // The file's stamp, links followed; invalid when it can't be read.
    // Reads the disk: call it off the UI thread.
    static FileStamp stampOf(const QString &path);

signals:
    // Entries of the folder changed; several changes may come as one. Also
    // once when the watch is set, for what changed before.
    void changed();
    // Follows changed() when a file was closed after writing or renamed into
    // the folder: a save has likely ended. Not every system tells.
    void written();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};
