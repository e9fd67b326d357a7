#!/usr/bin/env python3
"""Fails when the folders of the source tree include each other in a cycle.

    python3 scripts/folder_cycles.py [--root DIR] [--edges] [--self-test]

Every C++ source and header outside the tests (a `tests/` folder, a `*_test.cc`
unit, a `test_util.h`) is read for its `#include "..."` lines, and every
TableGen file for its `include "..."` lines. An include is taken to the folder
of the file it names: beside the including file first, then under the include
folders of the build (the repository root, `src/`, `rtkit/include/`); a
generated header (`*.h.inc`, made in the build folder) counts for the source
folder its path names. A folder and its subfolder are two folders.

Two kinds of graph must have no cycle of any length:
- the folders themselves (A includes B, B includes C, C includes A);
- at every level of the tree, the subtrees under one parent, each taken whole,
  beside the parent's own files: `vondrel/passes/tools` including
  `vondrel/driver`, which includes `vondrel/passes`, is a cycle between the
  trees `vondrel/passes` and `vondrel/driver` though no two folders include
  each other.
Each cycle is printed with the including files of every step: move files so
that each folder stands on one floor (what the other includes goes below it,
or what includes the other above). `--edges` prints every folder edge with its
number of include lines; `--self-test` checks the checker on small trees of
its own.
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
SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".inc", ".def", ".td")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
TD_INCLUDE = re.compile(r'^[ \t]*include[ \t]+"([^"]+)"', re.M)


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
        pattern = TD_INCLUDE if rel.endswith(".td") else INCLUDE
        for target in pattern.findall(text):
            there = folder_of(root, rel, target)
            if there is not None and there != here:
                found[(here, there)].append(rel)
    return found


def components(succ):
    """The strongly connected components of more than one node of the graph
    `succ` (node -> successors), each sorted (Tarjan's algorithm, iterative)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    nodes = sorted(set(succ) | {n for s in succ.values() for n in s})
    for start in nodes:
        if start in index:
            continue
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(sorted(succ.get(start, ()))))]
        while work:
            node, successors = work[-1]
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(succ.get(nxt, ())))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    comp = []
                    while True:
                        top = stack.pop()
                        on_stack.discard(top)
                        comp.append(top)
                        if top == node:
                            break
                    if len(comp) > 1:
                        out.append(sorted(comp))
    return out


def shortest_cycle(comp, succ):
    """A shortest cycle through the component's first node, as a closed path."""
    members, first = set(comp), comp[0]
    parent, frontier = {first: None}, [first]
    while frontier:
        following = []
        for node in frontier:
            for nxt in sorted(succ.get(node, ())):
                if nxt == first:
                    path = [node]
                    while parent[path[-1]] is not None:
                        path.append(parent[path[-1]])
                    return path[::-1] + [first]
                if nxt in members and nxt not in parent:
                    parent[nxt] = node
                    following.append(nxt)
        frontier = following
    raise AssertionError("a component without a cycle")


def tree_graph(found, parent):
    """The edges between the subtrees under `parent` (a child folder with all
    below it; the parent's own files as the node `parent`), each with the
    include lines behind it as (including file, included folder)."""
    prefix = parent + "/" if parent else ""

    def node(folder):
        if folder == parent:
            return parent
        if not folder.startswith(prefix):
            return None
        return prefix + folder[len(prefix):].split("/")[0]

    graph = collections.defaultdict(list)
    for (a, b), files in found.items():
        na, nb = node(a), node(b)
        if na is not None and nb is not None and na != nb:
            graph[(na, nb)].extend((f, b) for f in files)
    return graph


def cycles(found):
    """One shortest cycle per strongly connected component of the folder graph
    and of each level's subtree graph: (what the nodes are, the closed path,
    {(from, to): the including files}). A cycle of folders under one parent
    shows again among the trees that hold them; it is reported once."""
    graphs = [("folders", {pair: [(f, pair[1]) for f in files]
                           for pair, files in found.items()})]
    parents = {""}
    for pair in found:
        for folder in pair:
            parts = folder.split("/")
            parents.update("/".join(parts[:i]) for i in range(1, len(parts)))
    for parent in sorted(parents):
        graphs.append((f"the trees under {parent or 'the root'}", tree_graph(found, parent)))
    out, covered = [], []
    for kind, graph in graphs:
        succ = collections.defaultdict(set)
        for a, b in graph:
            succ[a].add(b)
        for comp in components(succ):
            path = shortest_cycle(comp, succ)
            steps = {(a, b): sorted({f for f, _ in graph[(a, b)]})
                     for a, b in zip(path, path[1:])}
            lines = {f for files in steps.values() for f in files}
            if any(lines <= earlier for earlier in covered):
                continue
            covered.append(lines)
            out.append((kind, path, steps))
    return out


def check(root, out):
    found = edges(root)
    found_cycles = cycles(found)
    for kind, path, steps in found_cycles:
        print(f"cycle among {kind}: " + " -> ".join(path), file=out)
        for (a, b), files in steps.items():
            print(f"  {a} -> {b}: " + ", ".join(files), file=out)
    if found_cycles:
        print(f"{len(found_cycles)} include cycles", file=out)
        return 1
    print(f"no include cycle among folders or folder trees ({len(found)} folder edges)",
          file=out)
    return 0


def self_test():
    """The checker on trees of its own: cycles of two and of three folders, a
    folder and its subfolder, a cycle between two trees and one through a
    TableGen include fail; a test file's include and a generated header's do
    what the docstring says."""
    files = {
        "src/zelk/a/a.h": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.cc": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.h": "",
        "src/zelk/b/tests/b_test.cc": '#include "zelk/a/a.h"\n',
        "src/zelk/b/b_test.cc": '#include "zelk/a/a.h"\n',
        "vondrel/p/p.cc": '#include "vondrel/q/gen.h.inc"\n#include <vector>\n',
        "vondrel/q/q.h": "",
        "vondrel/q/q.td": 'include "mlir/IR/OpBase.td"\n',
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

        def expect(code, what):
            if check(root, sink) != code:
                failures.append(what)

        for path, text in files.items():
            write(path, text)
        sink = open(os.devnull, "w")
        found = edges(root)
        if set(found) != {("src/zelk/a", "src/zelk/b"), ("vondrel/p", "vondrel/q")}:
            failures.append(f"edges of a layered tree: {sorted(found)}")
        expect(0, "a layered tree fails")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n#include "../a/a.h"\n')
        expect(1, "a two-way pair (relative include) passes")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n#include "zelk/c/c.h"\n')
        write("src/zelk/c/c.h", '#include "zelk/a/a.h"\n')
        expect(1, "a cycle of three folders passes")
        write("src/zelk/c/c.h", "")
        expect(0, "a chain of three folders fails")
        write("src/zelk/b/inner/i.h", '#include "zelk/b/b.h"\n')
        write("src/zelk/b/b.h", '#include "zelk/b/inner/i.h"\n')
        expect(1, "a folder and its subfolder including each other pass")
        write("src/zelk/b/b.h", "")
        write("vondrel/p/tools/t.cc", '#include "vondrel/d/d.h"\n')
        write("vondrel/d/d.h", '#include "vondrel/p/p.h"\n')
        write("vondrel/p/p.h", "")
        expect(1, "a cycle between two folder trees passes")
        write("vondrel/d/d.h", "")
        expect(0, "a tree edge one way fails")
        write("vondrel/q/q.td", 'include "vondrel/p/p.td"\n')
        write("vondrel/p/p.td", "")
        expect(1, "a cycle through a TableGen include passes")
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
    return check(args.root, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
