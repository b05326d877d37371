"""An X display of the test's own (Xvfb + openbox) and what a person at it
does and sees: pointer input through xdotool, window geometry through
xwininfo and xprop, screenshots through ImageMagick's import."""

import os
import re
import subprocess
import time

# Generous, because the test must pass on a loaded machine; a healthy run
# never waits that long.
TIMEOUT = float(os.environ.get("LUMIVANE_E2E_TIMEOUT", "30"))


class Failure(Exception):
    """A check of the test failed."""


def poll(condition, what, timeout=TIMEOUT, interval=0.05):
    """Calls condition() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Failure as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Screenshot:
    """The whole screen, read from a binary PPM."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure(f"unexpected screenshot format {fields!r}")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]
        self.path = path

    def at(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise Failure(f"({x}, {y}) lies outside the screen")
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


class XSession:
    """Xvfb with openbox on a free display, torn down by close()."""

    def __init__(self, workdir, rc_file, width=1280, height=1024):
        self.workdir = workdir
        self.width, self.height = width, height
        self.processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", f"{width}x{height}x24"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(workdir, "xvfb.log"), "wb"))
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.processes.append(subprocess.Popen(
            ["openbox", "--config-file", rc_file, "--sm-disable"], env=self.env,
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(workdir, "openbox.log"), "wb")))
        # Openbox names itself first and sets up its desktops and work area after.
        poll(lambda: all(self.root_property(name) for name in (
            "_NET_SUPPORTING_WM_CHECK", "_NET_NUMBER_OF_DESKTOPS", "_NET_WORKAREA")),
            "openbox to manage the screen")
        self.desktops = int(self.root_property("_NET_NUMBER_OF_DESKTOPS")[0])
        self.shots = 0

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    # --- commands -----------------------------------------------------------

    def run(self, *command):
        result = subprocess.run(command, env=self.env, capture_output=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def run_bytes(self, *command):
        result = subprocess.run(command, env=self.env, capture_output=True, timeout=TIMEOUT)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *[str(a) for a in args])

    # --- properties and geometry ----------------------------------------------

    @staticmethod
    def _values(output, name):
        match = re.search(re.escape(name) + r"(?:\([^)]*\))?\s*[:=]\s*(.*)", output)
        if not match or "not found" in match.group(1) or "no such atom" in match.group(1):
            return None
        text = match.group(1).split("#")[-1]
        return [v.strip() for v in text.split(",") if v.strip()]

    def root_property(self, name):
        return self._values(self.run("xprop", "-root", name), name)

    def window_property(self, window, name):
        return self._values(self.run("xprop", "-id", window, name), name)

    def window_name(self, window):
        return self.xdotool("getwindowname", window).rstrip("\n")

    def client_windows(self):
        return self.root_property("_NET_CLIENT_LIST") or []

    def windows_of(self, pid):
        found = []
        for window in self.client_windows():
            try:
                owner = self.window_property(window, "_NET_WM_PID")
            except Failure:
                continue  # gone meanwhile
            if owner and int(owner[0]) == pid:
                found.append(window)
        return found

    def client_geometry(self, window):
        info = self.run("xwininfo", "-id", window)

        def field(label):
            return int(re.search(label + r":\s*(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def frame_geometry(self, window):
        """The outer rectangle, frame included; xdotool's own geometry counts
        the frame twice, so it is built from the client and the extents."""
        x, y, w, h = self.client_geometry(window)
        extents = self.window_property(window, "_NET_FRAME_EXTENTS")
        if not extents:
            raise Failure("the window has no frame extents yet")
        left, right, top, bottom = (int(v) for v in extents)
        return (x - left, y - top, w + left + right, h + top + bottom)

    def barrier(self):
        """Returns once openbox has handled every input event sent before:
        it handles a request to change the number of desktops in the same
        queue, after them."""
        target = self.desktops + 1 if self.desktops == 1 else 1
        self.xdotool("set_num_desktops", target)
        poll(lambda: int(self.root_property("_NET_NUMBER_OF_DESKTOPS")[0]) == target,
             "openbox to handle queued events")
        self.desktops = target

    # --- input --------------------------------------------------------------

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    def park_pointer(self):
        self.xdotool("mousemove", "--sync", self.width - 1, self.height - 1)

    # --- screenshots ----------------------------------------------------------

    def screenshot(self, label):
        self.shots += 1
        path = os.path.join(self.workdir, f"{self.shots:02d}-{label}.ppm")
        self.run("import", "-window", "root", "-depth", "8", "ppm:" + path)
        return Screenshot(path)

    def keep(self, shot, folder):
        """Keeps a screenshot as PNG for a human to look at."""
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        name = os.path.splitext(os.path.basename(shot.path))[0] + ".png"
        self.run("convert", shot.path, os.path.join(folder, name))
