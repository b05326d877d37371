#!/usr/bin/python3
"""A file system that misbehaves like dead or failing storage, for tests.

    blockfs.py SOURCE MOUNTPOINT CONTROL

Mounts SOURCE, read-only, at MOUNTPOINT. Entries whose names start with one
of these behave so:

    block-stat...   looking the entry up (stat) blocks
    block-list...   a folder whose reading blocks
    block-open...   opening the file blocks
    block-read...   reading the file blocks
    eio-open...     opening fails with EIO
    eio-read...     reading fails with EIO
    eio-list...     a folder whose reading fails with EIO after its first entries
    eacces-list...  a folder whose reading fails with EACCES

While CONTROL/block-root exists, looking at the root itself blocks too, as
a dead mount does; it is released as an entry named "root".

A blocked call writes CONTROL/blocked-<name> and waits until
CONTROL/release-<name>, or CONTROL/release for every entry, exists. CONTROL/ready is written once the file system answers.
"""

import errno
import os
import sys
import threading
import time

import fusepy

# Entries an eio-list folder gives before it fails.
ENTRIES_BEFORE_EIO = 2


class BlockFs(fusepy.Operations):
    use_ns = True

    def __init__(self, source, control):
        self.source = source
        self.control = control
        self.mutex = threading.Lock()
        self.listings = {}
        self.next_handle = 1

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def wait_if(self, path, prefix):
        name = os.path.basename(path)
        if not name.startswith(prefix):
            return
        self.wait(name)

    def wait(self, name):
        open(os.path.join(self.control, "blocked-" + name), "w").close()
        every = os.path.join(self.control, "release")
        this = os.path.join(self.control, "release-" + name)
        while not (os.path.exists(every) or os.path.exists(this)):
            time.sleep(0.02)

    @staticmethod
    def fail_if(path, prefix, code):
        if os.path.basename(path).startswith(prefix):
            raise fusepy.FuseOSError(code)

    def init(self, path):
        open(os.path.join(self.control, "ready"), "w").close()

    def getattr(self, path, fh=None):
        if path == "/" and os.path.exists(os.path.join(self.control, "block-root")):
            self.wait("root")
        self.wait_if(path, "block-stat")
        try:
            st = os.lstat(self.real(path))
        except OSError as error:
            raise fusepy.FuseOSError(error.errno)
        attrs = {key: getattr(st, key) for key in
                 ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                  "st_atime_ns", "st_mtime_ns", "st_ctime_ns")}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attrs[key] = attrs.pop(key + "_ns")
        return attrs

    def readlink(self, path):
        return os.readlink(self.real(path))

    def opendir(self, path):
        self.wait_if(path, "block-list")
        self.fail_if(path, "eacces-list", errno.EACCES)
        with self.mutex:
            handle = self.next_handle
            self.next_handle += 1
            self.listings[handle] = 0
        return handle

    def readdir(self, path, fh):
        names = [".", ".."] + sorted(os.listdir(self.real(path)))
        failing = os.path.basename(path).startswith("eio-list")
        with self.mutex:
            calls = self.listings.get(fh, 0)
            self.listings[fh] = calls + 1
        if not failing:
            return names
        if calls > 0:
            raise fusepy.FuseOSError(errno.EIO)
        # Offsets make the kernel come back for the rest, which then fails.
        shown = names[:2 + ENTRIES_BEFORE_EIO]
        return [(name, None, index + 1) for index, name in enumerate(shown)]

    def releasedir(self, path, fh):
        with self.mutex:
            self.listings.pop(fh, None)
        return 0

    def open(self, path, flags):
        self.wait_if(path, "block-open")
        self.fail_if(path, "eio-open", errno.EIO)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fusepy.FuseOSError(errno.EROFS)
        return os.open(self.real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        self.wait_if(path, "block-read")
        self.fail_if(path, "eio-read", errno.EIO)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512,
                "f_bavail": 512, "f_files": 1024, "f_ffree": 512, "f_namemax": 255}


def main():
    source, mountpoint, control = sys.argv[1:4]
    fusepy.FUSE(BlockFs(source, control), mountpoint, foreground=True, nothreads=False,
                ro=True, fsname="blockfs", entry_timeout=0, attr_timeout=0)


if __name__ == "__main__":
    main()
