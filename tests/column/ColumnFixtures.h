#pragma once

#include "column/PictureControl.h"

#include <QEvent>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>

// Pictures written to a temporary folder for one test.
class PictureFolder
{
public:
    bool isValid() const { return m_dir.isValid(); }

    QString add(const QString &name, const QImage &image, const char *format = "PNG")
    {
        const QString path = m_dir.filePath(name);
        return image.save(path, format) ? path : QString();
    }

    QString addBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

inline QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Horizontal bands of alternating colours, `band` rows each: any row's
// colour says where in the picture it comes from.
inline QColor bandColor(int row, int band)
{
    static const QColor colours[] = {QColor(250, 30, 30), QColor(30, 200, 30), QColor(30, 30, 250)};
    return colours[(row / band) % 3];
}

inline QImage banded(QSize size, int band)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const QRgb colour = bandColor(y, band).rgb();
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line, line + size.width(), colour);
    }
    return image;
}

// Counts how often each picture control ever added to a widget is destroyed.
class ReleaseCounter : public QObject
{
public:
    explicit ReleaseCounter(QWidget *content) { content->installEventFilter(this); }

    int created() const { return int(m_releases.size()); }
    int released() const
    {
        int total = 0;
        for (int count : m_releases)
            total += count;
        return total;
    }
    // True when every control created so far was destroyed exactly once.
    bool allReleasedOnce() const
    {
        for (int count : m_releases)
            if (count != 1)
                return false;
        return true;
    }
    bool noneReleasedTwice() const
    {
        for (int count : m_releases)
            if (count > 1)
                return false;
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType() && !m_seen.contains(child)) {
                m_seen.insert(child, true);
                const int id = int(m_releases.size());
                m_releases.append(0);
                connect(child, &QObject::destroyed, this, [this, id, child] {
                    ++m_releases[id];
                    m_seen.remove(child);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QHash<QObject *, bool> m_seen;
    QList<int> m_releases;
};
