#!/usr/bin/env python3
"""The window's frame on the screen at any scale: its title bar must never
open above the screen's top, where it can't be reached. Starts the real
program in an X display of its own (Xvfb + openbox) at each scale factor and
reads where openbox framed it. Also opens the program on a path that names
no folder, and checks that the box saying so opens over the window.

Usage: frame_at_scale.py --binary PATH
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from xsession import Failure, XSession, poll  # noqa: E402

SCALES = ("1", "1.5", "2")


def start(session, binary, workdir, scale, *arguments):
    env = {k: v for k, v in session.env.items()
           if not k.startswith(("QT_", "LC_")) and k != "SESSION_MANAGER"}
    runtime = os.path.join(workdir, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(HOME=workdir, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(workdir, ".config"),
               LANG="C.UTF-8", QT_SCALE_FACTOR=scale,
               QT_ENABLE_HIGHDPI_SCALING="1")
    log = open(os.path.join(workdir, f"app-{scale}.log"), "wb")
    return subprocess.Popen([binary, *arguments], cwd=workdir, env=env,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def windows_named(session, process, prefix):
    if process.poll() is not None:
        raise Failure(f"the program ended with status {process.returncode}")
    return [w for w in session.windows_of(process.pid)
            if session.window_name(w).startswith(prefix)]


def framed(session, window):
    """The frame's geometry once openbox has framed the window and it no
    longer moves."""
    poll(lambda: session.window_property(window, "_NET_FRAME_EXTENTS"), "openbox to frame it")
    last = [None]

    def settled():
        session.barrier()
        now = session.frame_geometry(window)
        same = now == last[0]
        last[0] = now
        return now if same else None

    return poll(settled, "the window to stay put")


def check_frame(session, binary, workdir, scale):
    app = start(session, binary, workdir, scale)
    try:
        main = poll(lambda: (windows_named(session, app, "Lumivane \u2014") or [None])[0],
                    "the main window to map")
        area = [int(v) for v in session.root_property("_NET_WORKAREA")[:4]]

        # Where the window is designed to open: the frame's top-left at the
        # work area's, as the system places windows. Qt reckons the frame in
        # scaled units: at a fractional scale its one-pixel border may land a
        # device pixel off; the title bar may not.
        def placed(frame):
            return frame[1] == area[1] and abs(frame[0] - area[0]) <= 1

        def at_place():
            poll(lambda: session.window_property(main, "_NET_FRAME_EXTENTS"),
                 "openbox to frame it")
            frame = session.frame_geometry(main)
            return frame if placed(frame) else None

        try:
            poll(at_place, "the frame at its place", timeout=10)
        except Failure:
            raise Failure(f"scale {scale}: the frame is at {session.frame_geometry(main)}, "
                          f"not at the work area's top-left ({area[0]}, {area[1]})")
        # And it stays there.
        x, y, width, height = framed(session, main)
        if not placed((x, y)):
            raise Failure(f"scale {scale}: the frame left its place for ({x}, {y})")
        if x + width > area[0] + area[2] + 1:
            raise Failure(f"scale {scale}: the frame ({x}, {y}, {width}x{height}) "
                          f"passes the screen's right edge")
        print(f"scale {scale}: frame at ({x}, {y}), {width}x{height}")
    finally:
        app.kill()
        app.wait()


def check_box_over_window(session, binary, workdir, scale):
    missing = os.path.join(workdir, "nulle part")
    app = start(session, binary, workdir, scale, missing)
    try:
        main = poll(lambda: (windows_named(session, app, "Lumivane \u2014") or [None])[0],
                    "the main window to map")

        def box():
            found = [w for w in session.windows_of(app.pid)
                     if w != main and session.window_name(w) == "Lumivane"]
            return found[0] if found else None

        dialog = poll(box, "the box saying the folder doesn't exist")
        wx, wy, ww, wh = framed(session, main)
        bx, by, bw, bh = framed(session, dialog)
        centre = (wx + ww // 2, wy + wh // 2)
        box_centre = (bx + bw // 2, by + bh // 2)
        # openbox centres a box on its parent; a box of its own would go to
        # the screen's top-left.
        if abs(centre[0] - box_centre[0]) > 40 or abs(centre[1] - box_centre[1]) > 60:
            raise Failure(f"scale {scale}: the box's centre {box_centre} is not over "
                          f"the window's {centre} (box {bx, by, bw, bh}, "
                          f"window {wx, wy, ww, wh})")
        print(f"scale {scale}: box centred at {box_centre}, window's centre {centre}")
    finally:
        app.kill()
        app.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    workdir = os.path.realpath(tempfile.mkdtemp(prefix="lumivane frame "))
    session = None
    try:
        session = XSession(workdir, os.path.join(HERE, "rc.xml"), 1280, 1024)
        for scale in SCALES:
            check_frame(session, args.binary, workdir, scale)
        check_box_over_window(session, args.binary, workdir, "2")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
