"""Membership tests, value counts and correlation through `vondrel_ext.execute`
against pandas (and Polars and DuckDB for value counts):

    isin          df.isin(values) of 10^7 int64 rows, 1,000 values
    isin_vector   the same with the values as a column (isin.vector)
    isin_str      s.isin(values) of 10^7 strings, 1,000 values
    vc_1e3        s.value_counts() of 10^7 int64 rows, 10^3 distinct
    vc_1e6        s.value_counts() of 10^7 int64 rows, 10^6 distinct
    vc_frame      df[["x", "y"]].value_counts() of 10^7 rows, 10^4 pairs
    corr          df.corr() of 10^6 rows x 50 float64 columns (1% NaN)

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/ops/isin_counts.py [case ...]

Each case first checks that our result equals pandas' (value counts: the
same counts per key and the same count order, as pandas orders ties with an
unstable sort; Polars and DuckDB: the same counts per key), then times every
side best of ZELK_BENCH_REPEAT (default 3) after one warm-up run, under the
default memory pool. Ours runs at 8 threads and at 1 (Arrow's CPU pool), two
ways: the operation alone on a table already in the backend ("kernel") and
end to end, frames in and out ("e2e"); the ratios to each baseline are given
side by side. ZELK_BENCH_SCALE multiplies the row counts. The machine is
shared: figures are noisy; the load is printed with them.
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "vondrel", "python", "tests"))
import _common as common  # noqa: E402
import program_helper as ph  # noqa: E402
import vondrel_ext as v  # noqa: E402

try:
    import polars as pl
except ImportError:  # pragma: no cover
    pl = None
try:
    import duckdb
except ImportError:  # pragma: no cover
    duckdb = None

SCALE = common.SCALE
REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "3"))
THREADS = common.THREADS


class Case:
    """One operation over a table kept in the backend, and end to end."""

    def __init__(self, df, op, *operands, **attributes):
        make = ph.Body()
        make.output(make.table(df), as_pandas=False)
        self.table = make.run_once()
        self.df = df
        self.op, self.operands, self.attributes = op, operands, attributes
        body = ph.Body()
        body.output(body.op(op, self.table, *operands, **attributes), as_pandas=False)
        self.ir, self.types = body.text()
        self.inputs = body.inputs
        self.context = v.VondrelContext()

    def kernel(self):
        return ph.run_program(self.ir, self.inputs, self.types, context=self.context)[0]

    def e2e(self):
        return ph.run_op(self.op, self.df, *self.operands, flags=("",), **self.attributes)


def run_case(name, case, baselines):
    times = {}
    for threads in (THREADS, 1):
        pyarrow.set_cpu_count(threads)
        times[threads] = (common.best(case.kernel, REPEAT).seconds,
                          common.best(case.e2e, REPEAT).seconds)
    pyarrow.set_cpu_count(THREADS)
    k8, e8 = times[THREADS]
    k1, e1 = times[1]
    print(f"{name}: ours kernel {k8 * 1e3:.1f} ms, e2e {e8 * 1e3:.1f} ms ({THREADS}t); "
          f"kernel {k1 * 1e3:.1f} ms, e2e {e1 * 1e3:.1f} ms (1t)  [{common.load()}]", flush=True)
    for label, fn in baselines.items():
        t = common.best(fn, REPEAT).seconds
        print(f"    {label:8s} {t * 1e3:9.1f} ms: kernel x{t / k8:5.1f} ({THREADS}t) x{t / k1:5.1f} (1t)"
              f" | e2e x{t / e8:5.1f} ({THREADS}t) x{t / e1:5.1f} (1t)", flush=True)


def same_counts(got, want):
    """Equal counts per key, and the same sequence of counts (ties may be
    ordered differently)."""
    assert len(got) == len(want), (len(got), len(want))
    assert np.array_equal(got.to_numpy(), want.to_numpy())
    a = got.sort_index()
    b = want.sort_index()
    assert a.index.equals(b.index)
    assert np.array_equal(a.to_numpy(), b.to_numpy())


def case_isin():
    n = int(10**7 * SCALE)
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"a": rng.integers(0, 10**6, n)})
    values = [int(x) for x in rng.choice(10**6, 1000, replace=False)]
    case = Case(df, "isin", values)
    want = df.isin(values)
    pd.testing.assert_frame_equal(case.e2e(), want)
    baselines = {"pandas": lambda: df.isin(values)}
    if pl is not None:
        pf = pl.from_pandas(df)
        assert np.array_equal(pf.select(pl.col("a").is_in(values))["a"].to_numpy(), want["a"].to_numpy())
        baselines["polars"] = lambda: pf.select(pl.col("a").is_in(values))
    run_case(f"isin {n:.0e} int64 x 1000 values", case, baselines)


def case_isin_vector():
    # The same test with the values as a column (one input instead of a
    # program line per value).
    n = int(10**7 * SCALE)
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"a": rng.integers(0, 10**6, n)})
    values = pd.Series(rng.choice(10**6, 1000, replace=False))
    case = Case(df, "isin.vector", values)
    pd.testing.assert_frame_equal(case.e2e(), df.isin(values.values))
    run_case(f"isin.vector {n:.0e} int64 x 1000 values", case,
             {"pandas": lambda: df.isin(values.values)})


def case_isin_str():
    n = int(10**7 * SCALE)
    rng = np.random.default_rng(2)
    words = np.array([f"w{i:06d}" for i in range(10**5)], dtype=object)
    s = pd.Series(words[rng.integers(0, len(words), n)], name="s")
    values = list(words[rng.choice(len(words), 1000, replace=False)])
    case = Case(s, "isin", values)
    pd.testing.assert_series_equal(case.e2e(), s.isin(values))
    run_case(f"isin {n:.0e} strings x 1000 values", case, {"pandas": lambda: s.isin(values)})


VC = dict(sort=True, ascending=False, dropna=True, normalize=False)


def case_value_counts(distinct):
    n = int(10**7 * SCALE)
    rng = np.random.default_rng(3)
    s = pd.Series(rng.integers(0, distinct, n), name="x")
    case = Case(s, "value_counts", is_series=True, **VC)
    want = s.value_counts()
    same_counts(case.e2e(), want)
    baselines = {"pandas": lambda: s.value_counts()}
    if pl is not None:
        ps = pl.from_pandas(s)
        p = ps.value_counts(sort=True).to_pandas().set_index("x")["count"]
        same_counts(p.sort_values(ascending=False, kind="stable").rename("count"),
                    want.sort_values(ascending=False, kind="stable"))
        baselines["polars"] = lambda: ps.value_counts(sort=True)
    if duckdb is not None:
        con = duckdb.connect()
        con.register("s", s.to_frame())
        q = "SELECT x, count(*) AS c FROM s GROUP BY x ORDER BY c DESC"
        d = con.execute(q).df().set_index("x")["c"]
        assert np.array_equal(d.sort_index().to_numpy(), want.sort_index().to_numpy())
        baselines["duckdb"] = lambda: con.sql(q).to_arrow_table()
    run_case(f"value_counts {n:.0e} int64, {distinct:.0e} distinct", case, baselines)


def case_value_counts_frame():
    n = int(10**7 * SCALE)
    rng = np.random.default_rng(4)
    df = pd.DataFrame({"x": rng.integers(0, 100, n), "y": rng.integers(0, 100, n)})
    case = Case(df, "value_counts", is_series=False, **VC)
    want = df.value_counts()
    got = case.e2e().iloc[:, 0]
    same_counts(got, want)
    baselines = {"pandas": lambda: df.value_counts()}
    if pl is not None:
        pf = pl.from_pandas(df)
        baselines["polars"] = lambda: pf.group_by(["x", "y"]).len().sort("len", descending=True)
    if duckdb is not None:
        con = duckdb.connect()
        con.register("df", df)
        q = "SELECT x, y, count(*) AS c FROM df GROUP BY x, y ORDER BY c DESC"
        baselines["duckdb"] = lambda: con.sql(q).to_arrow_table()
    run_case(f"frame value_counts {n:.0e} rows, 2 int64 columns", case, baselines)


def case_corr():
    n = int(10**6 * SCALE)
    rng = np.random.default_rng(5)
    data = rng.normal(size=(n, 50))
    data[rng.random((n, 50)) < 0.01] = np.nan
    df = pd.DataFrame(data, columns=[f"c{i}" for i in range(50)])
    case = Case(df, "table_corr", "pearson", min_periods=1, numeric_only=False)
    want = df.corr()
    pd.testing.assert_frame_equal(case.e2e(), want, rtol=1e-9, atol=1e-12)
    run_case(f"corr {n:.0e} x 50 float64 (1% NaN)", case, {"pandas": lambda: df.corr()})


CASES = {
    "isin": case_isin,
    "isin_vector": case_isin_vector,
    "isin_str": case_isin_str,
    "vc_1e3": lambda: case_value_counts(10**3),
    "vc_1e6": lambda: case_value_counts(10**6),
    "vc_frame": case_value_counts_frame,
    "corr": case_corr,
}


def main():
    asked = sys.argv[1:] or list(CASES)
    print(f"memory pool {pyarrow.default_memory_pool().backend_name}; {common.uptime()}",
          flush=True)
    for name in asked:
        CASES[name]()


if __name__ == "__main__":
    main()
