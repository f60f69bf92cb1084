"""Where the spills are exported: in this process, or in parallel (the worker processes of
--jobs are in workers.py, the Dask cluster in dask_cluster.py). The parallel back ends hand
out batches of lines (byte ranges of the stream file, or the lines' text for standard input
and compressed streams), which the workers read and export themselves, and give the results
back in stream order. Two spills with the same run and spill numbers (so the same file names) never run at
once: the later waits, and the files end as a serial run leaves them."""

import collections
import itertools
import queue
import threading

from . import ending
from .export import Rekeyed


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

    def write_index(self, sheet):
        return ending.write_index(self.job.out_dir, sheet)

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


def _raising(error):
    raise error
    yield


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
        self.reading = False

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

    def start_reading(self):
        """The stream reader's thread. A file's line finder is forked here, from this thread,
        and its pipe's other end closed at once: a worker forked meanwhile from another
        thread would keep that end open, and the reader would wait for the end of the
        stream forever."""
        items = self.job.stream.items(apart=True)
        try:
            first = [next(items)]
        except StopIteration:
            first = []
        except Exception as e:   # raised in the reader, as any later one would be
            first, items = [], _raising(e)
        self.slots = threading.Semaphore(self.capacity)
        threading.Thread(target=self._read, args=(itertools.chain(first, items),),
                         name="stream reader", daemon=True).start()
        self.reading = True

    def _read(self, items):
        try:
            for batch in batches(items, self.most_lines, self.most_bytes):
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
        if not self.reading:
            self.start_reading()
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

    def write_index(self, sheet):
        """The contact sheet (--svg), written once every result is in."""
        return ending.write_index(self.job.out_dir, sheet)

    def finish(self):
        return self.finish_workers()
