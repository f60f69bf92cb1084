"""Exit statuses, setup errors and the signals that stop a run."""

import contextlib
import enum
import signal


class ExitCode(enum.IntEnum):
    OK = 0
    SPILL_FAILED = 1
    USAGE = 2
    INTERRUPTED = 130
    TERMINATED = 143


class SetupError(Exception):
    """A problem that stops the run before the first spill."""


def die(message):
    raise SetupError(message)


class Stopped(KeyboardInterrupt):
    """SIGINT or SIGTERM asked the run to stop."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def status(self):
        return 128 + self.signum

    @property
    def said(self):
        return ("interrupted" if self.signum == signal.SIGINT
                else "stopped by %s" % signal.Signals(self.signum).name)


class StopSignals:
    """SIGINT and SIGTERM stop the run cleanly. Outside held() the signal raises Stopped at
    once; inside, it is kept until the work under way is done, so that no spill is cut off
    half-way. Only the first signal raises: the summary is not cut short by a second one."""

    def __init__(self, signums=(signal.SIGINT, signal.SIGTERM)):
        self.signums = signums
        self.pending = None
        self.holding = 0
        self.raised = False

    def install(self):
        for signum in self.signums:
            signal.signal(signum, self._handle)

    def _handle(self, signum, frame):
        if self.pending is None:
            self.pending = signum
        if not self.holding:
            self.check()

    def check(self):
        """Raises Stopped when a signal came and nothing raised it yet."""
        if self.pending is not None and not self.raised:
            self.raised = True
            raise Stopped(self.pending)

    @contextlib.contextmanager
    def held(self):
        self.holding += 1
        try:
            yield
        finally:
            self.holding -= 1

    @contextlib.contextmanager
    def released(self):
        """Lets a signal raise at once while inside (a wait), even within held()."""
        saved, self.holding = self.holding, 0
        try:
            self.check()
            yield
        finally:
            self.holding = saved
