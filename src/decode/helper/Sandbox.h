#pragma once

#include <cstdint>

#include <sys/types.h>

// The helper's confinement, put on before it reads a byte of a picture.
namespace Sandbox {

// The helper dies with the window; false when the window is gone already.
bool dieWithParent(pid_t parent);
// Address space, open files, no core dumps. True when all were set.
bool limitResources();
// No new privileges, Landlock with no file-system access, then the system
// call filter. Returns the locks that hold (DecoderProtocol's Ready flags).
std::uint32_t lockDown();

} // namespace Sandbox
