#pragma once

#include <QtGlobal>

// Shared memory that one decoder helper writes a big picture's rows into
// and the window copies them out of, into pixels of its own. It is kept
// from one picture to the next, so that the helper writes pages it wrote
// before: on machines that fault fresh memory in slowly (shared memory gets
// no huge pages where `shmem_enabled` is `never`), a warm page costs a tenth
// of a fresh one, far more than the copy. A memfd sealed against shrinking
// and growing, mapped read-only here: the helper can't take it away under
// the window's reads.
class TransferBuffer
{
public:
    // Past this, a buffer's pages go back to the system after each picture:
    // the memory a helper holds between pictures stays bounded.
    static constexpr qint64 kWarmBytes = qint64(64) << 20;

    TransferBuffer() = default;
    ~TransferBuffer();
    TransferBuffer(const TransferBuffer &) = delete;
    TransferBuffer &operator=(const TransferBuffer &) = delete;

    // Room for `bytes`: the buffer as it is, or a larger one in its place.
    // False when no memory can be had.
    bool reserve(qint64 bytes);
    // Once the window has copied a picture out: a buffer past kWarmBytes
    // gives its pages back.
    void cool();

    int descriptor() const { return m_fd; }
    const uchar *data() const { return m_data; }
    qint64 capacity() const { return m_capacity; }

    // Bytes of every buffer alive, for measuring.
    static qint64 heldBytes();

private:
    void release();

    int m_fd = -1;
    const uchar *m_data = nullptr;
    qint64 m_capacity = 0;
};
