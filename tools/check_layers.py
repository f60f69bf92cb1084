#!/usr/bin/env python3
"""Checks that includes and target links run one way, down the layers of the libraries.

What CMake knows drives the check: every directory names its layer with tavo_layer(NAME)
(subdirectories inherit it), a target whose files the Layout places in another layer's
directory names its own with the target property TAVO_LAYER, and configuring writes each
target's layer, directory, files and links to BUILD_DIR/tavo-layers.json
(cmake/TavoLayers.cmake). Then:

  - a target may link, and a file may include, only its own layer or a layer below it in
    STACK; "tools" may use every layer; a layer in APART uses none of STACK but its bottom,
    and none of STACK uses it;
  - a target's files lie in a directory of its own layer (the files LAYOUT_PLACED names
    excepted): a directory is one layer;
  - nothing in NO_PYTHON includes a Python header, directly or through our own headers,
    or links a Python target;
  - every C++ file outside the tests/ and fuzz/ folders belongs to a target.

Usage: check_layers.py [BUILD_DIR]   (default: build/ of the checkout this script is in;
configure it first). Exit status 0 when everything runs one way, 1 with one line per fault
otherwise.
"""

import json
import os
import re
import sys

STACK = ["bottom", "framework", "event-viewer", "fastjson", "converters", "reduce-base", "reduce"]
APART = {"display"}
TOP = "tools"
NO_PYTHON = {"event-viewer", "fastjson"}
# Bottom-layer files that the project's Layout puts beside the layer that uses them most.
LAYOUT_PLACED = {
    "api/TAVOExceptionBase.h", "api/TAVOExceptionBase.cpp", "api/NullInputException.h",
    "api/NullInputException.cpp", "api/UnhandledException.h", "api/UnhandledException.cpp",
    "api/IModule.h", "api/IReduce.h", "converters/IConverter.h", "converters/ConverterBase.h",
}

SKIP_DIRS = {".git", "node_modules", "out"}
CXX = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


def may_use(user, used):
    if user == used or user == TOP or used == STACK[0]:
        return True
    if user in APART or used in APART:
        return False
    if user in STACK and used in STACK:
        return STACK.index(used) < STACK.index(user)
    return False


def walk(root, build_dir):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in SKIP_DIRS and not x.startswith("build") and
                         os.path.join(d, x) != build_dir)
        for f in sorted(files):
            yield os.path.join(d, f)


class Model:
    """The targets and directory layers CMake wrote."""

    def __init__(self, build_dir):
        path = os.path.join(build_dir, "tavo-layers.json")
        if not os.path.isfile(path):
            sys.exit("check_layers: no %s: configure the build first (cmake -S . -B %s)"
                     % (path, build_dir))
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.root = os.path.realpath(data["source_dir"])
        self.dirs = {os.path.realpath(d["dir"]): d["layer"] for d in data["directories"]}
        self.targets = {t["name"]: t for t in data["targets"]}
        self.owner = {}  # file -> the lowest-layer target that names it
        rank = lambda t: STACK.index(t["layer"]) if t["layer"] in STACK else len(STACK)
        for t in sorted(self.targets.values(), key=rank, reverse=True):
            t["files"] = [os.path.realpath(f) for f in t["files"]]
            for f in t["files"]:
                self.owner[f] = t

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def directory_layer(self, path):
        """The layer of the CMake directory a file lies in: the nearest one above it."""
        d = os.path.dirname(path)
        while d.startswith(self.root):
            if d in self.dirs:
                return d, self.dirs[d]
            d = os.path.dirname(d)
        return self.root, ""


def check_targets(model, faults):
    known = STACK + sorted(APART) + [TOP]
    for t in model.targets.values():
        where = model.rel(t["dir"]) or "."
        if not t["layer"]:
            faults.append("%s: target %s has no layer: call tavo_layer(NAME) in %s/CMakeLists.txt "
                          "(NAME one of %s)" % (where, t["name"], where, ", ".join(known)))
            continue
        if t["layer"] not in known:
            faults.append("%s: target %s: unknown layer '%s'" % (where, t["name"], t["layer"]))
            continue
        links = dict.fromkeys(m.group(1) if m else lib
                              for lib, m in ((l, LINK_ONLY.match(l)) for l in t["links"]))
        for lib in links:
            used = model.targets.get(lib)
            if used and used["layer"] and not may_use(t["layer"], used["layer"]):
                faults.append("%s: %s (layer %s) links %s (layer %s), against the direction"
                              % (where, t["name"], t["layer"], lib, used["layer"]))
            if t["layer"] in NO_PYTHON and lib.startswith("Python3::"):
                faults.append("%s: %s (layer %s) links %s: this layer knows no Python"
                              % (where, t["name"], t["layer"], lib))
        for f in t["files"]:
            if not os.path.exists(f):
                faults.append("%s: target %s names %s, which is not in the tree"
                              % (where, t["name"], model.rel(f)))
                continue
            d, layer = model.directory_layer(f)
            if layer and layer != t["layer"] and model.rel(f) not in LAYOUT_PLACED:
                faults.append("%s: a file of %s (layer %s) in %s, a directory of layer %s: "
                              "move it to a directory of its layer"
                              % (model.rel(f), t["name"], t["layer"], model.rel(d) or ".", layer))


def check_includes(model, build_dir, faults):
    root = model.root
    sources = [os.path.realpath(p) for p in walk(root, build_dir) if p.endswith(CXX)]
    includes = {}
    for p in sources:
        text = open(p, encoding="utf-8", errors="replace").read()
        includes[p] = [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1)
                       for m in INCLUDE.finditer(text)]

    def resolve(p, name):
        for base in (root, os.path.dirname(p)):
            target = os.path.realpath(os.path.join(base, name))
            if os.path.exists(target):
                return target
        return None

    python_files = {}

    def knows_python(p, seen=()):
        if p not in python_files:
            python_files[p] = False
            for kind, name, _ in includes.get(p, []):
                target = resolve(p, name) if kind == '"' else None
                if (kind == "<" and name == "Python.h") or (
                        target in includes and target not in seen and
                        knows_python(target, seen + (p,))):
                    python_files[p] = True
                    break
        return python_files[p]

    for p in sources:
        rel = model.rel(p)
        owner = model.owner.get(p)
        if owner is None and not re.search(r"(^|/)(tests|fuzz)/", rel):
            faults.append("%s: in no target: name it in the target of its directory" % rel)
        name_of = owner["name"] if owner else "the files of %s" % os.path.dirname(rel)
        layer = owner["layer"] if owner else model.directory_layer(p)[1]
        if not layer:
            continue
        for kind, name, line in includes[p]:
            target = resolve(p, name) if kind == '"' else None
            used = model.owner.get(target) if target else None
            if used and used["layer"] and not may_use(layer, used["layer"]):
                faults.append("%s:%d: %s (layer %s) includes %s of %s (layer %s), against the "
                              "direction" % (rel, line, name_of, layer, name, used["name"],
                                             used["layer"]))
            # Python reaches a layer through the first include from outside it.
            if (layer in NO_PYTHON and used and used["layer"] not in NO_PYTHON and
                    knows_python(target)):
                faults.append("%s:%d: %s (layer %s) includes %s, which brings in Python: this "
                              "layer knows no Python" % (rel, line, name_of, layer, name))
        if layer in NO_PYTHON and ("<", "Python.h") in [(k, n) for k, n, _ in includes[p]]:
            faults.append("%s: %s (layer %s) includes Python.h: this layer knows no Python"
                          % (rel, name_of, layer))
    return len(sources)


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    build_dir = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else
                                 os.path.join(here, "..", "build"))
    model = Model(build_dir)
    faults = []
    check_targets(model, faults)
    files = check_includes(model, build_dir, faults)
    for f in faults:
        print("check_layers: " + f)
    if faults:
        print("check_layers: %d fault(s); the layers and their order are in STACK at the top of "
              "tools/check_layers.py, each directory's in its tavo_layer() call" % len(faults))
        return 1
    print("check_layers: %d targets, %d files: every include and link runs one way"
          % (len(model.targets), files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
