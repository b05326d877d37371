#!/usr/bin/env python3
"""Syntax-checks every source a Windows build compiles with MinGW-w64 g++,
against the Qt headers the build found.

Usage: check_windows_sources.py --manifest FILE --compiler PATH
The manifest (written by CMake) has one block per target:
    [target]
    sources=a.cpp;b.cpp
    includes=dir;dir
    defines=NAME;NAME=VALUE
Exit status 0 when every source compiles, 1 otherwise (each failure printed).
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

# What Qt's own Windows build sets for every MinGW user of Qt.
WINDOWS_DEFINES = ["UNICODE", "_UNICODE", "MINGW_HAS_SECURE_API=1"]


def read_manifest(path):
    blocks, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("[") and line.endswith("]"):
                current = {"target": line[1:-1]}
                blocks.append(current)
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key] = [v for v in value.split(";") if v]
    return blocks


def include_flags(includes):
    flags = []
    for folder in includes:
        # The Linux mkspec and the system's own header folder hold Linux
        # definitions; MinGW brings its own C library headers.
        if "/mkspecs/" in folder or os.path.normpath(folder) in ("/usr/include", "/usr/local/include"):
            continue
        # Installed headers (Qt's) are system headers, as in the real build:
        # their warnings are not ours.
        if folder.startswith("/usr/"):
            flags += ["-isystem", folder]
        else:
            flags += ["-I", folder]
    return flags


def commands(blocks, compiler):
    seen = {}
    for block in blocks:
        flags = (["-fsyntax-only", "-std=c++20", "-Wall", "-Wextra"]
                 + ["-D" + d for d in WINDOWS_DEFINES + block.get("defines", [])]
                 + include_flags(block.get("includes", [])))
        for source in block.get("sources", []):
            # A source shared by several targets is checked once.
            seen.setdefault(source, [compiler] + flags + [source])
    return seen


def compile_one(item):
    source, command = item
    run = subprocess.run(command, capture_output=True, text=True)
    return source, run.returncode, (run.stdout + run.stderr).strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--compiler", required=True)
    args = parser.parse_args()

    compiler = shutil.which(args.compiler)
    if not compiler:
        print(f"FAIL: {args.compiler} not found: install g++-mingw-w64-x86-64-posix")
        return 1
    todo = commands(read_manifest(args.manifest), compiler)
    windows_files = [s for s in todo if s.endswith("_windows.cpp")]
    if not windows_files:
        print("FAIL: the manifest lists no *_windows.cpp source")
        return 1

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for source, status, output in pool.map(compile_one, sorted(todo.items())):
            if status != 0:
                failed.append(source)
                print(f"FAIL: {source}\n{output}\n")
            elif output:
                print(f"warnings in {source}:\n{output}\n")
    print(f"{len(todo) - len(failed)} of {len(todo)} sources compile for Windows "
          f"({len(windows_files)} *_windows.cpp)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
