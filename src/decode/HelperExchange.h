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
// the protocol. `cause` is the reason the picture's box gives. With files
// sent ahead, the helper may have answered earlier ones and kept the answers
// back to send them together: then `onThisFile` is false until it said a
// word about this one, as it may have failed on a later file.
struct HelperFailed
{
    const char *cause;
    bool onThisFile = true;
};

// As PictureDecoder::decodeInto() on the open file `fd` at `path`: the same
// calls of `beforeRead`, the same pixels, the same exceptions.
void decode(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
// The same in two steps, so that the helper may start on the next files
// while the window still handles this one: start() sends `count` files (at
// most DecoderProtocol::kBatch) in one packet and gives the first one's id,
// the others following; finish() takes an outcome, in the order they were
// sent; drop() takes and forgets it.
std::uint32_t start(HelperProcess &helper, const int *fds, std::size_t count);
void finish(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
void drop(HelperProcess &helper, std::uint32_t id);

// As PictureDecoder::decodePreview(); null when there is none.
QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows);

} // namespace HelperExchange
