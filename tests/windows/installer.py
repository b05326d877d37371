"""The installer as a person goes through it, and what it installed: the
DLLs it ships against those the program loaded."""

import os
import subprocess

from xsession import Failure, poll


def window_pixels(session, window):
    x, y, w, h = session.client_geometry(window)
    shot = session.screenshot("installer")
    rows = []
    for row in range(max(y, 0), min(y + h, shot.height)):
        start = (row * shot.width + max(x, 0)) * 3
        rows.append(shot.pixels[start:start + min(w, shot.width - max(x, 0)) * 3])
    return b"".join(rows)


def install_through_pages(session, wine, installer, program_window):
    """Installs as a person taking every default: Return on each page, the
    last one with "Lancer Lumivane" ticked. Returns the Windows id of the
    installer's process."""
    known = set(session.client_windows())

    def other_windows():
        return [w for w in session.client_windows() if w not in known]

    process = subprocess.Popen(["wine", installer], env=wine.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = poll(lambda: next((w for w in other_windows()
                                if "Installation de Lumivane" in session.window_name(w)), None),
                  "the installer's window", timeout=120)
    name = os.path.basename(installer).lower()
    setup_id = poll(lambda: next((pid for process_name, pid, _ in wine.windows_processes()
                                  if process_name.lower() == name), None),
                    "the installer's process")
    # Each Return goes to the next page; one that Wine lost, or that came
    # while the files were copied, is pressed again.
    for _ in range(30):
        if program_window() or window not in session.client_windows():
            break
        before = window_pixels(session, window)
        try:
            session.xdotool("windowactivate", "--sync", window)
            session.xdotool("key", "Return")
        except Failure:
            continue  # the window went meanwhile
        try:
            poll(lambda: program_window() or window not in session.client_windows()
                 or window_pixels(session, window) != before, "the next page", timeout=10)
        except Failure:
            pass
    process.wait(timeout=120)
    if process.returncode != 0:
        raise Failure(f"the installer ended with {process.returncode}")
    return setup_id


def loaded_dlls(log, install_dir):
    """The DLLs of the install folder that Wine's loader reported loading."""
    if not os.path.exists(log):
        return set()
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    prefix = install_dir.lower() + "\\"
    found = set()
    for line in text.splitlines():
        if "Loaded L\"" not in line:
            continue
        path = line.split('Loaded L"', 1)[1].split('"', 1)[0].replace("\\\\", "\\").lower()
        if path.startswith(prefix):
            found.add(path[len(prefix):])
    return found


def shipped_dlls(installed):
    return {os.path.relpath(os.path.join(folder, name), installed).replace("/", "\\").lower()
            for folder, _, names in os.walk(installed) for name in names
            if name.lower().endswith(".dll")}
