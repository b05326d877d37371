/*
 * Runs the window's side of a decode in a helper process: it sends the file's descriptor, answers
 * what the helper asks and takes the pixels, either from the Done packet itself or from the
 * transfer buffer. start() only sends; the id it returns goes to finish() for the picture or to
 * drop() to throw it away, in the order the ids were given out. Each wait goes through a Watch,
 * which limits the helper's wall clock and processor time. HelperFailed means that the exchange
 * itself broke or timed out, while DecodeFailure tells of one picture and leaves the exchange
 * ended at Done. The deadlines and the step hook are shared by all threads.
 */
#include "HelperExchange.h"

#include "DecoderSocket.h"
#include "HelperPool.h"

#include "errors/ErrorTexts.h"
#include "errors/Exception.h"

#include <atomic>
#include <memory>
#include <cstring>
#include <exception>
#include <mutex>

#include <ctime>
#include <unistd.h>

namespace HelperExchange {

namespace {

using DecoderProtocol::Kind;
using DecoderProtocol::Message;
using DecoderProtocol::Status;
using DecoderSocket::Clock;

// Stored with release and loaded with acquire, so that what was set up before setStepHook() is
// visible to the thread that runs the hook.
std::atomic<StepHook> s_stepHook{nullptr};
// Guards s_deadlines. Each Watch takes a copy, so new deadlines count from the next Watch on and
// leave a running one alone.
std::mutex s_deadlinesMutex;
Deadlines s_deadlines;

// How often a wait looks at the helper's processor time.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

void step(const char *name)
{
    if (const StepHook hook = s_stepHook.load(std::memory_order_acquire))
        hook(name);
}

HelperFailed broken()
{
    return HelperFailed{PictureDecoder::kDecoderStopped};
}

// The helper's side of one decode, timed: its processor time from the
// first look on (kLookEvery into the wait), and the wall clock from the
// window's last word.
class Watch
{
public:
    explicit Watch(const HelperProcess &helper) : m_helper(helper)
    {
        {
            std::lock_guard lock(s_deadlinesMutex);
            m_deadlines = s_deadlines;
        }
        // The budgets come first, for a frame of no size: spoke() adds the wall budget to the
        // present time, and so replaces the end that setFrame() worked out without one.
        setFrame({});
        spoke();
    }

    // The frame the decode is about, once known: bigger ones get longer.
    void setFrame(QSize size)
    {
        // Rounded up to whole megapixels: 300 x 200 counts as 1, 6000 x 4000 as 24, an empty size
        // as 0. The product is taken in 64 bits, as two large ints would overflow.
        const qint64 megapixels = (qint64(qMax(0, size.width())) * qMax(0, size.height()) + 999'999)
                                  / 1'000'000;
        m_processorBudget = m_deadlines.processor + m_deadlines.processorPerMegapixel * megapixels;
        m_wallBudget = m_deadlines.wall + m_deadlines.wallPerMegapixel * megapixels;
        // Counted from the window's last word, not from now: learning the size lengthens the wait
        // without giving back the time already used.
        m_wallEnd = m_spokeAt + m_wallBudget;
    }

    // The window answered: the helper works again from now.
    void spoke()
    {
        // Only the wall clock starts again. The processor budget covers all the work seen by this
        // Watch.
        m_spokeAt = Clock::now();
        m_wallEnd = m_spokeAt + m_wallBudget;
    }

    // The helper's next message about decode `id`; a small frame's rows
    // that come with it are in rows().
    Message next(std::uint32_t id)
    {
        for (;;) {
            DecoderSocket::Incoming got;
            // Waits in slices of kLookEvery, the last one cut short at the wall's end, so that the
            // processor time gets its look between them.
            const Clock::time_point until = std::min(Clock::now() + kLookEvery, m_wallEnd);
            switch (DecoderSocket::receive(m_helper.socket(), &got, false, until, rowsRoom(),
                                           std::size_t(DecoderProtocol::kInlineBytes))) {
            case DecoderSocket::Received::Message:
                // A helper answers its files in the order they were sent, so another id means that
                // the two sides are out of step.
                if (got.message.id != id)
                    throw broken();
                return got.message;
            case DecoderSocket::Received::Broken:
                throw broken();
            case DecoderSocket::Received::Late:
                break;
            }
            if (Clock::now() >= m_wallEnd)
                throw HelperFailed{PictureDecoder::kDecoderTimedOut, true};
            // Most decodes end before the first look: the clock is read
            // from then on, so that they cost no call for it.
            if (!m_looked) {
                m_looked = true;
                // With no clock to read, processorTime() gives 0 each time, the budget is never
                // passed and the wall clock alone limits the wait.
                if (::clock_getcpuclockid(m_helper.pid(), &m_clock) != 0)
                    m_clock = clockid_t(-1);
                // The helper lives on from file to file, so its earlier work is taken off: 5 s at
                // the first look and 7.5 s now count as 2.5 s.
                m_processorStart = processorTime();
            } else if (processorTime() - m_processorStart > m_processorBudget) {
                throw HelperFailed{PictureDecoder::kDecoderTimedOut, true};
            }
        }
    }

    // Good until this thread receives again: the next message may overwrite them.
    static const uchar *rows() { return rowsRoom(); }

private:
    // Where a small frame's rows land, one for each decoding thread.
    static uchar *rowsRoom()
    {
        // One byte more than the rows need, as receive() reads that far to notice a packet that is
        // too long.
        thread_local std::unique_ptr<uchar[]> room(new uchar[DecoderProtocol::kInlineBytes + 1]);
        return room.get();
    }

    std::chrono::nanoseconds processorTime() const
    {
        timespec now{};
        if (m_clock == clockid_t(-1) || ::clock_gettime(m_clock, &now) != 0)
            return {};
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    // Must outlive the Watch, which holds only a reference.
    const HelperProcess &m_helper;
    Deadlines m_deadlines;
    bool m_looked = false;
    clockid_t m_clock = clockid_t(-1);
    std::chrono::nanoseconds m_processorStart{};
    std::chrono::nanoseconds m_processorBudget{};
    std::chrono::milliseconds m_wallBudget{};
    Clock::time_point m_spokeAt;
    Clock::time_point m_wallEnd;
};

QString causeOf(std::int32_t error)
{
    if (error == DecoderProtocol::kEmptyFile)
        return QString::fromUtf8(ErrorTexts::kEmptyFile);
    return error > 0 ? qt_error_string(error) : QString();
}

// A failure the helper reported, told as the decoder in this process tells
// it: the file's own read errors come first, as they explain the rest.
DecodeOutcome outcomeOf(const Message &reply, const QString &path)
{
    // Stays Unsupported for a bad stream without a read error. The error is looked at before the
    // status: BadStream with EIO beside it becomes IoError.
    DecodeOutcome outcome{DecodeOutcome::Kind::Unsupported, path, 0, causeOf(reply.error)};
    if (reply.error == DecoderProtocol::kEmptyFile) {
        outcome.kind = DecodeOutcome::Kind::Truncated;
    } else if (reply.error > 0) {
        outcome.kind = DecodeOutcome::Kind::IoError;
        outcome.errorNumber = reply.error;
    } else if (reply.status == Status::OutOfMemory) {
        outcome.kind = DecodeOutcome::Kind::NoMemory;
    } else if (reply.status == Status::TooBig) {
        outcome.kind = DecodeOutcome::Kind::TooBig;
    }
    return outcome;
}

void sendOrFail(const HelperProcess &helper, const Message &message, int passed = -1)
{
    if (!DecoderSocket::send(helper.socket(), message, passed))
        throw broken();
}

Message answer(Kind kind, std::uint32_t id)
{
    Message message;
    message.kind = kind;
    message.id = id;
    return message;
}

// Tells the helper to give up, and waits for it to say so; a helper that
// doesn't can't be trusted with the next file.
void abandon(const HelperProcess &helper, std::uint32_t id, Watch &watch)
{
    // Fits only where the helper waits for an answer, after Announce or Result. Its Done, of
    // whatever status, leaves it ready for the next file.
    sendOrFail(helper, answer(Kind::Abort, id));
    watch.spoke();
    if (watch.next(id).kind != Kind::Done)
        throw broken();
}

// Hands the helper its transfer buffer, with room for a frame of `size` in
// `format`. False when there is no memory for it: the decode is then given up.
bool sendBuffer(HelperProcess &helper, std::uint32_t id, QSize size, QImage::Format format,
                Watch &watch)
{
    // Worked out in 64 bits, so that line times height can't overflow an int.
    const qint64 line = DecoderProtocol::bytesPerLine(size.width(), format);
    if (!helper.transfer.reserve(line * size.height())) {
        abandon(helper, id, watch);
        return false;
    }
    Message buffer = answer(Kind::Buffer, id);
    buffer.width = size.width();
    buffer.height = size.height();
    buffer.format = format;
    buffer.bytesPerLine = int(line);
    sendOrFail(helper, buffer, helper.transfer.descriptor());
    watch.spoke();
    return true;
}

// The rows the helper wrote in its transfer buffer, into `pixels`: those
// handed over when they fit, fresh ones otherwise.
void copyOut(HelperProcess &helper, const Message &done, QImage &pixels)
{
    const QSize size(done.width, done.height);
    const auto format = QImage::Format(done.format);
    if (pixels.size() != size || pixels.format() != format) {
        // The old pixels go first, so that two whole frames needn't be in memory at once.
        pixels = QImage();
        pixels = QImage(size, format);
    }
    if (pixels.isNull()) {
        helper.transfer.cool();
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    }
    const std::size_t line = std::size_t(done.bytesPerLine);
    const uchar *from = helper.transfer.data();
    // With equal line lengths one copy does: 200 rows of 1200 bytes are 240,000 bytes. Otherwise
    // each row goes to where this image keeps it.
    if (std::size_t(pixels.bytesPerLine()) == line) {
        std::memcpy(pixels.bits(), from, line * std::size_t(size.height()));
    } else {
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(pixels.scanLine(y), from + y * line, line);
    }
    helper.transfer.cool();
}

// Rows that came with the helper's Done, into pixels of our own: the
// socket took exactly as many as Done says.
void takeRows(const Message &done, QImage &pixels)
{
    const QSize size(done.width, done.height);
    const auto format = QImage::Format(done.format);
    if (pixels.size() != size || pixels.format() != format) {
        pixels = QImage();
        pixels = QImage(size, format);
    }
    if (pixels.isNull())
        throw DecodeFailure({DecodeOutcome::Kind::NoMemory, {}, 0, {}});
    const std::size_t bytes = std::size_t(done.bytesPerLine) * std::size_t(done.height);
    std::memcpy(pixels.bits(), Watch::rows(), bytes);
}

std::uint32_t sendDecode(HelperProcess &helper, int fd, std::uint32_t flags, int topRows)
{
    Message request = answer(Kind::Decode, helper.nextId++);
    // The setting lives in this process and the helper can't see it, so it travels with every
    // request.
    request.flags = flags | (PictureDecoder::pngThroughQt() ? DecoderProtocol::kPngThroughQt : 0);
    request.topRows = topRows;
    step("send");
    // The caller keeps `fd` and may close it once this returns, even if the helper hasn't taken
    // the message yet.
    sendOrFail(helper, request, fd);
    return request.id;
}

} // namespace

void setDeadlines(const Deadlines &deadlines)
{
    std::lock_guard lock(s_deadlinesMutex);
    s_deadlines = deadlines;
}

void setStepHook(StepHook hook)
{
    s_stepHook.store(hook, std::memory_order_release);
}

// May be called while the helper is on an earlier file: it queues the request. It exits when more
// than kMostAhead wait, so the caller has to keep count.
std::uint32_t start(HelperProcess &helper, int fd)
{
    return sendDecode(helper, fd, 0, 0);
}

void decode(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead)
{
    finish(helper, start(helper, fd), path, pixels, beforeRead);
}

// Reads on to this decode's Done, as its messages would otherwise meet the wait for the next id. A
// small picture may come back decoded at once; its rows are ignored.
void drop(HelperProcess &helper, std::uint32_t id)
{
    Watch watch(helper);
    for (;;) {
        const Message reply = watch.next(id);
        if (reply.kind == Kind::Done)
            return;
        if (reply.kind != Kind::Announce && reply.kind != Kind::Result)
            throw broken();
        // Asked about a picture nobody wants any more.
        sendOrFail(helper, answer(Kind::Abort, id));
        watch.spoke();
    }
}

// Three ways lead to a picture. A small one comes in a single Done with its rows. A big paintable
// one is announced, gets a buffer and is decoded into it. For the rest the announcement is
// answered with Go, and the helper then either sends the rows with Done or asks for a buffer with
// Result. `announced` and `given` hold the helper to this order.
void finish(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead)
{
    Watch watch(helper);
    bool announced = false;
    bool given = false;
    QSize givenSize;
    auto givenFormat = QImage::Format_Invalid;
    for (;;) {
        const Message reply = watch.next(id);
        const QSize size(reply.width, reply.height);
        const auto format = QImage::Format(reply.format);
        switch (reply.kind) {
        case Kind::Announce: {
            if (announced || given)
                throw broken();
            announced = true;
            step("announce");
            // Before the admission below, so that the next spoke() already grants the longer wait
            // of a big frame. Time spent in beforeRead is not charged to the helper's wall clock,
            // which starts again with the answer.
            watch.setFrame(size);
            // The limits this process's own decoding keeps, whatever the helper says.
            if (PictureDecoder::peakBytes(size, format, false) > PictureDecoder::kLimitBytes) {
                abandon(helper, id, watch);
                pixels = QImage();
                throw DecodeFailure({DecodeOutcome::Kind::TooBig, path, 0, {}});
            }
            step("admit");
            if (beforeRead) {
                try {
                    beforeRead(size, format, pixels);
                } catch (...) {
                    // The helper still waits for its answer: it is told to stop before the
                    // exception goes on. If that fails too, HelperFailed goes up in its place.
                    const std::exception_ptr thrown = std::current_exception();
                    abandon(helper, id, watch);
                    std::rethrow_exception(thrown);
                }
            }
            step("buffer");
            // The helper decodes in place only into paintable formats and exits if given a buffer
            // for another. A frame of exactly kInlineBytes still gets Go, since it fits into the
            // Done packet.
            if (DecoderProtocol::isPaintable(format) && DecoderProtocol::frameBytes(size, format) > DecoderProtocol::kInlineBytes) {
                if (!sendBuffer(helper, id, size, format, watch)) {
                    pixels = QImage();
                    throw DecodeFailure({DecodeOutcome::Kind::NoMemory, path, 0, {}});
                }
                given = true;
                givenSize = size;
                givenFormat = format;
            } else {
                sendOrFail(helper, answer(Kind::Go, id));
                watch.spoke();
            }
            continue;
        }
        case Kind::Result:
            // One buffer for each decode: a helper that has one already has no reason to ask.
            if (given)
                throw broken();
            given = true;
            givenSize = size;
            givenFormat = format;
            step("buffer");
            if (!sendBuffer(helper, id, size, format, watch)) {
                pixels = QImage();
                throw DecodeFailure({DecodeOutcome::Kind::NoMemory, path, 0, {}});
            }
            continue;
        case Kind::Done:
            break;
        default:
            throw broken();
        }
        step("result");
        switch (reply.status) {
        case Status::Decoded:
            if (reply.flags & DecoderProtocol::kInline) {
                // kAdmit says that the picture was decoded without an Announce, so beforeRead runs
                // only now. After an Announce it would run twice. If it throws here nothing needs
                // abandoning, as Done has already come.
                if (given || ((reply.flags & DecoderProtocol::kAdmit) && announced))
                    throw broken();
                // Decoded already, the helper is free: admission can't
                // leave it waiting.
                if ((reply.flags & DecoderProtocol::kAdmit) && beforeRead && reply.announcedWidth > 0
                    && reply.announcedHeight > 0)
                    beforeRead(QSize(reply.announcedWidth, reply.announcedHeight),
                               QImage::Format(reply.announcedFormat), pixels);
                takeRows(reply, pixels);
                return;
            }
            // The buffer was reserved for the frame agreed on earlier; copying by another size
            // could read past its end.
            if (!given || size != givenSize || format != givenFormat)
                throw broken();
            copyOut(helper, reply, pixels);
            return;
        case Status::BadStream:
        case Status::TooBig:
        case Status::OutOfMemory:
            if (given)
                helper.transfer.cool();
            pixels = QImage();
            throw DecodeFailure(outcomeOf(reply, path));
        // An answer to preview requests only.
        case Status::NoPreview:
            throw broken();
        }
        throw broken();
    }
}

// A null image stands for a file without a usable preview or for want of memory; a broken or late
// helper still throws HelperFailed. The Watch never learns a frame size here, so the base
// deadlines hold.
QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows)
{
    Watch watch(helper);
    const std::uint32_t id = sendDecode(helper, fd, DecoderProtocol::kPreview, topRows);
    QImage preview;
    bool given = false;
    for (;;) {
        const Message reply = watch.next(id);
        if (reply.kind == Kind::Result) {
            if (given)
                throw broken();
            given = true;
            if (!sendBuffer(helper, id, QSize(reply.width, reply.height),
                            QImage::Format(reply.format), watch))
                return {};
            continue;
        }
        // Previews are not announced and need no admission, so neither may turn up here.
        if (reply.kind != Kind::Done || (reply.flags & DecoderProtocol::kAdmit))
            throw broken();
        // Set before the status is looked at: the caller can learn the full size even when no
        // preview comes. An unknown size leaves *size as it was.
        if (size && reply.fullWidth > 0 && reply.fullHeight > 0)
            *size = QSize(reply.fullWidth, reply.fullHeight);
        if (reply.status != Status::Decoded)
            return {};
        if (reply.flags & DecoderProtocol::kInline) {
            if (given)
                throw broken();
            try {
                takeRows(reply, preview);
            } catch (const Exception &) {
                return {};
            }
            return preview;
        }
        if (!given)
            throw broken();
        try {
            copyOut(helper, reply, preview);
        } catch (const Exception &) {
            return {};
        }
        return preview;
    }
}

} // namespace HelperExchange
