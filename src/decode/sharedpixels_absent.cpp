#include "SharedPixels.h"

// Without decoder helpers every picture is decoded in this process, into
// memory of its own.
namespace SharedPixels {

QImage create(QSize, QImage::Format, int *descriptor)
{
    if (descriptor)
        *descriptor = -1;
    return {};
}

int descriptor(const QImage &)
{
    return -1;
}

bool isShared(const QImage &)
{
    return false;
}

const uchar *createArea(qint64, int *descriptor)
{
    *descriptor = -1;
    return nullptr;
}

void releaseArea(const uchar *, qint64)
{
}

qint64 heldBytes()
{
    return 0;
}

} // namespace SharedPixels
