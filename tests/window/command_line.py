#!/usr/bin/env python3
"""The real program opened on a folder or a picture given on its command line,
in an X display of its own (Xvfb + openbox): Qt's own options are not taken
for the folder, the folder's pictures show, and the folder is remembered as
one chosen in the dialog.

Usage: command_line.py --binary PATH
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from fixtures import write_png  # noqa: E402
from frame_at_scale import framed, start, windows_named  # noqa: E402
from xsession import Failure, XSession, poll  # noqa: E402

RED = (230, 20, 20)
BLUE = (20, 20, 230)


def shows(session, window, colour):
    """True when the window's client area shows `colour` somewhere."""
    x, y, width, height = session.client_geometry(window)
    shot = session.screenshot("column")
    for cy in range(y, min(y + height, shot.height), 7):
        for cx in range(x, min(x + width, shot.width), 7):
            if shot.at(cx, cy) == colour:
                return True
    return False


def remembered(home):
    path = os.path.join(home, ".config", "Lumivane", "Lumivane.conf")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("dernierDossier="):
                return line.split("=", 1)[1].strip()
    return None


def check(session, binary, workdir, arguments, colour, folder):
    app = start(session, binary, workdir, "1", *arguments)
    try:
        main = poll(lambda: (windows_named(session, app, "Lumivane \u2014") or [None])[0],
                    "the main window to map")
        framed(session, main)
        poll(lambda: shows(session, main, colour), f"the pictures of {folder!r} to show")
        poll(lambda: remembered(workdir) == folder, f"{folder!r} to be remembered")
        print(f"{' '.join(arguments)}: shown and remembered")
    finally:
        app.kill()
        app.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    workdir = os.path.realpath(tempfile.mkdtemp(prefix="lumivane command line "))
    session = None
    try:
        reds = os.path.join(workdir, "des rouges")
        blues = os.path.join(workdir, "-bleus")
        for folder, colour in ((reds, RED), (blues, BLUE)):
            os.makedirs(folder)
            write_png(os.path.join(folder, "a.png"), 300, 200, colour)
            write_png(os.path.join(folder, "b.png"), 300, 200, colour)
        session = XSession(workdir, os.path.join(HERE, "rc.xml"), 1280, 1024)
        # Qt's option and its value are Qt's; the folder is the path.
        check(session, args.binary, workdir, ["-platform", "xcb", reds], RED, reds)
        # A picture opens its folder; a name with a leading dash after "--".
        check(session, args.binary, workdir, ["--", os.path.join(blues, "b.png")], BLUE, blues)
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
