#!/usr/bin/env python3
"""Checks that no function of our C++, Python or JavaScript sources runs over 60 lines and no
file over 600 (500 in the job runner's package), outside the tests.

A long table that cannot be split without losing its shape (a list of codes, a schema) is
exempt when a comment naming the marker "size-check: long table" stands on the function's
first line or the line above it (for a function), or within the file's first ten lines (for
the file).

C++ and JavaScript functions are found by their braces: a block opened after a parameter list
(or an arrow) that is not inside another function is a function, counted from the line of its
parameter list to its closing brace. Python functions come from the ast.

Usage: check_sizes.py [ROOT]   (default: the checkout this script is in). Exit status 0 when
everything fits, 1 with one line per fault otherwise.
"""

import ast
import os
import re
import sys

MAX_FUNCTION = 60
MAX_FILE = 600
# The job runner's package is read module by module: each stays shorter.
MAX_FILE_IN = {os.path.join("tools", "tavo_run"): 500}
MARKER = "size-check: long table"
# Tests and benchmarks are harness, not the system: their long cases read best whole.
SKIP_DIRS = {".git", "node_modules", "out", "tests", "fuzz", "testdata", "testsupport", "bench",
             "__pycache__"}
# Still to be split, each by job; reported but not failed on. Remove a file from here once it
# fits: a file listed here that fits is a fault, so that the list only shrinks.
PENDING = set()
C_LIKE = (".h", ".hpp", ".cpp", ".cc", ".js", ".mjs")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype",
            "alignof", "noexcept", "static_assert", "defined"}


def sources(root):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in SKIP_DIRS and not x.startswith("build"))
        for f in sorted(files):
            if f.endswith(C_LIKE + (".py",)) and not f.startswith("test_") and f != "conftest.py":
                yield os.path.join(d, f)


def strip(text, js):
    """The text with comments, strings and character literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                         + (r'|`(?:\\.|[^`\\])*`' if js else '') +
                         (r'|R"([^(\s]*)\(.*?\)\1"' if not js else ''), re.S)
    for m in pattern.finditer(text):
        out.append(text[i:m.start()])
        s = m.group(0)
        out.append(re.sub(r"[^\n]", " ", s))
        i = m.end()
    out.append(text[i:])
    return "".join(out)


def is_function_head(head, js):
    """Whether the text before a '{' ends a function's signature."""
    head = head.rstrip()
    if js and head.endswith("=>"):
        return True
    # Trailing qualifiers, a trailing return type or a constructor's initializer list.
    head = re.sub(r"(\b(const|noexcept|override|final|mutable|try)\b|->\s*[\w:<>,\s&*]+)\s*$",
                  "", head).rstrip()
    m = re.search(r"(\w+)\s*\((?:[^()]|\([^()]*\))*\)\s*$", head)
    if not m:
        # A constructor: Name(args) : a_(x), b_(y)
        m = re.search(r"(\w+)\s*\((?:[^()]|\([^()]*\))*\)\s*:(?!:)[^;{}]*$", head)
        if not m:
            return False
    return m.group(1) not in KEYWORDS and not (js and head.endswith("function"))


def c_like_functions(text, js):
    """(start line, end line) of every outermost function."""
    clean = strip(text, js)
    found = []
    stack = []  # for each open brace: whether it opens a function not inside another
    inside = 0
    last = 0  # offset just after the last ';', '{' or '}'
    for i, c in enumerate(clean):
        if c == "{":
            head = clean[last:i]
            opens = inside == 0 and is_function_head(head, js)
            if opens:
                start_offset = last + len(head) - len(head.lstrip())
                start = clean.count("\n", 0, start_offset) + 1
                stack.append(start)
                inside += 1
            else:
                stack.append(None)
            last = i + 1
        elif c == "}":
            if stack:
                start = stack.pop()
                if start is not None:
                    inside -= 1
                    found.append((start, clean.count("\n", 0, i) + 1))
            last = i + 1
        elif c == ";":
            last = i + 1
    return found


def python_functions(text):
    tree = ast.parse(text)
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            first = min([node.lineno] + [d.lineno for d in node.decorator_list])
            yield first, node.end_lineno


def marked(lines, first):
    return any(MARKER in lines[k] for k in (first - 2, first - 1) if 0 <= k < len(lines))


def check(root):
    faults, pending = [], []
    count = 0
    for path in sources(root):
        count += 1
        rel = os.path.relpath(path, root)
        found = faults if rel not in PENDING else pending
        before = len(found)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.split("\n")
        length = len(lines) - (1 if text.endswith("\n") else 0)
        most = min([MAX_FILE] + [n for d, n in MAX_FILE_IN.items()
                                 if rel.startswith(d + os.sep)])
        if length > most and not any(MARKER in l for l in lines[:10]):
            found.append("%s: %d lines, more than %d: split it by job" % (rel, length, most))
        if path.endswith(".py"):
            try:
                spans = list(python_functions(text))
            except SyntaxError as e:
                faults.append("%s: cannot parse: %s" % (rel, e))
                continue
        else:
            spans = c_like_functions(text, path.endswith((".js", ".mjs")))
        for first, last in spans:
            size = last - first + 1
            if size > MAX_FUNCTION and not marked(lines, first):
                found.append("%s:%d: a function of %d lines, more than %d: split it"
                              % (rel, first, size, MAX_FUNCTION))
        if rel in PENDING and len(found) == before:
            faults.append("%s: fits now: take it off PENDING in tools/check_sizes.py" % rel)
    return count, faults, pending


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    root = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, ".."))
    count, faults, pending = check(root)
    for f in pending:
        print("check_sizes: still to split: " + f)
    for f in faults:
        print("check_sizes: " + f)
    if faults:
        print("check_sizes: %d fault(s)" % len(faults))
        return 1
    print("check_sizes: %d files: no function over %d lines, no file over %d%s"
          % (count, MAX_FUNCTION, MAX_FILE,
             " outside the %d files still to split" % len(PENDING) if pending else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
