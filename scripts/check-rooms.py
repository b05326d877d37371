#!/usr/bin/env python3
"""Checks that each room of src/ includes only the rooms below it.

    scripts/check-rooms.py [SOURCE_ROOT]

Prints every include that runs the wrong way and exits 1 if there is one.
"""
import pathlib
import re
import sys

# Each room and the rooms it may include, lowest first. Files at the top of
# src/ (the window and the entry) may include every room.
ROOMS = {
    "platform": set(),
    "errors": set(),
    "scan": {"platform", "errors"},
    "decode": {"platform", "errors"},
    "helpers": {"decode", "platform", "errors"},
    "pixels": {"decode", "platform", "errors"},
    "column": {"pixels", "helpers", "decode", "scan", "platform", "errors"},
    "dialog": {"scan", "platform", "errors"},
    "app": {"column", "pixels", "helpers", "decode", "dialog", "scan", "platform", "errors"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    wrong = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or path.parent == src:
            continue
        room = path.relative_to(src).parts[0]
        if room not in ROOMS:
            wrong.append(f"{path.relative_to(root)}: in a folder that is no room")
            continue
        allowed = ROOMS[room] | {room}
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = name.split("/")[0] if "/" in name else room
            if target in ROOMS and target not in allowed:
                wrong.append(f"{path.relative_to(root)}: includes {name}")
            if name.startswith("Unit1"):
                wrong.append(f"{path.relative_to(root)}: includes the window ({name})")
    for line in wrong:
        print(line)
    print(f"rooms: {len(wrong)} wrong includes" if wrong else "rooms: every include runs downwards")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
