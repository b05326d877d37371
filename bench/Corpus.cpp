#include "Corpus.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <cmath>
#include <stdexcept>

namespace {

// A photo-like picture: soft gradients, shapes and fine grain, so that
// JPEG has real work to do. Depends only on `seed` and `size`.
QImage photoLike(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, size.width() * 0.3, size.height());
        sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
        sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 160, 90));
        painter.fillRect(image.rect(), sky);
        for (int i = 0; i < 60; ++i) {
            const QColor colour = QColor::fromHsv(random.bounded(360), random.bounded(40, 255),
                                                  random.bounded(40, 255), random.bounded(60, 200));
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
            const int w = random.bounded(size.width() / 20 + 1, size.width() / 3 + 2);
            const int h = random.bounded(size.height() / 20 + 1, size.height() / 3 + 2);
            painter.drawEllipse(random.bounded(size.width()), random.bounded(size.height()), w, h);
        }
    }
    // Grain, as a sensor gives: cheap per pixel, but it keeps blocks from being flat.
    quint32 state = seed | 1u;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int grain = int(state & 15) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                           qBound(0, qBlue(p) + grain, 255));
        }
    }
    return image;
}

QSize sizeFor(double megapixels)
{
    // Camera proportions, 4:3.
    const double pixels = megapixels * 1e6;
    const int width = int(std::lround(std::sqrt(pixels * 4.0 / 3.0)));
    return {width, int(std::lround(pixels / width))};
}

struct Item
{
    QString name;
    QSize size;
    const char *format;
    quint32 seed;
};

void writeOne(const QString &folder, const Item &item)
{
    const QImage image = photoLike(item.size, item.seed);
    QImageWriter writer(QDir(folder).filePath(item.name), item.format);
    if (QByteArray(item.format) == "jpg")
        writer.setQuality(88);
    if (!writer.write(item.format == QByteArray("gif") ? image.convertToFormat(QImage::Format_Indexed8)
                                                       : image))
        throw std::runtime_error(qPrintable(item.name + QLatin1String(": ") + writer.errorString()));
}

} // namespace

int writeCorpus(const QString &folder, const CorpusSpec &spec)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    QList<Item> items;
    const QSize photo = sizeFor(spec.megapixels);
    for (int i = 0; i < spec.photos; ++i)
        items.append({QStringLiteral("photo-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')), photo, "jpg",
                      quint32(1000 + i)});
    // The other kinds, one for every ten photos (at least one each).
    const int others = qMax(1, spec.photos / 10);
    for (int i = 0; i < others; ++i) {
        const QString n = QString::number(i + 1).rightJustified(3, QLatin1Char('0'));
        items.append({QStringLiteral("capture-%1.png").arg(n), QSize(1920, 1080), "png", quint32(5000 + i)});
        items.append({QStringLiteral("scan-%1.bmp").arg(n), QSize(1200, 1600), "bmp", quint32(6000 + i)});
        items.append({QStringLiteral("page-%1.tif").arg(n), QSize(1700, 2200), "tif", quint32(7000 + i)});
        items.append({QStringLiteral("anim-%1.gif").arg(n), QSize(480, 360), "gif", quint32(8000 + i)});
        items.append({QStringLiteral("icon-%1.ico").arg(n), QSize(256, 256), "ico", quint32(9000 + i)});
    }
    // A few at a time on every core; each writer is independent.
    QtConcurrent::blockingMap(items, [&folder](const Item &item) { writeOne(folder, item); });
    return int(items.size());
}
