#pragma once

#include "DecodeOutcome.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QFile;
class QIODevice;

// Turns one listed file into pixels: frame 0, the decoder chosen by content,
// the photo's orientation applied. Runs on worker threads.
namespace PictureDecoder {

// Most memory one decode may hold at once, counted in the bytes really
// allocated: the frame in the format it is read in, plus the turned or
// paintable copy made from it. Generous enough for photos of a hundred
// megapixels or more, small enough that a header claiming absurd dimensions
// fails instead of exhausting memory.
inline constexpr int kAllocationLimitMiB = 1536;
inline constexpr qint64 kLimitBytes = qint64(kAllocationLimitMiB) * 1024 * 1024;

// The decoder's messages, UTF-8.
inline constexpr char kOpenFailure[] = "Impossible d'ouvrir le fichier \"%1\". %2";
inline constexpr char kBadStream[] = "Format de flux incorrect";
inline constexpr char kOutOfMemory[] = "M\xc3\xa9moire insuffisante pour afficher cette image";
// The reason given when the helper decoding a file died on it or stopped answering.
inline constexpr char kDecoderStopped[] = "le d\xc3\xa9" "codeur s\xe2\x80\x99" "est arr\xc3\xaat\xc3\xa9";
inline constexpr char kDecoderTimedOut[]
    = "le d\xc3\xa9" "codeur n\xe2\x80\x99" "a pas r\xc3\xa9pondu \xc3\xa0 temps";

// The message a failure of `outcome`'s kind shows: the only place that
// chooses it.
QString messageFor(const DecodeOutcome &outcome);

// What a file cut short never gave: the grey a truncated JPEG's missing rows
// decode to.
inline constexpr quint32 kMissingPixel = 0xff808080;

// Bytes held at the peak of decoding a frame of `size` announced in `format`
// (Format_Invalid when the file doesn't say), `turned` when its orientation
// asks for a quarter turn.
qint64 peakBytes(QSize size, QImage::Format format, bool turned);

// Decodes the file at `path` into `pixels`, in a format that paints without
// conversion (RGB32, or ARGB32_Premultiplied when the picture has alpha).
// Pixels already in `pixels` are overwritten in place when their size and
// format match the picture's, which spares fresh memory for each decode.
// Our own decoders write every row; before Qt's readers, which may leave
// rows untouched, the pixels are cleared: nothing of another picture shows.
// `beforeRead`, when given, learns the frame size and pixel format the file
// announces before any pixel is decoded, so the caller can hand over
// matching pixels to fill.
// Throws DecodeFailure, whose outcome tells the kind of failure, the path and
// the system's reason; its message is messageFor() that outcome.
void decodeInto(const QString &path, QImage &pixels,
                const std::function<void(QSize size, QImage::Format format, QImage &pixels)>
                    &beforeRead = {});

// The same, into fresh pixels.
QImage decode(const QString &path);

using BeforeRead = std::function<void(QSize size, QImage::Format format, QImage &pixels)>;

// Where decodeInto() and decodePreview() really decode. Without one they
// decode in this process; a backend may move the work elsewhere (a sandboxed
// helper) while keeping the same results, callbacks and exceptions.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual void decodeInto(const QString &path, QImage &pixels, const BeforeRead &beforeRead) = 0;
    virtual QImage decodePreview(const QString &path, QSize *size, int topRows) = 0;
    // The files this thread decodes next, in order (empty: none any more).
    virtual void expect(const QStringList &paths) { Q_UNUSED(paths); }
};
// Not owned; null goes back to decoding in this process. Set before any decode.
void setBackend(Backend *backend);

// While it lives, the calling thread tells the backend which files it will
// decode next, in that order, so that work on them may start ahead. Files
// left out of the decodes that follow are simply not shown.
class ReadAhead
{
public:
    template<typename Items, typename Path>
    ReadAhead(const Items &items, Path path)
    {
        QStringList paths;
        for (const auto &item : items)
            paths.append(path(item));
        announce(paths);
    }
    ~ReadAhead() { announce({}); }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

private:
    static void announce(const QStringList &paths);
};

// The in-process work on a file opened already, for backends and helpers.
// decodeFile() throws Exception with the message alone (no details).
void decodeFile(QIODevice &file, const QString &path, QImage &pixels, const BeforeRead &beforeRead);
QImage decodeFilePreview(QFile &file, QSize *size, int topRows);
// The in-process paths themselves, backend or not.
void decodeInProcess(const QString &path, QImage &pixels, const BeforeRead &beforeRead);
QImage decodePreviewInProcess(const QString &path, QSize *size, int topRows);

// For tests only: called on the decoding thread with the pixels about to be
// filled. It may empty them (an allocation that failed), throw
// std::bad_alloc, or hold the decode as a read that never ends would.
using PixelHook = void (*)(const QString &path, QImage &pixels);
void setPixelHook(PixelHook hook);

// Memory a decoder needs for its own work besides the pixels (a JPEG's
// coefficient store, its rows and strips): the decoder asks for it before it
// allocates it, through the admitter the thread that runs decodes has set.
// An admitter that answers false refuses the work: the decode fails as out of
// memory, and a preview is not made. Without one, all work is allowed.
using WorkAdmitter = std::function<bool(qint64 bytes)>;
// Sets the calling thread's admitter until the returned guard goes.
class WorkAdmission
{
public:
    explicit WorkAdmission(WorkAdmitter admitter);
    ~WorkAdmission();
    WorkAdmission(const WorkAdmission &) = delete;
    WorkAdmission &operator=(const WorkAdmission &) = delete;

private:
    WorkAdmitter m_previous;
};
// Called by the decoders.
bool admitWork(qint64 bytes);

// Where no thread may start (a sandboxed decoder helper): Qt's conversions,
// which spread big frames over a thread pool, go a band of rows at a time.
// A frame then needs a second buffer for its paintable copy, besides the
// one it was read into, whatever its depth.
void forbidThreads();

// For measuring: PNG through Qt's reader even where libspng is built in
// (no previews then, as for other formats).
void setPngThroughQt(bool throughQt);
bool pngThroughQt();

// Each side of a preview is this many times smaller than the picture's.
constexpr int kPreviewScale = 8;

// A copy of a JPEG or big PNG picture an eighth of its size on each side,
// orientation applied, many times quicker to make than the picture: what
// shows until the pixels come. `size`, when given, learns the picture's own
// size. Null for other formats and whenever it can't be made. With `topRows`, it may cover
// only the picture's first rows, at least that many: see previewRows().
QImage decodePreview(const QString &path, QSize *size = nullptr, int topRows = 0);

// Rows of a picture of `size`, from the top, that its `preview` covers.
int previewRows(QSize size, const QImage &preview);

} // namespace PictureDecoder
