#!/usr/bin/env python3
"""Fails when the source tree's folders include each other in a cycle, stand
on the wrong floor, or touch Python outside its boundary.

    python3 scripts/folder_cycles.py [--root DIR] [--edges] [--floors] [--self-test]

Every C++ source and header outside the tests (a `tests/` folder, a `*_test.cc`
unit) under every top folder of the repository is read for its `#include`
lines of both forms, and every TableGen file for its `include "..."` lines. An
include is taken to the folder of the file it names: for `"..."`, beside the
including file first; then, for both forms, under the include folders of the
build (the repository root, `src/`, `rtkit/include/`); a generated header
(`*.h.inc`, made in the build folder) counts for the source folder its path
names; a header found nowhere in the tree (the system's, Arrow's, MLIR's) is
no edge. A folder and its subfolder are two folders.

Two kinds of graph must have no cycle of any length:
- the folders themselves (A includes B, B includes C, C includes A);
- at every level of the tree, the subtrees under one parent, each taken whole,
  beside the parent's own files: `vondrel/passes/tools` including
  `vondrel/driver`, which includes `vondrel/passes`, is a cycle between the
  trees `vondrel/passes` and `vondrel/driver` though no two folders include
  each other.
Each cycle is printed with the including files of every step: move files so
that each folder stands on one floor (what the other includes goes below it,
or what includes the other above).

The layers stand on the floors of FLOORS, from the bottom up: a layer includes
only layers of lower floors (and itself); a top folder with sources that no
floor names fails, so that a new one is placed before it is read.

Every folder of sources outside the tests has its own CMakeLists.txt (the
public headers of HEADER_FOLDERS belong to the libraries that export them).

Python's boundary: only the sources under PYTHON_FOLDERS (the interpreter
layer, the backend's `frames/`, the module) see pybind11 or `Python.h`,
directly or through a header of the tree that does; only the interpreter
layer takes or lets go of the interpreter lock itself (PyGILState_Ensure,
PyEval_SaveThread, pybind11's gil_scoped_acquire, ...): everyone else uses its
InterpreterLock and ReleaseInterpreterLock.

`--edges` prints every folder edge with its number of include lines, `--floors`
the floors; `--self-test` plants faults in trees of its own and checks that
each fails.
"""
import argparse
import collections
import os
import re
import sys
import tempfile

# The layers, from the bottom floor up. A layer is a top folder, or a folder
# under `vondrel/`; layers on one floor include nothing of each other.
FLOORS = [
    ["exception_names", "rtkit"],
    ["runtime"],
    ["src"],
    ["vondrel/values", "vondrel/dialect", "vondrel/interpreter"],
    ["vondrel/plans", "vondrel/options"],
    ["vondrel/passes"],
    ["vondrel/driver"],
    ["vondrel/backends", "vondrel/tools"],
    ["vondrel/python"],
    ["testing", "examples", "fuzz", "bench"],
]
# Folders whose sources may see Python's headers.
PYTHON_FOLDERS = ["vondrel/interpreter", "vondrel/backends/zelk/frames", "vondrel/python"]
# The folder whose sources alone take and let go of the interpreter lock.
LOCK_FOLDER = "vondrel/interpreter"
# Public headers that the libraries of other folders list and export.
HEADER_FOLDERS = ["rtkit/include"]
INCLUDE_ROOTS = ["", "src", "rtkit/include"]
SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".inc", ".def", ".td")
SKIPPED_TOP = ("build", ".")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
TD_INCLUDE = re.compile(r'^[ \t]*include[ \t]+"([^"]+)"', re.M)
PYTHON_HEADER = re.compile(r"^(pybind11/|Python\.h$)")
RAW_LOCK = re.compile(r"\b(PyGILState_Ensure|PyGILState_Release|PyEval_SaveThread|"
                      r"PyEval_RestoreThread|PyEval_AcquireThread|PyEval_ReleaseThread|"
                      r"PyEval_AcquireLock|PyEval_ReleaseLock|gil_scoped_acquire|"
                      r"gil_scoped_release|Py_BEGIN_ALLOW_THREADS|Py_END_ALLOW_THREADS)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def is_test(rel):
    parts = rel.split("/")
    return "tests" in parts[:-1] or parts[-1].endswith("_test.cc")


def under(rel, folder):
    return rel == folder or rel.startswith(folder + "/")


def top_folders(root):
    return sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith(SKIPPED_TOP))


def sources(root):
    for top in top_folders(root):
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith(SKIPPED_TOP))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    rel = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
                    if not is_test(rel):
                        yield rel


def resolve(root, rel, quoted, target):
    """(the file, or None) and the folder of what `rel` includes as `target`,
    or (None, None) for a header the tree does not hold."""
    here = os.path.dirname(rel)
    for base in ([here] if quoted else []) + INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path, os.path.dirname(path)
    for base in INCLUDE_ROOTS if os.path.dirname(target) else []:
        path = os.path.normpath(os.path.join(base, os.path.dirname(target))).replace(os.sep, "/")
        if path not in ("", ".") and not path.startswith("..") and \
                os.path.isdir(os.path.join(root, path)):
            return None, path
    return None, None


def folder_of(root, rel, target, quoted=True):
    return resolve(root, rel, quoted, target)[1]


def includes(root):
    """Every source outside the tests -> its text and its include lines as
    (target, the file it names or None, the folder or None)."""
    out = {}
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if rel.endswith(".td"):
            found = [('"', t) for t in TD_INCLUDE.findall(text)]
        else:
            found = INCLUDE.findall(text)
        out[rel] = (text, [(t,) + resolve(root, rel, q == '"', t) for q, t in found])
    return out


def edges(root, read=None):
    """(from folder, to folder) -> the including files, one per include line."""
    found = collections.defaultdict(list)
    for rel, (_, lines) in (read or includes(root)).items():
        here = os.path.dirname(rel)
        for _, _, there in lines:
            if there is not None and there != here:
                found[(here, there)].append(rel)
    return found


def layer_of(folder):
    parts = folder.split("/")
    return "/".join(parts[:2]) if parts[0] == "vondrel" and len(parts) > 1 else parts[0]


def floor_faults(found):
    """The include lines that reach a layer on the same or a higher floor, and
    the layers no floor names."""
    floor = {layer: i for i, layers in enumerate(FLOORS) for layer in layers}
    faults, unplaced = [], set()
    for (a, b), files in sorted(found.items()):
        la, lb = layer_of(a), layer_of(b)
        for layer in (la, lb):
            if layer not in floor:
                unplaced.add(layer)
        if la != lb and la in floor and lb in floor and floor[lb] >= floor[la]:
            faults.append(f"{la} (floor {floor[la] + 1}) includes {lb} (floor {floor[lb] + 1}): "
                          + ", ".join(sorted(set(files))))
    return faults, unplaced


def python_faults(read):
    """Sources outside PYTHON_FOLDERS that see Python's headers (with the
    chain of includes that brings them), and raw lock calls outside
    LOCK_FOLDER."""
    direct = {}
    for rel, (_, lines) in read.items():
        for target, path, _ in lines:
            if path is None and PYTHON_HEADER.match(target):
                direct.setdefault(rel, target)
    # Who sees Python, and through which include (a fixed point over the tree).
    via = dict(direct)
    changed = True
    while changed:
        changed = False
        for rel, (_, lines) in read.items():
            if rel in via:
                continue
            for _, path, _ in lines:
                if path in via:
                    via[rel] = path
                    changed = True
                    break
    faults = []
    for rel in sorted(via):
        if any(under(rel, f) for f in PYTHON_FOLDERS):
            continue
        chain, node = [rel], rel
        while node in via and node not in direct:
            node = via[node]
            chain.append(node)
        chain.append(direct[node])
        faults.append(f"{rel} sees Python's headers outside its boundary: " + " -> ".join(chain))
    for rel, (text, _) in sorted(read.items()):
        if under(rel, LOCK_FOLDER) or rel.endswith(".td"):
            continue
        for m in RAW_LOCK.finditer(COMMENT.sub("", text)):
            faults.append(f"{rel} takes or lets go of the interpreter lock itself ({m.group(1)}): "
                          "use InterpreterLock or ReleaseInterpreterLock")
            break
    return faults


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


def cmake_faults(read, root):
    """Folders of sources outside the tests (and the public headers of
    HEADER_FOLDERS) without a CMakeLists.txt of their own."""
    folders = {os.path.dirname(rel) for rel in read}
    return sorted(f for f in folders
                  if not any(under(f, h) for h in HEADER_FOLDERS)
                  and not os.path.isfile(os.path.join(root, f, "CMakeLists.txt")))


def check(root, out, floors=None):
    global FLOORS
    saved = FLOORS
    FLOORS = floors or FLOORS
    try:
        read = includes(root)
        found = edges(root, read)
        found_cycles = cycles(found)
        faults, unplaced = floor_faults(found)
        python = python_faults(read)
        cmake = cmake_faults(read, root)
        tops = {top for top in top_folders(root)
                if any(rel.startswith(top + "/") for rel in read)}
        unplaced |= {top for top in tops
                     if not any(layer_of(layer) == top or layer.startswith(top + "/")
                                for layers in FLOORS for layer in layers)}
    finally:
        FLOORS = saved
    for kind, path, steps in found_cycles:
        print(f"cycle among {kind}: " + " -> ".join(path), file=out)
        for (a, b), files in steps.items():
            print(f"  {a} -> {b}: " + ", ".join(files), file=out)
    for fault in faults:
        print("floor:", fault, file=out)
    for layer in sorted(unplaced):
        print(f"floor: {layer} holds sources but no floor names it (FLOORS)", file=out)
    for fault in python:
        print("python:", fault, file=out)
    for folder in cmake:
        print(f"cmake: {folder} holds sources but no CMakeLists.txt", file=out)
    count = len(found_cycles) + len(faults) + len(unplaced) + len(python) + len(cmake)
    if count:
        print(f"{count} layout faults ({len(found_cycles)} include cycles)", file=out)
        return 1
    print(f"no include cycle among folders or folder trees, every layer on its floor, "
          f"Python inside its boundary ({len(found)} folder edges, {len(read)} files)", file=out)
    return 0


def self_test():
    """The checker on trees of its own, each fault planted and seen to fail:
    cycles of two and of three folders (through quoted and angle-bracket
    includes), a folder and its subfolder, a cycle between two trees, one
    through a TableGen include, one through a non-test `*_test_util.h`; a layer
    including one of its own floor or above, a top folder no floor names;
    pybind11 included in a family outside the boundary (directly and through a
    header), the lock taken raw in the module, a folder of sources without
    its CMakeLists.txt. A test file's include, a
    generated header's and the boundary's own sources do what the docstring
    says."""
    floors = [["src"], ["vondrel/interpreter", "vondrel/q"], ["vondrel/d"], ["vondrel/p"],
              ["vondrel/backends"], ["vondrel/python"]]
    files = {
        "src/zelk/a/a.h": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.cc": '#include "zelk/b/b.h"\n',
        "src/zelk/b/b.h": "",
        "src/zelk/b/tests/b_test.cc": '#include "zelk/a/a.h"\n',
        "src/zelk/b/b_test.cc": '#include "zelk/a/a.h"\n',
        "src/zelk/sort/sort.h": "#include <zelk/selection/select.h>\n",
        "src/zelk/selection/select.h": "",
        "vondrel/p/p.cc": '#include "vondrel/q/gen.h.inc"\n#include <vector>\n',
        "vondrel/q/q.h": "",
        "vondrel/q/q.td": 'include "mlir/IR/OpBase.td"\n',
        "vondrel/interpreter/interpreter.h": "#include <pybind11/pybind11.h>\n",
        "vondrel/interpreter/interpreter.cc":
            '#include "vondrel/interpreter/interpreter.h"\nvoid f() { PyGILState_Ensure(); }\n',
        "vondrel/backends/zelk/frames/f.cc": '#include "vondrel/interpreter/interpreter.h"\n',
        "vondrel/backends/zelk/ops/o.cc": "#include <arrow/api.h>\n",
        "vondrel/backends/zelk/ops/tests/o_test.cc": "#include <pybind11/pybind11.h>\n",
        "vondrel/python/m.cc": '#include "vondrel/interpreter/interpreter.h"\n'
                               "// not py::gil_scoped_acquire here, InterpreterLock\n",
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        def write(path, text, cmake=True):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            if cmake:
                open(os.path.join(os.path.dirname(full), "CMakeLists.txt"), "a").close()

        def expect(code, what, seen=None):
            import io
            report = io.StringIO()
            if check(root, report, floors) != code or (seen and seen not in report.getvalue()):
                failures.append(what + "\n    " + report.getvalue().replace("\n", "\n    "))

        for path, text in files.items():
            write(path, text)
        found = edges(root)
        wanted = {("src/zelk/a", "src/zelk/b"), ("src/zelk/sort", "src/zelk/selection"),
                  ("vondrel/p", "vondrel/q"), ("vondrel/interpreter", "vondrel/interpreter"),
                  ("vondrel/backends/zelk/frames", "vondrel/interpreter"),
                  ("vondrel/python", "vondrel/interpreter")}
        wanted.discard(("vondrel/interpreter", "vondrel/interpreter"))
        if set(found) != wanted:
            failures.append(f"edges of a layered tree: {sorted(found)}")
        expect(0, "a layered tree fails")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n#include "../a/a.h"\n')
        expect(1, "a two-way pair (relative include) passes", "cycle among")
        write("src/zelk/b/b.cc", '#include "zelk/b/b.h"\n#include "zelk/c/c.h"\n')
        write("src/zelk/c/c.h", '#include "zelk/a/a.h"\n')
        expect(1, "a cycle of three folders passes", "cycle among")
        write("src/zelk/c/c.h", "")
        expect(0, "a chain of three folders fails")
        write("src/zelk/selection/select.h", "#include <zelk/sort/sort.h>\n")
        expect(1, "a cycle through angle-bracket includes passes", "src/zelk/selection -> src/zelk/sort")
        write("src/zelk/selection/select.h", "# include  <zelk/sort/sort.h>\n")
        expect(1, "a spaced angle-bracket include is not read", "cycle among")
        write("src/zelk/selection/select.h", "")
        write("src/zelk/selection/select_test_util.h", '#include "zelk/sort/sort.h"\n')
        expect(1, "a cycle through a non-test *_test_util.h passes", "select_test_util.h")
        write("src/zelk/selection/select_test_util.h", "")
        write("src/zelk/b/inner/i.h", '#include "zelk/b/b.h"\n')
        write("src/zelk/b/b.h", '#include "zelk/b/inner/i.h"\n')
        expect(1, "a folder and its subfolder including each other pass", "cycle among")
        write("src/zelk/b/b.h", "")
        write("vondrel/p/tools/t.cc", '#include "vondrel/d/d.h"\n')
        write("vondrel/d/d.h", '#include "vondrel/p/p.h"\n')
        write("vondrel/p/p.h", "")
        expect(1, "a cycle between two folder trees passes", "the trees under vondrel")
        write("vondrel/d/d.h", "")
        expect(0, "a tree edge one way fails")
        write("vondrel/q/q.td", 'include "vondrel/p/p.td"\n')
        write("vondrel/p/p.td", "")
        expect(1, "a cycle through a TableGen include passes", "cycle among")
        write("vondrel/q/q.td", "")
        write("src/zelk/a/a.h", '#include "zelk/b/b.h"\n#include "vondrel/q/q.h"\n')
        expect(1, "the kernel library including a layer above passes",
               "src (floor 1) includes vondrel/q (floor 2)")
        write("src/zelk/a/a.h", '#include "zelk/b/b.h"\n')
        write("vondrel/d/d.h", '#include "vondrel/p/p.h"\n')
        write("vondrel/p/tools/t.cc", "")
        expect(1, "a layer including one above passes", "vondrel/d (floor 3) includes vondrel/p")
        write("vondrel/d/d.h", "")
        write("tools2/x.cc", '#include "vondrel/q/q.h"\n')
        expect(1, "a top folder no floor names passes", "tools2 holds sources")
        os.remove(os.path.join(root, "tools2/x.cc"))
        write("vondrel/q/sub/s.cc", "", cmake=False)
        expect(1, "a folder of sources without CMakeLists.txt passes", "vondrel/q/sub holds")
        write("vondrel/q/sub/CMakeLists.txt", "")
        write("vondrel/backends/zelk/ops/o.cc", "#include <pybind11/numpy.h>\n")
        expect(1, "pybind11 included in ops/ passes", "ops/o.cc sees Python")
        write("vondrel/backends/zelk/ops/o.cc", '#include "vondrel/backends/zelk/ops/o.h"\n')
        write("vondrel/backends/zelk/ops/o.h", '#include "vondrel/backends/zelk/frames/f.h"\n')
        write("vondrel/backends/zelk/frames/f.h", '#include "vondrel/interpreter/interpreter.h"\n')
        write("vondrel/backends/zelk/ops/o.h", '#include "vondrel/backends/zelk/frames/f.h"\n')
        expect(1, "pybind11 seen in ops/ through two headers passes",
               "o.cc sees Python's headers outside its boundary: vondrel/backends/zelk/ops/o.cc"
               " -> vondrel/backends/zelk/ops/o.h -> vondrel/backends/zelk/frames/f.h")
        write("vondrel/backends/zelk/frames/f.h", "")
        expect(0, "a family outside the boundary without Python fails")
        write("vondrel/python/m.cc", '#include "vondrel/interpreter/interpreter.h"\n'
                                     "void g() { pybind11::gil_scoped_acquire gil; }\n")
        expect(1, "a raw lock in vondrel/python passes", "m.cc takes or lets go")
        write("vondrel/python/m.cc", "void g() { PyEval_SaveThread(); }\n")
        expect(1, "a raw release in vondrel/python passes", "PyEval_SaveThread")
    for failure in failures:
        print("self-test:", failure)
    print("self-test:", "failed" if failures else "passed")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--edges", action="store_true", help="print every folder edge")
    ap.add_argument("--floors", action="store_true", help="print the floors, bottom first")
    ap.add_argument("--self-test", action="store_true", help="check the checker")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    if args.floors:
        for i, layers in enumerate(FLOORS):
            print(f"floor {i + 1}: " + ", ".join(layers))
        return 0
    if args.edges:
        for (a, b), files in sorted(edges(args.root).items()):
            print(f"{a} -> {b} {len(files)}")
        return 0
    return check(args.root, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
