#pragma once

#include "PictureDecoder.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

class HelperProcess;

// One decode over a helper's socket, the window's side: the file's
// descriptor out; the admission, the pixels' buffer and the outcome back.
namespace HelperExchange {

// Thrown when the helper must go: it crashed, missed its deadline or broke
// the protocol. `cause` is the reason the picture's box gives.
struct HelperFailed
{
    const char *cause;
};

// As PictureDecoder::decodeInto() on the open file `fd` at `path`: the same
// calls of `beforeRead`, the same pixels, the same exceptions.
void decode(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
// The same in two steps, so that the helper may start on the next files
// while the window still handles this one: start() sends the file; finish()
// takes its outcome, in the order they were sent; drop() takes and forgets it.
std::uint32_t start(HelperProcess &helper, int fd);
void finish(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
void drop(HelperProcess &helper, std::uint32_t id);

// As PictureDecoder::decodePreview(); null when there is none.
QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows);

} // namespace HelperExchange
