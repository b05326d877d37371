#include "FolderFollower.h"

#include "DecodeWorkers.h"
#include "PictureColumn.h"
#include "PreviewReduction.h"
#include "platform/FolderWatch.h"
#include "scan/FolderReading.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Decodes of changed files go ahead of fetches: the user is waiting for them.
constexpr int kDecodePriority = 4;

} // namespace

FolderFollower::FolderFollower(PictureColumn *column, const QString &folder)
    : QObject(column)
    , m_column(column)
    , m_folder(folder)
    , m_watch(new FolderWatch(this))
    , m_quiet(new QTimer(this))
    , m_relay(new DecodeRelay(this))
    , m_channel(std::make_shared<DecodeChannel>(m_relay))
{
    m_quiet->setSingleShot(true);
    connect(m_quiet, &QTimer::timeout, this, &FolderFollower::gather);
    connect(m_watch, &FolderWatch::changed, this, [this] { onNotified(kQuietMs); });
    connect(m_watch, &FolderWatch::written, this, [this] { onNotified(kQuietAfterSaveMs); });
    connect(m_relay, &DecodeRelay::ready, this, [this] { onDecoded(m_channel->take()); });
    connect(column, &PictureColumn::finished, this, [this] {
        if (m_again && !m_busy)
            gather();
    });
    m_watch->start(folder);
    if (!column->isRunning()) {
        gather();
        return;
    }
    // While the pass runs the folder is not listed: that would take from
    // the pass. The files shown are only stamped, so that a rewrite made
    // meanwhile shows once the pass has ended, when the folder is looked at.
    auto *stamping = new QFutureWatcher<StampedListing>(this);
    connect(stamping, &QFutureWatcherBase::finished, this, [this, stamping] {
        for (const ListedFile &file : stamping->result()) {
            if (!m_stamps.contains(file.path))
                m_stamps.insert(file.path, file.stamp);
        }
        stamping->deleteLater();
    });
    stamping->setFuture(QtConcurrent::run(folderListingPool(), [paths = column->paths()] {
        StampedListing stamped;
        stamped.reserve(std::size_t(paths.size()));
        for (const QString &path : paths)
            stamped.push_back({path, FolderWatch::stampOf(path)});
        return stamped;
    }));
}

FolderFollower::~FolderFollower()
{
    m_channel->close();
    for (auto &[index, picture] : m_decoded) {
        PixelStore::discard(std::move(picture.pixels));
        PixelStore::discard(std::move(picture.preview));
    }
}

void FolderFollower::lookAgain()
{
    m_waiting.invalidate();
    m_quiet->stop();
    gather();
}

void FolderFollower::onNotified(int quietMs)
{
    if (!m_waiting.isValid())
        m_waiting.start();
    // Each notification puts the look off until the folder is quiet, but
    // never past the longest wait since the first one.
    const qint64 left = kLongestWaitMs - m_waiting.elapsed();
    m_quiet->start(int(qBound(qint64(0), left, qint64(quietMs))));
}

void FolderFollower::gather()
{
    m_waiting.invalidate();
    if (m_busy || !m_column || m_column->isRunning()) {
        m_again = true;
        return;
    }
    m_again = false;
    m_busy = true;
    // One listing at a time: a folder that never answers holds one thread.
    delete m_listing;
    m_listing = new QFutureWatcher<std::optional<StampedListing>>(this);
    connect(m_listing, &QFutureWatcherBase::finished, this,
            [this] { onListed(m_listing->result()); });
    m_listing->setFuture(QtConcurrent::run(folderListingPool(), listStamped, m_folder));
}

StampedListing FolderFollower::shown() const
{
    StampedListing shown;
    const QStringList &paths = m_column->paths();
    shown.reserve(std::size_t(paths.size()));
    for (const QString &path : paths)
        shown.push_back({path, m_stamps.value(path)});
    return shown;
}

void FolderFollower::onListed(std::optional<StampedListing> listed)
{
    const auto done = [this] {
        m_busy = false;
        if (m_again && m_column && !m_column->isRunning())
            m_quiet->start(0);
    };
    if (!listed || !m_column) {
        done();
        return;
    }
    // Files first seen now keep the stamp they have: rewrites count from here.
    for (const ListedFile &file : *listed) {
        if (!m_stamps.contains(file.path))
            m_stamps.insert(file.path, file.stamp);
    }
    if (m_column->isRunning()) {
        // The pass owns the column until it ends; then the folder is looked at again.
        m_again = true;
        m_busy = false;
        return;
    }
    m_changes = compareListings(shown(), *listed);
    if (m_changes.unchanged) {
        emit upToDate();
        done();
        return;
    }
    m_listed = std::move(*listed);
    m_decoded.clear();
    m_decodesPending = int(m_changes.decode.size());
    const std::shared_ptr<PixelStore> &store = m_column->store();
    const qint64 previewBytes = PreviewReduction::share(store->limit(), int(m_listed.size()));
    for (const int index : m_changes.decode) {
        DecodeWorkers::Request request;
        request.index = index;
        request.path = m_listed[std::size_t(index)].path;
        request.previewBytes = previewBytes;
        std::vector<DecodeWorkers::Request> one;
        one.push_back(std::move(request));
        DecodeWorkers::submit(store, m_channel, std::move(one), DecodeWorkers::Pixels::KeptIfRoom,
                              kDecodePriority);
    }
    if (m_decodesPending == 0)
        apply();
}

void FolderFollower::onDecoded(DecodedBatch batch)
{
    for (DecodedPicture &picture : batch) {
        const int index = picture.index;
        m_decoded[index] = std::move(picture);
        --m_decodesPending;
    }
    if (m_decodesPending <= 0 && m_busy)
        apply();
}

void FolderFollower::apply()
{
    PictureColumn::Update update;
    bool retry = false;
    QHash<QString, FileStamp> stamps;
    for (int index = 0; index < int(m_listed.size()); ++index) {
        const ListedFile &file = m_listed[std::size_t(index)];
        const int from = m_changes.from[std::size_t(index)];
        FileStamp stamp = file.stamp;
        auto decoded = m_decoded.find(index);
        if (decoded != m_decoded.end()) {
            DecodedPicture &picture = decoded->second;
            if (picture.failed() && ++m_failures[file.path] < kAttempts) {
                // Perhaps still being written: tried again once writes settle.
                // Meanwhile a new file waits outside the column, a rewritten
                // one keeps its former pixels and stamp.
                retry = true;
                PixelStore::discard(std::move(picture.pixels));
                PixelStore::discard(std::move(picture.preview));
                m_decoded.erase(decoded);
                decoded = m_decoded.end();
                if (from < 0)
                    continue;
                stamp = m_stamps.value(file.path);
            } else {
                m_failures.remove(file.path);
            }
        }
        const int at = int(update.paths.size());
        update.paths.append(file.path);
        update.from.push_back(from);
        if (decoded != m_decoded.end())
            update.decoded.emplace(at, std::move(decoded->second));
        stamps.insert(file.path, stamp);
    }
    m_decoded.clear();
    m_listed.clear();
    m_stamps = std::move(stamps);

    bool changed = !update.decoded.empty() || update.paths != m_column->paths();
    if (changed) {
        m_column->update(std::move(update));
        ++m_updates;
        emit updated();
    } else {
        emit upToDate();
    }
    m_busy = false;
    if (m_again)
        m_quiet->start(0);
    else if (retry)
        m_quiet->start(kQuietMs);
}
