#!/usr/bin/env python3
"""Fails when two folders of the source tree include each other.

    python3 scripts/folder_cycles.py [--root DIR] [--edges] [--self-test]

Every C++ source and header outside the tests (a `tests/` folder, a `*_test.cc`
unit, a `test_util.h`) is read for its `#include "..."` lines. An include is
taken to the folder of the file it names: beside the including file first,
then under the include folders of the build (the repository root, `src/`,
`rtkit/include/`); a generated header (`*.h.inc`, made in the build folder)
counts for the source folder its path names. A folder and its subfolder are
two folders. When folder A includes a file of B and B one of A, the two are
not layered and the check fails, naming the files of each direction: move the
files so that each folder stands on one floor (what the other includes goes
below it, or what includes the other above). `--edges` prints every folder
edge with its number of include lines; `--self-test` checks the checker on a
small tree of its own.
"""
import argparse
import collections
import os
import re
import sys
import tempfile

SOURCE_TOP = ["exception_names", "rtkit", "runtime", "vondrel", "src", "fuzz",
              "examples", "testing", "bench"]
INCLUDE_ROOTS = ["", "src", "rtkit/include"]
SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".inc", ".def")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)

# Folder pairs that may include each other, each with its reason:
# ("a", "b"): "why the two cannot be layered".
ALLOWED = {}


def is_test(rel):
    parts = rel.split("/")
    name = parts[-1]
    return ("tests" in parts[:-1] or name.endswith("_test.cc")
            or name == "test_util.h" or name.endswith("_test_util.h"))


def sources(root):
    for top in SOURCE_TOP:
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    rel = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
                    if not is_test(rel):
                        yield rel


def folder_of(root, rel, target):
    """The folder of the file `rel` includes as `target`, or None (a system or
    third-party header)."""
    here = os.path.dirname(rel)
    for base in [here] + INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return os.path.dirname(path)
    for base in INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(base, os.path.dirname(target))).replace(os.sep, "/")
        if path not in ("", ".") and not path.startswith("..") and \
                os.path.isdir(os.path.join(root, path)):
            return path
    return None


def edges(root):
    """(from folder, to folder) -> the including files, one per include line."""
    found = collections.defaultdict(list)
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(rel)
        for target in INCLUDE.findall(text):
            there = folder_of(root, rel, target)
            if there is not None and there != here:
                found[(here, there)].append(rel)
    return found


def cycles(found, allowed):
    out = []
    for (a, b), files in sorted(found.items()):
        if a < b and (b, a) in found and (a, b) not in allowed and (b, a) not in allowed:
            out.append((a, b, files, found[(b, a)]))
    return out


def check(root, allowed, out):
    found = edges(root)
    pairs = cycles(found, allowed)
    for a, b, ab, ba in pairs:
        print(f"{a} <-> {b}: {len(ab)}/{len(ba)} include lines", file=out)
        print(f"  {a} -> {b}: " + ", ".join(sorted(set(ab))), file=out)
        print(f"  {b} -> {a}: " + ", ".join(sorted(set(ba))), file=out)
    stale = [pair for pair in allowed if pair not in found or pair[::-1] not in found]
    for a, b in stale:
        print(f"allowed pair {a} <-> {b} no longer includes each other: drop it", file=out)
    if pairs or stale:
        print(f"{len(pairs)} folder pairs include each other", file=out)
        return 1
    print(f"no two folders include each other ({len(found)} folder edges)", file=out)
    return 0


def self_test():
    """The checker on trees of its own: a two-way pair fails, a test file's
    include and a generated header's do what the docstring says."""
    files = {
        "src/zelk/a/a.h": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.cc": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.h": "",
        "src/zelk/b/tests/b_test.cc": '#include "zelk/a/a.h"\n',
        "src/zelk/b/b_test.cc": '#include "zelk/a/a.h"\n',
        "vondrel/p/p.cc": '#include "vondrel/q/gen.h.inc"\n#include <vector>\n',
        "vondrel/q/q.h": "",
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        for path, text in files.items():
            write(path, text)
        sink = open(os.devnull, "w")
        found = edges(root)
        if set(found) != {("src/zelk/a", "src/zelk/b"), ("vondrel/p", "vondrel/q")}:
            failures.append(f"edges of a layered tree: {sorted(found)}")
        if check(root, {}, sink) != 0:
            failures.append("a layered tree fails")
        if check(root, {("src/zelk/a", "src/zelk/b"): "never"}, sink) != 1:
            failures.append("an allowed pair that is layered passes")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n#include "../a/a.h"\n')
        if check(root, {}, sink) != 1:
            failures.append("a two-way pair (relative include) passes")
        if check(root, {("src/zelk/b", "src/zelk/a"): "why"}, sink) != 0:
            failures.append("an allowed two-way pair fails")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n')
        write("src/zelk/b/inner/i.h", '#include "zelk/b/b.h"\n')
        write("src/zelk/b/b.h", '#include "zelk/b/inner/i.h"\n')
        if check(root, {}, sink) != 1:
            failures.append("a folder and its subfolder including each other pass")
    for failure in failures:
        print("self-test:", failure)
    print("self-test:", "failed" if failures else "passed")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--edges", action="store_true", help="print every folder edge")
    ap.add_argument("--self-test", action="store_true", help="check the checker")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    if args.edges:
        for (a, b), files in sorted(edges(args.root).items()):
            print(f"{a} -> {b} {len(files)}")
        return 0
    return check(args.root, ALLOWED, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
