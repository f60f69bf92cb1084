"""The run: the job checked, the back end chosen, every result recorded in stream order, the
steps at the end and the summary.

Output: the export's own progress lines ("EVExporter: processing spill ...") go to standard
output; everything the runner says (errors, progress bar, summary) goes to standard error.
When standard output is a terminal the export's lines are hidden unless --verbose is given
(the progress bar tells the same); when it is a pipe or a file they are passed through unless
--quiet is given. Exit status: see ExitCode. A signal during a spill takes effect once the
spill is done, so no file is left half written."""

import sys

from . import cli, ending
from .backends import InProcess
from .control import ExitCode, SetupError, StopSignals, Stopped
from .job import Job
from .summary import Tally
from .workers import WorkerPool


def make_backend(job, tally, signals):
    if job.args.scheduler is not None:
        from .dask_cluster import DaskCluster
        return DaskCluster(job, tally, signals, job.args.scheduler)
    if job.jobs > 1:
        return WorkerPool(job, tally, signals, job.jobs)
    return InProcess(job, tally, signals)


def export_stream(job, tally, signals):
    """Runs the module over every line of the stream; returns the exit status."""
    status = ExitCode.OK
    with signals.held(), make_backend(job, tally, signals) as backend:
        removed = job.prepare_output()
        if removed:
            tally.report("removed %d temporary file%s that killed writers left in %s"
                         % (removed, "s" if removed > 1 else "", job.out_dir))
        tally.draw()
        try:
            for result in backend.results():
                tally.record(result)
                signals.check()
            tally.flush()
            if job.args.svg:   # while the workers are there: one of them may write it
                try:
                    job.sheet = backend.write_index(tally.pictures)
                except OSError as e:
                    job.sheet_error = e
        except Stopped:
            for result in backend.stop():   # the spills under way, done
                tally.record(result)
            raise
        for message in backend.finish():
            tally.report(message)
            status = ExitCode.SPILL_FAILED
    signals.check()
    return status


def end_of_run(job, tally):
    ok = True
    if job.sheet_error is not None:
        tally.report("cannot write %s: %s" % (ending.INDEX_PAGE, job.sheet_error))
        ok = False
    if job.args.web:
        job.site_built = ending.build_site(job.look, job.site, job.settings.web_dir,
                                           job.detector_geometry, tally.report)
        ok &= job.site_built
    return ok


def summary_rows(job, tally):
    rows = []
    if job.args.svg:
        sheet = ", contact sheet " + job.sheet if job.sheet else ""
        rows.append(("pictures", "%d%s" % (len(tally.pictures), sheet)))
    if job.args.web:
        rows.append(("web site", "%s (look at it with: %s serve %s)" % (
                         job.site, ending.as_command(job.look), job.site)
                     if getattr(job, "site_built", False) else "not built"))
    if job.settings.pack:
        rows.append(tally.packed_row(job.settings.pack))
    if job.args.scheduler is not None:
        rows.append(("workers", "Dask cluster %s" % job.args.scheduler))
    elif job.jobs > 1:
        rows.append(("workers", "%d processes" % job.jobs))
    return rows


def run(args, layout, signals):
    def warn(message):
        sys.stderr.write("%s: warning: %s\n" % (layout.prog, message))

    job = Job(args, layout, warn)
    live = None
    try:
        if args.live:
            cli.make_output_dir(job.out_dir)   # the page follows it from the start
            live = ending.LivePage(job.look, job.out_dir, args.live, job.detector_geometry)
            sys.stderr.write("%s: live page: %s\n" % (layout.prog, live.url))
            sys.stderr.flush()
        total = job.stream.count() if job.show_bar else job.stream.total
        tally = Tally(layout.prog, job, total)
        try:
            status = export_stream(job, tally, signals)
            tally.progress.clear()
            if not end_of_run(job, tally) or tally.steps_failed:
                status = ExitCode.SPILL_FAILED
        except Stopped as e:
            tally.report(e.said)
            status = e.status
        except KeyboardInterrupt:
            tally.report("interrupted")
            status = ExitCode.INTERRUPTED
        finally:
            tally.progress.clear()
        if tally.failed and status == ExitCode.OK:
            status = ExitCode.SPILL_FAILED
        tally.summary(summary_rows(job, tally))
        return status
    finally:
        if live is not None:
            live.stop()
        job.close()


def main(argv=None, layout=None):
    args = cli.parse_args(sys.argv[1:] if argv is None else argv, layout)
    signals = StopSignals()
    signals.install()
    try:
        return run(args, layout, signals)
    except SetupError as e:
        sys.stderr.write("%s: error: %s\n" % (layout.prog, e))
        return ExitCode.USAGE
    except KeyboardInterrupt as e:  # before the first spill; later ones end with the summary
        sys.stderr.write("%s: interrupted\n" % layout.prog)
        return e.status if isinstance(e, Stopped) else ExitCode.INTERRUPTED
