#include "Limit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef LUMIVANE_BENCH_LIBJPEG
#include <jpeglib.h>
#endif

namespace {

#ifdef LUMIVANE_BENCH_LIBJPEG

struct ErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void limitLeave(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorExit *>(info->err)->jump, 1);
}

extern "C" void limitQuiet(j_common_ptr) {}

// One thread's reusable buffers.
struct Buffers
{
    std::vector<unsigned char> file;
    std::vector<unsigned char> pixels;
    std::vector<JSAMPROW> rows;
};

// Library frame: holds nothing with a destructor, as the error exit jumps here.
bool decodeOne(jpeg_decompress_struct *info, ErrorExit *error, Buffers *buffers, qint64 *pixelCount)
{
    if (setjmp(error->jump))
        return false;
    jpeg_mem_src(info, buffers->file.data(), static_cast<unsigned long>(buffers->file.size()));
    jpeg_read_header(info, TRUE);
    info->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    jpeg_start_decompress(info);
    const size_t stride = size_t(info->output_width) * 4;
    const size_t bytes = stride * info->output_height;
    if (buffers->pixels.size() < bytes)
        buffers->pixels.resize(bytes);
    if (buffers->rows.size() < info->output_height)
        buffers->rows.resize(info->output_height);
    for (JDIMENSION y = 0; y < info->output_height; ++y)
        buffers->rows[y] = buffers->pixels.data() + y * stride;
    while (info->output_scanline < info->output_height)
        jpeg_read_scanlines(info, buffers->rows.data() + info->output_scanline,
                            info->output_height - info->output_scanline);
    *pixelCount += qint64(info->output_width) * info->output_height;
    jpeg_finish_decompress(info);
    return true;
}

bool readWhole(const QString &path, std::vector<unsigned char> &into)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    into.resize(size_t(file.size()));
    return file.read(reinterpret_cast<char *>(into.data()), qint64(into.size())) == qint64(into.size());
}

bool startsLikeJpeg(const QString &path)
{
    QFile file(path);
    char head[3];
    return file.open(QIODevice::ReadOnly) && file.read(head, 3) == 3 && uchar(head[0]) == 0xff
           && uchar(head[1]) == 0xd8 && uchar(head[2]) == 0xff;
}

#endif

} // namespace

QJsonObject runLimit(const QString &folder, int workers)
{
#ifdef LUMIVANE_BENCH_LIBJPEG
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error("no such folder");
    QStringList paths;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (startsLikeJpeg(path))
            paths.append(path);
    }
    const int threads = workers > 0 ? workers : qMax(1, QThread::idealThreadCount());

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<qint64> pixels{0};
    auto work = [&] {
        Buffers buffers;
        ErrorExit error{};
        jpeg_decompress_struct info{};
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = limitLeave;
        error.manager.output_message = limitQuiet;
        jpeg_create_decompress(&info);
        qint64 mine = 0;
        for (int i = next++; i < paths.size(); i = next++) {
            if (!readWhole(paths.at(i), buffers.file) || !decodeOne(&info, &error, &buffers, &mine)) {
                jpeg_abort_decompress(&info);
                ++failed;
            }
        }
        jpeg_destroy_decompress(&info);
        pixels += mine;
    };

    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &thread : pool)
        thread.join();
    const double seconds = clock.nsecsElapsed() / 1e9;

    return QJsonObject{
        {QStringLiteral("limit_seconds"), seconds},
        {QStringLiteral("jpeg_files"), int(paths.size())},
        {QStringLiteral("failed"), failed.load()},
        {QStringLiteral("megapixels"), double(pixels.load()) / 1e6},
        {QStringLiteral("workers"), threads},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
    };
#else
    Q_UNUSED(folder);
    Q_UNUSED(workers);
    throw std::runtime_error("built without libjpeg-turbo");
#endif
}
