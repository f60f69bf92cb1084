"""The TAVO job runner: exports every event of a JSON Lines spill stream as HepRep files.

Loads _ReduceCppEVExport.ReduceCppEVExport, calls birth(datacards) once per module instance,
process(spill) once per line of the stream and death() at the end, in this process, in worker
processes (--jobs) or on a Dask cluster (--scheduler). Everything is reported in stream order,
as a serial run reports it. See `tavo_run.main` for the entry point.
"""

from .run import main  # noqa: F401
