"""Reshaping through `vondrel_ext.execute` against pandas (and pyarrow /
Polars where they have the operation):

    concat     pd.concat of 10 frames x 10^6 rows (int64, float64, float64)
    dummies    pd.get_dummies of 10^6 rows x 100 string categories (uint8)
    melt       df.melt(id_vars=["id"]) of 4 value columns x 10^7 rows
    describe   df.describe() of 10 float64 columns x 10^7 rows

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/reshape/reshape_execute.py [case ...]

(the benchmark environment holds Polars; without it the Polars rows are left out).

Each case first checks that our result equals pandas' (and the others hold
the same values), then times every side best of REPEAT after one warm-up
run, ours end to end (frames in, program, frame out) at 8 threads and at 1
(Arrow's CPU pool), under the default memory pool. ZELK_BENCH_SCALE
multiplies the row counts. The machine is shared: figures are noisy; the
load is printed with them.
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "vondrel", "python", "tests"))
import _common as common  # noqa: E402
import program_helper as ph  # noqa: E402

try:
    import polars as pl
except ImportError:  # pragma: no cover
    pl = None

SCALE = common.SCALE
REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "3"))


def ours(op, *operands, **attrs):
    return ph.run_op(op, *operands, flags=("",), **attrs)


def timed(name, fn, base=None):
    b = common.best(fn, REPEAT)
    ratio = "" if base is None else f"  x{base / b.seconds:6.1f} vs pandas"
    print(f"  {name:28s} {b.seconds * 1e3:10.1f} ms{ratio}", flush=True)
    return b.seconds


def compare_ours(label, run, pandas_seconds):
    for threads in (8, 1):
        pa.set_cpu_count(threads)
        timed(f"{label} ({threads} threads)", run, pandas_seconds)
    pa.set_cpu_count(8)


def as_table(df):
    """The frame as a table of ours (converted once, outside the timings)."""
    body = ph.Body()
    body.output(body.value(ph.TABLE, df), as_pandas=False)
    return body.run_once("")


def kernel_only(op, *operands, **attrs):
    """The operation over tables of ours, its result kept a table: the
    kernel without the conversions from and to pandas."""
    body = ph.Body()
    body.output(body.op(op, *operands, **attrs), as_pandas=False)
    return body.run_once("")


def compare_kernel(run, pandas_seconds):
    compare_ours("ours, kernel only", run, pandas_seconds)


def case_concat():
    n = int(1_000_000 * SCALE)
    rng = np.random.default_rng(1)
    frames = [pd.DataFrame({"a": rng.integers(0, 1000, n), "b": rng.normal(size=n),
                            "c": rng.normal(size=n)}) for _ in range(10)]
    ph.assert_like_pandas(ours("concat", frames, ignore_index=True, no_align=False),
                          pd.concat(frames, ignore_index=True))
    print(f"concat: 10 frames x {n} rows")
    base = timed("pandas", lambda: pd.concat(frames, ignore_index=True))
    compare_ours("ours", lambda: ours("concat", frames, ignore_index=True, no_align=False), base)
    ts = [as_table(f) for f in frames]
    compare_kernel(lambda: kernel_only("concat", ts, ignore_index=True, no_align=False), base)
    tables = [pa.Table.from_pandas(f, preserve_index=False) for f in frames]
    expected = pd.concat(frames, ignore_index=True)
    ph.assert_like_pandas(pa.concat_tables(tables).to_pandas(), expected)
    timed("pa.concat_tables", lambda: pa.concat_tables(tables), base)
    if pl is not None:
        pframes = [pl.from_pandas(f) for f in frames]
        ph.assert_like_pandas(pl.concat(pframes, rechunk=True).to_pandas(), expected)
        timed("polars concat", lambda: pl.concat(pframes, rechunk=True), base)


def case_dummies():
    n = int(1_000_000 * SCALE)
    rng = np.random.default_rng(2)
    cats = np.array([f"c{i:03d}" for i in range(100)], dtype=object)
    df = pd.DataFrame({"c": cats[rng.integers(0, 100, n)], "x": rng.normal(size=n)})
    expected = pd.get_dummies(df, columns=["c"], dtype="uint8")
    ph.assert_like_pandas(ours("get_dummies", df, ["c"], None, "_", "uint8", drop_first=False),
                          expected)
    print(f"get_dummies: {n} rows x 100 categories")
    base = timed("pandas", lambda: pd.get_dummies(df, columns=["c"], dtype="uint8"))
    compare_ours("ours", lambda: ours("get_dummies", df, ["c"], None, "_", "uint8",
                                      drop_first=False), base)
    t = as_table(df)
    compare_kernel(lambda: kernel_only("get_dummies", t, ["c"], None, "_", "uint8",
                                       drop_first=False), base)


def case_melt():
    n = int(10_000_000 * SCALE)
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"id": np.arange(n)})
    for c in "abcd":
        df[c] = rng.normal(size=n)
    got = ours("melt", df, ["id"], None, None, "value", ignore_index=True)
    ph.assert_like_pandas(got, df.melt(id_vars=["id"]))
    got = None
    print(f"melt: 4 columns x {n} rows")
    base = timed("pandas", lambda: df.melt(id_vars=["id"]))
    compare_ours("ours", lambda: ours("melt", df, ["id"], None, None, "value",
                                      ignore_index=True), base)
    t = as_table(df)
    compare_kernel(lambda: kernel_only("melt", t, ["id"], None, None, "value",
                                       ignore_index=True), base)
    if pl is not None:
        pdf = pl.from_pandas(df)
        ph.assert_like_pandas(pdf.unpivot(index="id").to_pandas(), df.melt(id_vars=["id"]))
        timed("polars unpivot", lambda: pdf.unpivot(index="id"), base)


def case_describe():
    n = int(10_000_000 * SCALE)
    rng = np.random.default_rng(4)
    df = pd.DataFrame({f"f{i}": rng.normal(size=n) for i in range(10)})
    ph.assert_like_pandas(ours("describe", df), df.describe(), check_exact=False, rtol=1e-9)
    print(f"describe: 10 float64 columns x {n} rows")
    base = timed("pandas", lambda: df.describe())
    compare_ours("ours", lambda: ours("describe", df), base)
    t = as_table(df)
    compare_kernel(lambda: kernel_only("describe", t), base)


CASES = {"concat": case_concat, "dummies": case_dummies, "melt": case_melt,
         "describe": case_describe}

if __name__ == "__main__":
    print(common.uptime())
    for name in (sys.argv[1:] or list(CASES)):
        CASES[name]()
    print(common.uptime())
