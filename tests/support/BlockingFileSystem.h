#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A FUSE file system, mounted for one test case, whose entries block or fail
// as dead or failing storage does (see blockfs.py for the names that do
// what). Files are laid out in source() before mount().
class BlockingFileSystem
{
public:
    // Laid out and mounted in a new folder of its own inside `parent` (the
    // temporary folder by default), never in the folder the test runs from.
    explicit BlockingFileSystem(const QString &parent = QDir::tempPath())
        : m_root(QDir(parent).filePath(QStringLiteral("blockfs-XXXXXX")))
    {
        QDir(m_root.path()).mkpath(QStringLiteral("source"));
        QDir(m_root.path()).mkpath(QStringLiteral("mount"));
        QDir(m_root.path()).mkpath(QStringLiteral("control"));
    }

    ~BlockingFileSystem() { unmount(); }

    BlockingFileSystem(const BlockingFileSystem &) = delete;
    BlockingFileSystem &operator=(const BlockingFileSystem &) = delete;

    QString source(const QString &name = {}) const { return below(QStringLiteral("source"), name); }
    QString path(const QString &name = {}) const { return below(QStringLiteral("mount"), name); }

    // Mounts the file system; false, with the reason in skipReason(), where
    // this system can't.
    bool mount()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            return skip("/dev/fuse is missing: FUSE is not available here");
        if (QProcess::execute(QStringLiteral(LUMIVANE_PYTHON),
                              {QStringLiteral("-c"), QStringLiteral("import fusepy")})
            != 0)
            return skip("python3 can't import fusepy (Debian package python3-fusepy)");
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(LUMIVANE_PYTHON),
                        {QStringLiteral(LUMIVANE_BLOCKFS), source(), path(), control()});
        const QDeadlineTimer deadline(10000);
        while (!QFile::exists(control(QStringLiteral("ready")))) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
                return skip("the FUSE file system could not be mounted here");
            QTest::qWait(20);
        }
        m_mounted = true;
        return true;
    }

    QString skipReason() const { return m_skipReason; }

    // True once a call on the entry named `name` is held.
    bool isBlocked(const QString &name) const { return QFile::exists(blockedMarker(name)); }
    // The file that appears once a call on `name` is held.
    QString blockedMarker(const QString &name) const
    {
        return control(QStringLiteral("blocked-") + name);
    }

    // Lets the calls held on `name` go, and those to come.
    void release(const QString &name) { touch(control(QStringLiteral("release-") + name)); }

    // From now on, looking at the mount's root blocks, until release("root").
    void blockRoot() { touch(control(QStringLiteral("block-root"))); }

    void unmount()
    {
        if (!m_mounted)
            return;
        m_mounted = false;
        touch(control(QStringLiteral("release")));
        // Lazily: a thread of the program may still be on its way out of it.
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), path()});
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QString below(const QString &folder, const QString &name) const
    {
        const QString base = m_root.filePath(folder);
        return name.isEmpty() ? base : base + u'/' + name;
    }

    QString control(const QString &name = {}) const { return below(QStringLiteral("control"), name); }

    static void touch(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }

    bool skip(const char *reason)
    {
        m_skipReason = QString::fromLatin1(reason);
        return false;
    }

    QTemporaryDir m_root;
    QProcess m_process;
    bool m_mounted = false;
    QString m_skipReason;
};
