#pragma once

#include <QtGlobal>

// Memory straight from the system, in whole pages, for the pixel pool. The
// one place that knows how the system hands out memory: elsewhere it comes
// from the C heap.
namespace PageMemory {

// Fresh memory of `bytes`. `prefault` asks the system to fault it in
// now, in one go, rather than page by page as it is first written. Null on
// failure.
void *map(qint64 bytes, bool prefault);
void unmap(void *data, qint64 bytes);
// Gives the tail of a block back, keeping its first `bytes` where they are;
// false when the system can't (the block is left as it was).
bool shrink(void *data, qint64 bytes, qint64 newBytes);
// What a block's size is rounded up to.
qint64 granularity();

} // namespace PageMemory
