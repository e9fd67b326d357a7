"""Python objects a kernel holds are given back with the interpreter lock also
when the kernel fails part way: a frame with a zoned column whose other column
pandas cannot make (a time before midnight, a date past 9999, a time past
24 h) is refused with pandas' exception, and the process lives on.

Each case runs in a child interpreter under a watchdog (an object released
without the lock ended the process there); the children run side by side, and
pandas' answer is taken here (its Parquet reader leaves a file to a pool
thread that may outlive a child's interpreter)."""
import datetime
import os
import subprocess
import sys

import pandas as pd
import pytest

import conftest

WATCHDOG_S = 60

_PREAMBLE = """
import os
import pyarrow as pa
import pyarrow.parquet as pq
import pandas as pd
import program_helper as ph

def outcome(fn):
    try:
        fn()
        return "answered"
    except Exception as e:
        return type(e).__name__

def assign_time(frame):
    b = ph.Body()
    table = b.table(frame)
    micros = b.constant("i64", -1)
    time = b._line("vondrel.make_scalar.time64_us", [micros], "", ["!vondrel.scalar"])[0]
    values = b._line("vondrel.make_vector_or_scalar_of_scalar.from_vector", [time], "",
                     ["!vondrel.vector_or_scalar_of_scalar"])[0]
    b.output(b.op("assign.scalar", table,
                  b.value("!vondrel.vector_or_scalar_of_column_name", ["y"]), values))
    return b.run()

def read_parquet(other, path):
    pq.write_table(pa.table({"t": pa.array([0, 1], pa.timestamp("us", tz="UTC")), "o": other}),
                   path)
    return ph.run_op("read_parquet", path, [])

zoned = pd.date_range("2020-01-01", periods=3, freq="h", tz="Europe/Paris")
path = os.path.join(os.environ["CASE_DIR"], "f.parquet")
"""

# (the call; pandas' answer to the same input, which it refuses)
CASES = {
    "time before midnight beside a zoned column": (
        "assign_time(pd.DataFrame({'t': zoned, 'x': [1, 2, 3]}))",
        lambda path: datetime.time(-1)),
    "time before midnight beside a zoned index": (
        "assign_time(pd.DataFrame({'x': [1, 2, 3]}, index=zoned))",
        lambda path: datetime.time(-1)),
    "date past 9999 beside a UTC column": (
        "read_parquet(pa.array([2932897, 0], pa.date32()), path)",
        lambda path: pd.read_parquet(path)),
    "time past 24 h beside a UTC column": (
        "read_parquet(pa.array([25 * 3600 * 10**6, 0], pa.time64('us')), path)",
        lambda path: pd.read_parquet(path)),
}


def _outcome(fn):
    try:
        fn()
        return "answered"
    except Exception as e:  # noqa: BLE001 - the class is compared
        return type(e).__name__


def test_objects_of_a_failing_kernel_are_given_back_with_the_lock(tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([conftest.PYSTUB, conftest.BUILD_PYTHON, conftest._here])
    children = {}
    for i, (name, (ours, _)) in enumerate(CASES.items()):
        case_dir = tmp_path / str(i)
        case_dir.mkdir()
        code = _PREAMBLE + f"print(outcome(lambda: {ours}))\n"
        children[name] = subprocess.Popen(
            [sys.executable, "-c", code], env=dict(env, CASE_DIR=str(case_dir)),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ended = {}
    for name, child in children.items():
        try:
            out, err = child.communicate(timeout=WATCHDOG_S)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
        ended[name] = (child.returncode, out.split(), err[-1500:])
    for i, (name, (rc, lines, err)) in enumerate(ended.items()):
        assert rc == 0, (name, rc, err)
        theirs = _outcome(lambda: CASES[name][1](tmp_path / str(i) / "f.parquet"))
        assert theirs == "ValueError", (name, theirs)
        assert lines == [theirs], (name, lines, err)
