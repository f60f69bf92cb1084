#!/usr/bin/python3
"""Run the event-display export over a JSON Lines spill stream (the package tavo_run)."""

import os
import sys

# The install step replaces this line with the installed layout: the version, and the module
# and data directories relative to this file's directory (see cmake/TavoInstall.cmake).
INSTALLED = None

if __name__ == "__main__":
    here = os.path.dirname(os.path.realpath(__file__))
    sys.path.insert(0, os.path.join(here, INSTALLED["python_dir"]) if INSTALLED else here)
    from tavo_run import main
    from tavo_run.layout import Layout
    # The runner names itself as it was started: tavo-run installed and in the build,
    # tavo_run_ev for this file of the checkout.
    prog = os.path.basename(sys.argv[0]).removesuffix(".py") or "tavo-run"
    sys.exit(main(layout=Layout.of_entry(__file__, INSTALLED, prog)))
