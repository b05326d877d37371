#pragma once

// Files that make the helper misbehave on purpose, for the tests of its
// deadline, its replacement and its sandbox. Built only with
// LUMIVANE_DECODER_TEST_HOOKS (off in release builds).
namespace TestHooks {

// The file's first bytes name what to do:
//   "LUMIVANE-TEST:crash"    dies of a segmentation fault;
//   "LUMIVANE-TEST:hang"     never answers;
//   "LUMIVANE-TEST:open"     opens /etc/passwd;
//   "LUMIVANE-TEST:connect"  connects to a local socket;
//   "LUMIVANE-TEST:exec"     starts /bin/true.
// For the last three: the error number that refused the act, or 0 when it
// was done; -1 when `file` asks for nothing.
int run(int file);

// True when LUMIVANE_DECODER_TEST_NO_AREA is set: the helper then takes its
// rows area for one it can't map.
bool refuseArea();

} // namespace TestHooks
