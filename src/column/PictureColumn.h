#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class ColumnPass;
class PictureControl;
class PixelCache;
class QScrollArea;

// Builds the column of pictures inside a scroll area's content widget: one
// control per listed file, in list order, at its natural size, from left 10
// and top 10 with 10 pixels between pictures. Decoding runs on the workers;
// the controls are created on the UI thread as the pictures arrive in order.
// The controls are handed out by pictureAdded(); whoever receives them owns
// them and deletes them after this object is gone.
class PictureColumn : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLeft = 10;
    static constexpr int kFirstTop = 10;
    static constexpr int kGap = 10;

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

    PictureColumn(QScrollArea *area, QStringList paths, QObject *parent = nullptr);
    ~PictureColumn() override;

    void start();
    // Stops decoding and forgets the controls; nothing more is emitted.
    void cancel();

    bool isRunning() const;
    int total() const;
    int placedCount() const;
    PixelCache *pixelCache() const { return m_cache; }
    ColumnPass *pass() const { return m_pass; }

signals:
    void pictureAdded(PictureControl *control);
    void progressed(int placed, int total);
    // The file at `index` can't be shown; the pass is over.
    void failed(int index, QString message);
    // Every file is shown.
    void finished();

private:
    void place(int index, QSize size, QImage pixels);

    QPointer<QScrollArea> m_area;
    QStringList m_paths;
    ColumnPass *m_pass = nullptr;
    PixelCache *m_cache = nullptr;
    int m_runningTop = kFirstTop;
    int m_widest = 0;
};
