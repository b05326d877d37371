/*
 * Measures how fast the JPEG and PNG files of a folder can be read and decoded with no window or
 * column around them. The files are sorted by content into a list, then plain threads take them
 * one at a time from a shared counter, read them whole into memory and decode into pixels that one
 * shared object hands out. A thread keeps its file buffer, decoder state and counts to itself, and
 * adds its total at the end. The macros for the two libraries decide at build time which files are
 * listed and decoded.
 */
#include "Limit.h"

#include "column/PixelCache.h"
#include "decode/PictureDecoder.h"
#include "decode/PngDecoder.h"
#include "platform/PeakMemory.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef LUMIVANE_BENCH_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

// Where each picture's pixels go: one buffer a thread reuses, or fresh
// pixels kept up to the budget, then the oldest kept ones reused.
class Pixels
{
public:
    Pixels(bool keep, qint64 budget) : m_keep(keep), m_budget(budget) {}

    // 32-bit pixels of `size` to decode into, held by `mine` until the next
    // call. Kept pixels are reused oldest first: by then their decode has
    // long ended, as the budget holds many pictures for each thread.
    uchar *take(QSize size, QImage &mine)
    {
        // No lock here, as `mine` belongs to the calling thread. A buffer at least as large in
        // both directions is used again; rows are packed at the new picture's own width from its
        // start.
        if (!m_keep) {
            if (mine.width() < size.width() || mine.height() < size.height())
                mine = QImage(size, QImage::Format_RGB32);
            return mine.bits();
        }
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        QImage pixels;
        {
            QMutexLocker lock(&m_mutex);
            // With a budget of 100 MB and pictures of 48 MB, the third call drops the oldest,
            // finds the same size and decodes into it again. Other sizes are freed until there is
            // room. A picture larger than the whole budget empties the list and is still
            // allocated.
            while (!m_kept.empty() && m_used + bytes > m_budget) {
                QImage oldest = std::move(m_kept.front());
                m_kept.pop_front();
                m_used -= oldest.sizeInBytes();
                if (oldest.size() == size) {
                    pixels = std::move(oldest);
                    break;
                }
            }
            // Counted before the pixels exist, so other threads see the space as taken while this
            // one allocates outside the lock.
            m_used += bytes;
        }
        if (pixels.isNull())
            pixels = QImage(size, QImage::Format_RGB32);
        // Taken before the move: moving a QImage hands over its data block without copying it, so
        // the address still holds once the list owns the pixels.
        uchar *bits = pixels.bits();
        QMutexLocker lock(&m_mutex);
        m_kept.push_back(std::move(pixels));
        return bits;
    }

private:
    const bool m_keep;
    const qint64 m_budget;
    QMutex m_mutex;
    std::deque<QImage> m_kept;
    qint64 m_used = 0;
};

bool readWhole(const QString &path, std::vector<unsigned char> &into)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The vector is one the thread reuses, so it seldom has to allocate once it has held a large
    // file.
    into.resize(size_t(file.size()));
    return file.read(reinterpret_cast<char *>(into.data()), qint64(into.size())) == qint64(into.size());
}

enum class Kind { Other, Jpeg, Png };

// Goes by the first bytes, not the name. A file shorter than 8 bytes, or one that can't be opened,
// is Other and is left out of the run.
Kind kindOf(const QString &path)
{
    QFile file(path);
    uchar head[8] = {};
    if (!file.open(QIODevice::ReadOnly) || file.read(reinterpret_cast<char *>(head), 8) != 8)
        return Kind::Other;
    if (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return Kind::Jpeg;
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return Kind::Png;
    return Kind::Other;
}

#ifdef LUMIVANE_BENCH_LIBSPNG

// The column's own PNG decoder, from memory, into the buffers `pixels`
// hands out, with nothing of the column around it: what the pass's PNG
// decoding costs at the least.
bool decodePng(const std::vector<unsigned char> &file, Pixels &pixels, QImage &mine, qint64 *pixelCount)
{
    // Shares the file's bytes without a copy, so `file` must stay unchanged until the decode is
    // over.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(file.data()),
                                               qsizetype(file.size()));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    QImage out;
    try {
        PngDecoder::decodeInto(
            input, out,
            [&](QSize size, QImage::Format format, QImage &into) {
                // This image only borrows the memory; `mine` or the kept list owns it. The row
                // length is given as exactly four bytes a pixel, as the buffer may have been made
                // for a wider picture.
                into = QImage(pixels.take(size, mine), size.width(), size.height(), size.width() * 4,
                              format);
            },
            qint64(PictureDecoder::kAllocationLimitMiB) << 20);
    } catch (...) {
        // An exception that left a std::thread would end the whole process, so it becomes a failed
        // file.
        return false;
    }
    *pixelCount += qint64(out.width()) * out.height();
    return !out.isNull();
}

#endif

#ifdef LUMIVANE_BENCH_LIBJPEG

// The manager must stay the first member: libjpeg only knows its address, and limitLeave casts
// that back to the whole struct to find the jump buffer.
struct ErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void limitLeave(j_common_ptr info)
{
    // libjpeg's own error exit would end the process. This one must not return, so it jumps back
    // into decodeJpeg, which then answers false.
    std::longjmp(reinterpret_cast<ErrorExit *>(info->err)->jump, 1);
}

extern "C" void limitQuiet(j_common_ptr) {}

// Library frame: holds nothing with a destructor, as the error exit jumps here.
bool decodeJpeg(jpeg_decompress_struct *info, ErrorExit *error, const std::vector<unsigned char> *file,
                Pixels *pixels, QImage *mine, std::vector<JSAMPROW> *rows, qint64 *pixelCount)
{
    if (setjmp(error->jump))
        return false;
    jpeg_mem_src(info, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(info, TRUE);
    // The byte order of a 32-bit QImage pixel in memory, so rows are written in place with no
    // conversion afterwards.
    info->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(info);
    const size_t stride = size_t(info->output_width) * 4;
    uchar *out = pixels->take(QSize(int(info->output_width), int(info->output_height)), *mine);
    if (rows->size() < info->output_height)
        rows->resize(info->output_height);
    for (JDIMENSION y = 0; y < info->output_height; ++y)
        (*rows)[y] = out + y * stride;
    // The library may give fewer rows than asked for, so each call goes on from output_scanline.
    while (info->output_scanline < info->output_height)
        jpeg_read_scanlines(info, rows->data() + info->output_scanline,
                            info->output_height - info->output_scanline);
    *pixelCount += qint64(info->output_width) * info->output_height;
    jpeg_finish_decompress(info);
    return true;
}

#endif

} // namespace

QJsonObject runLimit(const QString &folder, int workers, bool keep, qint64 budgetBytes)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error("no such folder");
    QStringList paths;
    QList<Kind> kinds;
    int jpegFiles = 0;
    int pngFiles = 0;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const Kind kind = kindOf(path);
#ifdef LUMIVANE_BENCH_LIBJPEG
        if (kind == Kind::Jpeg) {
            ++jpegFiles;
            paths.append(path);
            kinds.append(kind);
        }
#endif
#ifdef LUMIVANE_BENCH_LIBSPNG
        if (kind == Kind::Png) {
            ++pngFiles;
            paths.append(path);
            kinds.append(kind);
        }
#endif
    }
    if (paths.isEmpty())
        throw std::runtime_error("no JPEG or PNG file this build's libraries decode");
    const int threads = workers > 0 ? workers : qMax(1, QThread::idealThreadCount());
    const qint64 budget = budgetBytes > 0 ? budgetBytes : PixelCache::defaultBudget();
    Pixels pixels(keep, budget);

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<qint64> decoded{0};
    auto work = [&] {
        std::vector<unsigned char> file;
        QImage mine;
        qint64 count = 0;
#ifdef LUMIVANE_BENCH_LIBJPEG
        std::vector<JSAMPROW> rows;
        ErrorExit error{};
        jpeg_decompress_struct info{};
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = limitLeave;
        error.manager.output_message = limitQuiet;
        jpeg_create_decompress(&info);
#endif
        // next++ hands out each index once, so no two threads decode the same file; a thread stops
        // at the first index past the end.
        for (int i = next++; i < paths.size(); i = next++) {
            bool ok = readWhole(paths.at(i), file);
#ifdef LUMIVANE_BENCH_LIBJPEG
            if (ok && kinds.at(i) == Kind::Jpeg
                && !decodeJpeg(&info, &error, &file, &pixels, &mine, &rows, &count)) {
                // After an error the decoder is left in mid-picture. The abort makes it ready for
                // this thread's next file without creating it again.
                jpeg_abort_decompress(&info);
                ok = false;
            }
#endif
#ifdef LUMIVANE_BENCH_LIBSPNG
            if (ok && kinds.at(i) == Kind::Png)
                ok = decodePng(file, pixels, mine, &count);
#endif
            if (!ok)
                ++failed;
        }
#ifdef LUMIVANE_BENCH_LIBJPEG
        jpeg_destroy_decompress(&info);
#endif
        // Added once per thread, so the threads don't contend for the total on each file.
        decoded += count;
    };

    const ProcessTimes before = processTimes();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    // Joined before the clock is read, so the time runs to the end of the slowest thread and the
    // counters are final.
    for (std::thread &thread : pool)
        thread.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const ProcessTimes after = processTimes();

    return QJsonObject{
        {QStringLiteral("limit_seconds"), seconds},
        {QStringLiteral("limit_user_seconds"), after.user - before.user},
        {QStringLiteral("limit_system_seconds"), after.system - before.system},
        {QStringLiteral("keep"), keep},
        {QStringLiteral("budget_bytes"), double(keep ? budget : 0)},
        {QStringLiteral("jpeg_files"), jpegFiles},
        {QStringLiteral("png_files"), pngFiles},
        {QStringLiteral("failed"), failed.load()},
        {QStringLiteral("megapixels"), double(decoded.load()) / 1e6},
        {QStringLiteral("workers"), threads},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
    };
}
