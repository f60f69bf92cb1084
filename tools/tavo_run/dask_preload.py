"""Loaded first in each worker process of a local Dask cluster: a Ctrl-C at the terminal
reaches the whole process group, and only the runner is to act on it (it finishes the tasks
under way and stops the cluster in order)."""

import signal

signal.signal(signal.SIGINT, signal.SIG_IGN)


def dask_setup(worker):
    pass
