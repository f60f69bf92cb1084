"""The README's example commands, run as a reader would type them in the checkout.

Every indented code block of README.md is run, in order, in one directory that looks like the
checkout (links to its files, `build` to the build under test) so that what the examples write
lands there and not in the checkout. A block is
- a session when its first line begins with "$ ": each "$ " line is a command, the lines after
  it the output it must show (each as a whole line, in order; "..." stands for lines left out);
- otherwise a script, run with `bash -e`, that must succeed. A line of a script whose comment
  says "until Ctrl-C" starts a server: it runs in the background until it prints its URL
  (on a free port, as another program may hold the default one), the URL must answer, and
  Ctrl-C (SIGINT) must stop it with status 0 or 130.
A block preceded by the comment line `<!-- not run: REASON -->` is not run. `/opt/tavo` (the
install prefix of the examples) stands for a temporary prefix. File names OSKEEvent_... that a
block mentions must exist once the blocks before it have run.
"""

import os
import re
import signal
import subprocess
import time
import urllib.request

import pytest

from tavo_testing import BUILD_DIR, PYTHON_DIR, REPO

README = REPO / "README.md"
PREFIX_IN_EXAMPLES = "/opt/tavo"
NOT_RUN = re.compile(r"<!-- not run: (.+) -->\Z")
EVENT_FILE = re.compile(r"[\w./-]*OSKEEvent_-?\d+_-?\d+_-?\d+\.heprep")
UNTIL_STOPPED = "until Ctrl-C"
URL = re.compile(r"http://127\.0\.0\.1:\d+/")


def code_blocks(text):
    """(line number, lines, reason not to run or None) of every indented code block."""
    blocks, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        before = lines[i - 1].strip() if i else ""
        if lines[i].startswith("    ") and (not before or NOT_RUN.match(before)):
            start, body = i, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            marker = NOT_RUN.match(before)
            blocks.append((start + 1, body, marker.group(1) if marker else None))
        else:
            i += 1
    return blocks


BLOCKS = code_blocks(README.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def view(tmp_path_factory):
    """A directory that looks like the checkout, and the install prefix of the examples."""
    base = tmp_path_factory.mktemp("readme")
    view = base / "checkout"
    view.mkdir()
    for entry in REPO.iterdir():
        if entry.name not in (".git", "build", "out"):
            (view / entry.name).symlink_to(entry)
    (view / "build").symlink_to(BUILD_DIR)
    # The build under test is built already: ./setup here (as ./run-sample calls it) would
    # configure the view's sources into it.
    (view / "setup").unlink()
    (view / "setup").write_text("#!/bin/sh\nexit 0\n")
    (view / "setup").chmod(0o755)
    return view, base / "opt-tavo"


def example_env():
    return {k: v for k, v in os.environ.items()
            if not k.startswith("EV_") and not k.startswith("TAVO_") and k != "PYTHONPATH"}


def shell(command, view, prefix):
    return subprocess.run(["bash", "-e", "-c", command.replace(PREFIX_IN_EXAMPLES, str(prefix))],
                          cwd=view, env=example_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300)


def check_server(command, view):
    command = command.split("#", 1)[0].strip() + " --port 0"
    server = subprocess.Popen(["bash", "-e", "-c", command], cwd=view,
                              env=example_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              start_new_session=True)
    try:
        said = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not any(URL.search(l) for l in said):
            line = server.stdout.readline()
            if not line:
                break
            said.append(line)
        found = [URL.search(l).group(0) for l in said if URL.search(l)]
        assert found, "%s\nprinted no URL:\n%s" % (command, "".join(said))
        with urllib.request.urlopen(found[0], timeout=30) as answer:
            assert answer.status == 200
        os.killpg(server.pid, signal.SIGINT)  # as Ctrl-C: to the whole process group
        assert server.wait(timeout=30) in (0, 130), command
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()
        server.stdout.close()


def run_script(lines, view, prefix):
    """Runs the script's lines in order, a server line as check_server does; the first
    failure, or None."""
    chunk = []
    for line in lines + [None]:
        if line is None or UNTIL_STOPPED in line:
            if chunk:
                result = shell("\n".join(chunk), view, prefix)
                if result.returncode != 0:
                    return result
                chunk = []
            if line is not None:
                check_server(line, view)
        else:
            chunk.append(line)
    return None


def check_session(lines, view, prefix):
    commands = []  # (command, expected lines)
    for line in lines:
        if line.startswith("$ "):
            commands.append((line[2:], []))
        else:
            commands[-1][1].append(line)
    for command, expected in commands:
        result = shell(command, view, prefix)
        output = (result.stdout + result.stderr).split("\n")
        at = 0
        for want in (w for w in expected if w != "..."):
            assert want in output[at:], "%s\ndid not show the line\n%s\nbut\n%s" % (
                command, want, result.stdout + result.stderr)
            at = output.index(want, at) + 1


def test_readme_has_examples_to_run():
    run = [b for b in BLOCKS if b[2] is None]
    assert len(run) >= 5, [b[0] for b in run]


def needs_web(lines):
    text = "\n".join(lines)
    return "tavo_look web" in text or "--web" in text


@pytest.mark.parametrize("start, lines, reason", [
    pytest.param(*b, marks=[pytest.mark.web] if needs_web(b[1]) else []) for b in BLOCKS],
    ids=["line %d" % b[0] for b in BLOCKS])
def test_readme_example(view, start, lines, reason):
    view_dir, prefix = view
    text = "\n".join(lines)

    def check_named_files(written_by):
        for name in EVENT_FILE.findall(text):
            if "/" in name:  # a path: written by an example
                assert (view_dir / name).is_file(), "README line %d names %s, which %s did " \
                                                    "not write" % (start, name, written_by)

    if reason is not None:
        check_named_files("no example before it")
        pytest.skip(reason)
    if lines[0].startswith("$ "):
        check_session(lines, view_dir, prefix)
    else:
        result = run_script(lines, view_dir, prefix)
        assert result is None, "README line %d:\n%s\n%s%s\n(a block that cannot run " \
            "here gets the line <!-- not run: REASON --> before it)" % (
                start, text, result.stdout, result.stderr)
    check_named_files("neither this example nor one before it")
