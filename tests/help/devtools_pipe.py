"""A minimal DevTools client for Chromium over --remote-debugging-pipe.

Chromium reads commands on its fd 3 and writes replies and events on its
fd 4, each message JSON ended by a NUL byte. Only the standard library is used.
"""

import fcntl
import json
import os
import select
import signal
import subprocess
import time

STEP_TIMEOUT = 20.0

HEADLESS_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--remote-debugging-pipe",
]


class BrowserError(Exception):
    """The browser could not be started or stopped answering."""


def _high_fd(fd):
    """Duplicates fd above the standard range so that 3 and 4 are free to map."""
    return fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)


def spawn_with_pipe(argv, output):
    """Starts argv with a command pipe on its fd 3 and a reply pipe on its fd 4.

    Popen keeps pass_fds at their own numbers, so the child's ends are put on
    3 and 4 in this process just for the spawn, and whatever was there before
    is put back afterwards. Every other descriptor involved, the output file
    included, is moved out of the way first: ctest, for one, leaves its own
    log open on fd 3.
    """
    cmd_r, cmd_w = os.pipe()
    rep_r, rep_w = os.pipe()
    ends = [_high_fd(fd) for fd in (cmd_r, cmd_w, rep_r, rep_w)]
    for fd in (cmd_r, cmd_w, rep_r, rep_w):
        os.close(fd)
    child_cmd, parent_cmd, parent_rep, child_rep = ends
    child_out = _high_fd(output.fileno())

    saved = {}
    for fd in (3, 4):
        try:
            saved[fd] = _high_fd(fd)
        except OSError:
            saved[fd] = None
    try:
        os.dup2(child_cmd, 3)
        os.dup2(child_rep, 4)
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=child_out, stderr=child_out,
                                pass_fds=(3, 4), start_new_session=True)
    finally:
        for fd, old in saved.items():
            if old is None:
                os.close(fd)
            else:
                os.dup2(old, fd, inheritable=False)
                os.close(old)
        os.close(child_cmd)
        os.close(child_rep)
        os.close(child_out)
    return proc, parent_cmd, parent_rep


class DevTools:
    """A minimal DevTools client over Chromium's debugging pipe."""

    def __init__(self, proc, write_fd, read_fd):
        self.proc = proc
        self.write_fd = write_fd
        self.read_fd = read_fd
        self.buffer = b""
        self.next_id = 0
        self.replies = {}
        self.listeners = []

    def close(self):
        for fd in (self.write_fd, self.read_fd):
            try:
                os.close(fd)
            except OSError:
                pass

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        deadline = time.monotonic() + STEP_TIMEOUT
        while data:
            if time.monotonic() > deadline:
                raise BrowserError(f"timed out sending {method}")
            _, ready, _ = select.select([], [self.write_fd], [], 1.0)
            if ready:
                data = data[os.write(self.write_fd, data):]
        return self.next_id

    def _read_one(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            if self.proc.poll() is not None:
                raise BrowserError(f"chromium exited with status {self.proc.returncode}")
            ready, _, _ = select.select([self.read_fd], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(self.read_fd, 1 << 20)
                if not chunk:
                    raise BrowserError("chromium closed the debugging pipe")
                self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def pump(self, until, timeout, what):
        """Reads messages until until() is true, feeding events to listeners."""
        deadline = time.monotonic() + timeout
        while not until():
            message = self._read_one(deadline)
            if message is None:
                raise BrowserError(f"timed out after {timeout:.0f} s waiting for {what}")
            if "id" in message:
                self.replies[message["id"]] = message
            else:
                for listener in self.listeners:
                    listener(message)

    def call(self, method, params=None, session=None, timeout=STEP_TIMEOUT):
        ident = self.send(method, params, session)
        self.pump(lambda: ident in self.replies, timeout, method)
        reply = self.replies.pop(ident)
        if "error" in reply:
            raise BrowserError(f"{method} failed: {reply['error']}")
        return reply.get("result", {})


def stop_browser(proc, tools):
    """Asks Chromium to quit, then kills whatever of it is left."""
    if proc.poll() is None and tools is not None:
        try:
            tools.send("Browser.close")
            proc.wait(timeout=5)
        except (BrowserError, OSError, subprocess.TimeoutExpired):
            pass
    # Chromium was started in a session of its own, so its group holds only
    # its own helpers; anything of it still alive goes.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)
