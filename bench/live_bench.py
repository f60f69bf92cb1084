#!/usr/bin/python3
"""`tavo_look live` with 20 pages connected: how fast it converts and pushes events, and how
long a page waits from a file's rename to its new event, while the job runner exports on all
cores.

    /usr/bin/python3 bench/live_bench.py [--build-dir build] [--rounds 3] [--clients 20]
                                         [--events 100] [--no-load] [--json FILE]

Each client is what a page does: it holds the event stream (live/stream) open and, for every
"event" message, fetches that event's data (live/events/ID.json) on a kept-alive connection.
A page is updated when it has the data. Per round, taking turns:

1. floor: `tavo_look web` over the same event files: reading and converting them in one
   batch, the least work the server could do per event (its peer).
2. burst: the event files renamed into the watched directory all at once: events per second
   from the first rename until every page's stream has told of the last event (converted and
   pushed), and until the last page has fetched it (pages updated); their ratios to the floor.
   The pages are Python threads of this process, so the second figure is bounded by them.
3. paced: one rename every 100 ms: per event, the delay from the rename until all pages have
   it (min / median / max over the events; goal: a median of at most 1 s).

The load: the runner with --jobs 0 (one worker per core) exports a generated stream over and
over into a scratch directory for the whole measurement (--no-load leaves it out).

4. export: then, without that load, what the pages cost the export: the runner (--jobs 0, the
   same stream) into a fresh directory, alone and with `tavo_look live` on that directory and
   the pages following it, taking turns; wall times and their ratio (goal: 1).

The machine's load average is printed before and after.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(REPO, "tools", "tavo_run_ev.py")
GENERATOR = os.path.join(REPO, "tools", "generate_spills.py")
SAMPLE = os.path.join(REPO, "data", "sample_spills.jsonl")
GEOMETRY = os.path.join(REPO, "data", "DetectorGeometry.heprep")
PYTHON = "/usr/bin/python3"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


class PageClient(threading.Thread):
    """One page: the event stream, and a fetch of every event it announces."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.announced = {}  # event key: time.monotonic() when the stream told of it
        self.updated = {}  # event key: time.monotonic() when its data was in
        self.failed = 0
        self.ready = threading.Event()
        self.stream = socket.create_connection(("127.0.0.1", port))
        self.fetcher = socket.create_connection(("127.0.0.1", port))
        self.stream.sendall(b"GET /live/stream HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)

    def fetch(self, event_id):
        self.fetcher.sendall(b"GET /live/events/%d.json HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                             % (event_id, self.port))
        got = b""
        while b"\r\n\r\n" not in got:
            got += self.fetcher.recv(65536)
        head, body = got.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        while len(body) < length:
            body += self.fetcher.recv(65536)
        return head.startswith(b"HTTP/1.1 200")

    def run(self):
        buffer = b""
        while True:
            try:
                chunk = self.stream.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while b"\n\n" in buffer:
                message, buffer = buffer.split(b"\n\n", 1)
                fields = dict(line.split(b": ", 1) for line in message.split(b"\n")
                              if b": " in line)
                if fields.get(b"event") == b"state":
                    self.ready.set()
                elif fields.get(b"event") == b"event":
                    entry = json.loads(fields[b"data"])
                    self.announced[entry["key"]] = time.monotonic()
                    try:
                        fetched = self.fetch(entry["id"])
                    except OSError:
                        return  # closed at the end
                    if fetched:
                        self.updated[entry["key"]] = time.monotonic()
                    else:
                        self.failed += 1

    def close(self):
        for s in (self.stream, self.fetcher):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


class LiveServer:
    def __init__(self, look, directory):
        self.process = subprocess.Popen(
            [look, "live", directory, "--port", "0", "--keep", "1000", "-g", GEOMETRY],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline().strip().rsplit(":", 1)[1].strip("/"))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stdout.close()


def event_files(python_dir, scratch, count):
    """count distinct event files (new names over the sample's contents) in scratch/files."""
    sample = os.path.join(scratch, "sample")
    done = subprocess.run([PYTHON, RUNNER, "--python-dir", python_dir, "--quiet", "--output-dir",
                           sample, SAMPLE], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("the runner failed: " + done.stderr)
    sources = sorted(os.listdir(sample))
    out = os.path.join(scratch, "files")
    os.mkdir(out)
    for i in range(count):
        shutil.copy(os.path.join(sample, sources[i % len(sources)]),
                    os.path.join(out, "OSKEEvent_9_%d_%d.heprep" % (i // 10 + 1, i % 10)))
    return out


@contextlib.contextmanager
def pages_on(look, directory, clients):
    """`tavo_look live` on the directory with `clients` pages following it."""
    server = LiveServer(look, directory)
    pages = [PageClient(server.port) for _ in range(clients)]
    for p in pages:
        p.start()
    for p in pages:
        p.ready.wait(10)
    try:
        yield pages
    finally:
        for p in pages:
            p.close()
        server.stop()


def with_pages(look, files, clients, move):
    """Starts the server on an empty directory with `clients` pages, calls move(directory),
    which renames the files in and returns {key: rename time}; returns the per-key time at
    which every page had the event, and the count of failed fetches."""
    watched = tempfile.mkdtemp(prefix="live_bench_watched.")
    try:
        with pages_on(look, watched, clients) as pages:
            renamed = move(files, watched)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not all(
                    len(p.updated) >= len(renamed) for p in pages):
                time.sleep(0.01)
            done = {k: max(p.updated.get(k, float("inf")) for p in pages) for k in renamed}
            told = {k: max(p.announced.get(k, float("inf")) for p in pages) for k in renamed}
            return renamed, told, done, sum(p.failed for p in pages)
    finally:
        # The files go back for the next round.
        for name in os.listdir(watched):
            os.rename(os.path.join(watched, name), os.path.join(files, name))
        os.rmdir(watched)


def key_of(name):
    run, spill, event = re.match(r"OSKEEvent_(\d+)_(\d+)_(\d+)\.heprep", name).groups()
    return "run %s spill %s event %s" % (run, spill, event)


def burst(files, watched):
    renamed = {}
    for name in sorted(os.listdir(files)):
        renamed[key_of(name)] = time.monotonic()
        os.rename(os.path.join(files, name), os.path.join(watched, name))
    return renamed


def paced(files, watched):
    renamed = {}
    for name in sorted(os.listdir(files)):
        renamed[key_of(name)] = time.monotonic()
        os.rename(os.path.join(files, name), os.path.join(watched, name))
        time.sleep(0.1)
    return renamed


def floor(look, files, scratch):
    site = os.path.join(scratch, "site")
    shutil.rmtree(site, ignore_errors=True)
    start = time.monotonic()
    done = subprocess.run([look, "web", files, "-o", site, "-g", GEOMETRY], capture_output=True)
    took = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("tavo_look web failed: " + done.stderr.decode())
    return took


def load_stream(scratch):
    stream = os.path.join(scratch, "load.jsonl")
    if not os.path.exists(stream):
        subprocess.run([PYTHON, GENERATOR, "--spills", "400", "--events-per-spill", "10", "-o",
                        stream], check=True, capture_output=True)
    return stream


def export(python_dir, stream, out):
    """The runner on all cores into a fresh directory; its wall time."""
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    start = time.monotonic()
    subprocess.run([PYTHON, RUNNER, "--python-dir", python_dir, "--quiet", "--jobs", "0",
                    "--output-dir", out, stream], capture_output=True, check=True)
    return time.monotonic() - start


def runner_load(python_dir, scratch, stop):
    stream = load_stream(scratch)
    out = os.path.join(scratch, "load-out")
    while not stop.is_set():
        export(python_dir, stream, out)


def export_with_pages(look, python_dir, stream, out, clients):
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    with pages_on(look, out, clients):
        start = time.monotonic()
        subprocess.run([PYTHON, RUNNER, "--python-dir", python_dir, "--quiet", "--jobs", "0",
                        "--output-dir", out, stream], capture_output=True, check=True)
        return time.monotonic() - start


def summary(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--events", type=int, default=100)
    parser.add_argument("--no-load", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()
    look = os.path.join(args.build_dir, "tools", "tavo_look")
    python_dir = os.path.join(args.build_dir, "python")
    scratch = tempfile.mkdtemp(prefix="live_bench.")
    stop = threading.Event()
    loader = None
    try:
        files = event_files(python_dir, scratch, args.events)
        if not args.no_load:
            loader = threading.Thread(target=runner_load, args=(python_dir, scratch, stop))
            loader.start()
            time.sleep(3)
        print("before:", load())
        results = {"floor": [], "burst": [], "ratio": [], "pages": [], "pages ratio": [],
                   "delays": [], "failed": 0}
        for r in range(args.rounds):
            took = floor(look, files, scratch)
            results["floor"].append(args.events / took)
            renamed, told, done, failed = with_pages(look, files, args.clients, burst)
            rate = len(renamed) / (max(told.values()) - min(renamed.values()))
            results["burst"].append(rate)
            results["ratio"].append(rate / results["floor"][-1])
            page_rate = len(renamed) / (max(done.values()) - min(renamed.values()))
            results["pages"].append(page_rate)
            results["pages ratio"].append(page_rate / results["floor"][-1])
            renamed, _, done, failed2 = with_pages(look, files, args.clients, paced)
            results["delays"] += [done[k] - renamed[k] for k in renamed]
            results["failed"] += failed + failed2
            print("round %d: floor %.0f events/s, burst %.0f events/s pushed to %d pages (%.0f "
                  "fetched), paced median %.0f ms" % (r + 1, results["floor"][-1], rate,
                                                      args.clients, page_rate,
                               1000 * statistics.median(done[k] - renamed[k] for k in renamed)))
        stop.set()
        if loader:
            loader.join()
            loader = None
        stream = load_stream(scratch)
        out = os.path.join(scratch, "export-out")
        alone, watched = [], []
        for r in range(args.rounds):
            alone.append(export(python_dir, stream, out))
            watched.append(export_with_pages(look, python_dir, stream, out, args.clients))
            print("export round %d: %.2f s alone, %.2f s with live and %d pages" % (
                r + 1, alone[-1], watched[-1], args.clients))
        print("after:", load())
        report = {
            "clients": args.clients, "events": args.events, "load": not args.no_load,
            "floor events/s (tavo_look web)": summary(results["floor"]),
            "burst events/s converted and pushed": summary(results["burst"]),
            "burst / floor": summary(results["ratio"]),
            "burst events/s fetched by every page": summary(results["pages"]),
            "fetched / floor": summary(results["pages ratio"]),
            "rename to all pages updated, s": summary(results["delays"]),
            "failed fetches": results["failed"],
            "export alone, s": summary(alone),
            "export with live and the pages, s": summary(watched),
            "export with / alone": summary([w / a for w, a in zip(watched, alone)]),
        }
        print(json.dumps(report, indent=1))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(report, f, indent=1)
        median = report["rename to all pages updated, s"]["median"]
        print("goal (median at most 1 s with %d pages%s): %s" % (
            args.clients, " under the runner's load" if loader else "",
            "met" if median <= 1 else "MISSED"))
    finally:
        stop.set()
        if loader:
            loader.join()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
