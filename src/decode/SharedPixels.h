#pragma once

#include <QImage>
#include <QSize>

// Pixels in shared memory the window owns (memfd): the helper decodes into
// them, the window maps them read-only and paints them without a copy.
namespace SharedPixels {

// Pixels of `size` in `format`, laid out as QImage lays them out, sealed so
// that nobody can shrink them under the window's mapping. Null on failure.
// `descriptor`, when given, receives a descriptor of the memory that the
// caller closes.
QImage create(QSize size, QImage::Format format, int *descriptor = nullptr);

// The memory's descriptor when `pixels` are shared pixels held by nobody
// else, so a helper may write them; -1 otherwise, and for small ones, which
// keep no descriptor and are not reused. `page` receives where the pixels
// start in that memory, in DecoderProtocol::kPageBytes; `pooled` whether
// they are a piece of the pool (mapPooled()).
int descriptor(const QImage &pixels, quint32 *page = nullptr, bool *pooled = nullptr);
// True when `pixels` live in shared memory.
bool isShared(const QImage &pixels);

// Memory for the window's pixel pool that helpers can be handed: pieces of
// large shared arenas, each mapped read-write here once and kept, so that a
// piece written again costs no page faults on either side. Null on failure.
void *mapPooled(qint64 bytes);
// Gives a piece back: its memory is punched out of the arena, gone from
// every process that maps it. `data` may be the tail of a piece, whose head
// stays. False, doing nothing, when `data` is not from mapPooled().
bool unmapPooled(void *data, qint64 bytes);

// `bytes` of `memory` from `offset` on, mapped read-write and shared, at an
// address on a huge page's boundary and asked for huge pages: where the
// system gives shared memory huge pages, a piece starting on such a
// boundary is then mapped whole on both sides. Null on failure.
void *mapAligned(int memory, qint64 offset, qint64 bytes);

// True when `memory` is sealed against shrinking.
bool isSealed(int memory);
// Bytes of every shared pixel buffer alive: memory that counts in no
// process's own pages until it maps and touches them.
qint64 heldBytes();

} // namespace SharedPixels
