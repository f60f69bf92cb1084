"""What every pytest run of this project shares, for tests/ and tests/python/ alike (conftest
files of parent directories are read): its own temporary base directory, removed when the run
ends (pytest itself keeps the directories of its last runs in the system's temporary directory),
and an environment without the caller's export variables, so that no test sees the EV_* or
TAVO_ROOT_DIR of the shell that runs it. The paths are in tavo_testing.py."""

import os
import shutil
import tempfile

import pytest


SCRUBBED = ("EV_", "TAVO_ROOT_DIR")


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    config._tavo_scrubbed = {k: os.environ.pop(k) for k in list(os.environ)
                             if k.startswith(SCRUBBED)}
    # A base directory given with --basetemp is the caller's to keep.
    if config.option.basetemp is None:
        config._tavo_basetemp = tempfile.mkdtemp(prefix="tavo-pytest-")
        config.option.basetemp = config._tavo_basetemp


def pytest_unconfigure(config):
    os.environ.update(getattr(config, "_tavo_scrubbed", {}))
    basetemp = getattr(config, "_tavo_basetemp", None)
    if basetemp is not None:
        shutil.rmtree(basetemp, ignore_errors=True)
