"""Files written whole under the one temporary-name pattern, the sweep of what killed writers
left, and the runners' private, locked working directories."""

import contextlib
import errno
import fcntl
import itertools
import os
import random
import re
import shutil
import stat
import string
import tempfile
import time

from .control import die

# Every output of the runner and the export is written as "." + its name + ".tmp." + eight
# characters beside its final name, and renamed into place when complete.
TEMPORARY = re.compile(r"\..+\.tmp\.[A-Za-z0-9]{8}\Z", re.S)
STALE_TEMPORARY_AGE = 3600   # seconds untouched: no live writer holds a file that long
KILLED_TEMPORARY_AGE = 2     # in the output directory of a killed run that no live run uses
WORK_BASE = "tavo_run_ev-%d"  # in the temporary directory, per user
SHARED_MEMORY = "/dev/shm"
WORK_LOCK = "lock"
OUTPUT_NOTE = "output"        # a working directory's note of the output directory it serves
LEFTOVER_AGE = 60             # seconds before an unlocked, unclaimed directory is stale

_ALPHABET = string.ascii_letters + string.digits


class TemporaryNames:
    """Per process: four random characters and a counter, so that no file costs a getrandom."""

    def __init__(self):
        self.pid = None

    def next(self):
        if self.pid != os.getpid():   # a forked child draws its own prefix
            self.pid = os.getpid()
            self.prefix = "".join(random.SystemRandom().choice(_ALPHABET) for _ in range(4))
            self.counter = itertools.count()
        n = next(self.counter)
        tail = ""
        for _ in range(4):
            n, digit = divmod(n, len(_ALPHABET))
            tail += _ALPHABET[digit]
        return self.prefix + tail


_names = TemporaryNames()


def temporary_for(target):
    directory, name = os.path.split(target)
    return os.path.join(directory, ".%s.tmp.%s" % (name, _names.next()))


def write_atomically(target, write, mode=0o666):
    """Writes target through write(binary file) under a temporary name in its directory,
    renamed into place when complete: a failure leaves no partial file and whatever stood at
    target untouched (a link at target is replaced, not followed). Not synced, like the event
    files themselves: a finished process loses nothing, and a thousand fsync() calls would
    cost seconds."""
    while True:
        temporary = temporary_for(target)
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                         | os.O_CLOEXEC, mode)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return target


def remove_temporaries(out_dir, older_than, matching=TEMPORARY):
    """Removes the temporary files in out_dir untouched for `older_than` seconds; returns how
    many."""
    removed = 0
    limit = time.time() - older_than
    with contextlib.suppress(OSError), os.scandir(out_dir) as entries:
        for entry in entries:
            if not matching.match(entry.name):
                continue
            with contextlib.suppress(OSError):
                st = entry.stat(follow_symlinks=False)
                if stat.S_ISREG(st.st_mode) and st.st_mtime < limit:
                    os.unlink(entry.path)
                    removed += 1
    return removed


def spill_temporaries(run, spill):
    """The temporary names of a spill's outputs: event files, their .gz and pictures, and the
    spill's archive. No other spill with these numbers runs at the same time."""
    return re.compile(r"\.OSKEEvent_%d_%d(_\d+\.(heprep|heprep\.gz|svg)|\.zip)\.tmp\."
                      r"[A-Za-z0-9]{8}\Z" % (run, spill))


def temporary_root():
    """$TMPDIR when set; else /dev/shm where there is one to write in: a file removed there
    is gone at once, where on a journalling disk the last close of a run's lock file waited
    10-140 ms for the journal after a run's many files; else the system's temporary
    directory."""
    if not os.environ.get("TMPDIR") and os.path.isdir(SHARED_MEMORY) and \
            os.access(SHARED_MEMORY, os.W_OK | os.X_OK):
        return SHARED_MEMORY
    return tempfile.gettempdir()


def work_base():
    """The per-user directory that holds the runners' private working directories, made
    private (mode 700) when missing and refused when it is anyone else's or a link."""
    base = os.path.join(temporary_root(), WORK_BASE % os.getuid())
    try:
        os.mkdir(base, 0o700)
    except FileExistsError:
        pass
    except OSError as e:
        die("cannot create the working directory %s: %s" % (base, e.strerror))
    st = os.lstat(base)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        die("%s is not a private directory of this user (a directory of mode 700); remove it "
            "or set TMPDIR to another place" % base)
    return base


def _output_of(path):
    with contextlib.suppress(OSError):
        return os.readlink(os.path.join(path, OUTPUT_NOTE))
    return None


def _remove_killed(path, removed, killed_outputs):
    note = _output_of(path)
    if note:
        killed_outputs.add(note)
    shutil.rmtree(path, ignore_errors=True)
    removed.append(path)


def remove_leftovers(base):
    """Removes the working directories of runs that were killed (their lock is free); returns
    their paths and the output directories they served. A live run holds its directory's lock
    from the moment it has written its process id into the lock file."""
    removed, killed_outputs = [], set()
    now = time.time()
    with contextlib.suppress(OSError), os.scandir(base) as entries:
        for entry in entries:
            if not entry.name.startswith("run.") or not entry.is_dir(follow_symlinks=False):
                continue
            try:
                fd = os.open(os.path.join(entry.path, WORK_LOCK),
                             os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
            except FileNotFoundError:      # being made, or its maker died before locking it
                with contextlib.suppress(OSError):
                    if now - entry.stat(follow_symlinks=False).st_mtime > LEFTOVER_AGE:
                        _remove_killed(entry.path, removed, killed_outputs)
                continue
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                st = os.fstat(fd)
                if st.st_size > 0 or now - st.st_mtime > LEFTOVER_AGE:
                    _remove_killed(entry.path, removed, killed_outputs)
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                    raise
            finally:
                os.close(fd)
    return removed, killed_outputs


def live_outputs(base):
    """The output directories that the runs' working directories serve, one entry each."""
    outputs = []
    with contextlib.suppress(OSError), os.scandir(base) as entries:
        for entry in entries:
            if entry.name.startswith("run."):
                note = _output_of(entry.path)
                if note:
                    outputs.append(note)
    return outputs


class WorkDir:
    """A private working directory (run.*) under work_base(), locked while it lives so that
    the next run can tell a killed run's directory from a live one; it notes the output
    directory it serves. The per-user directory goes too when the last run leaves it."""

    def __init__(self, out_dir=None):
        for attempt in range(3):
            self.base = work_base()
            self.removed, self.killed_outputs = remove_leftovers(self.base)
            try:
                self.path = tempfile.mkdtemp(prefix="run.", dir=self.base)
                break
            except FileNotFoundError:  # another run removed the emptied base meanwhile
                if attempt == 2:
                    raise
        self.lock = os.open(os.path.join(self.path, WORK_LOCK),
                            os.O_CREAT | os.O_EXCL | os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC,
                            0o600)
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        if out_dir is not None:
            # A link, not a file: it holds the path without writing a byte.
            os.symlink(out_dir, os.path.join(self.path, OUTPUT_NOTE))
        os.write(self.lock, b"%d\n" % os.getpid())

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        os.close(self.lock)
        with contextlib.suppress(OSError):
            os.rmdir(self.base)


def sweep_output(out_dir, killed_outputs, base):
    """At the start of a run: the temporary files that killed writers left in out_dir. Those
    an hour old go in any case; younger ones only when a killed run served out_dir and no live
    run other than this one does (else they may be a live writer's)."""
    removed = remove_temporaries(out_dir, STALE_TEMPORARY_AGE)
    if out_dir in killed_outputs and live_outputs(base).count(out_dir) <= 1:
        removed += remove_temporaries(out_dir, KILLED_TEMPORARY_AGE)
    return removed
