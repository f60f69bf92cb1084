#!/usr/bin/env python3
"""Checks that includes and target links run one way, down the layers of the libraries.

Every library and program target names its layer in a comment line directly above the
command that makes it ("# Layer: framework - ...") and names its files, headers included.
A test binary made by tavo_add_tests takes the highest layer of what it links; a fuzz
binary made by tavo_add_fuzzer names its layer like a target and its links after LINKS. Then:

  - a target may link, and a file may include, only its own layer or a layer below it in
    STACK; "tools" may use every layer; a layer in APART uses none of STACK but its bottom,
    and none of STACK uses it;
  - nothing in NO_PYTHON includes a Python header, directly or through our own headers,
    or links a Python target;
  - every C++ file outside the tests/ folders belongs to a target.

Usage: check_layers.py [ROOT]   (default: the checkout this script is in). Exit status 0
when everything runs one way, 1 with one line per fault otherwise.
"""

import os
import re
import sys

STACK = ["bottom", "framework", "event-viewer", "fastjson", "converters", "reduce-base", "reduce"]
APART = {"display"}
TOP = "tools"
NO_PYTHON = {"event-viewer", "fastjson"}

MAKERS = {"add_library", "add_executable", "python3_add_library", "tavo_add_fuzzer"}
KEYWORDS = {"STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT", "WITH_SOABI", "EXCLUDE_FROM_ALL",
            "PUBLIC", "PRIVATE", "ALIAS", "IMPORTED", "GLOBAL"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}
SKIP_DIRS = {".git", "node_modules", "out"}
CXX = (".h", ".hpp", ".cpp", ".cc")
LAYER_LINE = re.compile(r"#\s*Layer:\s*([A-Za-z-]+)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def may_use(user, used):
    if user == used or user == TOP or used == STACK[0]:
        return True
    if user in APART or used in APART:
        return False
    if user in STACK and used in STACK:
        return STACK.index(used) < STACK.index(user)
    return False


def walk(root):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in SKIP_DIRS and not x.startswith("build"))
        for f in sorted(files):
            yield os.path.join(d, f)


def commands(text):
    """(name, args, line) of every command of a CMake file, comments left out."""
    out = []
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c == "#":
            while i < n and text[i] != "\n":
                i += 1
        elif c.isalpha() or c == "_":
            m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\s*\(").match(text, i)
            if not m:
                i += 1
                continue
            start_line, i = line, m.end()
            depth, args, word, quoted = 1, [], "", False
            while i < n and depth:
                c = text[i]
                if c == "\n":
                    line += 1
                if quoted:
                    if c == '"':
                        quoted = False
                    else:
                        word += c
                elif c == '"':
                    quoted = True
                elif c == "#":
                    while i < n and text[i] != "\n":
                        i += 1
                    continue
                elif c == "(":
                    depth += 1
                elif c == ")":
                    depth -= 1
                elif c.isspace():
                    if word:
                        args.append(word)
                    word = ""
                else:
                    word += c
                i += 1
            if word:
                args.append(word)
            out.append((m.group(0).rstrip("( \t").lower(), args, start_line))
        else:
            i += 1
    return out


class Target:
    def __init__(self, name, layer, where):
        self.name, self.layer, self.where = name, layer, where
        self.files, self.links = [], []


def layer_above(lines, line):
    """The layer named in the comment block right above a command's first line."""
    k = line - 2
    while k >= 0 and lines[k].lstrip().startswith("#"):
        m = LAYER_LINE.search(lines[k])
        if m:
            return m.group(1)
        k -= 1
    return None


def read_targets(root, faults):
    targets, later = {}, []  # links and test binaries, read once every target is known
    for path in walk(root):
        base = os.path.basename(path)
        if base != "CMakeLists.txt" and not base.endswith(".cmake"):
            continue
        here = os.path.dirname(path)
        rel = os.path.relpath(path, root)
        text = open(path, encoding="utf-8").read()
        lines = text.split("\n")

        def resolve(arg):
            arg = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", here).replace("${CMAKE_SOURCE_DIR}",
                                                                            root)
            return os.path.normpath(os.path.join(here, arg))

        for name, args, line in commands(text):
            where = "%s:%d" % (rel, line)
            if name in MAKERS and args:
                # tavo_add_tests' own add_executable is read at its calls.
                if "ALIAS" in args or "IMPORTED" in args or "${" in args[0]:
                    continue
                if name == "tavo_add_fuzzer" and "LINKS" in args:
                    cut = args.index("LINKS")
                    later.append(("link", args[0], args[cut + 1:], where))
                    args = args[:cut]
                t = Target(args[0], layer_above(lines, line), where)
                if t.layer is None:
                    faults.append("%s: target %s names no layer: put a line '# Layer: NAME' "
                                  "right above it (NAME one of %s)"
                                  % (where, t.name, ", ".join(STACK + sorted(APART) + [TOP])))
                elif t.layer not in STACK and t.layer not in APART and t.layer != TOP:
                    faults.append("%s: target %s: unknown layer '%s'" % (where, t.name, t.layer))
                for a in args[1:]:
                    if a in KEYWORDS:
                        continue
                    f = resolve(a)
                    if "${" in f or "*" in f:
                        faults.append("%s: target %s: name its files one by one, not through %s"
                                      % (where, t.name, a))
                        continue
                    t.files.append(f)
                targets[t.name] = t
            elif name == "target_link_libraries" and args:
                links = [a for a in args[1:] if a not in LINK_KEYWORDS]
                later.append(("link", args[0], links, where))
            elif name == "tavo_add_tests" and args:
                libs, folder = [], os.path.join(here, "tests")
                it = iter(args[1:])
                for a in it:
                    if a == "TESTS_IN":
                        folder = resolve(next(it, ""))
                    elif a == "WITH":
                        break
                    else:
                        libs.append(a)
                later.append(("tests", args[0], (libs, folder), where))
    test_targets = []
    for kind, name, payload, where in later:
        if kind == "link":
            if name in targets:
                targets[name].links += [(lib, where) for lib in payload]
            continue
        libs, folder = payload
        layers = [targets[l].layer for l in libs if l in targets and targets[l].layer in STACK]
        others = [targets[l].layer for l in libs if l in targets and targets[l].layer not in STACK]
        layer = max(layers, key=STACK.index) if layers else (others[0] if others else TOP)
        t = Target(name, layer, where)
        t.links = [(lib, where) for lib in libs]
        t.folder = folder
        test_targets.append(t)
    return targets, test_targets


def main():
    root = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    targets, test_targets = read_targets(root, faults)

    owner = {}  # file -> the lowest-layer target that names it
    rank = lambda t: STACK.index(t.layer) if t.layer in STACK else len(STACK)
    for t in sorted(targets.values(), key=rank, reverse=True):
        for f in t.files:
            if not os.path.exists(f):
                faults.append("%s: target %s names %s, which is not in the tree"
                              % (t.where, t.name, os.path.relpath(f, root)))
            owner[f] = t

    for t in list(targets.values()) + test_targets:
        if t.layer is None:
            continue
        for lib, where in t.links:
            used = targets.get(lib)
            if used and used.layer and not may_use(t.layer, used.layer):
                faults.append("%s: %s (layer %s) links %s (layer %s), against the direction"
                              % (where, t.name, t.layer, lib, used.layer))
            if t.layer in NO_PYTHON and lib.startswith("Python3::"):
                faults.append("%s: %s (layer %s) links %s: this layer knows no Python"
                              % (where, t.name, t.layer, lib))

    def layer_of(path):
        if path in owner:
            return owner[path]
        for t in test_targets:
            if os.path.dirname(path) == t.folder:
                return t
        return None

    sources = [p for p in walk(root) if p.endswith(CXX)]
    includes = {}
    for p in sources:
        text = open(p, encoding="utf-8", errors="replace").read()
        includes[p] = [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1)
                       for m in INCLUDE.finditer(text)]

    python_files = {}

    def knows_python(p, seen=()):
        if p not in python_files:
            python_files[p] = False
            for kind, name, _ in includes.get(p, []):
                target = os.path.join(root, name)
                if (kind == "<" and name == "Python.h") or (
                        kind == '"' and target in includes and target not in seen and
                        knows_python(target, seen + (p,))):
                    python_files[p] = True
                    break
        return python_files[p]

    for p in sources:
        rel = os.path.relpath(p, root)
        user = layer_of(p)
        if user is None:
            if "/tests/" not in "/" + rel:
                faults.append("%s: in no target: name it in the target of its directory" % rel)
            continue
        if user.layer is None:
            continue
        for kind, name, line in includes[p]:
            target = os.path.join(root, name)
            if kind != '"' or not os.path.exists(target):
                continue
            used = owner.get(target)
            if used and used.layer and not may_use(user.layer, used.layer):
                faults.append("%s:%d: %s (layer %s) includes %s of %s (layer %s), against the "
                              "direction" % (rel, line, user.name, user.layer, name, used.name,
                                             used.layer))
            # Python reaches a layer through the first include from outside it.
            if (user.layer in NO_PYTHON and used and used.layer not in NO_PYTHON and
                    knows_python(target)):
                faults.append("%s:%d: %s (layer %s) includes %s, which brings in Python: this "
                              "layer knows no Python" % (rel, line, user.name, user.layer, name))
        if user.layer in NO_PYTHON and ("<", "Python.h") in [(k, n) for k, n, _ in includes[p]]:
            faults.append("%s: %s (layer %s) includes Python.h: this layer knows no Python"
                          % (rel, user.name, user.layer))

    for f in faults:
        print("check_layers: " + f)
    if faults:
        print("check_layers: %d fault(s); the layers and their order are in STACK at the top of "
              "tools/check_layers.py" % len(faults))
        return 1
    print("check_layers: %d targets, %d files: every include and link runs one way"
          % (len(targets) + len(test_targets), len(sources)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
