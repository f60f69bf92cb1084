"""What runs on the Dask workers: a batch of lines, and the end of a run. Kept apart from
the runner's side, and light to import: a worker imports it before its first batch, and a
worker that ran none imports it only to end the run."""

import gc
import os
import pickle
import select
import threading


def worker_state():
    """The module instances this worker process keeps, by run, and the lock that lets one
    batch at a time use them (a worker may run tasks on several threads)."""
    import distributed
    worker = distributed.get_worker()
    return worker.__dict__.setdefault("_tavo_run", ({}, threading.Lock()))


TOPIC = "tavo-results-%s"


def publisher(run_id):
    """The run's topic, by which this worker sends each batch's results to the runner as it
    ends it: the runner need not ask the scheduler for them, a round trip and half a
    millisecond of its time a batch."""
    from distributed.pubsub import Pub
    import distributed
    held = distributed.get_worker().__dict__.setdefault("_tavo_run_topics", {})
    if run_id not in held:
        held[run_id] = Pub(TOPIC % run_id)
    return held[run_id]


def export_task(run_id, settings, items, stop_file, key):
    """A task: a batch of lines, by this worker process's module instance for the run (made
    from the pickled settings, with its birth, on the run's first task here). Their results,
    pickled, or the error that stopped the batch, go to the runner with the task's key: the
    task returns nothing, and the runner holds no future of it. None of them when the run
    was stopped before the batch began (the runner's stop file, on the shared file system);
    the lines before it when it was stopped on the way."""
    try:
        results = export_here(run_id, settings, items, stop_file)
        # One pickle for the batch: Dask would pickle (and the runner unpickle) each result
        # of a list apart, with a header and frames for each.
        data = pickle.dumps(results, pickle.HIGHEST_PROTOCOL)
    except Exception as e:
        try:
            data = pickle.dumps(e, pickle.HIGHEST_PROTOCOL)
        except Exception:
            data = pickle.dumps(RuntimeError("%s: %s" % (type(e).__name__, e)))
    send(run_id, os.path.dirname(stop_file), key, data)


RESULTS_PIPE = "results"   # in the runner's working directory


def send(run_id, space, key, data):
    """By the runner's pipe when this worker sees its working directory (the same machine):
    the news of a batch's results then costs the runner some tens of microseconds, where a
    message from the scheduler costs it some tenths of a millisecond. Else, or when the pipe
    is full, by the run's topic. The results go down the pipe when they fit in one write that
    no other worker's can split, else into a file beside it."""
    try:
        pipe = os.open(os.path.join(space, RESULTS_PIPE), os.O_WRONLY | os.O_NONBLOCK)
    except OSError:   # not there, or nobody reads it on this machine
        publisher(run_id).put((key, data))
        return
    try:
        record = b"%s %d\n" % (key.encode(), len(data)) + data
        if len(record) > select.PIPE_BUF:
            with open(os.path.join(space, key + ".pickle"), "wb") as f:
                f.write(data)
            record = b"%s -\n" % key.encode()
        os.write(pipe, record)
    except OSError:
        publisher(run_id).put((key, data))   # the runner takes the first that comes
    finally:
        os.close(pipe)


def export_here(run_id, settings, items, stop_file):
    from tavo_run.export import SpillExporter, export_batch
    exporters, lock = worker_state()
    with lock:
        exporter = exporters.get(run_id)
        removed = []
        if exporter is None:
            exporter = SpillExporter(pickle.loads(settings)).__enter__()
            exporters[run_id] = exporter
            removed = exporter.work.removed
            # What the worker holds by now stays: the collector need not go over Dask's
            # objects again with every few spills.
            gc.freeze()
        results = export_batch(exporter, items, lambda: os.path.exists(stop_file))
    if results:
        results[0].removed = removed
    return results


def finish_task(run_id, death):
    """Ends the run on this worker: death (when asked) and the working directory removed;
    returns death's error message, if any."""
    import distributed
    distributed.get_worker().__dict__.get("_tavo_run_topics", {}).pop(run_id, None)
    exporters, lock = worker_state()
    with lock:
        exporter = exporters.pop(run_id, None)
        if exporter is None:
            return None
        try:
            return exporter.finish() if death else None
        finally:
            exporter.__exit__(None, None, None)
