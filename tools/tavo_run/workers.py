"""--jobs N: the spills exported by worker processes forked from the runner, which hand
their messages back through one pipe each, watched by the runner's own thread."""

import collections
import contextlib
import gc
import multiprocessing
import os
import queue
import select
import signal
import threading

from . import ending
from .backends import Parallel
from .control import SetupError, StopSignals, Stopped
from .export import SpillExporter, SpillResult, export_batch
from .files import remove_temporaries, spill_temporaries


def describe_exit(code):
    if code is None:
        return "status unknown"
    if code < 0:
        with contextlib.suppress(ValueError):
            return "killed by %s" % signal.Signals(-code).name
    return "exit status %d" % code


GONE = object()   # what ends a worker's sending thread


class Worker:
    def __init__(self, number, process, conn, line):
        self.number, self.process, self.conn = number, process, conn
        self.line = line                     # shared: the line it exports now, 0 between lines
        self.batches = collections.deque()   # handed to it, oldest first
        self.ready = False
        self.outbox = queue.SimpleQueue()


def worker_main(settings, conn, line):
    """A --jobs worker process: one module instance in its own working directory for its life;
    batches come in on conn, their results go back once per batch, and `line` (shared with
    the runner) tells which line is under way, should the worker die on it. SIGINT is the
    runner's to handle (a Ctrl-C reaches the whole process group); SIGTERM, or the runner
    going away, ends the worker once the line under way is done."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signals = StopSignals((signal.SIGTERM,))
    signals.install()
    exporter = None
    try:
        with signals.held():
            try:
                exporter = SpillExporter(settings).__enter__()
            except SetupError as e:
                conn.send(("setup", str(e)))
                return
            conn.send(("ready", exporter.work.removed))
            while True:
                with signals.released():
                    items = conn.recv()
                if items is None:
                    conn.send(("done", exporter.finish()))
                    return
                if isinstance(items, tuple):   # ("index", out_dir, sheet)
                    conn.send(("indexed",) + index_written(*items[1:]))
                    continue
                # Those done, when stopped on the way.
                conn.send(("results", export_batch(
                    exporter, items, lambda: signals.pending is not None, line)))
    except (Stopped, EOFError, OSError):
        pass
    finally:
        if exporter is not None:
            exporter.__exit__(None, None, None)
        conn.close()


def index_written(out_dir, sheet):
    """The contact sheet written here: (its path, None), or (None, why not)."""
    try:
        return ending.write_index(out_dir, sheet), None
    except OSError as e:
        return None, str(e)


def forked_worker(settings, conn, line, inherited):
    """A worker forked from the runner, which has the package and the module loaded: it starts
    in a millisecond, and one that dies is replaced as fast. The runner's ends of the workers'
    pipes are closed here first, so that each worker sees the runner go away."""
    for other in inherited:
        other.close()
    worker_main(settings, conn, line)


class WorkerPool(Parallel):
    """--jobs N: N worker processes, each with its own module instance and working directory
    (birth once and death once in each), each holding two batches so that it never waits. A
    worker that dies is replaced; the line it had is reported failed, the other lines of its
    batches go to the others (those it had done again: their results died with it)."""
    most_lines = 16

    def __init__(self, job, tally, signals, count):
        super().__init__(job, tally, signals)
        self.count = count
        # A file's batches are byte ranges, cheap to hold: the stream reader reads those of a
        # few hundred spills ahead, and need not wake (and wake this thread) for each batch.
        self.capacity = max(3 * count + 2, 128 if job.stream.map is not None else 0)
        self.size_batches(count)
        self.context = multiprocessing.get_context("fork")
        self.workers = []
        self.queue = collections.deque()
        self.ending = self.stopping = False
        self.messages = []
        self.started = 0
        self.index = self.indexing = None   # the contact sheet's writer, and its answer
        # Batches of byte ranges are small: sent from this thread, they cost no other
        # thread's turn. The lines' text is sent by a thread per worker, which may wait for
        # a worker busy with a long line.
        self.direct = job.stream.map is not None
        # The reader's events wake this thread, which waits on the workers' pipes too.
        self.wakeup = os.pipe()
        os.set_blocking(self.wakeup[1], False)
        self.waking = threading.Lock()   # the reader may still post as the pipe is closed
        self.poller = select.poll()
        self.poller.register(self.wakeup[0], select.POLLIN)
        self.by_fd = {}

    def start(self):
        # What this process holds by now is shared with the workers it forks: the collector
        # leaves it as it is, so that neither side copies those pages for it.
        gc.freeze()
        # The first batches are there, and handed out, as each worker is: a worker starts
        # on them as soon as it has its module instance, not once all have theirs.
        self.start_reading()
        for _ in range(self.count):
            self._spawn()

    def _spawn(self):
        self.started += 1
        mine, theirs = self.context.Pipe()
        line = self.context.RawValue("q", 0)
        inherited = [mine] + [w.conn for w in self.workers]
        process = self.context.Process(target=forked_worker,
                                       args=(self.job.settings, theirs, line, inherited),
                                       name="%s worker %d" % (self.job.layout.prog,
                                                              self.started), daemon=True)
        process.start()
        theirs.close()
        worker = Worker(self.started, process, mine, line)
        self.workers.append(worker)
        self.by_fd[mine.fileno()] = worker
        self.poller.register(mine.fileno(), select.POLLIN)
        if not self.direct:
            threading.Thread(target=self._send, args=(worker,), daemon=True).start()

    def post(self, event):
        self.events.put(event)
        with self.waking, contextlib.suppress(BlockingIOError):   # full: woken already
            if self.wakeup is not None:
                os.write(self.wakeup[1], b"\0")

    def next_event(self):
        """The next event of the reader, or the next message of a worker, received here:
        a thread per worker would cost a turn of two threads for each."""
        while True:
            with contextlib.suppress(queue.Empty):
                return self.events.get_nowait()
            ready = self.poller.poll(0)
            if not ready:
                self.tally.flush()
                with self.signals.released():
                    ready = self.poller.poll(100)
                    self.signals.check()
            for fd, _ in ready:
                if fd == self.wakeup[0]:
                    os.read(fd, 1 << 12)
                elif fd in self.by_fd:
                    return self._message(self.by_fd[fd])

    def _message(self, worker):
        try:
            return "worker", worker, worker.conn.recv()
        except (EOFError, OSError):
            pass
        fd = worker.conn.fileno()
        self.poller.unregister(fd)
        del self.by_fd[fd]
        worker.process.join()
        worker.outbox.put(GONE)
        return "worker", worker, ("gone", worker.process.exitcode)

    def _send(self, worker):
        """Sends what is put in the worker's outbox: a worker busy with a long line must not
        hold up the parent."""
        while True:
            message = worker.outbox.get()
            if message is GONE:
                return
            try:
                worker.conn.send(message)
            except OSError:
                return

    def _tell(self, worker, message):
        if not self.direct:
            worker.outbox.put(message)
            return
        try:
            worker.conn.send(message)
        except OSError:
            pass   # the worker is gone: its pipe tells

    def submit(self, batch):
        self.queue.append(batch)
        self._dispatch()

    def _dispatch(self):
        for holding in (0, 1):
            # At the end of the stream a second batch would wait behind the first while
            # another worker has none.
            if holding and self.read_all and len(self.queue) < len(self.workers):
                return
            for worker in self.workers:
                if not self.queue:
                    return
                if len(worker.batches) == holding:
                    batch = self.queue.popleft()
                    worker.batches.append(batch)
                    self._tell(worker, list(batch.todo))

    def handle(self, event):
        _, worker, message = event
        results = []
        kind = message[0]
        if kind == "ready":
            worker.ready = True
            self.tally.report_removed(message[1])
        elif kind == "setup":
            raise SetupError(message[1])
        elif kind == "results":
            batch = worker.batches[0]
            results = self.took(batch, message[1])
            if not batch.todo:
                worker.batches.popleft()
        elif kind == "indexed":
            self.index = message[1:]
        elif kind == "done":
            if message[1]:
                self.messages.append(message[1])
        elif kind == "gone":
            results.extend(self._gone(worker, describe_exit(message[1])))
        self._dispatch()
        return results

    def write_index(self, sheet):
        """The contact sheet written by an idle worker: the cards are in the workers' files,
        and a page of 40,000 pictures takes tens of milliseconds to write. Should the worker
        end first, the page is written here."""
        self.index = None
        self.indexing = next((w for w in self.workers if w.ready and not w.batches), None)
        if self.indexing is not None:
            self._tell(self.indexing, ("index", self.job.out_dir, sheet))
            while self.index is None:
                self.handle(self.next_event())
        self.indexing = None
        path, error = self.index or (None, None)
        if error is not None:
            raise OSError(error)
        return path if path is not None else super().write_index(sheet)

    def _gone(self, worker, how):
        self.workers.remove(worker)
        if worker is self.indexing:
            self.index = (None, None)
        results = []
        if worker.batches and not self.stopping:
            number = worker.line.value
            batch = worker.batches[0]
            for item in batch.todo:
                if item.number != number:
                    continue
                batch.todo.remove(item)
                results.append(SpillResult(item.number, error=(
                    "%s:%d: the worker process ended (%s) while exporting this spill"
                    % (self.job.stream.name, item.number, how))))
                if item.key is not None:   # its half-written files: no other spill has its names
                    remove_temporaries(self.job.out_dir, 0, spill_temporaries(*item.key))
                break
            again = [b for b in worker.batches if b.todo]
            self.queue.extendleft(reversed(again))
        if not self.ending:
            if not worker.ready:
                raise SetupError("a worker process ended before it was ready (%s)" % how)
            self._spawn()
        return results

    def _wait_until_gone(self):
        results = []
        while self.workers:
            results.extend(self.handle(self.next_event()))
        return results

    def finish_workers(self):
        self.ending = True
        for worker in self.workers:
            self._tell(worker, None)
        self._wait_until_gone()
        return self.messages

    def stop_workers(self):
        self.ending = self.stopping = True
        self.queue.clear()
        for worker in self.workers:
            with contextlib.suppress(OSError):
                worker.process.terminate()
        with self.signals.held():
            return self._wait_until_gone()

    def close(self):
        self.ending = True
        for worker in self.workers:
            with contextlib.suppress(OSError):
                worker.process.terminate()
        for worker in self.workers:
            worker.process.join(30)
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join()
        with self.waking:
            for fd in self.wakeup or ():
                os.close(fd)
            self.wakeup = None
