"""The main job end to end: the job runner over the sample spill stream, and the single-event
tool, both run as a user runs them (subprocesses, shipped data, built binaries)."""

import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from tavo_testing import (BUILD_DIR, DETECTOR_GEOMETRY, EVENT_FILE, GEOMETRY_DIR, PYTHON,
                          PYTHON_DIR, RUNNER, SAMPLE, local)

TOOL = BUILD_DIR / "tools" / "tavo_export_event"
EVENT_TYPES = {
    "TOFPoints": [],
    "TrackPoints": ["TKUTrackPoints", "TKDTrackPoints"],
    "SpacePoints": ["TKUSpacePoints", "TKDSpacePoints"],
    "StraightTrack": ["TKUStraightTrack", "TKUHelicalTrackTest",
                      "TKDStraightTrack", "TKDHelicalTrackTest"],
}


def clean_env():
    """The caller's environment without the export's variables, so that only what a test
    passes reaches the export."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("EV_") and k not in ("TAVO_ROOT_DIR", "TAVO_PYTHON_DIR")}
    return env


def run_runner(args, cwd, stdin=None):
    return subprocess.run([PYTHON, str(RUNNER), "--python-dir", str(PYTHON_DIR), *args],
                          cwd=cwd, env=clean_env(), input=stdin, capture_output=True,
                          text=True, timeout=600)


def sample_spills(path=SAMPLE):
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def expected_files(spills, step=1):
    """The per-event file names the reducer's rule gives: every event of every physics spill
    whose number is a non-zero multiple of the step."""
    names = set()
    for s in spills:
        n = s["spill_number"]
        if s["daq_event_type"] == "physics_event" and n != 0 and n % step == 0:
            for i in range(len(s.get("recon_events") or [])):
                names.add("OSKEEvent_%d_%d_%d.heprep" % (s["run_number"], n, i))
    return names


def event_files(directory):
    return {p.name for p in Path(directory).iterdir() if EVENT_FILE.match(p.name)}


def type_tree(path):
    """Checks the document with a real XML parser and returns (top-level type names in order,
    {type name: [child type names]}, {type name: number of points below it})."""
    lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    assert lint.returncode == 0, "%s is not well-formed: %s" % (path, lint.stderr)
    root = ET.parse(path).getroot()
    assert local(root.tag) == "heprep"
    top = [t.get("name") for t in root if local(t.tag) == "type"]
    children, points = {}, {}
    for t in root.iter():
        if local(t.tag) == "type":
            kids = children.setdefault(t.get("name"), [])
            for inst in t:
                kids.extend(c.get("name") for c in inst if local(c.tag) == "type")
            kids.extend(c.get("name") for c in t if local(c.tag) == "type")
            points[t.get("name")] = points.get(t.get("name"), 0) + sum(
                1 for e in t.iter() if local(e.tag) == "point")
    return top, children, points


@pytest.fixture(scope="module")
def built():
    missing = [str(p) for p in (PYTHON_DIR / "ROOT.py", TOOL, SAMPLE, GEOMETRY_DIR,
                                DETECTOR_GEOMETRY) if not p.exists()]
    modules = list(PYTHON_DIR.glob("_ReduceCppEVExport*.so"))
    if not modules:
        missing.append(str(PYTHON_DIR / "_ReduceCppEVExport*.so"))
    # ROOT may be an extension module rather than a .py file.
    missing = [m for m in missing if not (m.endswith("ROOT.py") and list(PYTHON_DIR.glob("ROOT*")))]
    assert not missing, "build the project first (./setup); missing: " + ", ".join(missing)


@pytest.fixture(scope="module")
def sample_run(built, tmp_path_factory):
    """One run of the job runner over the sample stream, shared by the checks below."""
    base = tmp_path_factory.mktemp("sample")
    cwd, out = base / "cwd", base / "out"
    cwd.mkdir()
    result = run_runner(["--output-dir", str(out), "--geometry-dir", str(GEOMETRY_DIR),
                         "--detector-geometry", str(DETECTOR_GEOMETRY), str(SAMPLE)], cwd)
    return result, cwd, out


def test_sample_run_writes_one_file_per_exported_event(sample_run):
    result, cwd, out = sample_run
    assert result.returncode == 0, result.stderr
    expected = expected_files(sample_spills())
    assert expected, "the sample stream exports no event"
    assert event_files(out) == expected
    assert sorted(os.listdir(out)) == sorted(expected)  # nothing else, no data.heprep
    assert os.listdir(cwd) == []                          # the temporary file never lands here
    assert re.search(r"events written\s+%d\n" % len(expected), result.stderr)
    assert re.search(r"failures\s+0\n", result.stderr)
    # Standard output is a pipe here, so the export's progress lines come through.
    assert result.stdout.count("EVExporter: processing spill ") == len(expected)


def test_each_file_holds_the_geometry_then_the_event_types(sample_run):
    _, _, out = sample_run
    geometry_top, _, _ = type_tree(DETECTOR_GEOMETRY)
    assert geometry_top, "the detector geometry file holds no type"
    helix_points = {"TKUHelicalTrackTest": 0, "TKDHelicalTrackTest": 0}
    for name in sorted(event_files(out)):
        top, children, points = type_tree(out / name)
        assert top == geometry_top + list(EVENT_TYPES), name
        for parent, kids in EVENT_TYPES.items():
            assert children[parent] == kids, (name, parent)
        for helix in helix_points:
            helix_points[helix] += points[helix]
    # The sample's helices are drawn through the tracker placement of the shipped geometry.
    assert all(n > 0 for n in helix_points.values()), helix_points


@pytest.mark.parametrize("cards", [
    ["--spill-step", "2"],
    ["--datacards-text", '{"EVOnlineSpillStep": 2}'],
    ["--datacards", "cards.json"],
])
def test_spill_step_exports_only_multiples(built, tmp_path, cards):
    (tmp_path / "cards.json").write_text('{"EVOnlineSpillStep": 2, "other": "ignored"}')
    out = tmp_path / "out"
    result = run_runner(["-q", "-o", str(out), *cards, str(SAMPLE)], tmp_path)
    assert result.returncode == 0, result.stderr
    spills = sample_spills()
    expected = expected_files(spills, step=2)
    assert expected and expected != expected_files(spills)
    assert event_files(out) == expected
    assert all(int(EVENT_FILE.match(n).group(2)) % 2 == 0 for n in event_files(out))
    assert result.stdout == ""  # --quiet


def test_broken_lines_are_reported_and_skipped(built, tmp_path):
    lines = SAMPLE.read_text().splitlines()
    spills = sample_spills()
    assert len(spills) >= 3, "the sample needs a few spills"
    first = next(i for i, l in enumerate(lines) if l.strip())
    broken_at = next(i for i, l in enumerate(lines) if l.strip() and i > first)  # 2nd spill
    broken_spill = json.loads(lines[broken_at])
    assert broken_spill == spills[1]
    lines[broken_at] = lines[broken_at][: len(lines[broken_at]) // 2]
    wrong_type = dict(spills[0], spill_number="seven")
    lines += ["", "[1, 2]", json.dumps(wrong_type)]
    stream = tmp_path / "corrupt.jsonl"
    stream.write_text("\n".join(lines) + "\n")
    n = len(lines)

    out = tmp_path / "out"
    result = run_runner(["-q", "-o", str(out), str(stream)], tmp_path)
    assert result.returncode == 1
    err = result.stderr
    assert "corrupt.jsonl:%d: not valid JSON" % (broken_at + 1) in err
    assert "corrupt.jsonl:%d: not a spill document" % (n - 1) in err
    assert re.search(r"corrupt\.jsonl:%d: spill \? failed: RuntimeError: .*spill_number" % n, err)
    assert re.search(r"failures\s+3 \(lines %d, %d, %d\)" % (broken_at + 1, n - 1, n), err)

    kept = spills[:1] + spills[2:]  # the broken line held the second spill
    assert expected_files([broken_spill]) - expected_files(kept), "the broken spill exports nothing"
    assert event_files(out) == expected_files(kept)
    assert [p.name for p in tmp_path.iterdir() if p.name == "data.heprep"] == []


def test_standard_input_stream(built, tmp_path):
    first = next(l for l in SAMPLE.read_text().splitlines() if l.strip())
    out = tmp_path / "out"
    result = run_runner(["-q", "-o", str(out), "-"], tmp_path, stdin="\n" + first + "\n")
    assert result.returncode == 0, result.stderr
    assert event_files(out) == expected_files([json.loads(first)])
    assert re.search(r"spills read\s+1\n", result.stderr)


@pytest.mark.parametrize("args, message", [
    (["--geometry-dir", "nowhere"], "holds no ParentGeometryFile.dat"),
    (["--detector-geometry", "missing.heprep"], "missing.heprep cannot be read"),
    (["--datacards-text", "{nope"], "are not valid JSON"),
    (["--datacards-text", "[1]"], "must be a JSON object"),
    (["--spill-step", "0"], "EVOnlineSpillStep must be a non-zero integer"),
    (["--datacards-text", '{"EVOnlineSpillStep": "2"}'], "must be a non-zero integer"),
    (["--python-dir", "nowhere"], "module directory"),
    (["--datacards", "absent.json"], "cannot read datacards absent.json"),
    (["no-such-stream.jsonl"], "cannot read spill stream no-such-stream.jsonl"),
    (["--spill-step", "x"], "invalid int value"),
])
def test_runner_setup_errors(built, tmp_path, args, message):
    stream = [] if any(a.endswith(".jsonl") for a in args) else [str(SAMPLE)]
    result = run_runner(["-o", str(tmp_path / "out"), *args, *stream], tmp_path)
    assert result.returncode == 2
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert not (tmp_path / "out").exists() or event_files(tmp_path / "out") == set()


# ---- the single-event tool ----

EMPTY_EVENT = {}
TOF0_EVENT = {"tof_event": {"tof_space_points": {
    "tof0": [{"global_pos_x": 1.0, "global_pos_y": 2.0, "global_pos_z": 100.0}]}}}
TOOL_STREAM = [
    {"run_number": 7, "spill_number": 3, "daq_event_type": "physics_event",
     "recon_events": [EMPTY_EVENT, TOF0_EVENT, None]},                          # line 1
    "",                                                                         # line 2
    '{"run_number": 7,',                                                        # line 3
    {"run_number": "seven", "spill_number": 4, "daq_event_type": "physics_event",
     "recon_events": []},                                                       # line 4
    {"run_number": 7, "spill_number": 5, "daq_event_type": "physics_event",
     "recon_events": None},                                                     # line 5
    {"run_number": 8, "spill_number": 3, "daq_event_type": "physics_event",
     "recon_events": [TOF0_EVENT]},                                             # line 6
]

# (options, exit status, text expected on stderr or stdout, file expected)
TOOL_CASES = [
    (["--line", "1"], 0, "wrote", "OSKEEvent_7_3_0.heprep"),
    ([], 0, "wrote", "OSKEEvent_7_3_0.heprep"),
    (["--line", "1", "--event", "1", "--mode", "2"], 0, "detector mask 2", "OSKEEvent_7_3_1.heprep"),
    (["--line", "1", "--event", "0", "--mode", "1"], 0, "detector mask 0", "OSKEEvent_7_3_0.heprep"),
    (["--spill", "3", "--run", "8"], 0, "stream.jsonl:3: not valid JSON, skipped",
     "OSKEEvent_8_3_0.heprep"),
    (["--line=1", "--event=1", "--display=1"], 0,
     "WARNING: No java directory selected! HepRApp display unavailable!", "OSKEEvent_7_3_1.heprep"),
    (["--line", "1", "--event", "1", "--mode", "62"], 3,
     "has detector mask 2, which mode 62 does not select", None),
    (["--line", "1", "--event", "1", "--mode", "1"], 3, "which mode 1 does not select", None),
    (["--line", "1", "--event", "3"], 4,
     "no event 3 in spill 3 of run 7 (stream.jsonl:1): it has 3 events, 0 to 2", None),
    (["--line", "1", "--event", "2"], 4, "Event 2 not available in current spill!", None),
    (["--line", "5"], 4, "spill 5 of run 7 (stream.jsonl:5) has no reconstructed events", None),
    (["--line", "2"], 5, "stream.jsonl:2: no spill: the line is blank", None),
    (["--line", "99"], 5, "no line 99: the stream has 6 lines", None),
    (["--spill", "42"], 5, "no spill 42 in the stream", None),
    (["--spill", "3", "--run", "9"], 5, "no spill 3 of run 9 in the stream", None),
    (["--line", "3"], 1, "stream.jsonl:3: not valid JSON", None),
    (["--line", "4"], 1, "stream.jsonl:4: not a valid spill: run_number", None),
    (["--bogus"], 2, "unknown option '--bogus'", None),
    (["--event", "x"], 2, "--event needs an integer, got 'x'", None),
    (["--event", "-1"], 2, "--event counts from 0", None),
    (["--line", "0"], 2, "--line counts from 1", None),
    (["--mode", "99999999999"], 2, "--mode needs an integer in range", None),
    (["--line", "1", "--spill", "3"], 2, "give --line or --spill, not both", None),
    (["--run", "7"], 2, "--run needs --spill", None),
    (["--line"], 2, "--line needs a value", None),
    # Short forms, several events, every event of a spill.
    (["-l", "1", "-e", "0,1"], 0, "wrote", ("OSKEEvent_7_3_0.heprep", "OSKEEvent_7_3_1.heprep")),
    (["-l1", "-a", "-m2"], 4, "no event 2 in spill 3 of run 7 (stream.jsonl:1): the entry is null",
     ("OSKEEvent_7_3_1.heprep",)),
    (["-s", "3", "-r", "8", "--all-events", "--mode=62"], 3,
     "mode 62 selects no event of spill 3 of run 8", None),
    (["-e", "0,0"], 2, "--event names event 0 twice", None),
    (["-a", "-e", "1"], 2, "give --event or --all-events, not both", None),
    (["--d", "x"], 2, "ambiguous option '--d': --display, --detector-geometry", None),
    (["--all-events=1"], 2, "--all-events takes no value", None),
    (["-x"], 2, "unknown option '-x'", None),
]


def run_tool(args, cwd, stream, env_options=True, stdin=None):
    env_args = ["--output-dir", str(cwd / "out"), "--geometry-dir", str(GEOMETRY_DIR),
                "--detector-geometry", str(DETECTOR_GEOMETRY)] if env_options else []
    return subprocess.run([str(TOOL), *env_args, stream, *args], cwd=cwd, env=clean_env(),
                          input=stdin, capture_output=True, text=True, timeout=120)


@pytest.fixture
def tool_stream(built, tmp_path):
    path = tmp_path / "stream.jsonl"
    path.write_text("".join((l if isinstance(l, str) else json.dumps(l)) + "\n"
                            for l in TOOL_STREAM))
    return path


@pytest.mark.parametrize("args, status, text, written", TOOL_CASES,
                         ids=[" ".join(c[0]) or "default" for c in TOOL_CASES])
def test_export_event_tool(tool_stream, args, status, text, written):
    cwd = tool_stream.parent
    result = run_tool(args, cwd, "stream.jsonl")
    assert result.returncode == status, result.stderr
    assert text in result.stderr + result.stdout
    out = cwd / "out"
    files = event_files(out) if out.exists() else set()
    written = (written,) if isinstance(written, str) else written or ()
    assert files == set(written)
    for name in written:
        top, children, _ = type_tree(out / name)
        assert top[-4:] == list(EVENT_TYPES)
        assert "tavo_export_event: wrote %s/%s" % (out, name) in result.stdout
    assert not (cwd / "data.heprep").exists()
    if status == 2:
        assert "Try '%s --help'" % TOOL in result.stderr


def test_export_event_tool_buffered_writes_the_same_bytes_without_a_data_file(tool_stream):
    cwd = tool_stream.parent
    default = run_tool(["-l", "1", "-e", "0,1", "--flush-lines"], cwd, "stream.jsonl")
    assert default.returncode == 0, default.stderr
    (cwd / "out").rename(cwd / "default")
    # A directory where the data file would go: only --flush-lines needs that name.
    (cwd / "data.heprep" / "keep").mkdir(parents=True)
    buffered = run_tool(["-l", "1", "-e", "0,1"], cwd, "stream.jsonl")
    assert buffered.returncode == 0, buffered.stderr + buffered.stdout
    assert "data.heprep" not in buffered.stdout + buffered.stderr
    assert event_files(cwd / "out") == event_files(cwd / "default") == {
        "OSKEEvent_7_3_0.heprep", "OSKEEvent_7_3_1.heprep"}
    for name in event_files(cwd / "out"):
        assert (cwd / "out" / name).read_bytes() == (cwd / "default" / name).read_bytes()


def test_export_event_tool_reads_standard_input(tool_stream):
    cwd = tool_stream.parent
    result = run_tool(["--line", "6"], cwd, "-", stdin=tool_stream.read_text())
    assert result.returncode == 0, result.stderr
    assert event_files(cwd / "out") == {"OSKEEvent_8_3_0.heprep"}


def test_export_event_tool_double_dash_ends_the_options(tool_stream):
    cwd = tool_stream.parent
    tool_stream.rename(cwd / "-e")
    result = subprocess.run([str(TOOL), "-o", "out", "--event", "1", "--", "-e"], cwd=cwd,
                            env=clean_env(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert event_files(cwd / "out") == {"OSKEEvent_7_3_1.heprep"}


def test_export_event_tool_defaults_to_the_shipped_geometry(built, tmp_path):
    """No option and no variable: the shipped geometry and detector-geometry file, as the
    runner uses them; a variable naming a missing file is used as given, and fails."""
    # The first spill of the sample is no physics spill: the first physics spill is the default.
    result = run_tool([], tmp_path, str(SAMPLE), env_options=False)
    assert result.returncode == 0, result.stderr
    assert "tavo_export_event: wrote ./OSKEEvent_4021_2_0.heprep" in result.stdout
    top, _, _ = type_tree(tmp_path / "OSKEEvent_4021_2_0.heprep")
    assert top[0] == "Detector" and top[-4:] == list(EVENT_TYPES)

    env = dict(clean_env(), EV_DETGEOM_FILE=str(tmp_path / "absent.heprep"))
    result = subprocess.run([str(TOOL), "--line", "2", "--event", "1", str(SAMPLE)], cwd=tmp_path,
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 6
    assert "ERROR: Could not open geometry file needed for output to heprep!" in result.stderr
    assert event_files(tmp_path) == {"OSKEEvent_4021_2_0.heprep"}
    assert not (tmp_path / "data.heprep").exists()


# (what stands in the way, extra options, text of the reason) for the tool's line-1 event 0
TOOL_FAILURES = [
    ("device as geometry", ["--detector-geometry", "/dev/zero"],
     "a character device, not a regular file"),
    ("directory at the event name", [], "cannot rename the temporary file into place: Is a directory"),
    ("link at data.heprep", ["--flush-lines"], "cannot write the data file data.heprep: "
                                "Too many levels of symbolic links"),
]


@pytest.mark.parametrize("case, options, reason", TOOL_FAILURES, ids=[c[0] for c in TOOL_FAILURES])
def test_export_event_tool_fails_when_the_event_file_is_not_written(tool_stream, case, options,
                                                                    reason):
    cwd = tool_stream.parent
    victim = cwd / "victim.txt"
    victim.write_text("keep me\n")
    if case == "directory at the event name":
        (cwd / "out" / "OSKEEvent_7_3_0.heprep" / "x").mkdir(parents=True)
    if case == "link at data.heprep":
        os.symlink(victim, cwd / "data.heprep")
    result = run_tool(["--line", "1", *options], cwd, "stream.jsonl")
    assert result.returncode == 6, result.stderr
    last = result.stderr.splitlines()[-1]
    assert last == ("tavo_export_event: exporting event 0 of spill 3 of run 7 (stream.jsonl:1) "
                    "failed: could not write event file %s/OSKEEvent_7_3_0.heprep: " % (cwd / "out")
                    + ("the detector-geometry file /dev/zero is refused: " if "device" in case
                       else "") + reason)
    assert victim.read_text() == "keep me\n"
    assert not any((cwd / "out").glob("OSKEEvent_7_3_0.heprep")) or \
        (cwd / "out" / "OSKEEvent_7_3_0.heprep").is_dir()
    assert not (cwd / "data.heprep").exists() and not os.path.islink(cwd / "data.heprep")


def test_export_event_tools_sharing_a_working_directory_take_turns(tool_stream):
    # Started together in one directory, each tool must still write its own event whole.
    cwd = tool_stream.parent
    lone = {}
    for event in (0, 1):
        assert run_tool(["--line", "1", "--event", str(event), "--flush-lines"], cwd,
                        "stream.jsonl").returncode == 0
        name = "OSKEEvent_7_3_%d.heprep" % event
        lone[name] = (cwd / "out" / name).read_bytes()
    for _ in range(8):
        env_args = ["--output-dir", str(cwd / "out"), "--geometry-dir", str(GEOMETRY_DIR),
                    "--detector-geometry", str(DETECTOR_GEOMETRY)]
        procs = [subprocess.Popen([str(TOOL), *env_args, "stream.jsonl", "--flush-lines",
                                   "--line", "1", "--event", str(event)], cwd=cwd, env=clean_env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                 for event in (0, 1, 0, 1)]
        for p in procs:
            _, err = p.communicate(timeout=120)
            assert p.returncode == 0, err
        for name, data in lone.items():
            assert (cwd / "out" / name).read_bytes() == data, name
    assert sorted(os.listdir(cwd / "out")) == sorted(lone)


def test_export_event_tool_names_a_compressed_stream(built, tmp_path):
    import gzip
    (tmp_path / "spills").write_bytes(gzip.compress(SAMPLE.read_bytes()))
    result = run_tool([], tmp_path, "spills")
    assert result.returncode == 1
    assert "spills: a gzip stream, and the tool reads plain JSON Lines: zcat spills | " \
        "%s [options] -" % TOOL in result.stderr


def test_export_event_tool_unreadable_stream(built, tmp_path):
    result = run_tool([], tmp_path, "absent.jsonl")
    assert result.returncode == 1
    assert "cannot read absent.jsonl: No such file or directory" in result.stderr


def test_export_event_tool_help_lists_statuses(built, tmp_path):
    result = subprocess.run([str(TOOL), "--help"], capture_output=True, text=True)
    assert result.returncode == 0
    for status in range(7):
        assert re.search(r"^  %d  " % status, result.stdout, re.M), status


def test_export_event_tools_writing_the_same_names_each_know_what_they_wrote(tool_stream):
    # Twenty tools at once writing the same event files: each must tell from its own export
    # that it wrote them, whatever the others did to the files' times meanwhile.
    cwd = tool_stream.parent
    env_args = ["--output-dir", str(cwd / "out"), "--geometry-dir", str(GEOMETRY_DIR),
                "--detector-geometry", str(DETECTOR_GEOMETRY)]
    for _ in range(10):
        procs = []
        for i in range(20):
            work = cwd / ("work%d" % i)
            work.mkdir(exist_ok=True)
            procs.append(subprocess.Popen(
                [str(TOOL), *env_args, str(tool_stream), "--line", "1", "--event", "0,1"] +
                (["--buffered"] if i % 2 else []), cwd=work, env=clean_env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
        for p in procs:
            _, err = p.communicate(timeout=120)
            assert p.returncode == 0, err
    assert sorted(os.listdir(cwd / "out")) == ["OSKEEvent_7_3_0.heprep", "OSKEEvent_7_3_1.heprep"]
