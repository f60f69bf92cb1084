"""Where the spills are exported: in this process, or in parallel by worker processes
(--jobs); the Dask cluster is in dask_cluster.py. The parallel back ends hand out batches of
lines (byte ranges of the stream file, or the lines' text for standard input and compressed
streams), which the workers read and export themselves, and give the results back in stream
order. Two spills with the same run and spill numbers (so the same file names) never run at
once: the later waits, and the files end as a serial run leaves them."""

import collections
import contextlib
import gc
import multiprocessing
import os
import queue
import select
import signal
import threading

from .control import SetupError, StopSignals, Stopped
from .export import Rekeyed, SpillExporter, SpillResult, export_batch
from .files import remove_temporaries, spill_temporaries


class InProcess:
    """The spills one after the other, by the job's module instance in this process."""

    def __init__(self, job, tally, signals):
        self.job, self.tally, self.signals = job, tally, signals

    def __enter__(self):
        self.tally.report_removed(self.job.exporter.work.removed)
        return self

    def __exit__(self, *exc):
        return False

    def results(self):
        items = iter(self.job.stream.items(keys=False))
        while True:
            with self.signals.released():
                item = next(items, None)
            if item is None:
                return
            yield self.job.exporter.export(item)
            if item.last:
                return

    def finish(self):
        message = self.job.exporter.finish()
        return [message] if message else []

    def stop(self):
        return []


class Batch:
    __slots__ = ("items", "keys", "todo")

    def __init__(self, items):
        self.items = items
        self.keys = {item.key for item in items if item.key is not None}
        self.todo = list(items)   # the lines whose results have not come back


def batches(items, most_lines, most_bytes):
    """Consecutive lines grouped; a line the stream ends at closes its batch. most_bytes: a
    number, or a function of where the batch starts in the stream file."""
    batch, size, limit = [], 0, most_bytes
    for item in items:
        if not batch and callable(most_bytes):
            limit = most_bytes(item.start or 0)
        batch.append(item)
        if item.end is not None:
            size += item.end - item.start
        elif item.text is not None:
            size += len(item.text)
        if len(batch) >= most_lines or size >= limit or item.last:
            yield batch
            batch, size = [], 0
            if item.last:
                return
    if batch:
        yield batch


class Parallel:
    """The ordering and the rule of the spill numbers, for a back end that provides start(),
    submit(batch), handle(event) -> results, finish_workers(), stop_workers(), close()."""
    most_lines, most_bytes = 8, 1 << 18

    def __init__(self, job, tally, signals):
        self.job, self.tally, self.signals = job, tally, signals
        tally.hold = True
        self.events = queue.Queue()
        self.capacity = 4          # batches read and not yet reported
        self.done = {}
        self.in_flight = set()     # batches handed out
        self.closed = False
        self.read_all = False      # the stream reader is at its end
        self.order = collections.deque()   # the batches read and not yet reported
        self.rekeyed = []          # lines put back, to schedule again by their true numbers
        self.misses = 0

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.closed = True
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.closed = True
        self.close()
        return False

    def _read(self):
        try:
            for batch in batches(self.job.stream.items(apart=True), self.most_lines,
                                 self.most_bytes):
                self.slots.acquire()
                if self.closed:
                    return
                self.post(("batch", Batch(batch)))
        except Exception:
            if not self.closed:    # else the stream was closed under it at the end
                raise
        finally:
            self.post(("end",))

    def post(self, event):
        self.events.put(event)

    def next_event(self):
        # A signal may reach another thread of this process, which cannot wake this one: the
        # wait looks at it ten times a second.
        if self.events.empty():
            self.tally.flush()
        with self.signals.released():
            while True:
                try:
                    return self.events.get(timeout=0.1)
                except queue.Empty:
                    self.signals.check()

    def results(self):
        self.slots = threading.Semaphore(self.capacity)
        threading.Thread(target=self._read, name="stream reader", daemon=True).start()
        order, waiting, ended = self.order, [], False
        while not ended or order:
            event = self.next_event()
            if event[0] == "batch":
                batch = event[1]
                order.append(batch)
                waiting.append(batch)
            elif event[0] == "end":
                ended = self.read_all = True
            else:
                for result in self.handle(event):
                    self.done[result.number] = result
            if not self.rekeyed:
                waiting = self._hand_out(waiting)
            elif not any(batch.todo for batch in self.in_flight):
                waiting = self._hand_out(self._again(waiting))
            while order and all(item.number in self.done for item in order[0].items):
                batch = order.popleft()
                self.slots.release()
                for item in batch.items:
                    yield self.done.pop(item.number)

    def size_batches(self, workers):
        """Batches small enough that every worker gets several: the last ones end together.
        The workers read a file's lines themselves: there a batch is a share of what is left,
        large at first (the runner's cost is per batch) and smaller towards the end, down to a
        megabyte: some tens of milliseconds of work, which the last ones may end apart by."""
        stream = self.job.stream
        if stream.map is not None:
            self.most_lines = 1 << 10
            self.most_bytes = lambda start: max((stream.size - start) // (2 * workers), 1 << 20)
        elif stream.total:
            self.most_lines = max(1, min(self.most_lines, stream.total // (4 * workers)))

    def took(self, batch, results):
        """The results of a batch as they come back, taken off its lines to do. A line that
        was scheduled by numbers not its own ends them: it and the rest of the batch are
        scheduled again once nothing else is under way."""
        if results and isinstance(results[-1], Rekeyed):
            mark = results.pop()
            rest = batch.todo[len(results):]
            rest[0].key = mark.key
            self.rekeyed.append(rest)
            batch.todo.clear()
            self.misses += 1
            if self.misses >= 2:   # a stream whose numbers stand where the hints do not look
                self.job.stream.exact_keys = True
        else:
            del batch.todo[:len(results)]
        return results

    def _again(self, waiting):
        """With nothing under way: the lines put back, in stream order among the waiting
        batches. A later line with the same true numbers as one put back, which ran before
        it, runs again after it, so that the files end as in stream order."""
        again = {item.number for rest in self.rekeyed for item in rest}
        for first in (rest[0] for rest in self.rekeyed):
            if first.key is None:
                continue
            for batch in self.order:
                again.update(item.number for item in batch.items if item.key == first.key
                             and item.number > first.number and item.number in self.done)
        self.rekeyed = []
        batches = []
        for batch in self.order:
            items = [item for item in batch.items if item.number in again]
            if items:
                batches.append(Batch(items))
                for item in items:
                    self.done.pop(item.number, None)
        return sorted(batches + waiting, key=lambda batch: batch.items[0].number)

    def _hand_out(self, waiting):
        """Submits the waiting batches whose file names no batch under way (or waiting before
        them) shares; returns the rest, in stream order."""
        if not waiting:
            return waiting
        self.in_flight = {batch for batch in self.in_flight if batch.todo}
        busy = set()
        for batch in self.in_flight:
            busy |= batch.keys
        kept = []
        for batch in waiting:
            if batch.keys & busy:
                kept.append(batch)
                busy |= batch.keys
                continue
            busy |= batch.keys
            self.in_flight.add(batch)
            self.submit(batch)
        return kept

    def stop(self):
        """After a signal: the batches under way are finished, the rest dropped; returns the
        results not yet given, in stream order."""
        for result in self.stop_workers():
            self.done[result.number] = result
        return [self.done.pop(n) for n in sorted(self.done)]

    def finish(self):
        return self.finish_workers()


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
                # Those done, when stopped on the way.
                conn.send(("results", export_batch(
                    exporter, items, lambda: signals.pending is not None, line)))
    except (Stopped, EOFError, OSError):
        pass
    finally:
        if exporter is not None:
            exporter.__exit__(None, None, None)
        conn.close()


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
        self.capacity = 3 * count + 2
        self.size_batches(count)
        self.context = multiprocessing.get_context("fork")
        self.workers = []
        self.queue = collections.deque()
        self.ending = self.stopping = False
        self.messages = []
        self.started = 0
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
        for _ in range(self.count):
            self._spawn()
        while not all(w.ready for w in self.workers):   # a refused birth stops the run here
            self.handle(self.next_event())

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
                if worker.ready and len(worker.batches) == holding:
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
        elif kind == "done":
            if message[1]:
                self.messages.append(message[1])
        elif kind == "gone":
            results.extend(self._gone(worker, describe_exit(message[1])))
        self._dispatch()
        return results

    def _gone(self, worker, how):
        self.workers.remove(worker)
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


def local_worker_count():
    return len(os.sched_getaffinity(0))
