/*
 * Fills folders with generated pictures for the bench runs. Two painters, one photographic and one
 * like a screen capture, draw from a seed, and the write functions pick sizes, seeds, formats and
 * file names, then hand the pictures to Qt's image writers or, for GIF, to an encoder here. Except
 * for the small corpus, which is one file under many names, they first build a list of work and
 * then map over it on several threads, so a task may depend only on its own item or number. A
 * failed write is thrown as std::runtime_error with the picture's name in it.
 */
#include "Corpus.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtConcurrent>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

// A photo-like picture: soft gradients, shapes and fine grain, so that
// JPEG has real work to do. Depends only on `seed` and `size`.
QImage photoLike(QSize size, quint32 seed)
{
    // A seeded generator repeats its sequence, so the order of the draws is part of the picture:
    // one more draw here changes the shapes that follow.
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the grain loop below writes to the same pixels
        // directly.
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
            // The added 1 and 2 keep the range valid for tiny pictures: a width of 4000 gives 201
            // to 1334, a width of 10 gives 1 to 4.
            const int w = random.bounded(size.width() / 20 + 1, size.width() / 3 + 2);
            const int h = random.bounded(size.height() / 20 + 1, size.height() / 3 + 2);
            painter.drawEllipse(random.bounded(size.width()), random.bounded(size.height()), w, h);
        }
    }
    // Grain, as a sensor gives: cheap per pixel, but it keeps blocks from being flat.
    quint32 state = seed | 1u;
    // A xorshift generator, which would stay at zero for ever if it started there, hence the bit
    // set above. The low four bits less 8 give a grain of -8 to 7. The same grain goes to red,
    // green and blue, and qBound stops a channel from wrapping round at 0 or 255.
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

// Solves width x height = pixels with width = 4/3 height. For 12 megapixels the width is
// sqrt(16,000,000) = 4000 and the height 12,000,000 / 4000 = 3000. The height comes from the
// rounded width, so the total stays close to what was asked.
QSize sizeFor(double megapixels)
{
    // Camera proportions, 4:3.
    const double pixels = megapixels * 1e6;
    const int width = int(std::lround(std::sqrt(pixels * 4.0 / 3.0)));
    return {width, int(std::lround(pixels / width))};
}

// Qt reads GIF but can't write it: an animated GIF of two frames, both
// `image` in 256 colours, stored with plain 9-bit codes (a clear code every
// 254 codes keeps the width fixed), which every decoder reads.
QByteArray animatedGif(const QImage &image)
{
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8);
    QList<QRgb> palette = indexed.colorTable();
    // The conversion may give fewer than 256 colours. The table is filled up because the second
    // frame uses 255 minus each index, which can point past the colours really used.
    palette.resize(256, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    // GIF stores its numbers low byte first: 480, or 0x01e0, goes out as e0 01.
    auto word = [&out](int value) { out.append(char(value & 0xff)).append(char((value >> 8) & 0xff)); };
    word(indexed.width());
    word(indexed.height());
    out.append(char(0xf7)).append(char(0)).append(char(0));
    for (QRgb colour : palette)
        out.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
    // The lengths are given because the literals hold zero bytes, where a plain append would stop.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < 2; ++frame) {
        out.append("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8);
        out.append(char(0x2c));
        word(0);
        word(0);
        word(indexed.width());
        word(indexed.height());
        out.append(char(0)).append(char(8));
        QByteArray codes;
        quint32 bits = 0;
        int count = 0;
        // Packs codes from the lowest bit up and moves out whole bytes, so at most 7 bits wait
        // between calls. The first clear code, 256, puts out a 0 byte and leaves one bit, a 1, for
        // the next code.
        auto emitCode = [&](int code) {
            bits |= quint32(code) << count;
            count += 9;
            while (count >= 8) {
                codes.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        emitCode(256);
        int sinceClear = 0;
        for (int y = 0; y < indexed.height(); ++y) {
            const uchar *line = indexed.constScanLine(y);
            for (int x = 0; x < indexed.width(); ++x) {
                // A decoder adds a table entry for each code after the first one that follows a
                // clear. After 254 codes it has added 253, numbered 258 to 510, so it has not yet
                // reached 512, where codes would grow to 10 bits.
                if (sinceClear == 254) {
                    emitCode(256);
                    sinceClear = 0;
                }
                // The second frame differs, as an animation's would.
                emitCode(frame == 0 ? line[x] : 255 - line[x]);
                ++sinceClear;
            }
        }
        // 257 ends the frame's data. The bits still waiting then go out as a last byte, filled up
        // with zeros.
        emitCode(257);
        if (count > 0)
            codes.append(char(bits & 0xff));
        // A block's length is stored in one byte, so the data is cut into pieces of at most 255
        // bytes; the zero after the loop ends the list.
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            out.append(char(block.size())).append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

// A screen capture: flat panels, bars, lines of text-like marks, a picture
// in a window. What screenshot folders hold; it compresses well.
QImage screenLike(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xf3, 0xf3, 0xf3));
    QPainter painter(&image);
    // The sizes follow the height but have a floor, so small captures keep visible parts: 1080
    // rows give a bar of 27 and text lines of 12.
    const int bar = qMax(24, size.height() / 40);
    painter.fillRect(0, 0, size.width(), bar, QColor::fromHsv(random.bounded(360), 90, 120));
    painter.fillRect(0, bar, size.width() / 6, size.height() - bar, QColor(0xe0, 0xe4, 0xea));
    // Lines of "text": short dark runs, as glyphs make.
    const int line = qMax(12, size.height() / 90);
    for (int y = bar * 2; y + line < size.height(); y += line * 2) {
        int x = size.width() / 6 + 20;
        const int end = size.width() - 20 - random.bounded(size.width() / 3);
        // One round draws a word, then leaves a gap one line height wide. At a line of 12 the
        // marks are 5 pixels wide and start every 7, and the last word is cut near the line's
        // random right end.
        while (x < end) {
            const int word = random.bounded(line, line * 5);
            for (int c = x; c < qMin(end, x + word); c += line / 2 + 1)
                painter.fillRect(c, y, line / 2 - 1, line, QColor(0x20, 0x20, 0x28, random.bounded(120, 255)));
            x += word + line;
        }
    }
    // A window with a photo in it.
    const QRect window(size.width() / 3, size.height() / 4, size.width() / 3, size.height() / 3);
    painter.fillRect(window.adjusted(-4, -bar - 4, 4, 4), QColor(0x50, 0x50, 0x58));
    // Drawn at the window's own size, so the photo is not scaled and keeps its grain.
    painter.drawImage(window, photoLike(window.size(), seed ^ 0x5a5a));
    return image;
}

// One file to write. The items are listed first, so a thread needs nothing but its item and the
// folder.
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
    const QString path = QDir(folder).filePath(item.name);
    // Wrapped in a QByteArray to compare the text; two plain char pointers would compare as
    // addresses.
    if (QByteArray(item.format) == "gif") {
        QFile file(path);
        const QByteArray bytes = animatedGif(image);
        // A write that stops short, as on a full disk, counts as a failure too.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error(qPrintable(item.name + QLatin1String(": ") + file.errorString()));
        return;
    }
    QImageWriter writer(path, item.format);
    if (QByteArray(item.format) == "jpg")
        writer.setQuality(88);
    if (!writer.write(image))
        throw std::runtime_error(qPrintable(item.name + QLatin1String(": ") + writer.errorString()));
}

} // namespace

int writeCorpus(const QString &folder, const CorpusPlan &plan)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    QList<Item> items;
    const QSize photo = sizeFor(plan.megapixels);
    for (int i = 0; i < plan.photos; ++i)
        items.append({QStringLiteral("photo-%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')), photo, "jpg",
                      quint32(1000 + i)});
    // The other kinds, one for every ten photos (at least one each).
    const int others = qMax(1, plan.photos / 10);
    // 100 photos give 10 of each of the five kinds, 150 files in all; 5 photos give one of each,
    // 10 files. Seeds start at another thousand for each kind, so with fewer than 4,000 photos no
    // two items share one.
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

int writePngCorpus(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    QList<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(i);
    // The sizes go down in equal steps: with 12 files they are 15, 14 and so on to 4 megapixels. A
    // single file takes 15 directly, as the step would divide by zero.
    QtConcurrent::blockingMap(numbers, [&](int i) {
        // From 15 MP down to 4: the biggest first in the folder.
        const double megapixels = count > 1 ? 15.0 - 11.0 * i / (count - 1) : 15.0;
        const bool photo = i % 2 == 0;
        const double pixels = megapixels * 1e6;
        const double aspect = photo ? 4.0 / 3.0 : 16.0 / 9.0;
        const int width = int(std::lround(std::sqrt(pixels * aspect)));
        const QSize size(width, int(std::lround(pixels / width)));
        const QImage image = photo ? photoLike(size, quint32(11000 + i)) : screenLike(size, quint32(12000 + i));
        // The number comes first in the name and is padded to three digits, so up to 999 files
        // sort by name in the order of their sizes.
        const QString name = QStringLiteral("%1-%2.png")
                                 .arg(i + 1, 3, 10, QLatin1Char('0'))
                                 .arg(photo ? QStringLiteral("photo") : QStringLiteral("ecran"));
        QImageWriter writer(QDir(folder).filePath(name), "png");
        if (!writer.write(image))
            throw std::runtime_error(qPrintable(name + QLatin1String(": ") + writer.errorString()));
    });
    return count;
}

int writeTallCorpus(const QString &folder, int count, int height)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    QList<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(i);
    QtConcurrent::blockingMap(numbers, [&](int i) {
        QImage image(4, height, QImage::Format_RGB32);
        // The hue moves by 37 from picture to picture and by 11 from band to band: row 2500 of the
        // second picture is in its third band and gets 37 + 22 = 59.
        for (int y = 0; y < height; ++y) {
            // Bands of 1,000 rows, a colour per picture and per band.
            const QRgb colour = QColor::fromHsv((i * 37 + (y / 1000) * 11) % 360, 200, 220).rgb();
            std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), 4, colour);
        }
        const QString name = QStringLiteral("haute-%1.png").arg(i + 1, 3, 10, QLatin1Char('0'));
        QImageWriter writer(QDir(folder).filePath(name), "png");
        if (!writer.write(image))
            throw std::runtime_error(qPrintable(name + QLatin1String(": ") + writer.errorString()));
    });
    return count;
}

int writeSmallCorpus(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    const QString first = QDir(folder).filePath(QStringLiteral("petite-00001.png"));
    // An icon-like picture: a few flat shapes, quick to decode, so that
    // what each picture costs beyond its decode shows.
    QImage icon(64, 48, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x2a, 0x7f, 0xd4));
        painter.drawRoundedRect(4, 4, 56, 40, 8, 8);
        painter.setBrush(QColor(0xf4, 0xc4, 0x30));
        painter.drawEllipse(20, 12, 24, 24);
    }
    if (!icon.save(first, "png"))
        throw std::runtime_error("cannot write the small picture");
    // Starts at 2 because the file saved above is number 1. The names share that one file's data,
    // so the folder takes little space however many there are.
    for (int i = 2; i <= count; ++i) {
        const QString name = QDir(folder).filePath(QStringLiteral("petite-%1.png").arg(i, 5, 10, QLatin1Char('0')));
        std::error_code error;
        std::filesystem::create_hard_link(QFile::encodeName(first).toStdString(),
                                          QFile::encodeName(name).toStdString(), error);
        // A name that already exists is left as it is, so the same folder can be filled again or
        // extended with a larger count.
        if (error && error != std::errc::file_exists)
            throw std::runtime_error(error.message());
    }
    return count;
}

int writeKindCorpus(const QString &folder, const QString &kind, int count, double megapixels)
{
    static const QStringList kinds{QStringLiteral("rgb-png"),     QStringLiteral("gray-png"),
                                   QStringLiteral("palette-png"), QStringLiteral("gif"),
                                   QStringLiteral("png16"),       QStringLiteral("progressive-jpeg")};
    // Checked before the folder is made, so a mistyped kind leaves nothing on disk.
    if (!kinds.contains(kind))
        throw std::runtime_error("kind: one of rgb-png, gray-png, palette-png, gif, png16, progressive-jpeg");
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the corpus folder");
    QList<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(i);
    const QSize size = sizeFor(megapixels);
    QtConcurrent::blockingMap(numbers, [&](int i) {
        QImage image = photoLike(size, quint32(13000 + i));
        const bool jpeg = kind == QLatin1String("progressive-jpeg");
        const QString name = QStringLiteral("%1-%2.%3")
                                 .arg(kind)
                                 .arg(i + 1, 3, 10, QLatin1Char('0'))
                                 .arg(jpeg ? QStringLiteral("jpg")
                                           : kind == QLatin1String("gif") ? QStringLiteral("gif")
                                                                          : QStringLiteral("png"));
        const QString path = QDir(folder).filePath(name);
        if (kind == QLatin1String("gif")) {
            QFile file(path);
            const QByteArray bytes = animatedGif(image);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                throw std::runtime_error(qPrintable(name + QLatin1String(": ") + file.errorString()));
            // Leaves only this picture's task; the other numbers go on.
            return;
        }
        // The pixel format given to the writer decides what kind of PNG comes out. rgb-png and
        // progressive-jpeg match none of these and keep the 32-bit colour of the painter.
        if (kind == QLatin1String("gray-png"))
            image.convertTo(QImage::Format_Grayscale8);
        else if (kind == QLatin1String("palette-png"))
            image.convertTo(QImage::Format_Indexed8);
        else if (kind == QLatin1String("png16"))
            image.convertTo(QImage::Format_RGBX64);
        QImageWriter writer(path, jpeg ? "jpg" : "png");
        if (jpeg) {
            writer.setQuality(88);
            writer.setProgressiveScanWrite(true);
        }
        if (!writer.write(image))
            throw std::runtime_error(qPrintable(name + QLatin1String(": ") + writer.errorString()));
    });
    return count;
}
