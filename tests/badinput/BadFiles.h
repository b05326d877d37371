#pragma once

// Hostile files made on the spot: broken, lying or odd picture files, and
// entries that only look like picture files. Names are bytes, as the file
// system keeps them.

#include <QByteArray>
#include <QColor>
#include <QMetaType>
#include <QSize>

namespace BadFiles {

enum class Outcome { DecodeError, OpenError, OutOfMemory, Shown };

// How memory runs out while a file is decoded.
enum class Exhaustion { None, PixelsRefused, AllocationThrows };

struct Case
{
    enum class Entry { File, Folder, Pipe, Link };

    static Case file(const QByteArray &name, const QByteArray &content);
    static Case folder(const QByteArray &name);
    static Case pipe(const QByteArray &name);
    static Case link(const QByteArray &name, const QByteArray &target);

    Case decodeError() const;
    // `error` is the errno whose text must follow the path; 0 for any reason.
    Case openError(int error = 0) const;
    Case shown(QSize size) const;
    Case outOfMemory(Exhaustion how) const;
    Case inFolder(const QByteArray &name) const;

    // The kind the file is listed under: its extension, in lower case.
    QByteArray kind() const;
    // Makes the entry inside `folder` (BadFilesOnDisk.cpp, POSIX systems).
    bool create(const QByteArray &folder) const;

    QByteArray name;
    Entry entry = Entry::File;
    QByteArray content;
    QByteArray target;
    Outcome outcome = Outcome::DecodeError;
    int reason = 0;
    QSize shownSize;
    Exhaustion exhaustion = Exhaustion::None;
    QByteArray folderName = "cas \xc2\xab \xc3\xa9t\xc3\xa9 \xc2\xbb \"q\" 'a'";
};

// A picture of one colour in the given format ("bmp", "jpg", "png", "tif", "ico").
QByteArray encoded(const QByteArray &format, QSize size, const QColor &colour);
// A picture of pseudo-random pixels, which compresses badly.
QByteArray noisy(const QByteArray &format, QSize size);
QByteArray randomBytes(int count, quint32 seed = 7);

// Headers claiming the given dimensions, followed by very little data.
QByteArray hugePng(quint32 width, quint32 height, int bitsPerSample = 8);
QByteArray hugeBmp(qint32 width, qint32 height);
QByteArray hugeGif(quint16 width, quint16 height);
enum class TiffSamples { Gray8, FloatRgba };
QByteArray hugeTiff(quint32 width, quint32 height, TiffSamples samples = TiffSamples::Gray8);
// A real JPEG whose frame header is changed to claim the given dimensions.
QByteArray withJpegSize(const QByteArray &jpeg, quint16 width, quint16 height);

// The next kind in listing order that Qt can write, or empty after the last.
QByteArray kindAfter(const QByteArray &kind);

// On disk, names as raw bytes (BadFilesOnDisk.cpp, POSIX systems).
bool makeFolder(const QByteArray &path);
bool writeFile(const QByteArray &path, const QByteArray &content);
// Removes `path` and everything under it, links not followed.
void removeTree(const QByteArray &path);

} // namespace BadFiles

Q_DECLARE_METATYPE(BadFiles::Case)
