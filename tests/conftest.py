"""Every pytest run of this project gets its own temporary base directory, removed when the run
ends: pytest itself keeps the directories of its last runs in the system's temporary directory.
Loaded for tests/ and for tests/python/ alike (conftest files of parent directories are read)."""

import os
import shutil
import tempfile

import pytest


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    # A base directory given with --basetemp is the caller's to keep.
    if config.option.basetemp is None:
        config._tavo_basetemp = tempfile.mkdtemp(prefix="tavo-pytest-")
        config.option.basetemp = config._tavo_basetemp
    config.addinivalue_line("markers", "web: needs the web display's npm packages")


def pytest_collection_modifyitems(config, items):
    # ./run-tests sets it when ./setup could not install the npm packages: the web display's
    # tests are skipped, saying why, instead of failing for want of them.
    if os.environ.get("TAVO_WITHOUT_WEB") != "1":
        return
    skip = pytest.mark.skip(reason="the web display's npm packages are not installed "
                                   "(./setup could not reach the npm registry)")
    for item in items:
        if item.path.name == "test_web.py" or item.get_closest_marker("web"):
            item.add_marker(skip)


def pytest_unconfigure(config):
    basetemp = getattr(config, "_tavo_basetemp", None)
    if basetemp is not None:
        shutil.rmtree(basetemp, ignore_errors=True)
