#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

// Decoding in sandboxed helper processes: a picture that crashes or hangs
// its decoder costs that picture, never the window, and a decoder taken over
// by a hostile file can't reach the user's files or the network. Where the
// system has no helpers, or they can't start, decoding stays in this process.
namespace DecoderHelpers {

// Starts `helpers` helpers and a spare from `program` (by default the one
// installed with this program, see program()), and routes PictureDecoder's
// decodes through them. False, with decoding left in this process, where
// there is no helper program or the system has no helpers at all.
bool start(int helpers, const QString &program = {});
// Ends every helper; decoding goes back to this process. No decode may run.
void stop();

// True while decodes go to helpers.
bool running();

// The helper program beside this one (the build folder) or in
// ../libexec/lumivane/; null when there is none.
QString program();

// Helpers killed so far for a crash, a hang or a broken message.
int helpersLost();
// The helpers' process ids, idle or busy.
QList<qint64> helperProcesses();

// For tests only: called on the decoding thread before each step the window
// takes in a decode's exchange with its helper ("send", "announce", "admit",
// "buffer", "result"), so that a test can hold it there and see that timing
// never changes what a picture shows.
using StepHook = void (*)(const char *step);
void setStepHook(StepHook hook);

// True while helpers failed to start and pictures are decoded in this
// process; helpers are tried again now and then, and decode again once one
// starts.
bool decodingInWindow();
// Called, on whichever thread found it out, when decoding falls back into
// this process.
void setInWindowListener(std::function<void()> listener);

// For tests: shorter limits on a helper's processor and wall-clock time for
// one decode, and a shorter wait before helpers that failed to start are
// tried again (0 keeps the usual one).
void setTimingForTests(std::chrono::milliseconds processor, std::chrono::milliseconds wall,
                       std::chrono::milliseconds tryAgainAfter = {});

} // namespace DecoderHelpers
