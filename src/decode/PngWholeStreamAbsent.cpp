// Built without libdeflate: every PNG goes the general way.

#include "PngWholeStream.h"

namespace PngWholeStream {

bool isAvailable()
{
    return false;
}

bool takes(const Layout &)
{
    return false;
}

qint64 workBytes(const Layout &, qint64)
{
    return 0;
}

bool decode(QIODevice &, const Layout &, QImage &)
{
    return false;
}

void setEnabled(bool)
{
}

int decodedCount()
{
    return 0;
}

} // namespace PngWholeStream
