#!/usr/bin/python3
"""A pass-through file system whose writes stop answering on command, as a
write to a share whose server went away does: mounted as a Wine drive, it
holds the monitor's log while the tests make it hang.

    hung-share.py BACKING MOUNTPOINT CONTROL

While the file CONTROL holds "hang", every write that comes waits until the
share answers again or 30 s have passed, and then fails with EIO: the server
that went away never got it, as the network client finds when it gives up.
While it holds "hold", writes wait the same way but then go through: a
client that caches writes and flushes them once the server is back, also
after the program that wrote them has ended. Any other content lets new
writes through again. Opens, creates and everything
else never wait: under Wine the wine server opens files itself, so a hung
open would freeze every program of the prefix, which no Windows share does.
Runs in the foreground until unmounted or ended.
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

HANG_LIMIT_S = 30.0
POLL_S = 0.02


class HungShare(Operations):
    def __init__(self, backing, control):
        self.backing = backing
        self.control = control

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _state(self):
        try:
            with open(self.control) as f:
                return f.read().strip()
        except OSError:
            return ""

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
            "f_frsize", "f_namemax")}

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        state = self._state()
        if state in ("hang", "hold"):
            deadline = time.monotonic() + HANG_LIMIT_S
            while self._state() == state and time.monotonic() < deadline:
                time.sleep(POLL_S)
            if state == "hang":
                raise FuseOSError(errno.EIO)
            # The writer may have ended and its handle been released
            # meanwhile: the cached write reaches the file all the same.
            fd = os.open(self._path(path), os.O_WRONLY)
            try:
                return os.pwrite(fd, data, offset)
            finally:
                os.close(fd)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self._path(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


def main():
    backing, mountpoint, control = sys.argv[1:4]
    # Threads, so that a hung write holds up only its own caller; direct
    # I/O, so that every write reaches this process (no page cache between).
    FUSE(HungShare(backing, control), mountpoint, foreground=True, nothreads=False, allow_other=True,
         direct_io=True)


if __name__ == "__main__":
    main()
