#pragma once

// What the pixel store's two files share (PixelStore.cpp, the account and
// its admissions; PixelBuffers.cpp, the buffers it counts). Nobody else
// includes this.

#include "PixelStore.h"

#include <QImage>

#include <atomic>

class QThreadPool;

namespace PixelStoreParts {

// Admitted and adopted bytes of every store; the pools count their own.
std::atomic<qint64> &processUsed();

// The thread big buffers are freed on, owned by the application, made on
// its thread: closing a window never waits for memory to go back.
QThreadPool *freer();

// Bytes of a line of `width` in `format`, as QImage lays it out.
qint64 bytesPerLine(int width, QImage::Format format);

} // namespace PixelStoreParts

// What a counted buffer needs to go back: held by the buffer itself.
struct PixelStore::Private
{
    // Pixels may outlive their store (a column gone while a decode ends),
    // and the pool its store.
    std::weak_ptr<PixelStore> store;
    // The pool's block, or an adopted image.
    std::shared_ptr<PixelMemory> memory;
    PixelMemory::Block block;
    QImage *kept = nullptr;
    qint64 bytes = 0;
};
