#!/usr/bin/env python3
"""Installs the Debian package on this machine, starts the installed program
from its menu entry under Xvfb + openbox, presses its help button, and
removes the package again.

Usage: check_package.py --build-dir DIR [--cpack PATH] [--deb FILE]
Without --deb the package is made from the build in DIR with cpack. Needs
root (it installs into /usr): run as anyone else it exits with status 77,
which ctest reports as skipped. Exit status 0 when every check passes.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW_TESTS = os.path.join(HERE, "..", "window")
sys.path.insert(0, WINDOW_TESTS)

from fixtures import recorded_calls, write_recorder  # noqa: E402
from xsession import TIMEOUT, Failure, XSession, poll  # noqa: E402

SKIP = 77
PACKAGE = "lumivane"
APP_ID = "org.lumivane.Lumivane"
DESKTOP_ENTRY = f"/usr/share/applications/{APP_ID}.desktop"
HELP_PAGE = "/usr/share/lumivane/Lumivane.html"
HELPER = "/usr/libexec/lumivane/lumivane-decoder"
EXPECTED_FILES = [
    "/usr/bin/Lumivane", HELPER, DESKTOP_ENTRY, HELP_PAGE,
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    "/usr/share/icons/hicolor/48x48/apps/lumivane.png",
    "/usr/share/icons/hicolor/256x256/apps/lumivane.png",
    "/usr/share/man/man1/Lumivane.1.gz",
    "/usr/share/doc/lumivane/copyright", "/usr/share/doc/lumivane/changelog.Debian.gz",
]
# The window's buttons in client coordinates: x, y, width, height.
CLOSE_BUTTON = (330, 0, 24, 24)
HELP_BUTTON = (330, 30, 25, 20)


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({result.returncode}):\n"
                      f"{(result.stdout + result.stderr).strip()}")
    return result.stdout


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE],
                            capture_output=True, text=True)
    return result.returncode == 0 and "install ok installed" in result.stdout


def make_package(cpack, build_dir, workdir):
    out = os.path.join(workdir, "packages")
    run(cpack, "-G", "DEB", "-B", out, cwd=build_dir)
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}, expected one .deb")
    if not debs[0].startswith(f"{PACKAGE}_"):
        raise Failure(f"{debs[0]} is not named {PACKAGE}_VERSION_ARCH.deb")
    return os.path.join(out, debs[0])


def check_versions():
    """The package, its Debian changelog and its AppStream release agree."""
    version = run("dpkg-query", "-W", "-f=${Version}", PACKAGE).strip()
    changelog = run("dpkg-parsechangelog", "-l", "/usr/share/doc/lumivane/changelog.Debian.gz",
                    "-S", "Version").strip()
    metainfo = ET.parse(f"/usr/share/metainfo/{APP_ID}.metainfo.xml").getroot()
    release = metainfo.find("releases/release").get("version")
    if not (changelog == version and version.split("-")[0] == release):
        raise Failure(f"versions differ: package {version}, changelog {changelog}, "
                      f"AppStream release {release}")


def check_no_test_hooks():
    """The installed decoder helper holds none of the tests' failures on purpose."""
    with open(HELPER, "rb") as f:
        if b"LUMIVANE-TEST:" in f.read():
            raise Failure(f"{HELPER} is built with the test hooks")


def desktop_command(path):
    """The Exec line's arguments (field codes dropped) and the Path folder."""
    keys = {}
    with open(path, encoding="utf-8") as f:
        group = None
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    if "Exec" not in keys:
        raise Failure(f"{path} has no Exec line")
    arguments = [a for a in shlex.split(keys["Exec"])
                 if not (len(a) == 2 and a.startswith("%"))]
    return arguments, keys.get("Path") or None


def check_help_from_menu(workdir):
    arguments, folder = desktop_command(DESKTOP_ENTRY)
    if not os.path.isabs(arguments[0]) and not shutil.which(arguments[0]):
        raise Failure(f"the menu entry's program {arguments[0]!r} is not found")
    session = XSession(workdir, os.path.join(WINDOW_TESTS, "rc.xml"), 1280, 1024)
    app = None
    try:
        tools, logs = os.path.join(workdir, "bin"), os.path.join(workdir, "calls")
        os.makedirs(logs)
        write_recorder(tools, "xdg-open", logs)
        runtime = os.path.join(workdir, "run")
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in session.env.items() if not k.startswith(("QT_", "LC_"))}
        env.update(HOME=workdir, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8",
                   PATH=tools + os.pathsep + "/usr/bin:/bin")
        log = open(os.path.join(workdir, "app.log"), "wb")
        app = subprocess.Popen(arguments, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log)

        def main_window():
            if app.poll() is not None:
                raise Failure(f"the program ended with status {app.returncode}")
            windows = session.windows_of(app.pid)
            return windows[0] if windows else None

        window = poll(main_window, "the installed program's window")
        poll(lambda: session.window_property(window, "_NET_FRAME_EXTENTS"), "openbox to frame it")
        session.barrier()

        def click(button):
            x, y, _, _ = session.client_geometry(window)
            session.click(x + button[0] + button[2] // 2, y + button[1] + button[3] // 2)

        click(HELP_BUTTON)
        calls = poll(lambda: recorded_calls(logs, "xdg-open"), "the help button to start xdg-open")
        if calls != [[HELP_PAGE.encode()]]:
            raise Failure(f"xdg-open got {calls!r}, expected [[{HELP_PAGE.encode()!r}]]")

        click(CLOSE_BUTTON)
        try:
            status = app.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the close button did not end the program")
        if status != 0:
            raise Failure(f"the program ended with exit code {status}")
    except Failure:
        log_path = os.path.join(workdir, "app.log")
        if os.path.exists(log_path):
            sys.stdout.write(open(log_path, errors="replace").read())
        raise
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        session.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--deb", default="")
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("package test skipped: installing a package needs root")
        return SKIP
    if installed():
        print(f"package test skipped: {PACKAGE} is installed already, and this test would remove it")
        return SKIP

    workdir = os.path.realpath(tempfile.mkdtemp(prefix="lumivane-package-"))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    installed_files = []
    try:
        deb = os.path.abspath(args.deb) if args.deb else make_package(args.cpack, args.build_dir, workdir)
        run("lintian", "--fail-on", "error", deb)
        # Everything the package needs is there already on a test machine:
        # no download, and the recommended xdg-utils is stood in for below.
        run("apt-get", "install", "-y", "-q", "--no-install-recommends", deb, env=env)
        listed = run("dpkg-query", "-L", PACKAGE).splitlines()
        installed_files = [p for p in listed if os.path.isfile(p)]
        missing = [p for p in EXPECTED_FILES if p not in installed_files]
        if missing:
            raise Failure(f"the package does not install {missing}")
        check_versions()
        check_no_test_hooks()
        check_help_from_menu(workdir)
        print("package: installed, started from its menu entry, help found")
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        if installed():
            status = subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True, text=True)
            if status.returncode != 0:
                print(f"FAIL: dpkg --purge {PACKAGE}: {status.stdout + status.stderr}")
        shutil.rmtree(workdir, ignore_errors=True)

    left = [p for p in installed_files if os.path.lexists(p)]
    left += [d for d in ("/usr/share/lumivane", "/usr/share/doc/lumivane") if os.path.exists(d)]
    if installed() or left:
        print(f"FAIL: after removal the package is {'still installed' if installed() else 'gone'}"
              f" and these remain: {left}")
        return 1
    print("package: removed cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
