"""What process() leaves behind when the file system works against it: every file under an
event's name is complete and equals a lone run's; every event whose file is not there is
named, with the reason, in the RuntimeError that process() raises after exporting the
spill's other events; nothing outside the destination and the working directory is
written, and no temporary file is left."""

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

from reducer_support import DETECTOR_GEOMETRY, GEOMETRY_DIR, PYTHON_DIR, TESTDATA, cards

SPILL = TESTDATA / "spill.json"  # run 77, spill 6, three events
NAMES = ["OSKEEvent_77_6_%d.heprep" % i for i in range(3)]
FAILED = re.compile(r"could not write event file (.*/(OSKEEvent_\d+_\d+_\d+\.heprep)): (.+)\Z")

# Runs process() on the spill `repeat` times in the current directory and prints the
# text of each RuntimeError (or null) as a JSON line.
SCRIPT = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import _ReduceCppEVExport
r = _ReduceCppEVExport.ReduceCppEVExport()
r.birth(sys.argv[2])
spill = open(sys.argv[3]).read()
for _ in range(int(sys.argv[4])):
    try:
        r.process(spill)
        print(json.dumps(None), flush=True)
    except RuntimeError as e:
        print(json.dumps(str(e)), flush=True)
"""


def export_env(dest):
    env = {k: v for k, v in os.environ.items() if not k.startswith("EV_")}
    env.update(EV_DEST_DIR=str(dest), EV_GEOM_HOME=str(GEOMETRY_DIR),
               EV_DETGEOM_FILE=str(DETECTOR_GEOMETRY))
    return env


MODES = ["lines", "buffered"]  # the event file written line by line, or in one go


def export_command(repeat=1, mode="lines"):
    datacards = json.dumps({"EVOnlineSpillStep": 1, "EVBufferedOutput": mode == "buffered"})
    return [sys.executable, "-c", SCRIPT, str(PYTHON_DIR), datacards, str(SPILL), str(repeat)]


def run_export(work, dest, prefix=(), preexec_fn=None, repeat=1, mode="lines"):
    result = subprocess.run([*prefix, *export_command(repeat, mode)], cwd=work,
                            env=export_env(dest),
                            capture_output=True, text=True, timeout=120, preexec_fn=preexec_fn)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.splitlines() if line[:1] in "n\""]


@pytest.fixture(scope="module")
def lone_run(tmp_path_factory):
    """The files of the spill as a lone run in a sound directory writes them."""
    base = tmp_path_factory.mktemp("lone")
    (base / "work").mkdir()
    (base / "dest").mkdir()
    assert run_export(base / "work", base / "dest") == [None]
    return {name: (base / "dest" / name).read_bytes() for name in NAMES}


def failed_files(error):
    """{event file name: reason} of a RuntimeError's text; every line must name one."""
    if error is None:
        return {}
    found = {}
    for line in error.splitlines():
        m = FAILED.match(line)
        assert m, "not a line naming a failed event file: %r" % line
        found[m.group(2)] = m.group(3)
    return found


def assert_sound(dest, error, lone_run, work=None):
    """Files under real names are the lone run's; the others are named in the error."""
    present = sorted(p.name for p in dest.iterdir())
    for name in present:
        assert name in lone_run, "unexpected file %s" % name
        assert (dest / name).read_bytes() == lone_run[name], "%s differs from a lone run" % name
    failed = failed_files(error)
    assert sorted(failed) == sorted(set(NAMES) - set(present))
    if work is not None:
        assert not (work / "data.heprep").exists()
        assert not (work / "data.heprep.lock").exists()
    return failed


def tiny_tmpfs_prefix(mount_point, size):
    """A command prefix that runs the command with a tmpfs of `size` mounted at
    `mount_point`, in a mount namespace of its own; None where the machine does not allow it."""
    unshare = shutil.which("unshare")
    if not unshare:
        return None
    probe = subprocess.run([unshare, "-m", "sh", "-c",
                            "mount -t tmpfs -o size=%s tmpfs '%s'" % (size, mount_point)],
                           capture_output=True)
    if probe.returncode != 0:
        return None
    return [unshare, "-m", "sh", "-c",
            'mount -t tmpfs -o size=%s tmpfs "$0" && mkdir "$0/work" "$0/dest" && cd "$0/work" && '
            'exec "$@"' % size, str(mount_point)]


# (mode, tmpfs size, events that fail there): the files of events 0, 1 and 2 take 70, 40
# and 40 kB; line by line, each has its data file of 40, 10 and 10 kB beside it while it
# is written.
FULL_CASES = [("lines", "100k", [0]), ("lines", "60k", [0, 2]), ("lines", "12k", [0, 1, 2]),
              ("buffered", "100k", [1, 2]), ("buffered", "60k", [0, 2])]


@pytest.mark.parametrize("mode, size, failing", FULL_CASES,
                         ids=["%s-%s" % c[:2] for c in FULL_CASES])
def test_full_file_system_leaves_whole_files_and_names_the_rest(tmp_path, lone_run, mode, size,
                                                                failing):
    # A tiny tmpfs holds the working directory and the destination.
    mount_point = tmp_path / "fs"
    mount_point.mkdir()
    prefix = tiny_tmpfs_prefix(mount_point, size)
    if prefix is not None:
        # The files vanish with the namespace: print them from inside it.
        lister = ("import json,os,sys; d=sys.argv[1]; print('FILES', json.dumps("
                  "{n: open(os.path.join(d, n), 'rb').read().hex() for n in os.listdir(d)}))")
        command = [*prefix, "sh", "-c", '"$@"; %s -c "%s" "%s/dest"' % (
            sys.executable, lister, mount_point), "sh", *export_command(mode=mode)]
        result = subprocess.run(command, env=export_env(mount_point / "dest"), capture_output=True,
                                text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        lines = result.stdout.splitlines()
        errors = [json.loads(l) for l in lines if l[:1] in "n\""]
        files = json.loads(next(l for l in lines if l.startswith("FILES "))[6:])
        dest = tmp_path / "copy"
        dest.mkdir()
        for name, data in files.items():
            (dest / name).write_bytes(bytes.fromhex(data))
        work = None
    else:
        # Without mounts, the file-size limit stands in for the full disk.
        import resource
        work, dest = tmp_path / "work", tmp_path / "dest"
        work.mkdir()
        dest.mkdir()
        errors = run_export(work, dest, mode=mode, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_FSIZE, (50000, resource.RLIM_INFINITY)))  # event 0 does not fit
    assert len(errors) == 1
    failed = assert_sound(dest, errors[0], lone_run, work)
    if prefix is not None:
        assert sorted(failed) == [NAMES[i] for i in failing]
    assert failed, "nothing failed: the file system was not full"
    assert all(("No space left on device" in r or "File too large" in r) for r in failed.values())


@pytest.mark.parametrize("mode", MODES)
def test_destinations_that_take_no_file(tmp_path, lone_run, mode):
    (tmp_path / "plain").write_text("not a directory\n")
    cases = [  # (destination, reason of every event)
        (tmp_path / "missing", "cannot create a temporary file in its directory: "
                               "No such file or directory"),
        (tmp_path / "plain", "cannot create a temporary file in its directory: Not a directory"),
    ]
    for dest, reason in cases:
        work = tmp_path / ("work-" + dest.name)
        work.mkdir()
        [error] = run_export(work, dest, mode=mode)
        assert failed_files(error) == {name: reason for name in NAMES}
        assert error.splitlines()[0] == "could not write event file %s/%s: %s" % (
            dest, NAMES[0], reason)
    assert (tmp_path / "plain").read_text() == "not a directory\n"


@pytest.mark.parametrize("mode", MODES)
def test_links_at_written_names_are_not_followed(tmp_path, lone_run, mode):
    victim = tmp_path / "victim.txt"
    cases = [  # (link, relative to the working directory, events that fail)
        ("../dest/" + NAMES[1], []),
        # Line by line refused once, as the link goes with the data file; buffered, unused.
        ("data.heprep", [NAMES[0]] if mode == "lines" else []),
    ]
    for link, failing in cases:
        work, dest = tmp_path / "work", tmp_path / "dest"
        for d in (work, dest):
            shutil.rmtree(d, ignore_errors=True)
            d.mkdir()
        victim.write_text("keep me\n")
        os.symlink(victim, work / link)
        [error] = run_export(work, dest, mode=mode)
        assert victim.read_text() == "keep me\n"
        if mode == "buffered" and link == "data.heprep":
            os.remove(work / link)
        failed = assert_sound(dest, error, lone_run, work)
        assert sorted(failed) == failing
        for reason in failed.values():
            assert reason == "cannot write the data file data.heprep: " \
                             "Too many levels of symbolic links"
        assert not os.path.islink(dest / NAMES[1])


def test_exports_sharing_a_working_directory_take_turns(tmp_path, lone_run):
    # Four processes in one working directory, two of them writing the same names into one
    # destination, one of each pair buffered: none may see another's data file or a torn
    # event file.
    work = tmp_path / "work"
    work.mkdir()
    dests = [tmp_path / "shared", tmp_path / "shared", tmp_path / "own", tmp_path / "own"]
    for d in set(dests):
        d.mkdir()
    procs = [subprocess.Popen(export_command(repeat=6, mode=MODES[i % 2]), cwd=work,
                              env=export_env(d),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for i, d in enumerate(dests)]
    for p in procs:
        out, err = p.communicate(timeout=300)
        assert p.returncode == 0, err
        assert [json.loads(l) for l in out.splitlines() if l[:1] in "n\""] == [None] * 6
    for d in set(dests):
        assert assert_sound(d, None, lone_run, work) == {}
    assert sorted(os.listdir(work)) == []
