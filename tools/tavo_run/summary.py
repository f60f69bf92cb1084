"""The run's counts, the progress bar and the runner's messages on standard error."""

import contextlib
import os
import shutil
import sys
import time

from .ending import ContactSheet
from .export import events_of

SHOWN_FAILURES = 100   # failed line numbers kept for the summary
SHOWN_IN_A_ROW = 20    # bad lines of one kind in a row reported one by one


class Progress:
    """A one-line bar on standard error, redrawn after each spill."""

    def __init__(self, enabled, total):
        self.enabled = enabled
        self.total = total
        self.drawn = False

    def clear(self):
        if self.drawn:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.drawn = False

    def draw(self, done, events, failed):
        if not self.enabled:
            return
        tail = " %d events" % events + (", %d failed" % failed if failed else "")
        width = shutil.get_terminal_size((80, 24)).columns
        if self.total:
            count = "%d/%d spills" % (done, self.total)
            room = max(width - len(count) - len(tail) - 4, 0)
            bar_len = min(room, 40)
            filled = bar_len * done // self.total
            bar = "[" + "#" * filled + "-" * (bar_len - filled) + "] " if bar_len >= 10 else ""
        else:
            count, bar = "%d spills" % done, ""
        sys.stderr.write(("\r" + bar + count + tail)[:width + 1] + "\x1b[K")
        sys.stderr.flush()
        self.drawn = True


def human_size(n):
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (n, unit)
        n /= 1000.0


class Tally:
    def __init__(self, prog, job, total):
        self.prog, self.job = prog, job
        self.progress = Progress(job.show_bar, total)
        self.read = self.exported = self.events = 0
        self.failed = 0
        self.failures = []        # the first SHOWN_FAILURES line numbers
        self.files = {}           # run and spill numbers: [(how many, their names)]
        self.pictures = ContactSheet()
        self.packed_files = {}    # compressed file or archive: its size
        self.packed_events = self.packed_plain = 0
        self.steps_failed = False
        self.streak = (None, 0, 0)   # kind, how many in a row, the last line number
        self.started = time.monotonic()
        self.hold = False         # keep the export's messages until flush(): one write for many
        self.held = []

    def flush(self):
        if self.held:
            sys.stderr.write("".join(self.held))
            sys.stderr.flush()
            self.held = []

    def report(self, message):
        self.flush()
        self.progress.clear()
        sys.stderr.write("%s: %s\n" % (self.prog, message))
        sys.stderr.flush()

    def draw(self):
        self.progress.draw(self.read, self.events, self.failed)

    def report_removed(self, removed):
        for path in removed:
            self.report("removed the working directory of a run that was killed: %s" % path)

    def _end_streak(self):
        kind, count, last = self.streak
        if count > SHOWN_IN_A_ROW:
            self.report("%s:%d-%d: %d more lines of the same kind (%s), not shown one by one"
                        % (self.job.stream.name, last - (count - SHOWN_IN_A_ROW) + 1, last,
                           count - SHOWN_IN_A_ROW, kind))
        self.streak = (None, 0, 0)

    def _failure(self, result):
        self.failed += 1
        if len(self.failures) < SHOWN_FAILURES:
            self.failures.append(result.number)
        kind = result.kind or "failed spills"
        if kind != self.streak[0]:
            self._end_streak()
        count = self.streak[1] + 1 if kind == self.streak[0] else 1
        self.streak = (kind, count, result.number)
        if count <= SHOWN_IN_A_ROW:
            self.report(result.error)

    def record(self, result):
        self.report_removed(result.removed)
        if result.out:
            self.flush()
            self.progress.clear()
            # A reader that went away loses the lines, as the export's own writes would.
            with contextlib.suppress(BrokenPipeError):
                sys.stdout.write(result.out)
                sys.stdout.flush()
        if result.said:
            said = result.said if result.said.endswith("\n") else result.said + "\n"
            if self.hold and not self.progress.enabled:
                self.held.append(said)
            else:
                self.progress.clear()
                sys.stderr.write(said)
        self.read += 1
        key, count, names = result.written
        self.events += count
        self.files.setdefault(key, []).append((count, names))
        if result.error is not None:
            self._failure(result)
        else:
            self._end_streak()
            if result.exported:
                self.exported += 1
        for note in result.notes:
            self.report(note)
        self.steps_failed |= result.step_failed
        self.pictures.add(result.sheet)
        for target, files, plain, size in result.packed:
            self.packed_events += files
            self.packed_plain += plain
            self.packed_files[target] = size
        self.draw()

    def file_count(self):
        """The event files written, each once: their names hold the run and spill numbers,
        so only the files of a spill exported more than once can be the same."""
        count = 0
        for key, parts in self.files.items():
            if key is not None and len(parts) == 1:
                count += parts[0][0]
                continue
            names = set()
            for _, part in parts:
                names.update(events_of(part))
            count += len(names)
        return count

    def packed_row(self, how):
        if not self.packed_events:
            return ("packed", "0 files")
        what = ("%d .gz files" % len(self.packed_files) if how == "gzip" else
                "%d event files in %d .zip archives" % (self.packed_events,
                                                         len(self.packed_files)))
        packed = sum(self.packed_files.values())
        return ("packed", "%s, %s to %s (%.1f times smaller)" % (
            what, human_size(self.packed_plain), human_size(packed),
            self.packed_plain / max(packed, 1)))

    def summary(self, extra_rows=()):
        """Prints the summary; extra_rows are (label, text) pairs shown before the time."""
        self._end_streak()
        self.flush()
        elapsed = time.monotonic() - self.started
        shown = ", ".join(str(n) for n in self.failures)
        if self.failed > len(self.failures):
            shown += " and %d more" % (self.failed - len(self.failures))
        rows = [
            ("spills read", "%d" % self.read),
            ("spills exported", "%d (spill step %d)" % (self.exported, self.job.spill_step)),
            ("events written", "%d" % self.events),
            ("files", "%d in %s" % (self.file_count(), self.job.out_dir)),
            ("failures", "%d%s" % (self.failed, " (lines %s)" % shown if self.failed else "")),
            *extra_rows,
            ("time", "%.2f s" % elapsed),
        ]
        sys.stderr.write("%s: summary\n" % self.prog
                         + "".join("  %-16s %s\n" % row for row in rows))
        sys.stderr.flush()


def packed_as(path):
    """Where an event file is now: itself, or its .gz, or its spill's archive."""
    from .extras import SPILL_ARCHIVE, event_order
    if os.path.exists(path) or os.path.exists(path + ".gz"):
        return path if os.path.exists(path) else path + ".gz"
    run, spill, _ = event_order(path)
    archive = os.path.join(os.path.dirname(path), SPILL_ARCHIVE % (run, spill))
    return archive if os.path.exists(archive) else path
