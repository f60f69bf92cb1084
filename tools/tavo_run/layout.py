"""Where the runner's pieces are: in the checkout, or in an installed tree (whose entry script
carries the layout relative to itself)."""

import dataclasses
import os

SPILL_STEP_KEY = "EVOnlineSpillStep"
BUFFERED_KEY = "EVBufferedOutput"
KNOWN_CARDS = (SPILL_STEP_KEY, BUFFERED_KEY)
PARENT_GEOMETRY = "ParentGeometryFile.dat"


@dataclasses.dataclass(frozen=True)
class Layout:
    prog: str
    tools_dir: str          # where the entry script is (an installed tavo-look is beside it)
    data_dir: str
    python_dir: str         # the default directory of the modules
    version: str

    @classmethod
    def of_entry(cls, entry, installed, prog):
        here = os.path.dirname(os.path.realpath(entry))
        if installed:
            return cls(prog, here, os.path.normpath(os.path.join(here, installed["data_dir"])),
                       os.path.normpath(os.path.join(here, installed["python_dir"])),
                       installed["version"])
        repo = os.path.dirname(here)
        try:
            with open(os.path.join(repo, "VERSION"), encoding="utf-8") as f:
                version = f.read().strip()
        except OSError:
            version = "unknown"
        return cls(prog, here, os.path.join(repo, "data"), os.path.join(repo, "build", "python"),
                   version)

    @property
    def shipped(self):
        """The shipped data directory as --help names it: the same in every tree, wherever the
        tree lies (share/tavo-event-viewer installed and in the build, data in the checkout)."""
        if os.path.basename(self.data_dir) == "data":
            return "data"
        return os.path.join(os.path.basename(os.path.dirname(self.data_dir)),
                            os.path.basename(self.data_dir))

    @property
    def geometry_dir(self):
        return os.path.join(self.data_dir, "geometry")

    @property
    def detector_geometry(self):
        return os.path.join(self.data_dir, "DetectorGeometry.heprep")
