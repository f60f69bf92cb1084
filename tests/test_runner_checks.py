"""What the runner refuses before the first spill (with one message, exit 2 and nothing
created), how it reports many bad lines, and what it leaves behind after a kill."""

import json
import os
import re
import signal
import subprocess
import time
import zipfile
from pathlib import Path

import pytest

from test_end_to_end import PYTHON, PYTHON_DIR, RUNNER, SAMPLE, built  # noqa: F401
from test_runner import STUB_DIR, run, runner, stub, stub_line, wait_for, work_dirs  # noqa: F401

REPO = RUNNER.parent.parent
GENERATOR = RUNNER.parent / "generate_spills.py"


def broken_geometry(tmp):
    geometry = tmp / "geometry"
    geometry.mkdir()
    for f in (REPO / "data" / "geometry").iterdir():
        text = f.read_text()
        if f.name == "ParentGeometryFile.dat":
            text = text.replace("Position 0 0 8000 mm", "Position 0 0 8O00 mm", 1)
        (geometry / f.name).write_text(text)
    return geometry


PRETTY = json.dumps(json.loads(SAMPLE.read_text().splitlines()[1]), indent=2)


REFUSED = [
    ("detector geometry not HepRep", ["-d", str(SAMPLE)], SAMPLE,
     "the detector-geometry file %s is refused: not well-formed XML" % SAMPLE),
    ("typo in the geometry", ["-g", "GEOMETRY"], SAMPLE,
     'ParentGeometryFile.dat:11: Position: "8O00" is not a number'),
    ("refused datacards", ["--datacards-text", '{"EVBufferedOutput": "yes"}'], SAMPLE,
     "birth refused the datacards"),
    ("abbreviated option", ["--spill", "2"], SAMPLE, "unrecognized arguments: --spill"),
    ("site that cannot be made", ["--web", "/proc/no/site"], SAMPLE,
     "--web: the directory /proc/no does not exist"),
    ("pretty-printed JSON", [], PRETTY,
     "line 1 is not a JSON object but looks like the start of a pretty-printed JSON document"),
    ("a JSON array", [], "[" + SAMPLE.read_text().splitlines()[0] + "]\n",
     "line 1 is a JSON array, not a spill document"),
    ("binary data", [], b"\x7fELF\x02\x01\x01\0\0\0" * 50, "holds binary data, not JSON Lines"),
    ("no newline", ["--max-line-bytes", "100"], "x" * 500,
     "has no newline in its first 100 bytes (--max-line-bytes)"),
    ("/dev/zero", [], Path("/dev/zero"), "/dev/zero holds binary data, not JSON Lines"),
    ("bad scheduler", ["--scheduler", "foo"], SAMPLE, "cannot reach the Dask scheduler foo"),
]


@pytest.mark.parametrize("case, args, stream, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_before_the_first_spill(built, tmp_path, case, args, stream, message):
    args = [str(broken_geometry(tmp_path)) if a == "GEOMETRY" else a for a in args]
    if not isinstance(stream, Path):
        path = tmp_path / "in.jsonl"
        path.write_bytes(stream if isinstance(stream, bytes) else stream.encode())
        stream = path
    result = run(["-q", "-o", "out", *args, str(stream)], tmp_path)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr
    errors = [l for l in result.stderr.splitlines() if l.startswith("tavo_run_ev: error")]
    assert len(errors) == 1 and "Traceback" not in result.stderr
    if "pretty" in message or "array" in message:
        assert "jq -c . %s" % stream in result.stderr
    assert not (tmp_path / "out").exists()


def test_an_unknown_datacard_is_warned_about_with_the_nearest_key(stub):
    result = stub(["-q", "-o", "out", "--datacards-text", '{"EVOnlineSpilStep": 2}', "-"],
                  stdin=stub_line(1) + "\n")
    assert result.returncode == 0, result.stderr
    assert ('unknown key "EVOnlineSpilStep" is ignored (did you mean "EVOnlineSpillStep"?)'
            in result.stderr)


@pytest.mark.parametrize("mode", [[], ["--jobs", "3"]])
def test_many_bad_lines_are_counted_not_kept(stub, mode):
    """A long run of bad lines of one kind is summarised, and the summary names the first 100
    line numbers and how many more."""
    lines = [stub_line(1, stub={"write": ["OSKEEvent_1_1_0.heprep"]})] + ["{bad"] * 150 \
        + ['"text"'] * 3 + [stub_line(2, stub={"write": ["OSKEEvent_1_2_0.heprep"]})]
    result = stub(["-q", "-o", "out", *mode, "-"], stdin="\n".join(lines) + "\n")
    assert result.returncode == 1
    said = result.stderr.splitlines()
    assert len([l for l in said if ": not valid JSON: " in l]) == 20
    assert ("tavo_run_ev: <stdin>:22-151: 130 more lines of the same kind (not valid JSON), "
            "not shown one by one") in said
    assert len([l for l in said if "not a spill document" in l]) == 3
    shown = ", ".join(str(n) for n in range(2, 102))
    assert re.search(r"failures\s+153 \(lines %s and 53 more\)\n" % shown, result.stderr)
    assert sorted(os.listdir(stub.dir / "out")) == ["OSKEEvent_1_1_0.heprep",
                                                    "OSKEEvent_1_2_0.heprep"]


def test_zip_spill_replaces_a_link_at_the_archive_name(tmp_path):
    secret = tmp_path / "secret.zip"
    with zipfile.ZipFile(secret, "w") as z:
        z.writestr("SECRET.txt", "do not copy")
    before = secret.read_bytes()
    out = tmp_path / "out"
    out.mkdir()
    (out / "OSKEEvent_1_1.zip").symlink_to(secret)
    (out / "OSKEEvent_1_2.zip").symlink_to(tmp_path / "not-a-zip.txt")
    (tmp_path / "not-a-zip.txt").write_text("plain text")
    stream = "".join(stub_line(n, stub={"write": ["OSKEEvent_1_%d_0.heprep" % n]}) + "\n"
                     for n in (1, 2))
    result = run(["-q", "-o", str(out), "--zip-spill", "-"], tmp_path, python_dir=STUB_DIR,
                 stdin=stream)
    assert result.returncode == 0, result.stderr
    for n in (1, 2):
        archive = out / ("OSKEEvent_1_%d.zip" % n)
        assert not archive.is_symlink()
        with zipfile.ZipFile(archive) as z:
            assert z.namelist() == ["OSKEEvent_1_%d_0.heprep" % n]
    assert secret.read_bytes() == before
    assert (tmp_path / "not-a-zip.txt").read_text() == "plain text"


TEMPORARY = re.compile(r"\..+\.tmp\.[A-Za-z0-9]{8}\Z")


@pytest.mark.parametrize("mode", [[], ["--gzip"], ["--zip-spill"], ["--svg"],
                                  ["--web", "SITE"], ["--jobs", "4"]])
def test_after_a_kill_the_next_run_leaves_nothing_behind(built, tmp_path, mode):
    stream = tmp_path / "big.jsonl"
    subprocess.run([PYTHON, str(GENERATOR), "--seed", "5", "--spills", "40",
                    "--events-per-spill", "20", "-o", str(stream)], check=True)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    out = tmp_path / "out"
    mode = [str(tmp_path / "site") if a == "SITE" else a for a in mode]
    p = runner(["-q", "-o", str(out), *mode, str(stream)], tmp_path, env={"TMPDIR": str(tmp)},
               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wait_for(lambda: p.poll() is not None or (out.exists() and len(os.listdir(out)) > 30),
             "files")
    assert p.poll() is None, "the run ended before the kill"
    p.kill()
    p.communicate(timeout=60)
    time.sleep(2.5)   # the killed workers finish their lines and go
    again = run(["-q", "-o", str(out), *mode, str(SAMPLE)], tmp_path, env={"TMPDIR": str(tmp)})
    assert again.returncode == 0, again.stderr
    leftovers = [str(p) for p in tmp_path.rglob("*") if TEMPORARY.match(p.name)
                 or ".building" in p.name]
    assert leftovers == []
    assert work_dirs(tmp) == [] and os.listdir(tmp) == []
