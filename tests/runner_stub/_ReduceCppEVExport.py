"""A stand-in for the export module, for the job runner's tests: process() does what the spill
document's "stub" key asks, so that a test can make a spill slow, failing or writing chosen files.

    {"stub": {"sleep": 0.5}}                         sleep before anything else
    {"stub": {"write": ["A.heprep", ...]}}           write these files into $EV_DEST_DIR
    {"stub": {"write": [...], "text": "t"}}          ... holding "t" (else the spill number and name)
    {"stub": {"raise": "text"}}                      raise RuntimeError("text") afterwards
    {"stub": {"temp": "name"}}                       leave a file of this name in the working dir
    {"stub": {"exit": 3}}                            end the process at once with this status

The spill comes as a dict or as its JSON text, as the module takes it. Like the module, it says
"EVExporter: processing spill S   event: E" on standard output for each file it writes.

birth() appends its datacards (one JSON line) to $STUB_LOG when it is set, and so does each
process() call with "process <pid> <spill number>" as it begins and "done <pid> <spill number>"
as it ends, and death() with "death <pid>". The runner's
check of the geometry (an empty event exported into a "probe" directory) is not logged.
"""

import json
import os
import re
import sys
import time


def _log(text):
    path = os.environ.get("STUB_LOG")
    if path:
        with open(path, "a") as f:
            f.write(text + "\n")


class ReduceCppEVExport:
    can_convert = True
    cards = None

    def birth(self, cards):
        self.cards = json.dumps(json.loads(cards), sort_keys=True)

    def process(self, spill):
        if isinstance(spill, str):   # in the module's words
            try:
                spill = json.loads(spill)
            except ValueError as e:
                raise RuntimeError("Failed to parse Json string: %s" % e)
            if not isinstance(spill, dict):
                raise RuntimeError("document root: expected an object")
        if os.path.basename(os.environ.get("EV_DEST_DIR", "")) == "probe":
            return None
        if self.cards is not None:
            _log(self.cards)
            self.cards = None
        what = spill.get("stub") or {}
        _log("process %d %s" % (os.getpid(), spill.get("spill_number")))
        time.sleep(what.get("sleep", 0))
        if "exit" in what:
            os._exit(what["exit"])
        if "temp" in what:
            with open(what["temp"], "w") as f:
                f.write("partial")
        for name in what.get("write", []):
            m = re.match(r"OSKEEvent_-?\d+_(-?\d+)_(\d+)\.heprep\Z", name)
            if m:
                sys.stdout.write("EVExporter: processing spill %s   event: %s\n" % m.groups())
                sys.stdout.flush()
            with open(os.path.join(os.environ["EV_DEST_DIR"], name), "w") as f:
                f.write(what.get("text", "%s %s\n" % (spill.get("spill_number"), name)))
        _log("done %d %s" % (os.getpid(), spill.get("spill_number")))
        if "raise" in what:
            raise RuntimeError(what["raise"])
        return None

    def death(self):
        if self.cards is not None:
            _log(self.cards)
        _log("death %d" % os.getpid())
