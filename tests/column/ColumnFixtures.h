#pragma once

#include "ColumnClicks.h"
#include "Unit1.h"
#include "column/ColumnModel.h"
#include "column/ColumnView.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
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

// Runs one pass over `paths` and waits for its end.
inline bool showColumn(TForm1 &window, const QStringList &paths, int timeoutMs)
{
    QSignalSpy finished(&window, &TForm1::columnFinished);
    window.ListeFichiers = paths;
    window.AfficherImages();
    return (finished.count() == 1 || finished.wait(timeoutMs)) && finished.count() == 1;
}

