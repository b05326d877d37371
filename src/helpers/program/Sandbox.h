#pragma once

#include <cstdint>

#include <sys/types.h>

// The helper's confinement, put on before it reads a byte of a picture.
namespace Sandbox {

// The helper dies with the window; false when the window is gone already.
bool dieWithParent(pid_t parent);
// Address space, open files, no core dumps. True when all were set.
bool limitResources();
// No file grows past its size: set once the readers' samples are written.
bool forbidFileGrowth();
// No new privileges, Landlock (no file-system or TCP access, no abstract
// socket or signal of another process), then the system call filter unless
// the tests leave it out. Returns the locks that hold (DecoderProtocol's
// Ready flags).
std::uint32_t lockDown(bool withFilter = true);

} // namespace Sandbox
