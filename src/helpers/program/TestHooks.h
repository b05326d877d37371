#pragma once

// Files that make the helper misbehave on purpose, for the tests of its
// deadline, its replacement and its sandbox. Built only with
// LUMIVANE_DECODER_TEST_HOOKS, which no build that is installed or
// packaged has.
namespace TestHooks {

// The file's first bytes name what to do, a blank and an argument after the
// word for some:
//   "LUMIVANE-TEST:crash"             dies of a segmentation fault;
//   "LUMIVANE-TEST:hang"              never answers;
//   "LUMIVANE-TEST:open"              opens /etc/passwd;
//   "LUMIVANE-TEST:connect"           connects to a local socket;
//   "LUMIVANE-TEST:exec"              starts /bin/true;
//   "LUMIVANE-TEST:truncate", "punch" shrinks or punches shared memory;
//   "LUMIVANE-TEST:setown", "setsig", "async"
//                                     asks for signals from its socket;
//   "LUMIVANE-TEST:lease"             takes a lease on the file;
//   "LUMIVANE-TEST:mapexec", "protectexec", "pkey"
//                                     makes a page of code;
//   "LUMIVANE-TEST:clone", "clone3"   asks for a thread;
//   "LUMIVANE-TEST:abstract NAME"     connects to the abstract socket NAME;
//   "LUMIVANE-TEST:signal PID"        sends signal 0 to process PID.
// Past the first two: the error number that refused the act, or 0 when it
// was done; -1 when `file` asks for nothing.
int run(int file);

// Files that make the helper break the protocol, which the service then
// does: "LUMIVANE-TEST:announce-twice" announces a frame, takes the
// window's answer and announces again; "LUMIVANE-TEST:announce-huge"
// announces a 1-bit frame of 1,048,576 x 12,288, whose paintable copy would
// take 51 GB.
enum class Lie { None, AnnounceTwice, AnnounceHuge };
Lie lie(int file);

// True when LUMIVANE_DECODER_TEST_NOT_READY is set: the helper then ends
// before it says it is ready, as one that can't start would.
bool neverReady();

// True when LUMIVANE_DECODER_TEST_NO_FILTER is set: the helper then locks
// itself in without its system call filter, so that what Landlock alone
// refuses can be seen.
bool leaveUnfiltered();

} // namespace TestHooks
