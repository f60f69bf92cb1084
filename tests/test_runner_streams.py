"""The runner's compressed streams: input read through gzip, bzip2 or xz (told by its first
bytes), input that cannot be read refused before anything is created, and the event files
packed with --gzip or --zip-spill, which hold exactly the plain files."""

import bz2
import gzip
import json
import lzma
import resource
import subprocess
import zipfile

import pytest

from test_end_to_end import (PYTHON, PYTHON_DIR, RUNNER, SAMPLE, built, clean_env,  # noqa: F401
                             expected_files, sample_spills)
from test_runner import STUB_DIR, tree

COMPRESSIONS = {"gzip": gzip.compress, "bzip2": bz2.compress, "xz": lzma.compress}


def run(args, cwd, python_dir=PYTHON_DIR, stdin=None, preexec_fn=None):
    """The runner on bytes or text given as standard input; its standard error as text."""
    if isinstance(stdin, str):
        stdin = stdin.encode()
    result = subprocess.run([PYTHON, str(RUNNER), "--python-dir", str(python_dir), *args],
                            cwd=cwd, env=clean_env(), input=stdin, capture_output=True,
                            preexec_fn=preexec_fn, timeout=300)
    result.stderr = result.stderr.decode(errors="replace")
    return result


@pytest.fixture(scope="module")
def plain_run(built, tmp_path_factory):
    """The sample exported as plain files: {name: bytes}."""
    base = tmp_path_factory.mktemp("plain")
    result = run(["-q", "-o", "out", str(SAMPLE)], base)
    assert result.returncode == 0, result.stderr
    files = tree(base / "out")
    assert set(files) == expected_files(sample_spills())
    return files


@pytest.mark.parametrize("compression, name", [
    ("gzip", "spills.jsonl.gz"),
    ("bzip2", "spills.jsonl.bz2"),
    ("xz", "spills.jsonl.xz"),
    ("gzip", "spills.jsonl"),        # told by its first bytes, not its name
    ("xz", "-"),                     # standard input
])
def test_compressed_streams_give_the_plain_streams_files(plain_run, tmp_path, compression, name):
    data = COMPRESSIONS[compression](SAMPLE.read_bytes())
    if name == "-":
        stdin = data
    else:
        (tmp_path / name).write_bytes(data)
        stdin = None
    result = run(["-q", "-o", "out", name], tmp_path, stdin=stdin)
    assert result.returncode == 0, result.stderr
    assert tree(tmp_path / "out") == plain_run


@pytest.mark.parametrize("content, message", [
    (None, "cannot read spill stream in.jsonl: No such file or directory"),
    ("dir", "cannot read spill stream in.jsonl: Is a directory"),
    (gzip.compress(SAMPLE.read_bytes())[:3000],
     "cannot read spill stream in.jsonl (gzip): Compressed file ended before the end-of-stream"),
    (b"\x1f\x8b\x08\x00garbage" * 10, "cannot read spill stream in.jsonl (gzip): "),
    (b"\x28\xb5\x2f\xfd" + b"\0" * 20, "in.jsonl is a zstd stream, which the runner cannot read"),
])
def test_an_unreadable_stream_fails_before_anything_is_created(built, tmp_path, content, message):
    if content == "dir":
        (tmp_path / "in.jsonl").mkdir()
    elif content is not None:
        (tmp_path / "in.jsonl").write_bytes(content)
    result = run(["-q", "-o", "out", "in.jsonl"], tmp_path)
    assert result.returncode == 2
    assert message in result.stderr
    assert not (tmp_path / "out").exists()


def test_a_stream_damaged_midway_fails_the_rest_and_keeps_what_was_done(plain_run, tmp_path):
    """Standard input cannot be read ahead: the spills before the damage are exported."""
    data = gzip.compress(SAMPLE.read_bytes())
    result = run(["-q", "-o", "out", "-"], tmp_path, stdin=data[:len(data) * 2 // 3])
    assert result.returncode == 1
    assert "<stdin>: cannot read past line " in result.stderr
    assert "(gzip): Compressed file ended" in result.stderr
    written = tree(tmp_path / "out")
    assert written and all(plain_run[name] == content for name, content in written.items())


@pytest.mark.parametrize("option", ["--gzip", "--zip-spill"])
def test_packed_files_hold_exactly_the_plain_files(plain_run, tmp_path, option):
    result = run(["-q", "-o", "out", option, str(SAMPLE)], tmp_path)
    assert result.returncode == 0, result.stderr
    packed = sorted((tmp_path / "out").iterdir())
    unpacked = {}
    if option == "--gzip":
        assert [p.name for p in packed] == sorted(n + ".gz" for n in plain_run)
        for p in packed:
            unpacked[p.name[:-len(".gz")]] = gzip.decompress(p.read_bytes())
    else:
        spills = {n.rsplit("_", 1)[0] + ".zip" for n in plain_run}
        assert [p.name for p in packed] == sorted(spills)
        for p in packed:
            with zipfile.ZipFile(p) as z:
                assert z.testzip() is None
                for info in z.infolist():
                    assert info.filename.startswith(p.name[:-len(".zip")] + "_")
                    unpacked[info.filename] = z.read(info)
    assert unpacked == plain_run
    assert "packed           22 " in result.stderr


def test_a_later_export_of_a_spill_replaces_its_files_in_the_archive(tmp_path):
    def spill(*events):
        return json.dumps({"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event",
                           "recon_events": [{}, {}], "stub": {"write": list(events)}}) + "\n"
    stream = spill("OSKEEvent_1_1_0.heprep", "OSKEEvent_1_1_1.heprep") + spill("OSKEEvent_1_1_1.heprep")
    result = run(["-q", "-o", "out", "--zip-spill", "-"], tmp_path, python_dir=STUB_DIR,
                 stdin=stream)
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["OSKEEvent_1_1.zip"]
    with zipfile.ZipFile(tmp_path / "out" / "OSKEEvent_1_1.zip") as z:
        assert sorted(z.namelist()) == ["OSKEEvent_1_1_0.heprep", "OSKEEvent_1_1_1.heprep"]
        assert z.read("OSKEEvent_1_1_1.heprep") == b"1 OSKEEvent_1_1_1.heprep\n"


@pytest.mark.parametrize("option, target", [("--gzip", "OSKEEvent_1_1_0.heprep.gz"),
                                            ("--zip-spill", "OSKEEvent_1_1.zip")])
def test_a_failure_while_packing_keeps_the_plain_files(tmp_path, option, target):
    """A file size limit that the plain files (25 bytes) keep to and their packed form does not
    makes the compression fail in the middle of writing."""
    names = ["OSKEEvent_1_1_0.heprep", "OSKEEvent_1_1_1.heprep"]
    stream = json.dumps({"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event",
                         "recon_events": [{}, {}], "stub": {"write": names}}) + "\n"

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (40, 40))
    result = run(["-q", "-o", "out", option, "-"], tmp_path, python_dir=STUB_DIR, stdin=stream,
                 preexec_fn=limit_file_size)
    assert result.returncode == 1
    assert "cannot write %s: File too large; the plain file" % (tmp_path / "out" / target) \
        in result.stderr
    assert tree(tmp_path / "out") == {n: ("1 %s\n" % n).encode() for n in names}


def test_lines_found_apart_are_the_lines_found_here(tmp_path):
    """The parallel back ends have a stream file's lines found by a process of their own: the
    same items, none lost when that process is killed on the way, and that process gone once
    they are read or no longer wanted."""
    import os
    import signal
    import sys
    sys.path.insert(0, str(RUNNER.parent))
    from tavo_run.stream import Stream

    def finders():
        return [int(pid) for task in os.listdir("/proc/self/task")
                for pid in open("/proc/self/task/%s/children" % task).read().split()]

    lines = [b'{"run_number": 3, "spill_number": %d, "x": "%s"}' % (n, b"a" * (n % 97 * 17))
             for n in range(20000)]   # more than the pipe holds: the finder waits on it
    lines[5], lines[9] = b"   ", b'{"spill_number": 1}'
    lines[7] = lines[12000] = b"{" + b"b" * 5000 + b"}"   # longer than the limit
    path = tmp_path / "s.jsonl"
    path.write_bytes(b"\n".join(lines))    # the last line has no newline
    stream = Stream(str(path), 4096)
    try:
        expected = list(stream.items())
        assert list(stream.items(apart=True)) == expected
        items = stream.items(apart=True)
        got = [next(items) for _ in range(3)]
        os.kill(*finders(), signal.SIGKILL)
        assert got + list(items) == expected
        items = stream.items(apart=True)
        next(items)
        items.close()   # the runner stopped early
        assert finders() == []
    finally:
        stream.close()
