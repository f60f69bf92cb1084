"""The mistakes of a user's first hour, each with one clear message, the documented exit status
and nothing created: the set-up scripts asked for help or given a bad job count, the single-event
tool given a stream that is no JSON Lines or a directory it cannot write in, the module used
without the environment the runner sets."""

import bz2
import gzip
import json
import os
import subprocess
import zipfile

import pytest

from tavo_testing import BUILD_DIR, PYTHON, PYTHON_DIR, REPO, SAMPLE, held_to_mode_bits

TOOL = BUILD_DIR / "tools" / "tavo-export-event"
SPILL = SAMPLE.read_text().splitlines()[1]  # the first physics spill


def bare_env():
    return {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"), "LANG": "C.UTF-8"}


def zip_of(text):
    import io
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("spills.jsonl", text)
    return buffer.getvalue()


def zstd_of(text):
    # The frame's magic number is what the tool looks at.
    return b"\x28\xb5\x2f\xfd" + text.encode()[:64]


SPILLS = SAMPLE.read_text()
DOCUMENT = json.loads(SPILL)

# (case, what the stream file holds, extra arguments, exit status, the one message)
TOOL_STREAM_CASES = [
    ("zstd", zstd_of(SPILLS), [], 1,
     "spills: a zstd stream, and the tool reads plain JSON Lines: zstdcat spills | "
     "%s [options] -" % TOOL),
    ("zip", zip_of(SPILLS), [], 1,
     "spills: a zip archive, and the tool reads plain JSON Lines: unzip -p spills | "
     "%s [options] -" % TOOL),
    ("bzip2", bz2.compress(SPILLS.encode()), [], 1,
     "spills: a bzip2 stream, and the tool reads plain JSON Lines: bzcat spills | "
     "%s [options] -" % TOOL),
    ("gzip on stdin", gzip.compress(SPILLS.encode()), ["-"], 1,
     "<stdin>: a gzip stream, and the tool reads plain JSON Lines: zcat FILE | "
     "%s [options] -" % TOOL),
    ("pretty-printed", json.dumps(DOCUMENT, indent=2).encode(), [], 1,
     "spills:1: a pretty-printed JSON document, and the tool reads JSON Lines, one spill object "
     "per line: jq -c . spills | %s [options] -" % TOOL),
    ("pretty-printed, chosen line", json.dumps(DOCUMENT, indent=2).encode(), ["--line", "3"], 1,
     "spills:1: a pretty-printed JSON document, and the tool reads JSON Lines, one spill object "
     "per line: jq -c . spills | %s [options] -" % TOOL),
    ("pretty-printed array", json.dumps([DOCUMENT], indent=1).encode(), [], 1,
     "spills:1: a pretty-printed JSON document, and the tool reads JSON Lines, one spill object "
     "per line: jq -c '.[]' spills | %s [options] -" % TOOL),
    ("array on one line", json.dumps([DOCUMENT]).encode(), [], 1,
     "spills:1: a JSON array, and the tool reads JSON Lines, one spill object per line: "
     "jq -c '.[]' spills | %s [options] -" % TOOL),
    ("binary", b"\x7fELF\x02\x01\x01\x00\x00\x00" + bytes(range(256)), [], 1,
     "spills: binary data, not a JSON Lines spill stream (one JSON spill object per line)"),
    ("directory", None, [], 1,
     "spills: a directory, not a spill stream (give a JSON Lines file, or '-' for standard "
     "input)"),
]


@pytest.mark.parametrize("case, content, args, status, message", TOOL_STREAM_CASES,
                         ids=[c[0] for c in TOOL_STREAM_CASES])
def test_a_stream_that_is_no_json_lines_stops_at_once(tmp_path, case, content, args, status,
                                                      message):
    stream = tmp_path / "spills"
    if content is None:
        stream.mkdir()
    else:
        stream.write_bytes(content)
    stdin = content if args[:1] == ["-"] else None
    command = [str(TOOL), "-o", "out", *(args if stdin is not None else [*args, "spills"])]
    result = subprocess.run(command, cwd=tmp_path, env=bare_env(), input=stdin,
                            capture_output=True, timeout=60)
    assert result.returncode == status, result.stderr
    assert result.stderr.decode().splitlines() == ["tavo-export-event: " + message]
    assert sorted(os.listdir(tmp_path)) == ["spills"]


def test_a_run_of_bad_lines_is_summarised(tmp_path):
    stream = tmp_path / "spills.jsonl"
    stream.write_text('{"run_number": 7,\n' * 45 + "\n" + SPILL + "\n")
    result = subprocess.run([str(TOOL), "-o", "out", "spills.jsonl"], cwd=tmp_path,
                            env=bare_env(), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    shown = ["tavo-export-event: warning: spills.jsonl:%d: not valid JSON, skipped while looking "
             "for a physics spill" % n for n in range(1, 21)]
    assert lines == shown + [
        "tavo-export-event: warning: spills.jsonl:21-45: 25 more lines in a row not valid JSON, "
        "skipped while looking for a physics spill"]
    assert os.listdir(tmp_path / "out") == ["OSKEEvent_4021_2_0.heprep"]


# (case, the tool's arguments, exit status, the one message; DIR is the read-only directory)
DIRECTORY_CASES = [
    ("--flush-lines in a read-only directory", ["--flush-lines", "-o", "{out}"], 1,
     "cannot write in the current directory {dir}: Permission denied; --flush-lines writes its "
     "temporary data.heprep there: run from a writable directory, or leave out --flush-lines"),
    ("output to a read-only directory", [], 1,
     "cannot write in the output directory {dir}: Permission denied; name a writable one with "
     "-o DIR"),
    ("output below a read-only directory", ["-o", "sub"], 1,
     "cannot create output directory sub: Permission denied"),
]


@pytest.mark.parametrize("case, args, status, message", DIRECTORY_CASES,
                         ids=[c[0] for c in DIRECTORY_CASES])
def test_a_directory_the_tool_cannot_write_in_is_named(tmp_path, case, args, status, message):
    locked = tmp_path / "ro"
    locked.mkdir()
    locked.chmod(0o555)
    out = tmp_path / "out"
    args = [a.format(out=out) for a in args]
    result = subprocess.run([*held_to_mode_bits(), str(TOOL), *args, str(SAMPLE)], cwd=locked,
                            env=bare_env(), capture_output=True, text=True, timeout=60)
    assert result.returncode == status, result.stderr
    assert result.stderr.splitlines() == ["tavo-export-event: " + message.format(dir=locked)]
    assert os.listdir(locked) == [] and not out.exists()


def test_display_without_a_viewer_says_how_to_set_one_up(tmp_path):
    result = subprocess.run([str(TOOL), "-o", "out", "--display", "1", str(SAMPLE)], cwd=tmp_path,
                            env=bare_env(), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    hint = result.stderr.splitlines()[-1]
    for needed in ("--java-dir DIR", "--heprapp-dir DIR", "HepRApp is a separate download",
                   "EV_JAVA_DIR", "EV_HEPRAPP_DIR"):
        assert needed in hint, hint


def test_the_module_without_the_environment_names_the_variable_and_the_shipped_geometry(
        tmp_path):
    probe = ("import json, sys; sys.path.insert(0, %r); import _ReduceCppEVExport as m\n"
             "r = m.ReduceCppEVExport(); r.birth(json.dumps({'EVOnlineSpillStep': 1}))\n"
             "try:\n    r.process(json.loads(sys.stdin.read()))\n"
             "except RuntimeError as e:\n    print('error:', e)\n" % str(PYTHON_DIR))
    result = subprocess.run([PYTHON, "-c", probe], cwd=tmp_path, env=bare_env(), input=SPILL,
                            capture_output=True, text=True, timeout=60)
    assert result.stdout.splitlines()[-1] == (
        "error: no geometry file: EV_GEOM_HOME and TAVO_ROOT_DIR are unset; set EV_GEOM_HOME to the "
        "directory of ParentGeometryFile.dat, e.g. the shipped geometry %s at "
        "OskeModule::OskeModule" % (REPO / "data" / "geometry").resolve()), result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("script", ["setup", "run-sample", "run-tests"])
def test_the_scripts_answer_help_and_refuse_a_bad_job_count(tmp_path, script):
    result = subprocess.run([str(REPO / script), "--help"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0 and result.stderr == ""
    assert result.stdout.startswith("Usage: ./%s [-j N]" % script)
    assert "-j, --jobs N" in result.stdout and "CMAKE_BUILD_PARALLEL_LEVEL" in result.stdout
    for bad in (["-j", "0"], ["--jobs=many"], ["--bogus"]):
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="1")
        result = subprocess.run([str(REPO / script), *bad], cwd=tmp_path, capture_output=True,
                                text=True, timeout=60, env=env)
        assert result.returncode == 2, (bad, result.stdout, result.stderr)
        assert len(result.stderr.splitlines()) == 1 and result.stdout == "", (bad, result.stderr)
    assert os.listdir(tmp_path) == []


def test_the_look_tools_hints_name_it_as_it_can_be_run_here(tmp_path):
    """In a checkout the tool is no command on the path: its hints name it by its path,
    relative to the current directory when it lies below it."""
    look = (BUILD_DIR / "tools" / "tavo-look").resolve()
    (tmp_path / "events").mkdir()
    for cwd, named in [(tmp_path, look), (BUILD_DIR.parent, look.relative_to(BUILD_DIR.parent)),
                       (look.parent, "./" + look.name)]:
        done = subprocess.run([str(look), "serve", str(tmp_path / "events")], cwd=cwd,
                              env=bare_env(), capture_output=True, text=True, timeout=60)
        assert done.returncode == 1
        assert done.stderr.endswith("build one with `%s web FILES... -o %s`\n" % (
            named, tmp_path / "events")), done.stderr
    assert os.listdir(tmp_path) == ["events"]
