"""What runs on the Dask workers: a batch of lines, and the end of a run. Kept apart from
the runner's side, and light to import: a worker imports it before its first batch, and a
worker that ran none imports it only to end the run."""

import gc
import os
import pickle
import threading


def worker_state():
    """The module instances this worker process keeps, by run, and the lock that lets one
    batch at a time use them (a worker may run tasks on several threads)."""
    import distributed
    worker = distributed.get_worker()
    return worker.__dict__.setdefault("_tavo_run", ({}, threading.Lock()))


def export_task(run_id, settings, items, stop_file):
    """A task: a batch of lines, by this worker process's module instance for the run (made,
    with its birth, on the run's first task here); their results, pickled. None of them when
    the run was stopped before the batch began (the runner's stop file, on the shared file
    system); the lines before it when it was stopped on the way."""
    from tavo_run.export import SpillExporter, export_batch
    exporters, lock = worker_state()
    with lock:
        exporter = exporters.get(run_id)
        removed = []
        if exporter is None:
            exporter = SpillExporter(settings).__enter__()
            exporters[run_id] = exporter
            removed = exporter.work.removed
            # What the worker holds by now stays: the collector need not go over Dask's
            # objects again with every few spills.
            gc.freeze()
        results = export_batch(exporter, items, lambda: os.path.exists(stop_file))
    if results:
        results[0].removed = removed
    # One pickle for the batch: Dask would pickle (and the runner unpickle) each result of a
    # list apart, with a header and frames for each.
    return pickle.dumps(results, pickle.HIGHEST_PROTOCOL)


def finish_task(run_id, death):
    """Ends the run on this worker: death (when asked) and the working directory removed;
    returns death's error message, if any."""
    exporters, lock = worker_state()
    with lock:
        exporter = exporters.pop(run_id, None)
        if exporter is None:
            return None
        try:
            return exporter.finish() if death else None
        finally:
            exporter.__exit__(None, None, None)
