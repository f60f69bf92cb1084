"""Everything the run needs, checked before the first spill: nothing is created (the output
directory) before every input has proved usable, the geometry included."""

import os
import sys

from . import cli, ending
from .control import SetupError, die
from .export import ExportSettings, SpillExporter, load_reducer_class
from .files import sweep_output
from .stream import Stream


def parse_local_scheduler(address):
    """N of "local:N", None for another address."""
    if not address.startswith("local:"):
        return None
    try:
        count = int(address[len("local:"):])
    except ValueError:
        count = 0
    if count <= 0:
        die("--scheduler local:N needs a positive number of workers, got %r" % address)
    return count


class Job:
    def __init__(self, args, layout, warn):
        self.args, self.layout = args, layout
        self.sheet = self.sheet_error = None   # the contact sheet's path, or why it is not there
        self.cards = cli.load_datacards(args, warn)
        self.jobs = args.jobs or len(os.sched_getaffinity(0))
        if args.scheduler is not None:
            if args.jobs != 1:
                die("give --jobs or --scheduler, not both")
            parse_local_scheduler(args.scheduler)
        self.python_dir = cli.absolute_dir(args.python_dir, "TAVO_PYTHON_DIR", layout.python_dir)
        if not os.path.isdir(self.python_dir):
            die("module directory %s does not exist (build the project first: ./setup)"
                % self.python_dir)
        self.out_dir, geom_dir, detgeom = cli.locations(args, layout)
        tool = None
        if args.svg or args.web or args.live:
            tool = ending.look_tool(self.python_dir, layout.tools_dir,
                                    "--svg" if args.svg else "--web" if args.web else "--live")
        self.look = tool
        if args.web:
            self.site = os.path.abspath(args.web)
            ending.check_site_target(self.site)
        if args.live:
            ending.check_live(tool, args.live)
        load_reducer_class(self.python_dir)
        cli.say_stdin_is_read(args, layout.prog)
        self.stream = Stream(args.stream, args.max_line_bytes)
        self.exporter = None
        try:
            os.environ.update(EV_DEST_DIR=self.out_dir, EV_GEOM_HOME=geom_dir,
                              EV_DETGEOM_FILE=detgeom)
            self.detector_geometry = detgeom
            hide_stdout = args.quiet or (not args.verbose and sys.stdout.isatty())
            self.show_bar = (not args.no_progress and sys.stderr.isatty()
                             and (hide_stdout or not sys.stdout.isatty()))
            env = {k: v for k, v in os.environ.items()
                   if k.startswith("EV_") or k == "TAVO_ROOT_DIR"}
            self.settings = ExportSettings(
                self.cards, self.out_dir, self.python_dir,
                os.path.abspath(args.stream) if args.stream != "-" else None,
                self.stream.name, env, hide_stdout,
                svg_tool=tool if args.svg else None,
                pack="gzip" if args.gzip else "zip" if args.zip_spill else None)
            # The first module instance: its birth checks the datacards and one empty event
            # the geometry, before anything is created. A serial run goes on with it.
            self.exporter = SpillExporter(self.settings).__enter__()
            self.exporter.probe()
            if args.svg and args.scheduler is None:
                self.settings.sheet_dir = os.path.join(self.exporter.work.path, "sheet")
                os.mkdir(self.settings.sheet_dir)
            if args.web:
                self.settings.web_dir = os.path.join(self.exporter.work.path, "web")
                os.mkdir(self.settings.web_dir)
        except BaseException:
            self.close()
            raise

    def prepare_output(self):
        """The output directory made, once the workers are there, and swept of what killed
        writers left; returns how many files were removed."""
        cli.make_output_dir(self.out_dir)
        return sweep_output(self.out_dir, self.exporter.work.killed_outputs,
                            self.exporter.work.base)

    @property
    def spill_step(self):
        return self.settings.spill_step

    @property
    def parallel(self):
        return self.args.scheduler is not None or self.jobs > 1

    def close(self):
        if self.exporter is not None:
            self.exporter.__exit__(None, None, None)
            self.exporter = None
        self.stream.close()


__all__ = ["Job", "SetupError", "parse_local_scheduler"]
