#!/usr/bin/env python3
"""The Windows installer and the installed program, under Wine in a real X
window (Xvfb + openbox), used as a person would.

In a throwaway Wine prefix it installs an older version silently (the same
program with one file more), then this one page by page, pressing Return on
each: the older file must be gone, and the finish page's ticked "Lancer
Lumivane" must start the program through the shell, not from the elevated
installer. Then it starts the program through its Start-menu shortcut,
checks that the banner's buttons are drawn in Tahoma, picks a folder whose
name has blanks and accents in the system's folder picker, checks that a
picture of each kind appears and that a broken one shows the French error
box, clicks a picture (a stand-in MSPaint.exe first on the PATH must get
exactly its full path), presses help (a stand-in iexplore.exe, registered
where Wine's own is, must get the help page's full path with Windows
separators), drags the window by its banner, closes it, checks that the
process has ended and that every DLL shipped was loaded, installs again
(the settings stay), uninstalls and checks that nothing is left.

Processes are looked for in the test's own prefix only.

Usage: installed_window.py --installer SETUP.EXE --previous-installer OLDER.EXE
                           --previous-extra NAME --stand-ins DIR [--shots DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xsession import Failure, XSession, poll  # noqa: E402
import glyphs  # noqa: E402
from installer import install_through_pages, loaded_dlls, shipped_dlls  # noqa: E402
from wineprefix import Wine  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RC_FILE = os.path.join(HERE, "..", "window", "rc.xml")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivane"
APP_PATHS_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\iexplore.exe"
# "Ouvrir avec Lumivane" on a folder and inside one; HKCR is what the shell reads.
FOLDER_VERBS = {r"HKCR\Directory\shell\Lumivane\command": '"%1"',
                r"HKCR\Directory\Background\shell\Lumivane\command": '"%V"'}
SETTINGS_KEY = r"HKCU\Software\Lumivane\Lumivane\dialogueDossier"
INSTALL_DIR = r"C:\Program Files\Lumivane"
FOLDER_NAME = "Mes images d'été"

# One picture of each kind, each a solid colour (name, size, colour); the
# broken file is listed last, after every good picture.
PICTURES = [
    ("rouge.bmp", (60, 40), (255, 0, 0)),
    ("vert.jpg", (60, 40), (0, 128, 0)),
    ("bleu.gif", (60, 40), (0, 0, 255)),
    ("jaune.png", (60, 40), (255, 255, 0)),
    ("magenta.tif", (60, 40), (255, 0, 255)),
    ("cyan.ico", (32, 32), (0, 255, 255)),
]
BROKEN = "zz cassé.ico"
BANNER_HEIGHT = 78
# The text of "Exploration", right of its icon, and its face's pixel size.
EXPLORE_TEXT = (347, 56, 421, 76)
INTERFACE_PIXELS = 11


def make_pictures(folder):
    os.makedirs(folder)
    for name, (w, h), colour in PICTURES:
        subprocess.run(["convert", "-size", f"{w}x{h}", "xc:rgb({},{},{})".format(*colour),
                        os.path.join(folder, name)], check=True)
    with open(os.path.join(folder, BROKEN), "wb") as f:
        f.write(b"\x00\x00\x01\x00 pas une icone")


def command_lines(log):
    """The command lines a stand-in was started with, one a start."""
    if not os.path.exists(log):
        return []
    with open(log, "rb") as f:
        return [line for line in f.read().decode("utf-16-le").split("\n") if line]


def arguments_after_program(command_line):
    """What follows the program's own name on a Windows command line."""
    if command_line.startswith('"'):
        end = command_line.index('"', 1) + 1
    else:
        end = command_line.find(" ")
        end = len(command_line) if end < 0 else end
    return command_line[end:].lstrip(" ")


def main_window(session):
    for window in session.client_windows():
        try:
            if session.window_name(window).startswith("Lumivane —"):
                return window
        except Failure:
            continue
    return None


def other_windows(session, known):
    return [w for w in session.client_windows() if w not in known]


def copy_text_of(session, window):
    """Ctrl+C in a message box copies its text; Wine hands it to X's clipboard."""
    session.xdotool("windowactivate", "--sync", window)
    session.xdotool("key", "ctrl+c")
    session.barrier()

    def text():
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=session.env,
                                capture_output=True, timeout=10)
        return result.stdout.decode("utf-8", errors="replace") if result.returncode == 0 else ""

    return poll(lambda: "Format de flux incorrect" in text() and text(), "the box's text")


def check_interface_face(session, window):
    """The banner's "Exploration" is drawn in Tahoma: its letters match
    Tahoma's and not those of the faces Qt falls back to."""
    x, y, _, _ = session.client_geometry(window)
    left, top, right, bottom = EXPLORE_TEXT
    faces = [glyphs.WINE_TAHOMA] + glyphs.other_faces()

    def scores():
        shot = session.screenshot("banner")
        text = glyphs.ink(shot, x + left, y + top, x + right, y + bottom,
                          lambda p: max(p) < 90)
        return shot, {face: glyphs.score(text, face, INTERFACE_PIXELS, "Exploration")
                      for face in faces}

    def drawn_in_tahoma():
        shot, found = scores()
        tahoma = found.pop(glyphs.WINE_TAHOMA)
        # Measured: Tahoma's text scores 0.99 against Tahoma and at most 0.67
        # against another face; a serif fallback's, 0.58 against Tahoma.
        if tahoma < 0.85 or any(other >= tahoma for other in found.values()):
            raise Failure(f"the banner's text is not Tahoma: {tahoma:.2f} against Tahoma, "
                          + ", ".join(f"{score:.2f} against {os.path.basename(face)}"
                                      for face, score in found.items()))
        return shot, tahoma

    shot, tahoma = poll(drawn_in_tahoma, "the banner's text in Tahoma", timeout=15)
    print(f"banner drawn in Tahoma ({tahoma:.2f} of its pixels alike)")
    return shot


def close_program(session, wine, window):
    """Closed by its button: the window goes, and so does the process."""
    x, y, _, _ = session.client_geometry(window)
    session.click(x + 330 + 12, y + 12)
    poll(lambda: window not in session.client_windows(), "the window to close")
    poll(lambda: not wine.processes("Lumivane.exe"), "Lumivane.exe to end")


def check_folder_verbs(wine, installed_exe):
    for key, argument in FOLDER_VERBS.items():
        command = wine.query(key)
        expected = f'"{installed_exe}" {argument}'
        if command != expected:
            raise Failure(f"{key} holds {command!r}, expected {expected!r}")


def run(args, workdir):
    session = XSession(workdir, RC_FILE, width=1280, height=1024)
    wine = Wine(workdir, session.display)
    shots = args.shots
    try:
        wine.run("wineboot", "-i")
        installed = wine.unix_path(INSTALL_DIR)
        installed_exe = INSTALL_DIR + "\\Lumivane.exe"

        # An older version, silently: it ships one file more.
        wine.run(args.previous_installer, "/S")
        poll(lambda: os.path.exists(os.path.join(installed, "Uninstall.exe")), "the older install")
        if not os.path.exists(os.path.join(installed, args.previous_extra)):
            raise Failure(f"the older version didn't install {args.previous_extra}")

        # This one over it, page by page: the older version's uninstaller
        # goes first, and the finish page starts the program through the
        # shell, not as a child of the elevated installer.
        started = time.monotonic()
        setup_id = install_through_pages(session, wine, args.installer,
                                         lambda: main_window(session))
        print(f"installed through its pages in {time.monotonic() - started:.1f} s")
        if os.path.exists(os.path.join(installed, args.previous_extra)):
            raise Failure(f"{args.previous_extra}, shipped by the older version only, is still there")
        window = poll(lambda: main_window(session), "the program started by the finish page",
                      timeout=120)
        parents = [parent for name, _, parent in wine.windows_processes()
                   if name.lower() == "lumivane.exe"]
        if not parents or setup_id in parents:
            raise Failure(f"the finish page's program has parent {parents}, "
                          f"the installer is {setup_id}")
        poll(lambda: session.client_geometry(window)[3] > 200, "the window's size")
        close_program(session, wine, window)

        for name in ("Lumivane.exe", "Lumivane.html", "Qt6Core.dll", "platforms/qwindows.dll",
                     "imageformats/qgif.dll", "translations/qtbase_fr.qm", "Uninstall.exe"):
            if not os.path.exists(os.path.join(installed, name)):
                raise Failure(f"{name} was not installed")
        if not wine.has_key(UNINSTALL_KEY):
            raise Failure("no entry in Programs and Features")
        check_folder_verbs(wine, installed_exe)
        shortcut = wine.unix_path(
            r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Lumivane.lnk")
        if not os.path.exists(shortcut):
            raise Failure("no Start-menu shortcut")

        # Stand-ins: MSPaint.exe first on the PATH; iexplore.exe where the
        # system looks it up.
        stand_ins = os.path.join(workdir, "stand-ins")
        shutil.copytree(args.stand_ins, stand_ins)
        launch_log = os.path.join(workdir, "launches.log")
        wine.run("reg", "add", APP_PATHS_KEY, "/ve", "/d",
                 "Z:" + os.path.join(stand_ins, "iexplore.exe").replace("/", "\\"), "/f")
        # Wine also keeps a copy in system32, which the search path finds
        # before the registry: the stand-in takes the place of both.
        for wines_own in (r"C:\windows\system32\iexplore.exe",
                          r"C:\Program Files\Internet Explorer\iexplore.exe"):
            if os.path.exists(wine.unix_path(wines_own)):
                shutil.copyfile(os.path.join(stand_ins, "iexplore.exe"), wine.unix_path(wines_own))

        pictures = os.path.join(wine.unix_path(r"C:\users"), os.environ.get("USER", "root"),
                                FOLDER_NAME)
        make_pictures(pictures)
        folder = r"C:\users" + "\\" + os.environ.get("USER", "root") + "\\" + FOLDER_NAME

        # Started as the Start menu does: through the shortcut, which starts
        # in the install folder.
        # Wine prefers its built-in iexplore.exe to any file of that name.
        # Its loader reports each DLL it loads.
        env = dict(wine.env, WINEPATH="Z:" + stand_ins.replace("/", "\\"),
                   WINEDLLOVERRIDES=wine.env["WINEDLLOVERRIDES"] + ";iexplore.exe=n",
                   LUMIVANE_STAND_IN_LOG="Z:" + launch_log.replace("/", "\\"),
                   WINEDEBUG="-all,+loaddll")
        loader_log = os.path.join(workdir, "loader.log")
        started = time.monotonic()
        with open(loader_log, "wb") as log:
            subprocess.Popen(["wine", "start", "/unix", shortcut], env=env,
                             stdout=subprocess.DEVNULL, stderr=log)
        window = poll(lambda: main_window(session), "the main window", timeout=120)
        print(f"first window after {time.monotonic() - started:.1f} s")
        x, y, w, h = poll(lambda: session.client_geometry(window)
                          if session.client_geometry(window)[3] > 200 else None,
                          "the window's size")
        session.keep(check_interface_face(session, window), shots)

        # The folder picker: the path goes in through the clipboard, as a
        # person pasting it would (typed accents are remapped keys, which
        # Wine reads unreliably).
        known = set(session.client_windows())
        session.click(x + 325 + 48, y + 56 + 10)
        dialog = poll(lambda: (other_windows(session, known) or [None])[0], "the folder picker")
        session.keep(session.screenshot("picker"), shots)
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "0"],
                                env=session.env, stdin=subprocess.PIPE)
        clip.stdin.write(folder.encode("utf-8"))
        clip.stdin.close()
        session.xdotool("windowactivate", "--sync", dialog)
        poll(lambda: session.xdotool("getactivewindow").strip() == str(int(dialog, 0)),
             "the folder picker to have the focus")
        session.xdotool("key", "--window", dialog, "ctrl+a")
        session.xdotool("key", "--window", dialog, "ctrl+v")
        session.xdotool("key", "--window", dialog, "Return")
        clip.terminate()

        # Every kind shows, then the broken file's box.
        def pictures_shown():
            shot = session.screenshot("column")
            top = y + BANNER_HEIGHT + 10
            for name, (pw, ph), colour in PICTURES:
                seen = shot.at(x + 10 + pw // 2, top + ph // 2)
                if any(abs(a - b) > 24 for a, b in zip(seen, colour)):
                    raise Failure(f"{name}: {seen} where {colour} was expected")
                top += ph + 10
            return shot

        shot = poll(pictures_shown, "a picture of each kind", timeout=60)
        box = poll(lambda: [c for c in other_windows(session, known | {dialog})
                            if session.window_name(c) == "Lumivane"], "the error box")[0]
        session.keep(session.screenshot("error-box"), shots)
        text = copy_text_of(session, box)
        if "Format de flux incorrect" not in text:
            raise Failure(f"the box says {text!r}")
        # Wine now and then drops a key that comes right after the box was
        # activated: it is pressed again while the box stays.
        for attempt in range(6):
            try:
                session.xdotool("windowactivate", "--sync", box)
                session.xdotool("key", "Return")
            except Failure:
                pass  # already gone
            try:
                poll(lambda: box not in session.client_windows(), "the box to close", timeout=5)
                break
            except Failure:
                if attempt == 5:
                    raise
                print("the box stayed after Return, pressed again", file=sys.stderr)
        session.keep(shot, shots)

        # A click on the first picture: MSPaint gets its full path, quoted,
        # as its one argument.
        session.click(x + 10 + 30, y + BANNER_HEIGHT + 10 + 20)
        lines = poll(lambda: command_lines(launch_log), "MSPaint.exe to start")
        expected = '"' + folder + "\\" + PICTURES[0][0] + '"'
        if len(lines) != 1 or arguments_after_program(lines[0]) != expected:
            raise Failure(f"MSPaint.exe got {lines!r}, expected {expected!r}")

        # Help: the browser gets the page beside the program, Windows
        # separators, quoted because of the blank in "Program Files".
        os.remove(launch_log)
        session.click(x + 330 + 12, y + 30 + 10)
        lines = poll(lambda: command_lines(launch_log), "iexplore.exe to start")
        expected = '"' + INSTALL_DIR + '\\Lumivane.html"'
        if len(lines) != 1 or arguments_after_program(lines[0]) != expected:
            raise Failure(f"iexplore.exe got {lines!r}, expected {expected!r}")

        # Dragged by its banner.
        fx, fy, _, _ = session.frame_geometry(window)
        moved = None
        for attempt in range(5):
            session.xdotool("mousemove", "--sync", x + 150, y + 40)
            session.xdotool("mousedown", 1)
            jiggle = [0]

            def follows():
                # The move follows pointer motion only.
                jiggle[0] ^= 1
                session.xdotool("mousemove", x + 270 + jiggle[0], y + 120)
                session.barrier()
                frame = session.frame_geometry(window)
                return abs(frame[0] - fx - 120) < 20 and abs(frame[1] - fy - 80) < 20 and frame

            try:
                moved = poll(follows, "the window to move", timeout=5)
            except Failure:
                pass
            session.xdotool("mouseup", 1)
            session.barrier()
            if moved:
                break
        if not moved:
            raise Failure("dragging the banner doesn't move the window: its frame stays at "
                          f"{session.frame_geometry(window)}, from {(fx, fy)}")
        # Settled: the window no longer follows the pointer.
        session.xdotool("mousemove", "--sync", x + 400, y + 300)
        last = [None]

        def settled():
            # The same frame twice, with the queued motion handled between.
            session.barrier()
            frame = session.frame_geometry(window)
            same = frame == last[0]
            last[0] = frame
            return same and frame

        moved = poll(settled, "the window to stay put")
        print(f"dragged from {(fx, fy)} to {moved[:2]}")
        x, y, _, _ = session.client_geometry(window)

        close_program(session, wine, window)

        # Only what the program loads ships.
        unused = shipped_dlls(installed) - loaded_dlls(loader_log, INSTALL_DIR)
        if unused:
            raise Failure(f"shipped but never loaded: {sorted(unused)}")

        # Installed again over itself: the user's settings stay.
        if not wine.query(SETTINGS_KEY, "dernierDossier"):
            raise Failure("the program kept no last folder")
        wine.run(args.installer, "/S")
        poll(lambda: os.path.exists(os.path.join(installed, "Uninstall.exe")), "the reinstall")
        if FOLDER_NAME.split()[0] not in (wine.query(SETTINGS_KEY, "dernierDossier") or ""):
            raise Failure("installing again lost the last folder")

        # Uninstalled: nothing of it is left.
        wine.run(os.path.join(installed, "Uninstall.exe"), "/S")
        poll(lambda: not os.path.exists(installed), "the install folder to go", timeout=60)
        if os.path.exists(shortcut):
            raise Failure("the shortcut is still there")
        if wine.has_key(UNINSTALL_KEY):
            raise Failure("the Programs and Features entry is still there")
        for key in FOLDER_VERBS:
            if wine.has_key(key.rsplit("\\", 1)[0]):
                raise Failure(f"{key} is still there")
        if not os.path.exists(os.path.join(pictures, PICTURES[0][0])):
            raise Failure("the uninstaller touched the user's pictures")
        print("installed program: all checks passed")
    except Failure:
        session.keep(session.screenshot("failure"), shots or workdir)
        raise
    finally:
        wine.stop()
        session.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--previous-installer", required=True)
    parser.add_argument("--previous-extra", required=True)
    parser.add_argument("--stand-ins", required=True)
    parser.add_argument("--shots", default=os.environ.get("LUMIVANE_SHOTS", ""))
    args = parser.parse_args()
    args.installer = os.path.abspath(args.installer)
    args.previous_installer = os.path.abspath(args.previous_installer)
    workdir = tempfile.mkdtemp(prefix="lumivane-wine-")
    try:
        run(args, workdir)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if not os.environ.get("LUMIVANE_E2E_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
