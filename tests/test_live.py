"""`tavo_look live`: the page that follows a directory, in a real browser (Debian's headless
Chromium, driven by live/tests/browser/live_page.mjs); how it stops; and what it and
`tavo_look serve` refuse to serve."""

import gzip
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zipfile
from pathlib import Path

import pytest

from tavo_testing import BUILD_DIR, DETECTOR_GEOMETRY, EVENT_FILE, REPO, SAMPLE, run_job
from test_web import drawn_objects

LOOK = BUILD_DIR / "tools" / "tavo_look"
DRIVER = REPO / "live" / "tests" / "browser" / "live_page.mjs"
SCREENSHOT = REPO / "docs" / "live-display.png"
TRACK_RED = "ff0000"


@pytest.fixture(scope="module")
def sample_events():
    out = Path(tempfile.mkdtemp(prefix="tavo_live_sample_"))
    done = run_job("--output-dir", out, SAMPLE)
    assert done.returncode == 0, done.stderr
    yield sorted(out.glob("OSKEEvent_*.heprep"))
    shutil.rmtree(out)


class Live:
    """`tavo_look live DIR ...`, its URL read from the first line of its output."""

    def __init__(self, directory, *options):
        self.process = subprocess.Popen([str(LOOK), "live", str(directory), *map(str, options)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.first_line = self.process.stdout.readline().strip()
        if not re.fullmatch(r"http://[^/]+:\d+/", self.first_line):
            self.process.kill()
            raise AssertionError("live printed no URL first: %r %s" % (
                self.first_line, self.process.stderr.read()))
        self.url = self.first_line
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))
        self.stderr = ""

    def stop(self, signum=signal.SIGTERM):
        """Sends the signal; the exit status and the seconds it took to end."""
        start = time.monotonic()
        self.process.send_signal(signum)
        status = self.process.wait(timeout=30)
        took = time.monotonic() - start
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, took

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop()


class Page:
    """The browser on a page, driven one command at a time."""

    def __init__(self, url):
        if not shutil.which("node") or not (REPO / "node_modules" / "puppeteer-core").is_dir():
            pytest.fail("node and the npm packages are needed: run ./setup")
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
        self.process = subprocess.Popen(["node", str(DRIVER), url], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)
        self.opened = self.answer()

    def answer(self):
        line = self.process.stdout.readline()
        assert line, "the browser driver ended"
        return json.loads(line)

    def do(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        return self.answer()

    def wait_for(self, expression, timeout_ms):
        return self.do(waitFor=expression, timeout=max(int(timeout_ms), 1))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def numbers(path):
    return tuple(int(g) for g in EVENT_FILE.match(Path(path).name).groups())


def key_of(path):
    return "run %d spill %d event %d" % numbers(path)


def title_names(key):
    return "document.title.startsWith(%s)" % json.dumps(key + " ")


def hit_colours(url, event_id):
    """The colours (rrggbb) of the hits of an event as the server gives it to the page."""
    with urllib.request.urlopen("%slive/events/%d.json" % (url, event_id), timeout=10) as r:
        event = json.load(r)
    return {o["color"][2:] for objects in event["Hits"].values() for o in objects}


def test_live_page_follows_the_directory(sample_events, tmp_path):
    watched = tmp_path / "watched"
    watched.mkdir()
    # Three events of different content, then one more for "follow" off.
    by_counts = {}
    for f in sample_events:
        by_counts.setdefault(tuple(sorted(drawn_objects(f).items())), f)
    staging = tmp_path / "staging"
    staging.mkdir()
    chosen = [Path(shutil.copy(f, staging)) for f in list(by_counts.values())[:4]]
    assert len(chosen) == 4
    with Live(watched, "--port", 0, "-g", DETECTOR_GEOMETRY) as live, Page(live.url) as page:
        ready = page.wait_for("document.body.dataset.connection === 'open' && "
                              "document.body.dataset.state === 'waiting'", 20000)
        assert ready["ok"], ready
        first_shot = None
        for i, source in enumerate(chosen[:3]):
            moved = watched / source.name
            start = time.monotonic()
            os.rename(source, moved)
            shown = page.wait_for(title_names(key_of(moved)), 3000 - 1000 * (time.monotonic() - start))
            assert shown["ok"], (moved.name, shown)
            assert time.monotonic() - start < 3
            snapshot = shown["snapshot"]
            assert snapshot["eventKey"] == key_of(moved)
            assert snapshot["list"][0] == key_of(moved) and len(snapshot["list"]) == i + 1
            assert {tuple(k.split("\n")): v for k, v in snapshot["counts"].items()} == \
                drawn_objects(moved)
            if i == 0:
                time.sleep(1.2)  # the page turns the camera to the first event, for 0.6 s
            shot = tmp_path / ("shot%d.png" % i)
            colours = sorted(hit_colours(live.url, i + 1))
            pixels = page.do(screenshot=str(shot), colours=[TRACK_RED, *colours])["pixels"]
            assert pixels[TRACK_RED] > 300, pixels
            for colour in colours:
                assert pixels[colour] > 5, (moved.name, colour, pixels)
            first_shot = first_shot or shot

        # Follow off: the fourth stays waiting, the view does not change.
        assert page.do(click="#follow")["ok"]
        before = page.do(snapshot=True)["snapshot"]
        os.rename(chosen[3], watched / chosen[3].name)
        waiting = page.wait_for(
            "document.getElementById('waiting').dataset.count === '1'", 3000)
        assert waiting["ok"], waiting
        time.sleep(0.5)
        after = page.do(snapshot=True)["snapshot"]
        assert after["waiting"] == 1 and after["list"][0] == key_of(chosen[3])
        assert (after["eventKey"], after["title"], after["counts"]) == (
            before["eventKey"], before["title"], before["counts"])

        # A file that cannot be read: said on the status line and on standard error.
        broken = tmp_path / "OSKEEvent_9_9_9.heprep"
        broken.write_text("<heprep:heprep")
        os.rename(broken, watched / broken.name)
        problem = page.wait_for("(document.body.dataset.problem || '').includes('OSKEEvent_9_9_9')",
                                3000)
        assert problem["ok"], problem
        assert "OSKEEvent_9_9_9.heprep" in problem["snapshot"]["status"]

        # The server stops: the page says so; it comes back: the page takes up again.
        status, _ = live.stop()
        assert status == 0
        assert "tavo_look live: " in live.stderr and "OSKEEvent_9_9_9.heprep" in live.stderr
        lost = page.wait_for("document.body.dataset.connection === 'lost'", 10000)
        assert lost["ok"] and "cannot be reached" in lost["snapshot"]["banner"], lost
        with Live(watched, "--port", live.port, "-g", DETECTOR_GEOMETRY):
            back = page.wait_for("document.body.dataset.connection === 'open' && "
                                 "document.querySelectorAll('#live-list li').length === 4", 15000)
            assert back["ok"], back
            assert back["snapshot"]["banner"] == ""
        errors = page.do(errors=True)["errors"]
        assert not [e for e in errors if "non-local" in e or "page:" in e], errors
    if os.environ.get("TAVO_UPDATE_SCREENSHOT"):
        shutil.copy(tmp_path / "shot2.png", SCREENSHOT)
    assert sorted(p.name for p in watched.iterdir()) == sorted(
        [c.name for c in chosen] + ["OSKEEvent_9_9_9.heprep"])


def served_event(port, event_id, timeout=10):
    """The event of that id as the server gives it to the page, once it has it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/live/events/%d.json" % (port, event_id),
                                        timeout=5) as r:
                return json.load(r)
        except urllib.error.HTTPError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def test_packed_event_files_are_shown_too(sample_events, tmp_path):
    """A gzipped event file and each entry of a spill's archive, as the runner's --gzip and
    --zip-spill write them, become events of the page like a plain file."""
    watched = tmp_path / "watched"
    watched.mkdir()
    staging = tmp_path / "staging"
    staging.mkdir()
    single, *spill = [f for f in sample_events if drawn_objects(f)][:3]
    packed = staging / (single.name + ".gz")
    packed.write_bytes(gzip.compress(single.read_bytes()))
    archive = staging / ("OSKEEvent_%d_%d.zip" % numbers(spill[0])[:2])
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for f in spill:
            z.write(f, f.name)
    with Live(watched, "--port", 0) as live:
        os.rename(packed, watched / packed.name)
        first = served_event(live.port, 1)
        os.rename(archive, watched / archive.name)
        shown = [first, served_event(live.port, 2), served_event(live.port, 3)]
    for event, source in zip(shown, [single, *spill]):
        run, spill_number, event_number = numbers(source)
        assert (event["run number"], event["spill number"], event["event number"]) == (
            run, spill_number, event_number)
        counts = {(kind, name): len(objects) for kind in ("Tracks", "Hits")
                  for name, objects in event[kind].items()}
        assert counts == drawn_objects(source), source.name


def stream_client(port):
    """An open event-stream connection that has had its greeting."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    got = b""
    while b"event: state" not in got:
        got += s.recv(65536)
    return s


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_a_signal_ends_it_at_once_and_leaves_nothing(sample_events, tmp_path, signum):
    watched = tmp_path / "watched"
    watched.mkdir()
    for f in sample_events[:5]:
        shutil.copy(f, watched / f.name)
    before = sorted(p.name for p in watched.iterdir())
    with Live(watched, "--port", 0) as live:
        clients = [stream_client(live.port) for _ in range(5)]
        idle = socket.create_connection(("127.0.0.1", live.port))
        status, took = live.stop(signum)
        for c in [*clients, idle]:
            c.close()
    assert status == 0 and took < 1, (status, took, live.stderr)
    assert sorted(p.name for p in watched.iterdir()) == before


def raw(port, request):
    """The status of the answer to a request sent as these bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    return int(got.split(b" ", 2)[1]), got


def get(port, target, method="GET"):
    return raw(port, b"%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (
        method.encode(), target.encode(), port))[0]


# What neither server serves: every way out of its tree, and every method but GET and HEAD.
OUTSIDE = ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
           "/lib/%2E%2E/%2E%2E/%2E%2E/etc/passwd", "/lib/..%2f..%2f..%2fetc%2fpasswd",
           "//etc/passwd", "/etc/passwd", "/%2Fetc%2Fpasswd", "/lib/three/../../../../etc/passwd",
           "/outside-link", "/outside-dir/passwd", "/lib/", "/.hidden", "/nothing-there.js",
           "http://127.0.0.1/etc/passwd", "/..%5c..%5cetc%5cpasswd", "/%00index.html"]
METHODS = ["POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"]


def refusals(port):
    """{case: status} of every refused request; the server should give 404 or 405."""
    got = {target: get(port, target) for target in OUTSIDE}
    got.update({method: get(port, "/", method) for method in METHODS})
    return got


def expected_refusals():
    return {**{t: 404 for t in OUTSIDE}, **{m: 405 for m in METHODS}}


def test_servers_serve_nothing_outside_their_page_libraries_and_events(sample_events, tmp_path):
    site = tmp_path / "site"
    done = subprocess.run([str(LOOK), "web", *map(str, sample_events[:2]), "-o", str(site)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    secret = tmp_path / "secret"
    secret.mkdir()
    (secret / "passwd").write_text("not for the web\n")
    (site / "outside-link").symlink_to(secret / "passwd")
    (site / "outside-dir").symlink_to(secret)
    (site / ".hidden").write_text("hidden\n")
    serve = subprocess.Popen([str(LOOK), "serve", str(site), "--port", "0"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", serve.stdout.readline()).group(1))
        assert get(port, "/") == 200 and get(port, "/site.json") == 200
        assert get(port, "/lib/three/three.module.js", "HEAD") == 200
        assert refusals(port) == expected_refusals()
    finally:
        serve.terminate()
        assert serve.wait(timeout=5) == 0
        serve.stdout.close()
        serve.stderr.close()

    watched = tmp_path / "watched"
    watched.mkdir()
    shutil.copy(sample_events[0], watched / sample_events[0].name)
    (watched / "outside-link").symlink_to(secret / "passwd")
    with Live(watched, "--port", 0) as live:
        port = live.port
        deadline = time.monotonic() + 10
        while get(port, "/live/events/1.json") != 200 and time.monotonic() < deadline:
            time.sleep(0.1)
        for target in ["/", "/live.js", "/viewer.js", "/lib/three/three.module.js",
                       "/live/events/1.json",
                       "/live/geometry/0.obj"]:
            assert get(port, target) == 200, target
        got = refusals(port)
        for target in ["/live/events/2.json", "/live/events/../../etc/passwd",
                       "/live/events/1.json/", "/live/events/-1.json", "/live/geometry/99.obj",
                       "/live/" + sample_events[0].name, "/" + sample_events[0].name,
                       "/live/outside-link", "/index.html/", "/lib/phoenix/phoenix.min.js"]:
            got[target] = get(port, target)
        assert got == {**expected_refusals(),
                       **{t: 404 for t in got if t not in expected_refusals()}}


@pytest.mark.parametrize("args, status, message", [
    (["MISSING"], 1, "MISSING: No such file or directory"),
    (["FILE"], 1, "not a directory"),
    (["DIR", "--keep", "0"], 2, "--keep wants a number"),
    (["DIR", "--port", "x"], 2, "--port wants a number"),
    (["DIR", "--bind", "192.0.2.1", "--port", "0"], 1, "cannot listen on 192.0.2.1"),
    (["DIR", "-g", "MISSING.heprep"], 1, "MISSING.heprep"),
    (["DIR", "DIR"], 2, "one directory at a time"),
])
def test_bad_arguments_are_refused_before_serving(tmp_path, args, status, message):
    (tmp_path / "DIR").mkdir()
    (tmp_path / "FILE").write_text("")
    done = subprocess.run([str(LOOK), "live", *args], cwd=tmp_path, capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == status, done.stderr
    assert done.stdout == "" and message in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["DIR", "FILE"]


def test_a_network_wide_page_warns_that_it_has_no_login(tmp_path):
    with Live(tmp_path, "--bind", "0.0.0.0", "--port", 0) as live:
        status, _ = live.stop()
    assert status == 0
    assert "WARNING: the page has no login" in live.stderr
