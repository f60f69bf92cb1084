"""--scheduler: the spills on a Dask distributed cluster. The package goes to the workers as
one archive; a task is a batch of lines (byte ranges of the stream file on the shared file
system, or the lines' text for standard input and compressed streams), never a spill's text
alone; each worker process keeps one module instance for the run."""

import asyncio
import contextlib
import gc
import hashlib
import io
import itertools
import logging
import os
import pickle
import sys
import threading
import time
import types
import zipfile

from .backends import Parallel
from .control import SetupError, die
from .export import SpillResult, one_message
from .files import WorkDir
from .job import parse_local_scheduler

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ARCHIVE = "tavo_run_pkg.zip"   # the package's name on the workers
# In the archive, and imported on each worker by the upload before the package itself (the
# upload imports every module of an archive, in the order of their names). A worker that
# stays up from an earlier run keeps that run's modules only when they are this archive's,
# and this archive goes first on the path even when it is there already: an earlier run's
# module directory, put before it since, may hold another copy of the package.
UPLOAD_MODULE = "_tavo_run_upload.py"
UPLOAD_CODE = """import os, sys
DIGEST = %r
here = os.path.dirname(__file__)
held = sys.modules.get("tavo_run")
if (getattr(held, "archive_digest", None) != DIGEST
        or not (getattr(held, "__file__", None) or "").startswith(here + os.sep)):
    for name in [n for n in sys.modules if n == "tavo_run" or n.startswith("tavo_run.")]:
        del sys.modules[name]
sys.path[:] = [here] + [p for p in sys.path if os.path.basename(p) != os.path.basename(here)]
import tavo_run
tavo_run.archive_digest = DIGEST
"""


# Dask uses them when they are there (arrays of received bytes, notebook pages), which is of
# no use to this process: a quarter of the import's time.
NOT_NEEDED = ("numpy", "jinja2")


def _import_distributed():
    import distributed
    import distributed.versions
    return distributed


@contextlib.contextmanager
def _lighter_import(address):
    """What importing Dask would spend on what this client does not use: the web socket
    and UCX transports for a tcp:// scheduler, the system's CA store that tornado loads for
    its own TLS defaults (Dask's TLS connections bring their own context), and the YAML of
    Dask's settings read in Python where the C reader is there."""
    import ssl
    protocol = address.split("://")[0] if "://" in address else "tcp"
    left_out = [name for name in NOT_NEEDED if name not in sys.modules]
    if protocol != "ucx":
        left_out.append("distributed.comm.ucx")
    stubs = []
    if protocol in ("tcp", "tls") and "distributed.comm.ws" not in sys.modules:
        stubs.append("distributed.comm.ws")
    saved = ssl.SSLContext.load_default_certs, None
    try:
        import yaml
        if getattr(yaml, "CSafeLoader", None) is not None:
            saved = saved[0], yaml.safe_load
            yaml.safe_load = lambda stream: yaml.load(stream, Loader=yaml.CSafeLoader)
    except ImportError:
        pass
    try:
        sys.modules.update(dict.fromkeys(left_out))
        sys.modules.update((name, types.ModuleType(name)) for name in stubs)
        if protocol != "tls":
            ssl.SSLContext.load_default_certs = lambda self, purpose=None: None
        yield
    finally:
        ssl.SSLContext.load_default_certs = saved[0]
        if saved[1] is not None:
            sys.modules["yaml"].safe_load = saved[1]
        for name in left_out:
            if sys.modules.get(name, 0) is None:
                del sys.modules[name]
        for name in stubs:
            sys.modules.pop(name, None)


def import_dask(address):
    # Nothing the import makes is garbage, and the collector would go over it all several
    # times on the way (a tenth of the import's time); what Dask's modules hold stays to the
    # end, so that the collector need not look at it again, during the run or at the exit
    # (a tenth of a second).
    collecting = gc.isenabled()
    gc.disable()
    try:
        distributed = _import_dask(address)
        gc.freeze()
    finally:
        if collecting:
            gc.enable()
    return distributed


def _import_dask(address):
    try:
        try:
            with _lighter_import(address):
                distributed = _import_distributed()
        except ImportError:
            for name in [n for n in sys.modules if n.split(".")[0] in ("dask", "distributed")]:
                del sys.modules[name]
            distributed = _import_distributed()   # a Dask that needs them after all
    except ImportError as e:
        die("--scheduler needs Dask distributed, which cannot be imported (%s); on "
            "Debian: apt-get install python3-distributed" % e)
    versions = distributed.versions
    if not getattr(versions.get_versions, "reads_metadata", False):
        versions.get_versions = versions_read_lightly(versions)
    # With each submit Dask reads the source around its caller from the file, for the
    # scheduler's record of computations: a millisecond a batch, of no use here. Every
    # module is passed over, whoever runs the runner (runpy's frames, a test's).
    import dask
    key = "distributed.diagnostics.computations.ignore-modules"
    ignored = list(dask.config.get(key, []))
    if ".*" not in ignored:
        dask.config.set({key: ignored + [".*"]})
    return distributed


def versions_read_lightly(versions):
    """The client tells the scheduler its packages' versions, and would import pandas (a
    quarter of a second) only for that: a package not imported yet is told by its installed
    metadata, which is what its version attribute says."""
    from importlib import metadata

    def get_versions(packages=None):
        listed = list(versions.required_packages) + list(versions.optional_packages)
        lazy = [name for name, _ in listed if name not in sys.modules]
        found = {}
        for name in lazy:
            with contextlib.suppress(Exception):
                found[name] = metadata.version(name)
        eager = [entry for entry in listed if entry[0] not in found] + list(packages or [])
        info = {"host": versions.get_system_info(), "packages": versions.get_package_info(eager)}
        info["packages"].update(found)
        return info

    get_versions.reads_metadata = True
    return get_versions


def package_archive(directory):
    """The package as a zip archive that Python imports from, with the module that puts it
    in place on a worker."""
    sources = []
    for name in sorted(os.listdir(PACKAGE_DIR)):
        if name.endswith(".py"):
            with open(os.path.join(PACKAGE_DIR, name), "rb") as f:
                sources.append((name, f.read()))
    digest = hashlib.sha256()
    for name, text in sources:
        digest.update(b"%d %s %d\n" % (len(name), name.encode(), len(text)) + text)
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, text in sources:
            z.writestr("tavo_run/" + name, text)
        z.writestr(UPLOAD_MODULE, UPLOAD_CODE % digest.hexdigest())
    path = os.path.join(directory, PACKAGE_ARCHIVE)
    with open(path, "wb") as f:
        f.write(data.getvalue())
    return path


# Seconds from one message of batches to the scheduler to the next.
GROUPING = 0.01
# Seconds between the watcher's looks at the cluster: for workers that left and tasks that
# ended without results, both rare, and each look costs a millisecond or two of the client's
# event loop.
WATCH_EVERY = 1.0


def subscribe(name, client, deliver):
    """The run's topic, whose messages are handed to deliver as they come, in the client's
    event loop."""
    from distributed.pubsub import Sub

    class Topic(Sub):
        async def _put(self, msg):
            deliver(msg)

    return Topic(name, client=client)


class LostResults(Exception):
    """What the runner knows of a task that sent no results."""


class DaskCluster(Parallel):
    most_lines, most_bytes = 32, 4 << 20

    def __init__(self, job, tally, signals, address):
        super().__init__(job, tally, signals)
        self.address = address
        self.client = self.cluster = self.space = self.pipe = None
        self.futures = {}          # batches under way, by key
        self.unseen = {}           # keys that the scheduler no longer holds, with no results
                                   # (the watcher's)
        self.handed_out = []
        self.pending, self.pending_lock = [], threading.Lock()   # batches to submit
        self.flush_due, self.last_flush = False, 0.0
        self.run_id = "%d-%s" % (os.getpid(), os.urandom(6).hex())
        self.workers_seen = set()
        self.task_numbers = itertools.count(1)   # a batch put back is another task

    def start(self):
        distributed = import_dask(self.address)
        local = parse_local_scheduler(self.address)
        self.space = WorkDir()
        self.tally.report_removed(self.space.removed)
        try:
            if local is not None:
                # The workers ignore a Ctrl-C at the terminal; here it stays deferred while
                # the cluster starts, not lost. Their notes (loading the preload) and, as the
                # cluster closes, their errors for a scheduler gone first would go to our
                # standard error; what fails a spill comes back with its results.
                os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
                self.cluster = distributed.LocalCluster(
                    n_workers=local, threads_per_worker=1, processes=True,
                    host="127.0.0.1", dashboard_address=":0", silence_logs=logging.CRITICAL,
                    local_directory=self.space.path, preload=["tavo_run.dask_preload"])
                self.client = distributed.Client(self.cluster)
            else:
                logging.getLogger("distributed").setLevel(logging.CRITICAL)
                self.client = distributed.Client(self.address, timeout=10)
        except (OSError, TimeoutError, ValueError, TypeError) as e:
            die("cannot reach the Dask scheduler %s: %s" % (
                self.address, one_message(str(e)).split("\n")[0] or type(e).__name__))
        # The client holds each message to the scheduler back for up to 10 ms after the one
        # before, to send several together: a run sends few, and the last of them (the
        # client's goodbye) would keep it waiting at its very end.
        comm = getattr(self.client, "scheduler_comm", None)
        if isinstance(getattr(comm, "interval", None), float):
            comm.interval = min(comm.interval, 0.001)
        # Dask puts its own handler in place of the runner's.
        self.signals.install()
        workers = self.client.nthreads()
        threads = sum(workers.values())
        if threads == 0:
            die("the Dask scheduler %s has no workers (start some with dask-worker)"
                % self.address)
        self.workers_seen = set(workers)
        # The scheduler holds the batches handed out and gives each worker the next as it
        # ends one: enough of them that a worker never waits for this process, whose lines
        # from the file are byte ranges (text read ahead is held here meanwhile).
        self.capacity = (8 if self.job.stream.map is not None else 4) * threads + 2
        self.size_batches(threads)
        # What upload_file does, under one name: the scheduler keeps the plugin for workers
        # that join later, and would keep another copy after every run.
        from distributed.diagnostics.plugin import UploadFile
        self.client.register_worker_plugin(UploadFile(package_archive(self.space.path)),
                                           name="tavo_run package")
        import tavo_run.dask_tasks as remote   # the tasks name their functions by it
        # Pickled once: Dask would go over the cards and the environment for every task.
        self.settings = pickle.dumps(self.job.settings, pickle.HIGHEST_PROTOCOL)
        # Subscribed before the first batch is submitted: the messages to the scheduler go
        # in order.
        self.topic = subscribe(remote.TOPIC % self.run_id, self.client, self.events.put)
        with contextlib.suppress(OSError):   # a file system without pipes: the topic alone
            path = os.path.join(self.space.path, remote.RESULTS_PIPE)
            os.mkfifo(path, 0o600)
            self.pipe = os.open(path, os.O_RDWR)   # read and written here: never at its end
            threading.Thread(target=self._read_pipe, daemon=True, name="results pipe").start()
        self.watcher = threading.Thread(target=self._watch, daemon=True)
        self.watcher.start()

    def _read_pipe(self):
        """The results that the workers on this machine send down the pipe: "KEY LENGTH\n"
        and as many bytes, or "KEY -\n" for those in a file beside it."""
        data = b""
        while not self.closed:
            try:
                data += os.read(self.pipe, 1 << 16)
            except OSError:
                return
            while b"\n" in data:
                head, rest = data.split(b"\n", 1)
                key, _, size = head.decode().partition(" ")
                if size == "-":
                    results = self._file_results(key)
                elif size.isdigit() and len(rest) >= int(size):
                    results, rest = rest[:int(size)], rest[int(size):]
                elif size.isdigit():
                    break   # the rest of it is on the way
                else:
                    results = None   # the runner's own wake-up at the end
                data = rest
                if results is not None:
                    self.events.put((key, results))

    def _file_results(self, key):
        path = os.path.join(self.space.path, key + ".pickle")
        try:
            with open(path, "rb") as f:
                results = f.read()
            os.unlink(path)
            return results
        except OSError:   # the worker also sent them by the topic, then
            return None

    def _watch(self):
        """Reports the workers that leave the cluster while the run uses them (their tasks
        run again elsewhere), and the tasks that ended without sending their results: those
        that could not run (their workers died, or could not load them) and those whose
        message was lost."""
        while not self.closed:
            time.sleep(WATCH_EVERY)
            with contextlib.suppress(Exception):
                # The scheduler's whole record of the cluster would cost a few milliseconds.
                workers = set(self.client.nthreads())
                gone = self.workers_seen - workers
                self.workers_seen = workers
                if gone:
                    self.events.put(("gone", gone))
                keys = list(self.futures)
                if keys:
                    self._check(keys)

    def _check(self, keys):
        states = self.client.sync(self.client.scheduler.get_task_status, keys=keys)
        self.unseen = {key: count for key, count in self.unseen.items() if key in states}
        for key, state in states.items():
            if state == "erred":
                self.events.put((key, self._error_of(key)))
            elif state in (None, "memory", "forgotten"):
                # Ended: its results may be on the way yet, but not after another look.
                self.unseen[key] = self.unseen.get(key, 0) + 1
                if self.unseen[key] >= 2:
                    self.events.put((key, pickle.dumps(LostResults(
                        "it ended without results (its workers died under it, or their "
                        "logs say why)"))))
            else:
                self.unseen.pop(key, None)

    def _error_of(self, key):
        import distributed
        future = distributed.Future(key, self.client)
        try:
            self.client.gather(future, timeout=5)
            error = LostResults("it failed without saying why (the workers' logs may)")
        except Exception as e:   # the task's own
            error = e
        finally:
            future.release()
        try:
            return pickle.dumps(error)
        except Exception:
            return pickle.dumps(LostResults("%s: %s" % (type(error).__name__, error)))

    def submit(self, batch):
        self.handed_out.append(batch)

    def _hand_out(self, waiting):
        kept = super()._hand_out(waiting)
        if self.handed_out:
            self._submit(self.handed_out)
            self.handed_out = []
        return kept

    def _submit(self, batches):
        """The batches handed out go to the scheduler in the client's event loop (each call
        from this thread would wake it through a pipe, several times a task), the first at
        once and those that follow within 10 ms together: each message to the scheduler
        costs this process a millisecond or more, whatever it holds, and the reader hands
        out the first few dozen batches of a file within some tens of milliseconds. The keys
        sort as the batches do: Dask runs the tasks of one message in the order of their
        keys."""
        keys = ["tavo-batch-%s-%06d" % (self.run_id, next(self.task_numbers)) for _ in batches]
        for key, batch in zip(keys, batches):
            self.futures[key] = batch
        with self.pending_lock:
            self.pending.extend((key, batch.items) for key, batch in zip(keys, batches))
            if self.flush_due:
                return
            self.flush_due = True
        self.client.loop.add_callback(self._flush)

    async def _flush(self):
        wait = self.last_flush + GROUPING - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        with self.pending_lock:
            pending, self.pending, self.flush_due = self.pending, [], False
        self.last_flush = time.monotonic()
        self._submit_in_loop([key for key, _ in pending], [items for _, items in pending])

    def _submit_in_loop(self, keys, items):
        """The tasks run to their end whether their futures are held or not: each sends its
        results itself (dask_tasks.send), and the scheduler tells this process nothing more
        of them (the news of a task's end, the fetching of its result and the letting go of
        its future cost the client's event loop a millisecond a task)."""
        import distributed
        import tavo_run.dask_tasks as remote
        count = len(keys)
        try:
            futures = self.client.map(remote.export_task, [self.run_id] * count,
                                      [self.settings] * count, items,
                                      [os.path.join(self.space.path, "stop")] * count, keys,
                                      key=keys, pure=False)
            distributed.fire_and_forget(futures)
        except Exception as e:   # a client that is closing
            for key in keys:
                self.events.put((key, pickle.dumps(LostResults(str(e)))))

    def handle(self, event):
        if event[0] == "gone":
            for address in sorted(event[1]):
                lines = sorted(b.items[0].number for b in self.futures.values())
                self.tally.report("the Dask worker %s left the cluster%s; its spills run again "
                                  "on the others" % (address, " while lines from %d were "
                                                     "under way" % lines[0] if lines else ""))
            return []
        key, results = event   # a batch run again, on a worker that left after sending,
        batch = self.futures.pop(key, None)   # sends twice
        if batch is None:
            return []
        try:
            results = pickle.loads(results)
        except Exception as e:   # a worker that runs another Python, say
            results = e
        if isinstance(results, BaseException):
            e = results   # raised by the task, on the worker
            if type(e).__name__ == "SetupError":
                raise SetupError(str(e))
            batch.todo.clear()
            said = one_message(str(e)) if isinstance(e, LostResults) else "%s: %s" % (
                type(e).__name__, one_message(str(e)))
            return [SpillResult(item.number, error="%s:%d: the task failed on the cluster: %s"
                                % (self.job.stream.name, item.number, said))
                    for item in batch.items]
        for result in results:
            self.tally.report_removed(result.removed)
            result.removed = []
        return self.took(batch, results)

    def _end_on_workers(self, death):
        import tavo_run.dask_tasks as remote
        replies = self.client.run(remote.finish_task, self.run_id, death)
        return [message for message in replies.values() if message]

    def finish_workers(self):
        return self._end_on_workers(True)

    def stop_workers(self):
        """A task cannot be cut off once it runs, and which ones run is not known here: the
        batches under way are finished and counted; those not begun see the stop file and
        end at once."""
        results = []
        with open(os.path.join(self.space.path, "stop"), "w"):
            pass
        with self.signals.held():
            while self.futures:
                results.extend(self.handle(self.events.get()))
            with contextlib.suppress(Exception):
                self._end_on_workers(False)
        return results

    def close(self):
        self.closed = True
        gc.freeze()   # the collector need not go over it all again as the process ends
        with contextlib.suppress(Exception):
            if self.client is not None:
                if self.futures:   # the run ended early: they would run on without it
                    import distributed
                    self.client.cancel([distributed.Future(key, self.client, inform=False)
                                        for key in self.futures], force=True)
                self.client.close()
        with contextlib.suppress(Exception):
            if self.cluster is not None:
                self.cluster.close()
        if self.pipe is not None:
            with contextlib.suppress(OSError):
                os.write(self.pipe, b"\n")   # the reader sees that the run is closed
            os.close(self.pipe)
        if self.space is not None:
            self.space.remove()
