"""A Wine prefix of a test's own, and what the test may ask about it: its
registry, its files, and its own processes only (another prefix may run
the same program at the same time)."""

import os
import subprocess

from xsession import Failure


class Wine:
    """A Wine prefix in `workdir` on the test's display."""

    def __init__(self, workdir, display):
        self.prefix = os.path.join(workdir, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=display)
        for name in list(self.env):
            if name.startswith("QT_"):
                del self.env[name]

    def run(self, *args, check=True, timeout=300, env=None):
        result = subprocess.run(["wine", *args], env=env or self.env, capture_output=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"wine {' '.join(args)} ended with {result.returncode}: "
                          f"{result.stderr.decode(errors='replace')[-400:]}")
        return result.stdout.decode("utf-8", errors="replace")

    def unix_path(self, windows_path):
        """C:\\a\\b as the file it is in the prefix."""
        assert windows_path[1:3] == ":\\"
        drive = os.path.join(self.prefix, "dosdevices", windows_path[0].lower() + ":")
        return os.path.join(os.path.realpath(drive), *windows_path[3:].split("\\"))

    def query(self, key, value=None):
        """The key's default value (or `value`) as reg prints it, None when absent."""
        which = ["/v", value] if value else ["/ve"]
        result = subprocess.run(["wine", "reg", "query", key, *which], env=self.env,
                                capture_output=True, timeout=60)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) == 3 and fields[1].startswith("REG_"):
                return fields[2]
        return ""

    def has_key(self, key):
        result = subprocess.run(["wine", "reg", "query", key], env=self.env,
                                capture_output=True, timeout=60)
        return result.returncode == 0

    def processes(self, name):
        """The Unix ids of this prefix's processes whose command line names
        `name`: Wine hands WINEPREFIX down to every process it starts."""
        mark = b"WINEPREFIX=" + os.fsencode(self.prefix)
        name = os.fsencode(name).lower()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().lower()
            except OSError:
                continue  # ended meanwhile, or not ours to read
            if mark in environment and name in command:
                found.append(int(entry))
        return found

    def windows_processes(self):
        """(name, Windows id, parent's Windows id) of each process of the
        prefix, as the system itself lists them."""
        result = subprocess.run(["wine", "wmic", "process", "get",
                                 "Name,ParentProcessId,ProcessId"],
                                env=self.env, capture_output=True, timeout=120)
        if result.returncode != 0:
            raise Failure(f"wmic ended with {result.returncode}")
        data = result.stdout
        text = data.decode("utf-16", errors="replace") if data[:2] in (b"\xff\xfe", b"\xfe\xff") \
            else data.decode("utf-16-le", errors="replace") if b"\0" in data[:8] \
            else data.decode(errors="replace")
        rows = []
        for line in text.splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 3 and fields[-1].isdigit() and fields[-2].isdigit():
                rows.append((" ".join(fields[:-2]), int(fields[-1]), int(fields[-2])))
        return rows

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
