#!/usr/bin/env python3
"""Fails when the README's "What it does not do" tables name a test that does
not exist, or when a refusal text the backend raises is in no row.

    python3 scripts/readme_tables.py [--root DIR] [--self-test]

Each row of a table in that section names the tests that pin it in its last
cell, as pytest node ids in backticks (`file.py::test`, `file.py::Class::test`,
`file.py::test[case]`), relative to `vondrel/python/tests/` unless the path
begins with a top folder (`src/...`). A test exists when its file defines the
function (inside the class, when one is named) and, for a `[case]`, when the
case's text appears in the file.

Every text the backend writes into a NotImplementedError status
(`Status::NotImplemented("...")`, `zelk::NotImplementedError("...")`) in its
sources outside the tests is a refusal of something pandas answers; its
literal start (up to the first value put into it, at most 40 characters)
must appear in the section. The texts only a malformed program reaches (the
front end's contract, never a pandas call) are listed in CONTRACT, each with
its reason; pandas' own refusals, raised with its class and text, in
AS_PANDAS.
"""
import argparse
import os
import re
import sys
import tempfile

SECTION = "## What it does not do"
TEST_ROOT = "vondrel/python/tests"
TOP = ("src/", "vondrel/", "testing/", "fuzz/", "bench/")
BACKEND = "vondrel/backends/zelk"
REFUSAL = re.compile(r'(?:Status::NotImplemented|NotImplementedError)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
NODE = re.compile(r"`([^`\s]+\.py::[^`\s\[]+(?:\[[^`]+\])?)`")

# Texts of refusals that no pandas call reaches: a program the front end does
# not write (operands of the wrong shape or kind), or a size no frame of a
# test reaches. (text: why it needs no row)
CONTRACT = {
    "makeArray does not support empty input": "an empty list operand the front end never hands over",
    "All ChunkedArrays in groups must have the same length.": "operands of where of other lengths (the front end aligns them)",
    "not held": "an internal decline between two paths of fillna",
    "strftime: input must be Series": "strftime is written for a Series",
    "to_datetime: input must be Series": "to_datetime is written for a Series",
    "slice: step is not 1": "the front end writes other steps as take_rows",
    "slice: stop must be none or int64": "the front end writes stop as an integer",
    "iloc with multiple data column": "the front end hands a one-column position table",
    "Repeat: unsupported data type": "repeat counts that are not integers (pandas' TypeError first)",
    "only AlignMode::All is implemented when aligning three or more tables. but mode is ":
        "the front end aligns three tables in one mode",
    "Unsupported join type: ": "a join type the front end never writes",
    "index column is not uniquely labeled": "an index join of index levels the metadata names twice",
    "Currently, only ChunkedArray is supported for casting to dictionary types": "a scalar operand of astype",
    "Can not flatten column name: ": "a label that is no scalar nor tuple (the value model has no other)",
    "Existing column name is single-level, but given name is multi-level: ": "a lookup the front end checks first",
    "column name element is not a scalar": "a label the value model cannot make",
    "concat: a column-axis name level is not a scalar": "a label the value model cannot make",
    "unsupported ColumnName ": "a label the value model cannot make",
    "unknown index_column type: ": "a pandas metadata text no pandas writes",
    "size of aggregate functions is not 1": "the front end writes one function per rolling call",
    "a value of type ": "a result whose payload is not its type's (the kernels' contract)",
    "diff of a boolean column of more than 2**31 rows": "a size limit no test frame reaches",
    "Unsupported rank method: ": "pandas' ValueError comes first",
    "unary_op: '": "a function the front end writes only when it gives one value per row",
    "to_datetime: Only None or a string-type format is supported": "the front end hands text formats",
    "read_csv: the compression of '": "a decline: the reader hands .zip, .xz and .zst files to pandas",
    "to_csv: the compression of '": "a decline: the writer hands .zip, .xz and .zst files to pandas",
    "astype(str) does not support the period type '": "a period type whose frequency no pandas dtype names",
    "read_csv: the columns to read are named by one text label each":
        "the pushdown pass pushes only one-level text names into a reader",
}

# pandas' own refusals, raised with its class and text: no divergence.
AS_PANDAS = {
    "Function 'abs_checked' has no kernel matching input types (large_string)":
        "abs of string[pyarrow]: pyarrow's refusal in pandas too",
    "function is not implemented for this dtype: ": "the group-wise rank of intervals",
    "function is not implemented for this dtype: [how->": "cumulative group-by functions of object text",
}


def section(readme):
    text = open(readme, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def rows(text):
    out = []
    for line in text.splitlines():
        if line.startswith("|") and not line.startswith("|---") and not line.startswith("| call |"):
            out.append(line)
    return out


def test_exists(root, node):
    path, _, rest = node.partition("::")
    full = os.path.join(root, path if path.startswith(TOP) else os.path.join(TEST_ROOT, path))
    if not os.path.isfile(full):
        return f"no file {os.path.relpath(full, root)}"
    src = open(full, encoding="utf-8").read()
    case = None
    if rest.endswith("]") and "[" in rest:
        rest, case = rest[:-1].split("[", 1)
    parts = rest.split("::")
    func = parts[-1]
    if len(parts) == 2:
        m = re.search(rf"^class {re.escape(parts[0])}\b.*?(?=^\S|\Z)", src, re.M | re.S)
        if not m or not re.search(rf"^\s+def {re.escape(func)}\(", m.group(0), re.M):
            return f"no {parts[0]}.{func} in {path}"
    elif not re.search(rf"^def {re.escape(func)}\(", src, re.M):
        return f"no {func} in {path}"
    if case is not None and case not in src:
        return f"no case {case!r} in {path}"
    return None


def refusals(root):
    """The literal starts of the backend's NotImplementedError texts -> where."""
    found = {}
    base = os.path.join(root, BACKEND)
    for folder, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if d != "tests"]
        for name in sorted(files):
            if not name.endswith((".cc", ".h")) or name.endswith("_test.cc"):
                continue
            path = os.path.join(folder, name)
            src = open(path, encoding="utf-8").read()
            for m in REFUSAL.finditer(src):
                literal = "".join(LITERAL.findall(m.group(1))).encode().decode("unicode_escape")
                rel = os.path.relpath(path, root) + ":" + str(src.count("\n", 0, m.start()) + 1)
                found.setdefault(literal, rel)
    return found


def shown(literal):
    """The part of a refusal text a row must show: up to 40 characters of
    its start, without the trailing space or quote before a value."""
    return literal[:40].rstrip(" '(:[")


def check(root, out):
    text = section(os.path.join(root, "README.md"))
    faults = []
    table_rows = rows(text)
    if not table_rows:
        faults.append("the section has no table rows")
    for row in table_rows:
        nodes = NODE.findall(row.rsplit("|", 2)[-2])
        if not nodes:
            faults.append(f"a row names no test: {row[:100]}")
        for node in nodes:
            missing = test_exists(root, node)
            if missing:
                faults.append(f"{node}: {missing}")
    flat = " ".join(text.split())
    for literal, where in sorted(refusals(root).items()):
        if literal in CONTRACT or literal in AS_PANDAS:
            continue
        if shown(literal) not in flat:
            faults.append(f'{where}: the refusal "{literal}" is in no row of "What it does not do"')
    for fault in faults:
        print(fault, file=out)
    if faults:
        print(f"{len(faults)} faults in the README's tables", file=out)
        return 1
    print(f"{len(table_rows)} rows, each test named exists, every backend refusal in a row",
          file=out)
    return 0


def self_test():
    """A tree of its own: a table whose tests exist and a refusal in a row
    passes; a row's test removed, a case renamed, a row without a test and a
    refusal that no row shows each fail."""
    import io
    failures = []
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

        readme = ("# x\n\n" + SECTION + "\n\n| call | pandas | ours | why | test |\n|---|---|---|---|---|\n"
                  "| `a` | answers | NotImplementedError \"a of b is not supported\" | not built | "
                  "`ops/test_a.py::test_a[one]`, `ops/test_a.py::TestB::test_b` |\n\n## Next\n")
        write("README.md", readme)
        write(f"{TEST_ROOT}/ops/test_a.py",
              'CASES = {"one": 1}\ndef test_a(case):\n    pass\nclass TestB:\n    def test_b(self):\n        pass\n')
        write(f"{BACKEND}/ops/a.cc", 'return Status::NotImplemented("a of ", t, " is not supported");\n'
              'return Status::NotImplemented("makeArray does not support empty input");\n')

        def expect(code, what, seen=""):
            report = io.StringIO()
            if check(root, report) != code or seen not in report.getvalue():
                failures.append(f"{what}: {report.getvalue()}")

        expect(0, "a sound table fails")
        write(f"{TEST_ROOT}/ops/test_a.py", 'CASES = {"one": 1}\nclass TestB:\n    def test_b(self):\n        pass\n')
        expect(1, "a row whose test was removed passes", "no test_a in ops/test_a.py")
        write(f"{TEST_ROOT}/ops/test_a.py", 'CASES = {"two": 1}\ndef test_a(case):\n    pass\n'
              'class TestB:\n    def test_b(self):\n        pass\n')
        expect(1, "a row whose case was renamed passes", "no case 'one'")
        write(f"{TEST_ROOT}/ops/test_a.py", 'CASES = {"one": 1}\ndef test_a(case):\n    pass\n'
              'def test_b(self):\n    pass\n')
        expect(1, "a method named outside its class passes", "no TestB.test_b")
        write(f"{TEST_ROOT}/ops/test_a.py", 'CASES = {"one": 1}\ndef test_a(case):\n    pass\n'
              'class TestB:\n    def test_b(self):\n        pass\n')
        write("README.md", readme.replace("`ops/test_a.py::test_a[one]`, `ops/test_a.py::TestB::test_b`", "none"))
        expect(1, "a row without a test passes", "a row names no test")
        write("README.md", readme)
        write(f"{BACKEND}/ops/b.cc", 'return zelk::NotImplementedError("b refused: ", x);\n')
        expect(1, "a refusal in no row passes", '"b refused: " is in no row')
        write(f"{BACKEND}/ops/tests/b_test.cc", 'return Status::NotImplemented("c");\n')
        write(f"{BACKEND}/ops/b.cc", "")
        expect(0, "a test's refusal text is read")
    for failure in failures:
        print("self-test:", failure)
    print("self-test:", "failed" if failures else "passed")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--self-test", action="store_true", help="check the checker")
    args = ap.parse_args()
    return self_test() if args.self_test else check(args.root, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
