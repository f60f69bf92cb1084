"""The README's example commands, run as a reader would type them in the checkout.

Every indented code block of README.md is run, in order, in one directory that looks like the
checkout (links to its files, `build` to the build under test) so that what the examples write
lands there and not in the checkout. A block is
- a session when its first line begins with "$ ": each "$ " line is a command, the lines after
  it the output it must show (each as a whole line, in order; "..." stands for lines left out);
- otherwise a script, run with `bash -e`, that must succeed.
A block preceded by the comment line `<!-- not run: REASON -->` is not run. `/opt/tavo` (the
install prefix of the examples) stands for a temporary prefix. File names OSKEEvent_... that a
block mentions must exist once the blocks before it have run.
"""

import os
import re
import subprocess

import pytest

from tavo_testing import BUILD_DIR, PYTHON_DIR, REPO

README = REPO / "README.md"
PREFIX_IN_EXAMPLES = "/opt/tavo"
NOT_RUN = re.compile(r"<!-- not run: (.+) -->\Z")
EVENT_FILE = re.compile(r"[\w./-]*OSKEEvent_-?\d+_-?\d+_-?\d+\.heprep")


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
    return view, base / "opt-tavo"


def shell(command, view, prefix):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("EV_") and not k.startswith("TAVO_") and k != "PYTHONPATH"}
    return subprocess.run(["bash", "-e", "-c", command.replace(PREFIX_IN_EXAMPLES, str(prefix))],
                          cwd=view, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=300)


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
    for name in EVENT_FILE.findall(text):
        if "/" in name:  # a path: written by an example before this one
            assert (view_dir / name).is_file(), "README line %d names %s, which no example " \
                                                "before it wrote" % (start, name)
    if reason is not None:
        pytest.skip(reason)
    if lines[0].startswith("$ "):
        check_session(lines, view_dir, prefix)
    else:
        result = shell(text, view_dir, prefix)
        assert result.returncode == 0, "README line %d:\n%s\n%s%s\n(a block that cannot run " \
            "here gets the line <!-- not run: REASON --> before it)" % (
                start, text, result.stdout, result.stderr)
