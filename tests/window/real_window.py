#!/usr/bin/env python3
"""Drives the real Lumivane binary in a real X window, like a person would.

Xvfb and openbox run on a display of the test's own; the whole test runs
inside its own session bus so that the accessibility bus lets it read the
program's dialogs. Input goes through X (xdotool); what the program shows is
read from screenshots, window properties and the accessibility bus; what it
starts is read from stand-in programs put first on PATH.

Usage: real_window.py --binary PATH --banner PNG [--shots FOLDER]
Screenshots are kept as PNG in FOLDER (or $LUMIVANE_SHOTS) when given.
Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from xsession import TIMEOUT, Failure, XSession  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--banner", required=True, help="the banner picture the window shows")
    parser.add_argument("--shots", default=os.environ.get("LUMIVANE_SHOTS", ""))
    parser.add_argument("--crashing-decoder", action="store_true",
                        help="the decoder helper crashes on purpose on files that ask it")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        return run_inner(args)
    return run_in_own_bus()


def run_in_own_bus():
    """Runs this script again inside dbus-run-session, in a process group of
    its own so that every helper the buses start ends with it."""
    with tempfile.TemporaryFile() as log, tempfile.TemporaryDirectory(
            prefix="lumivane-bus-") as home:
        # The accessibility bus puts its socket under HOME or XDG_RUNTIME_DIR:
        # private ones keep parallel runs apart.
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
        command = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                   "--inner"] + sys.argv[1:]
        session = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = session.wait(timeout=15 * TIMEOUT)
        except subprocess.TimeoutExpired:
            status = 1
            print("real_window: the test did not end in time", flush=True)
        finally:
            try:
                os.killpg(session.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            session.wait()
        log.seek(0)
        for line in log.read().decode(errors="replace").splitlines():
            # The bus daemons' chatter is noise here.
            if not line.startswith(("dbus-daemon[", "SpiRegistry daemon")):
                print(line)
    return status


def run_inner(args):
    workdir = os.path.realpath(tempfile.mkdtemp(prefix="lumivane-e2e-"))
    session = None
    scenario = None
    try:
        session = XSession(workdir, os.path.join(HERE, "rc.xml"))
        os.environ["DISPLAY"] = session.display
        from scenario import Scenario  # needs DISPLAY for the accessibility bus
        scenario = Scenario(session, workdir, args.binary, args.banner, args.shots,
                            args.crashing_decoder)
        scenario.run()
        print(scenario.summary())
        return 0 if scenario.passed() else 1
    except Failure as failure:
        print(f"FAIL: {failure}")
        if scenario is not None:
            scenario.keep_last_screen("failure")
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if scenario is not None:
            scenario.stop_apps()
        if session is not None:
            session.close()
        if os.environ.get("LUMIVANE_E2E_KEEP"):
            print(f"kept {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
