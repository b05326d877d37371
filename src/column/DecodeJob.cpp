#include "DecodeJob.h"

#include "PreviewReduction.h"
#include "decode/PictureDecoder.h"

#include <QElapsedTimer>

#include <new>

namespace {

// Thrown out of a decode that nobody wants any more while it waited for room.
struct NotWanted
{
};

qint64 serialOf(const QImage &pixels)
{
    return pixels.isNull() ? 0 : pixels.cacheKey() >> 32;
}

} // namespace

DecodeJob::DecodeJob(const std::shared_ptr<PixelStore> &store, DecodeWorkers::Request &request,
                     DecodeWorkers::Pixels mode, std::function<bool()> stillWanted)
    : m_store(store)
    , m_request(request)
    , m_keep(mode == DecodeWorkers::Pixels::Kept)
    , m_ifRoom(mode == DecodeWorkers::Pixels::KeptIfRoom)
    , m_stillWanted(std::move(stillWanted))
{
}

qint64 DecodeJob::admissionFor(QSize size, QImage::Format format)
{
    const qint64 paintable = PixelStore::bytesFor(size);
    // A reader that tells no format (GIF) fills a frame of its own first,
    // of a byte a pixel for the formats that keep quiet.
    if (format == QImage::Format_Invalid)
        return paintable + paintable / 4;
    return qMax(paintable, PictureDecoder::peakBytes(size, format, false));
}

DecodedPicture DecodeJob::run()
{
    DecodedPicture result;
    result.index = m_request.index;
    result.outcome.path = m_request.path;
    QElapsedTimer clock;
    clock.start();
    m_admission = std::move(m_request.admission);
    QImage pixels = std::move(m_request.target);
    m_handedOver = serialOf(pixels);
    // The decoder's own work is admitted like the pixels, before it is
    // allocated, and waits for room the same way.
    const PictureDecoder::WorkAdmission work([this](qint64 bytes) {
        return m_store->grow(m_admission, bytes, m_stillWanted);
    });
    try {
        PictureDecoder::decodeInto(m_request.path, pixels,
                                   [this](QSize size, QImage::Format format, QImage &into) {
                                       prepare(size, format, into);
                                   });
        count(pixels);
        result.size = pixels.size();
        // Kept if the store has room for them now that they are decoded
        // (their bytes are counted already): decodes that ended meanwhile
        // may have made it. Past the limit they are only measured.
        if (m_keep || (m_ifRoom && m_store->used() - m_admission.bytes() <= m_store->limit())) {
            result.pixels = std::move(pixels);
        } else {
            // Checked, not kept: the buffer waits, counted, for the next
            // decode; what the picture looks like stays, small.
            if (m_request.previewBytes > 0)
                result.preview = m_store->adopt(PreviewReduction::reduced(pixels, m_request.previewBytes));
            m_store->keepIdle(std::move(pixels));
        }
    } catch (const NotWanted &) {
        result.dropped = true;
    } catch (const DecodeFailure &failure) {
        result.outcome = failure.outcome();
        result.outcome.path = m_request.path;
        // Work refused because nobody wants the picture any more.
        result.dropped = !m_stillWanted();
    } catch (const std::bad_alloc &) {
        result.outcome.kind = DecodeOutcome::Kind::NoMemory;
    } catch (...) {
        result.outcome.kind = DecodeOutcome::Kind::Unsupported;
    }
    PixelStore::discard(std::move(pixels));
    // The decoder's own work is over, and the pixels not kept are gone: what
    // is left of the room goes back.
    m_admission.reset();
    result.nanoseconds = clock.nsecsElapsed();
    return result;
}

void DecodeJob::count(QImage &pixels)
{
    if (!pixels.isNull() && serialOf(pixels) != m_handedOver)
        pixels = m_store->adopt(std::move(pixels), &m_admission);
}

void DecodeJob::admit(qint64 bytes)
{
    if (!m_store->grow(m_admission, bytes, m_stillWanted))
        throw NotWanted();
}

// Called with the size and format the file announces, before any pixel is
// decoded: admits the decode and hands it counted pixels to fill.
void DecodeJob::prepare(QSize size, QImage::Format format, QImage &into)
{
    if (!into.isNull() && into.size() == size && into.format() == format)
        return;
    PixelStore::discard(std::move(into));
    m_handedOver = 0;
    // Memory a picture gave back, of this size, is taken before any room is
    // asked for: it is counted already, and faulted in.
    const qint64 before = m_admission.bytes();
    m_store->reserve(m_admission, size, format);
    const qint64 needed = admissionFor(size, format);
    // The decoder's work is admitted already, apart.
    const qint64 more = needed - (m_admission.bytes() - before);
    if (m_keep) {
        // Admitted by the caller for the picture it expects; a picture that
        // grew since, or is read narrower first, asks for the difference.
        if (needed > m_admission.bytes())
            admit(needed - m_admission.bytes());
    } else if (more > 0 && !m_store->tryGrow(m_admission, more)) {
        into = m_store->takeIdle(size, format);
        if (!into.isNull()) {
            m_handedOver = serialOf(into);
            return;
        }
        admit(more);
    }
    into = m_store->allocate(size, format, &m_admission);
    m_handedOver = serialOf(into);
}
