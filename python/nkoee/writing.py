"""Writing into a run directory by the program's rules (src/data/output_file.cpp and
src/experiment/directory_lock.cpp), so that Python and a running nk-oee exclude each
other and neither writes through the other's files.

- The directory lock is the program's own: the name "nk-oee directory lock DEV:INODE"
  in the abstract socket namespace, and flock on the directory. A run holds it for
  its whole life; whoever holds either is refused the directory.
- A file is written whole under a partial name, made durable and renamed over its
  name: a symbolic link there is replaced, never followed, and a file of several
  hard links keeps its contents under its other names. A directory, FIFO, socket or
  device under the name is refused before anything is written.
"""
import errno
import fcntl
import io
import os
import socket
import stat

from .reading import NotRegularError

# Flags of every file made here: O_NOFOLLOW and O_EXCL make a file of our own
# (no link is followed, nothing that stands there is opened); O_NONBLOCK keeps an
# open from waiting, were a FIFO to appear under the name all the same.
_CREATE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC


class DirectoryLock:
    """The program's lock of a run directory, held while the object is open
    (`with DirectoryLock(directory) as fd:`, fd a descriptor of the directory).
    OSError (EBUSY) naming the lock when another process holds either part, as the
    program refuses a second run in one directory. As in the program, one part is
    enough where the other cannot be taken (flock needs a directory that may be
    read), and OSError says so when neither can."""

    def __init__(self, directory):
        self.directory = os.fspath(directory)
        self.socket = self.fd = None

    def __enter__(self):
        here = os.stat(self.directory)
        try:
            name_error = self._bind(f"nk-oee directory lock {here.st_dev}:{here.st_ino}")
            flock_error = self._flock()
        except BlockingIOError:
            self.release()
            raise OSError(errno.EBUSY, f"another run is already using the directory "
                          f"{self.directory!r}: it holds the directory lock of nk-oee") from None
        if name_error is not None and flock_error is not None:
            self.release()
            raise OSError(flock_error.errno, f"the directory {self.directory!r} cannot be "
                          "locked against another run writing the same files: "
                          f"{name_error.strerror}; {flock_error.strerror}")
        if self.fd is None:
            # A directory this process may write but not read: a descriptor for its names.
            self.fd = os.open(self.directory, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
        return self.fd

    def _bind(self, name):
        """Takes `name` in the abstract socket namespace: None, or the OSError that kept it
        from being taken; BlockingIOError when another process holds it."""
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            self.socket.bind(b"\0" + name.encode())
            return None
        except OSError as error:
            self.socket.close()
            self.socket = None
            if error.errno == errno.EADDRINUSE:
                raise BlockingIOError(error.errno, error.strerror) from None
            return error

    def _flock(self):
        """Locks the directory with flock: None, or the OSError that kept it from being
        locked (a directory that may not be read); BlockingIOError when another process
        holds it."""
        try:
            self.fd = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return None
        except BlockingIOError:
            raise
        except OSError as error:
            if self.fd is not None:
                os.close(self.fd)
                self.fd = None
            return error

    def __exit__(self, *_):
        self.release()

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
        if self.socket is not None:
            self.socket.close()
        self.socket = self.fd = None


def check_output_name(name, dir_fd=None, shown=None):
    """NotRegularError naming `shown` (else name) when something that must not be written
    over stands at name (a directory, FIFO, socket or device); nothing, a regular file
    or a link may."""
    try:
        mode = os.stat(name, dir_fd=dir_fd, follow_symlinks=False).st_mode
    except FileNotFoundError:
        return
    if not (stat.S_ISREG(mode) or stat.S_ISLNK(mode)):
        raise NotRegularError(shown or name, mode)


def create_file(name, dir_fd=None):
    """A new, empty file of our own at name, open for binary writing; a leftover file or
    link there is removed first (not what it points to)."""
    try:
        os.unlink(name, dir_fd=dir_fd)
    except FileNotFoundError:
        pass
    return os.fdopen(os.open(name, _CREATE, 0o666, dir_fd=dir_fd), "wb")


def replace_file(name, data, partial, dir_fd=None):
    """Writes `data` whole to `partial`, syncs it and renames it to `name`, so that
    name holds either its old contents or all of the new ones."""
    check_output_name(partial, dir_fd)
    try:
        with create_file(partial, dir_fd) as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.rename(partial, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        try:
            os.unlink(partial, dir_fd=dir_fd)
        except OSError:
            pass
        raise


def read_own(path):
    """The bytes of the regular file at path, read without following a link or waiting;
    None when nothing or a symbolic link stands there (what a link points to is not
    this file's to go on from); NotRegularError for a FIFO, socket, device or
    directory."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno == errno.ELOOP:
            return None
        raise
    with os.fdopen(fd, "rb") as stream:
        if not stat.S_ISREG(mode := os.fstat(fd).st_mode):
            raise NotRegularError(path, mode)
        return stream.read()


def start_file(path, data=b""):
    """A text stream (UTF-8) of a file of our own at path that already holds `data`:
    made under a partial name of this process and renamed over path, so that a link
    there is replaced and another hard link keeps the old contents. The caller writes
    on and closes it; for a writer that does not hold the directory's lock."""
    check_output_name(path)
    partial = f"{path}.part.{os.getpid()}"
    check_output_name(partial)
    stream = create_file(partial)
    try:
        stream.write(data)
        stream.flush()
        os.rename(partial, path)
    except BaseException:
        stream.close()
        try:
            os.unlink(partial)
        except OSError:
            pass
        raise
    return io.TextIOWrapper(stream, encoding="utf-8")


def write_run_files(directory, files, last):
    """Writes {file name: bytes} into `directory` (made when missing) under its lock,
    by the rules above; `last` (the record) is written after every other file, so that
    it never vouches for files that are not yet there. Every name is checked before the
    first is written."""
    os.makedirs(directory, exist_ok=True)
    with DirectoryLock(directory) as dir_fd:
        order = sorted(files, key=lambda name: name == last)
        for name in order:
            for checked in (name, name + ".part"):
                check_output_name(checked, dir_fd, os.path.join(directory, checked))
        for name in order:
            # The lock keeps every other writer out, so the partial name is the program's.
            replace_file(name, files[name], name + ".part", dir_fd)
        try:
            os.fsync(dir_fd)
        except OSError:
            pass  # some file systems cannot sync a directory; the renames stand all the same
