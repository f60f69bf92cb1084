"""The TAVO job runner: exports every event of a JSON Lines spill stream as HepRep files.

Loads _ReduceCppEVExport.ReduceCppEVExport, calls birth(datacards) once per module instance,
process(spill) once per line of the stream and death() at the end, in this process, in worker
processes (--jobs) or on a Dask cluster (--scheduler). Everything is reported in stream order,
as a serial run reports it. See `tavo_run.main` for the entry point.
"""



def main(argv=None, layout=None):
    # Imported here: a worker process needs the export, not the command line.
    from .run import main as run_main
    return run_main(argv, layout)
