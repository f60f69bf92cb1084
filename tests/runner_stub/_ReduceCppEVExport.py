"""A stand-in for the export module, for the job runner's tests: process() does what the spill
document's "stub" key asks, so that a test can make a spill slow, failing or writing chosen files.

    {"stub": {"sleep": 0.5}}                         sleep before anything else
    {"stub": {"write": ["A.heprep", ...]}}           write these files into $EV_DEST_DIR
    {"stub": {"raise": "text"}}                      raise RuntimeError("text") afterwards
    {"stub": {"temp": "name"}}                       leave a file of this name in the working dir
    {"stub": {"exit": 3}}                            end the process at once with this status

birth() appends its datacards (one JSON line) to $STUB_LOG when it is set, and so does each
process() call with "process <pid> <spill number>", and death() with "death <pid>".
"""

import json
import os
import time


def _log(text):
    path = os.environ.get("STUB_LOG")
    if path:
        with open(path, "a") as f:
            f.write(text + "\n")


class ReduceCppEVExport:
    can_convert = True

    def birth(self, cards):
        _log(json.dumps(json.loads(cards), sort_keys=True))

    def process(self, spill):
        what = spill.get("stub") or {}
        _log("process %d %s" % (os.getpid(), spill.get("spill_number")))
        time.sleep(what.get("sleep", 0))
        if "exit" in what:
            os._exit(what["exit"])
        if "temp" in what:
            with open(what["temp"], "w") as f:
                f.write("partial")
        for name in what.get("write", []):
            with open(os.path.join(os.environ["EV_DEST_DIR"], name), "w") as f:
                f.write("%s %s\n" % (spill.get("spill_number"), name))
        if "raise" in what:
            raise RuntimeError(what["raise"])
        return None

    def death(self):
        _log("death %d" % os.getpid())
