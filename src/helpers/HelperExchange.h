#pragma once

#include "decode/PictureDecoder.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>

class HelperProcess;

// One decode over a helper's socket, the window's side: the file's
// descriptor out; the announcement, the admission, the pixels' buffer and
// the outcome, one after the other (see DecoderProtocol).
namespace HelperExchange {

// Thrown when the helper must go: it crashed, missed its deadline or broke
// the protocol. `cause` is the reason the picture's box gives.
struct HelperFailed
{
    const char *cause;
    bool timedOut = false;
};

// How long a helper may take over one decode. A helper reads its file and
// computes, nothing else: a hang spins or waits, so its own processor time
// tells a hang from a slow, busy machine. The wall-clock limit only catches
// a helper that waits for ever (a read on storage that never answers).
struct Deadlines
{
    std::chrono::milliseconds processor{3000};
    std::chrono::milliseconds processorPerMegapixel{300};
    std::chrono::milliseconds wall{60000};
    std::chrono::milliseconds wallPerMegapixel{1000};
};
// For tests: shorter limits. Set before decoding.
void setDeadlines(const Deadlines &deadlines);

// As PictureDecoder::decodeInto() on the open file `fd` at `path`: the same
// calls of `beforeRead`, the same pixels, the same exceptions.
void decode(HelperProcess &helper, int fd, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
// The same in two steps, so that files may be sent before the conversation
// about the last one ends: start() sends the file and gives its decode's
// id; finish() holds that decode's conversation, drop() holds it only to
// end it. Decodes are finished or dropped in the order they were started.
std::uint32_t start(HelperProcess &helper, int fd);
void finish(HelperProcess &helper, std::uint32_t id, const QString &path, QImage &pixels,
            const PictureDecoder::BeforeRead &beforeRead);
void drop(HelperProcess &helper, std::uint32_t id);

// As PictureDecoder::decodePreview(); null when there is none.
QImage preview(HelperProcess &helper, int fd, QSize *size, int topRows);

// For tests: called before each step the window takes.
using StepHook = void (*)(const char *step);
void setStepHook(StepHook hook);

} // namespace HelperExchange
