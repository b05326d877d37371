#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

#include "DecodeChannel.h"

class ColumnPass;
class ColumnView;
class NearFetcher;
class PixelCache;
class PixelStore;
class PreviewFetcher;

// Builds the column of pictures in a column view's model: one entry per
// listed file, in list order, at its natural size. Decoding runs on the
// workers; pictures join the model on the UI thread as they arrive in order,
// and the view, the listeners and the progress hear of them together, at
// most once a frame.
class PictureColumn : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Decoding threads; 0 for one per core.
        int workers = 0;
        // Bytes of pixels kept for the view; 0 for the default budget.
        qint64 budgetBytes = 0;
    };
    // The options every new column takes; the benchmark changes them.
    static Options defaults();
    static void setDefaults(const Options &options);

    // `store`, when given, is the previous column's: the pixel memory it
    // gave back serves this one without going back to the system.
    PictureColumn(ColumnView *view, QStringList paths, QObject *parent = nullptr,
                  std::shared_ptr<PixelStore> store = {});
    ~PictureColumn() override;

    void start();
    // Stops decoding and lets go of the view; nothing more is emitted.
    void cancel();

    bool isRunning() const;
    // The files the column shows, in order.
    const QStringList &paths() const { return m_paths; }

    // The column's files after its folder changed.
    struct Update
    {
        // Every file, in order.
        QStringList paths;
        // For each, the picture it was in the column, or -1 for a new file.
        std::vector<int> from;
        // Files decoded for this update, by their place in `paths`: every
        // new file, and the files rewritten. A failure marks its place.
        std::map<int, DecodedPicture> decoded;
    };
    // Sets the column to `update` in one go, once the pass has ended: new
    // pictures take their places, pictures that left go, decoded ones show
    // their new pixels. What the view shows keeps its place on the screen.
    void update(Update update);
    int total() const;
    int placedCount() const;
    PixelCache *pixelCache() const { return m_cache; }
    NearFetcher *nearFetcher() const { return m_fetcher; }
    // Every byte of this column's pixels: shared with whoever must see them
    // go back after the column is gone.
    const std::shared_ptr<PixelStore> &store() const { return m_store; }
    ColumnPass *pass() const { return m_pass; }

signals:
    // Pictures [first, first + count) joined the model.
    void picturesAdded(int first, int count);
    // At a bounded rate while the pass runs, and once at its end.
    void progressed(int placed, int total);
    // The file at `index` can't be shown: it keeps its place as a marked
    // block, and the pass goes on. `details` name the file and the cause.
    void failed(int index, QString message, QString details);
    // Every file is shown or marked.
    void finished();
    // update() changed the column: paths() and the model say what it shows.
    void relisted();

private:
    // A failed file's block: this wide and high, big enough for its text.
    static constexpr QSize kMarkSize{320, 60};

    void place(int index, QSize size, QImage pixels, QImage preview);
    void mark(int index, const QString &text);
    void showFirstPreview(int index, QSize size, QImage preview);
    // Takes the first picture back out when it was shown from its preview
    // but `placed` says the pass has not placed it.
    void dropEarlyPictures(int placed);
    void scheduleFlush();
    void flush(bool final);
    void passEnded();

    QPointer<ColumnView> m_view;
    QStringList m_paths;
    std::shared_ptr<PixelStore> m_store;
    ColumnPass *m_pass = nullptr;
    PixelCache *m_cache = nullptr;
    NearFetcher *m_fetcher = nullptr;
    PreviewFetcher *m_firstPreview = nullptr;
    // Rows the view shows of the first picture, and whether its preview is up.
    int m_firstRows = 0;
    bool m_firstShown = false;
    int m_announced = 0;
    bool m_flushPending = false;
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceFlush;
};
