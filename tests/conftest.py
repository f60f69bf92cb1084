"""Every pytest run of this project gets its own temporary base directory, removed when the run
ends: pytest itself keeps the directories of its last runs in the system's temporary directory.
Loaded for tests/ and for tests/python/ alike (conftest files of parent directories are read)."""

import shutil
import tempfile

import pytest


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    # A base directory given with --basetemp is the caller's to keep.
    if config.option.basetemp is None:
        config._tavo_basetemp = tempfile.mkdtemp(prefix="tavo-pytest-")
        config.option.basetemp = config._tavo_basetemp


def pytest_unconfigure(config):
    basetemp = getattr(config, "_tavo_basetemp", None)
    if basetemp is not None:
        shutil.rmtree(basetemp, ignore_errors=True)
