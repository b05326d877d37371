#pragma once

#include "PictureDecoder.h"

#include <QImage>
#include <QSize>
#include <QString>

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
// As PictureDecoder::decodePreview(); null when there is none.
QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows);

} // namespace HelperExchange
