"""tavo_look on inputs others wrote: the runner's packed outputs, and files and directories that
once lost data, hung, blew up memory or reached the terminal raw. One table row per fault, each
with the input that showed it."""

import fcntl
import gzip
import json
import os
import resource
import shutil
import subprocess
import zipfile
import zlib
from pathlib import Path

import pytest

from tavo_testing import BUILD_DIR, REPO, SAMPLE, run_job

LOOK = BUILD_DIR / "tools" / "tavo_look"
FIXTURE = REPO / "display" / "tests" / "testdata" / "nested.heprep"
# The sanitizer build reserves terabytes of address space: no address-space limit there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
GIB = 1 << 30


def look(*args, limit=None, timeout=120):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return subprocess.run([str(LOOK), *map(str, args)], capture_output=True, timeout=timeout,
                          env=env, preexec_fn=limited if limit else None)


def heprep(types):
    return '<?xml version="1.0"?>\n<heprep:heprep xmlns:heprep="x">%s</heprep:heprep>\n' % types


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """The sample exported plain, with --gzip and with --zip-spill."""
    base = tmp_path_factory.mktemp("packed")
    for mode, options in (("plain", []), ("gzip", ["--gzip"]), ("zip", ["--zip-spill"])):
        done = run_job(*options, "--output-dir", base / mode, SAMPLE)
        assert done.returncode == 0, done.stderr
    yield base
    shutil.rmtree(base)


def test_runner_packed_outputs_read_as_the_plain_files(runs, tmp_path):
    plain = sorted((runs / "plain").glob("OSKEEvent_*.heprep"))
    archives = sorted((runs / "zip").glob("OSKEEvent_*.zip"))
    assert len(plain) > 10 and archives
    listed = {}
    for path in plain:
        done = look("list", path)
        assert done.returncode == 0, done.stderr
        listed[path.name] = done.stdout
        gz = look("list", runs / "gzip" / (path.name + ".gz"))
        assert gz.returncode == 0 and gz.stdout == done.stdout, path.name
    # An archive lists each entry as the plain file, after a line naming it.
    seen = []
    for archive in archives:
        done = look("list", archive)
        assert done.returncode == 0, done.stderr
        for section in done.stdout.split(b"== ")[1:]:
            name, _, body = section.partition(b"\n")
            entry = name.decode().rsplit(":", 1)[1]
            assert name.decode() == "%s:%s" % (archive, entry)
            assert body == listed[entry], entry
            seen.append(entry)
    assert sorted(seen) == sorted(listed)
    # One picture per event of an archive, named after the entry.
    done = look("svg", "-o", tmp_path / "svg", archives[0])
    assert done.returncode == 0, done.stderr
    with zipfile.ZipFile(archives[0]) as z:
        assert sorted(p.name for p in (tmp_path / "svg").iterdir()) == \
            sorted(n.replace(".heprep", ".svg") for n in z.namelist())
    # web DIR of each output holds every event.
    for mode in ("plain", "gzip", "zip"):
        site = tmp_path / ("site-" + mode)
        done = look("web", runs / mode, "-o", site)
        assert done.returncode == 0, done.stderr
        index = json.loads((site / "site.json").read_text())
        assert len(index["events"]) == len(plain), mode
        assert b"%d events of " % len(plain) in done.stdout


def test_list_says_what_the_event_holds(runs):
    path = sorted((runs / "plain").glob("OSKEEvent_*.heprep"))[1]
    lines = look("list", path).stdout.decode().splitlines()
    summary, header = lines[0], lines[1]
    assert header == "collection\tprimitives\tpoints\thidden\tz from (mm)\tz to (mm)\tpart"
    fired = summary.split("detectors with data: ")[1].split()
    order = ["TOF0", "TOF1", "TKU", "TKD", "TOF2"]
    assert fired and fired == [d for d in order if d in fired]
    rows = {line.split("\t")[0]: line.split("\t") for line in lines[2:]}
    for tracker in ("TKU", "TKD"):
        has = int(rows["SpacePoints/%sSpacePoints/%sSpacePoint" % (tracker, tracker)][1]) > 0
        assert (tracker in fired) == has
    one = heprep('<heprep:type name="A"><heprep:instance><heprep:primitive>'
                 '<heprep:point x="1" y="2" z="3"/></heprep:primitive></heprep:instance>'
                 '</heprep:type>')
    single = runs / "one.heprep"
    single.write_text(one)
    assert look("list", single).stdout.decode().splitlines()[0] == \
        "1 collection, 1 primitive, 1 point, 0 hidden; detectors with data: none"
    single.unlink()


def write_gzip_bomb(path, inflated):
    """A gzip stream of `inflated` zero bytes, made without holding them."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    chunk = bytes(1 << 20)
    with open(path, "wb") as f:
        for _ in range(inflated >> 20):
            f.write(packer.compress(chunk))
        f.write(packer.flush())


def test_a_packed_file_that_inflates_past_the_bound_is_refused(tmp_path):
    bomb = tmp_path / "OSKEEvent_1_2_3.heprep.gz"
    write_gzip_bomb(bomb, 257 << 20)
    assert bomb.stat().st_size < 1 << 20
    for command in (["list", bomb], ["svg", "-o", tmp_path / "out", bomb],
                    ["web", bomb, "-o", tmp_path / "site"]):
        done = look(*command)
        assert done.returncode == 1, command
        assert b"inflates to more than 256 MiB" in done.stderr and str(bomb).encode() in done.stderr
    assert not (tmp_path / "site").exists()
    assert not list((tmp_path / "out").iterdir())


def hostile_names():
    """Type names and values with invalid UTF-8, a terminal escape and XML-forbidden bytes."""
    return heprep(
        '<heprep:type name="Bad\xff\xfeName\x1b[2J&#x1b;]0;owned&#7;">'
        '<heprep:attdef name="E\xc3" desc="\xed\xa0\x80" type="Double" extra="Ge\xffV"/>'
        '<heprep:instance><heprep:attvalue name="DrawAs" value="Point"/>'
        '<heprep:attvalue name="Note\xc0\xaf" value="caf\xe9 \x1b[31mred &#1;"/>'
        '<heprep:primitive><heprep:point x="1" y="2" z="3"/></heprep:primitive>'
        '</heprep:instance></heprep:type>').encode("latin-1")


def test_hostile_bytes_never_reach_svg_json_or_terminal_raw(tmp_path):
    src = tmp_path / "OSKEEvent_1_2_3.heprep"
    src.write_bytes(hostile_names())
    done = look("svg", "--png", "-o", tmp_path, src)
    assert done.returncode == 0, done.stderr
    svg = (tmp_path / "OSKEEvent_1_2_3.svg").read_bytes()
    svg.decode("utf-8")  # strict
    assert subprocess.run(["xmllint", "--noout", tmp_path / "OSKEEvent_1_2_3.svg"]).returncode == 0
    assert (tmp_path / "OSKEEvent_1_2_3.png").stat().st_size > 0
    done = look("web", src, "-o", tmp_path / "site")
    assert done.returncode == 0, done.stderr
    for path in (tmp_path / "site").rglob("*.json"):
        json.loads(path.read_bytes().decode("utf-8"))
    listed = look("list", src)
    assert listed.returncode == 0
    for stream in (listed.stdout, done.stdout + done.stderr):
        stream.decode("utf-8")
        assert not any(b < 0x20 and b not in b"\t\n" for b in stream), stream
    assert b"Bad\\x1B[2J" not in listed.stdout  # replaced on reading: not even escaped raw text
    # A long value in an error message is cut to a readable length and escaped.
    bad = tmp_path / "bad.heprep"
    bad.write_text(heprep('<heprep:type name="A"><heprep:instance><heprep:primitive>'
                          '<heprep:point x="\x1b[31m%s" y="2" z="3"/></heprep:primitive>'
                          '</heprep:instance></heprep:type>' % ("9" * 1000000)))
    done = look("list", bad)
    assert done.returncode == 1
    assert len(done.stderr) < 400 and b"\x1b" not in done.stderr and b"is not a number" in done.stderr


def test_faults_found_by_the_attack_campaign(tmp_path):
    """Issue 23's faults: each row builds the input that showed it and checks the sound outcome."""
    events = tmp_path / "events"
    events.mkdir()
    shutil.copy(FIXTURE, events / "OSKEEvent_1_2_3.heprep")

    def user_dir_with_site_json():
        d = tmp_path / "mine"
        d.mkdir()
        (d / "site.json").write_text("{}")
        (d / "thesis.tex").write_text("years of work")
        return d

    def fifo(name):
        path = tmp_path / name
        os.mkfifo(path)
        return path

    # (what, arguments, status, says, check afterwards)
    cases = [
        ("a directory with a site.json is not replaced",
         lambda: ["web", events, "-o", user_dir_with_site_json()], 1,
         b"is not an event-display site",
         lambda: sorted(p.name for p in (tmp_path / "mine").iterdir())
         == ["site.json", "thesis.tex"]),
        ("a FIFO given to list", lambda: ["list", fifo("l.heprep")], 1,
         b"is not a regular file (a FIFO)", None),
        ("a FIFO given to svg", lambda: ["svg", "-o", tmp_path / "svg", fifo("s.heprep")], 1,
         b"is not a regular file (a FIFO)", None),
        ("a FIFO given to web", lambda: ["web", fifo("OSKEEvent_1_2_4.heprep"), "-o",
                                         tmp_path / "fifo-site"], 1,
         b"is not a regular file (a FIFO)", lambda: not (tmp_path / "fifo-site").exists()),
        ("a FIFO as -g", lambda: ["web", events, "-g", fifo("g.heprep"), "-o",
                                  tmp_path / "g-site"], 1,
         b"is not a regular file (a FIFO)", lambda: not (tmp_path / "g-site").exists()),
    ]
    for what, arguments, status, says, check in cases:
        done = look(*arguments(), timeout=20)
        assert done.returncode == status, (what, done.stderr)
        assert says in done.stderr, (what, done.stderr)
        assert check is None or check(), what
    assert not list(tmp_path.glob(".*.building-*"))


def test_site_marker_and_build_directories(tmp_path):
    events = tmp_path / "events"
    events.mkdir()
    shutil.copy(FIXTURE, events / "OSKEEvent_1_2_3.heprep")
    # A user's own archive beside the events is not taken for events.
    with zipfile.ZipFile(events / "backup.zip", "w") as z:
        z.writestr("notes.txt", "mine")
    site = tmp_path / "site"
    assert look("web", events, "-o", site).returncode == 0
    assert (site / ".tavo-site").read_text() == "tavo_look web site\nformat 1\n"
    # Its own site is replaced; build directories of killed runs are swept, a live one is not.
    stale = tmp_path / ".site.building-a1B2c3"
    (stale / "events").mkdir(parents=True)
    live = tmp_path / ".site.building-z9Y8x7"
    live.mkdir()
    holder = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        done = look("web", events, "-o", site)
        assert done.returncode == 0, done.stderr
        assert not stale.exists() and live.exists()
    finally:
        os.close(holder)
    done = look("web", events, "-o", site)
    assert done.returncode == 0 and not live.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["events", "site"]
    assert b"1 event of 1 spill, " in done.stdout


@pytest.mark.skipif(SANITIZED, reason="an address-space limit cannot hold the sanitizer build")
def test_memory_stays_bounded_under_a_limit(tmp_path):
    events = tmp_path / "events"
    events.mkdir()
    # 1. Many values inherited by many primitives (a 1.1 MB file once took 1.97 GB).
    values = "".join('<heprep:attvalue name="V%d" value="%s"/>' % (i, "x" * 40)
                     for i in range(2000))
    prims = "<heprep:primitive><heprep:point x=\"1\" y=\"2\" z=\"3\"/></heprep:primitive>" * 12000
    wide = events / "OSKEEvent_1_1_1.heprep"
    wide.write_text(heprep('<heprep:type name="A">%s<heprep:instance>%s</heprep:instance>'
                           '</heprep:type>' % (values, prims)))
    # 2. A 120 MB value inherited by 20 points (once 39 s, 10 GB and a 7.2 GB SVG).
    big = tmp_path / "OSKEEvent_1_1_2.heprep"
    with open(big, "w") as f:
        f.write('<heprep:heprep xmlns:heprep="x"><heprep:type name="A"><heprep:attvalue '
                'name="Big" value="')
        for _ in range(120):
            f.write("y" * (1 << 20))
        f.write('"/><heprep:instance>')
        f.write('<heprep:primitive><heprep:point x="1" y="2" z="3"/></heprep:primitive>' * 20)
        f.write("</heprep:instance></heprep:type></heprep:heprep>\n")
    # 3. More than the limit allows at all: the tool says so and writes nothing.
    huge = tmp_path / "huge" / "OSKEEvent_1_1_3.heprep"
    huge.parent.mkdir()
    with open(huge, "w") as f:
        f.write('<heprep:heprep xmlns:heprep="x"><heprep:type name="A"><heprep:instance>')
        point = '<heprep:primitive><heprep:point x="1" y="2" z="3"/></heprep:primitive>' * 1000
        for _ in range(3000):
            f.write(point)
        f.write("</heprep:instance></heprep:type></heprep:heprep>\n")
    cases = [
        (["list", wide], {0, 1}, None),
        (["web", events, "-o", tmp_path / "wide-site"], {0, 1}, None),
        (["list", big], {0}, None),
        (["svg", "-o", tmp_path / "svg", big], {0}, None),
        (["list", huge], {1}, b"out of memory"),
        (["web", huge.parent, "-o", tmp_path / "huge-site"], {1}, b"out of memory"),
    ]
    for arguments, statuses, says in cases:
        done = look(*arguments, limit=GIB, timeout=120)
        assert done.returncode in statuses, (arguments, done.returncode, done.stderr[:500])
        assert len(done.stderr) < 2000
        if done.returncode:
            assert done.stderr.startswith(b"tavo_look "), done.stderr
        if says:
            assert says in done.stderr, done.stderr[:500]
    assert (tmp_path / "svg" / "OSKEEvent_1_1_2.svg").stat().st_size < 2 << 20
    assert not (tmp_path / "huge-site").exists()
    assert not list(tmp_path.glob(".*.building-*"))
