/*
 * Answers for a build with no helper to run: start() reports false and installs nothing, queries
 * return empty, zero or false, and the setters drop what they are given.
 */
#include "DecoderHelpers.h"

// Systems without helpers decode in the window's process.
namespace DecoderHelpers {

bool start(int, const QString &)
{
    return false;
}

void stop() {}

QString program()
{
    return {};
}

bool running()
{
    return false;
}

int helpersLost()
{
    return 0;
}

QList<qint64> helperProcesses()
{
    return {};
}

void setStepHook(StepHook) {}

bool decodingInWindow()
{
    return false;
}

void setInWindowListener(std::function<void()>) {}

void setTimingForTests(std::chrono::milliseconds, std::chrono::milliseconds, std::chrono::milliseconds) {}

} // namespace DecoderHelpers
