#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

// The pictures of the column, in order, each at its natural size from left 10
// and top 10 with 10 pixels between pictures. Positions are 64-bit: a column
// may be far taller than anything a widget can be. Each entry may hold its
// pixels, a smaller preview of them, or the reason it can no longer be shown.
class ColumnModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int kLeft = 10;
    static constexpr int kFirstTop = 10;
    static constexpr int kGap = 10;

    enum class State { Waiting, Loading, Shown, Preview, Unreadable };

    struct Entry
    {
        QString path;
        qint64 top = 0;
        QSize size;
        QImage pixels;
        // Smaller than the picture, drawn scaled to it until `pixels` come.
        QImage preview;
        // Rows of the picture, from the top, that the preview covers.
        int previewRows = 0;
        // Why the file can't be shown any more; null while it can.
        QString reason;
        bool loading = false;

        qint64 bottom() const { return top + size.height(); }
    };

    using QObject::QObject;

    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const Entry &at(int index) const { return m_entries[std::size_t(index)]; }
    State state(int index) const;

    // The column's full size: the pictures and their margins.
    qint64 height() const { return m_entries.empty() ? 0 : m_nextTop; }
    int width() const { return m_entries.empty() ? 0 : kLeft + m_widest + kGap; }
    int widest() const { return m_widest; }

    // Appends a picture below the last one; returns its index. Listeners
    // learn of new pictures at endAppend().
    int append(const QString &path, QSize size);
    // Tells listeners about the pictures appended since the last call.
    void endAppend();

    // The first picture whose bottom lies below `y`: the first that `y` or
    // anything under it can touch. count() when there is none.
    int firstBelow(qint64 y) const;
    // The pictures intersecting rows [top, bottom), as [first, last).
    std::pair<int, int> intersecting(qint64 top, qint64 bottom) const;
    // The picture under the point, or -1.
    int indexAt(int x, qint64 y) const;

    void setPixels(int index, QImage pixels);
    QImage takePixels(int index);
    // `rows`: those of the picture the preview covers; negative for all.
    void setPreview(int index, QImage preview, int rows = -1);
    QImage takePreview(int index);
    void setLoading(int index, bool loading);
    void setUnreadable(int index, const QString &reason);

    // Removes every picture and hands back every pixel buffer it held.
    std::vector<QImage> clear();

    // The folder changed: the column's pictures are now `entries`, in order,
    // laid out anew from the top (their tops are computed here).
    // `newIndexOf[i]` is where former picture i went, -1 when it left.
    // takeEntries() hands the former pictures over, unannounced.
    std::vector<Entry> takeEntries();
    void setEntries(std::vector<Entry> entries, const QList<int> &newIndexOf);

signals:
    void appended(int first, int last);
    void pictureChanged(int index);
    void cleared();
    // The pictures were set anew by setEntries().
    void relaidOut(const QList<int> &newIndexOf);

private:
    std::vector<Entry> m_entries;
    qint64 m_nextTop = kFirstTop;
    int m_widest = 0;
    int m_announced = 0;
};

// A picture of the column as the window lists it: its place in the model.
class ColumnPicture
{
public:
    ColumnPicture() = default;
    ColumnPicture(const ColumnModel *model, int index) : m_model(model), m_index(index) {}

    int index() const { return m_index; }
    bool isValid() const { return m_model && m_index >= 0 && m_index < m_model->count(); }
    QString path() const { return isValid() ? m_model->at(m_index).path : QString(); }
    QSize size() const { return isValid() ? m_model->at(m_index).size : QSize(); }
    int left() const { return ColumnModel::kLeft; }
    qint64 top() const { return isValid() ? m_model->at(m_index).top : -1; }
    int width() const { return size().width(); }
    int height() const { return size().height(); }
    // Its place in the column, where that fits an int.
    QRect geometry() const { return QRect(QPoint(left(), int(top())), size()); }

    bool operator==(const ColumnPicture &other) const
    {
        return m_model == other.m_model && m_index == other.m_index;
    }

private:
    const ColumnModel *m_model = nullptr;
    int m_index = -1;
};
