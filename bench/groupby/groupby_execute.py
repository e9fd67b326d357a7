#!/usr/bin/env python3
"""Group-by, drop_duplicates, transform and rolling windows through `execute`
on the backend "zelk", against pandas (and Polars / DuckDB for the group-by
questions when /opt/bench-venv has them).

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/groupby/groupby_execute.py [build-dir]

Group-by questions q1-q7, q9, q10 of the public data-frame benchmark on the
data of bench/groupby_questions.py (10^7 rows, K = 100; variants "str" and
"na", 5 % missing), groups unsorted and null keys kept on every side. q8 (the
two largest values per group) needs sort_values, which the backend does not
have yet, and is left out. Then drop_duplicates over two keys,
transform("mean") and rolling(100).mean() on 10^7 rows.

Every case is checked equal to pandas first, then timed as the best of
ZELK_BENCH_REPEAT (default 5) runs after one warm-up, at ZELK_BENCH_THREADS
(default 8) and at 1 thread, under pyarrow's default memory pool. "kernel" is
the operation on a table already in the backend (the result stays there);
"e2e" is pandas in, pandas out (conversions included). Figures are noisy on a
shared machine: the load is printed with them.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "vondrel", "python", "tests"), os.path.join(HERE, "..")]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow  # noqa: E402

import groupby_questions as gq  # noqa: E402
import program_helper as ph  # noqa: E402
import vondrel_ext as v  # noqa: E402
from _common import REPEAT, THREADS, best, uptime  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None
try:
    import duckdb  # noqa: E402
except ImportError:
    duckdb = None

# question -> (keys, columns, funcs); columns empty: funcs over the selection
QUESTIONS = {
    "q1": (["id1"], ["v1"], ["sum"]),
    "q2": (["id1", "id2"], ["v1"], ["sum"]),
    "q3": (["id3"], ["v1", "v3"], ["sum", "mean"]),
    "q4": (["id4"], ["v1", "v2", "v3"], ["mean", "mean", "mean"]),
    "q5": (["id6"], ["v1", "v2", "v3"], ["sum", "sum", "sum"]),
    "q6": (["id4", "id5"], ["v3", "v3"], ["median", "std"]),
    "q7": (["id3"], ["v1", "v2"], ["max", "min"]),
    "q10": (["id1", "id2", "id3", "id4", "id5", "id6"], ["v3", "v1"], ["sum", "count"]),
}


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


def pandas_question(df, q):
    keys, cols, funcs = QUESTIONS[q]
    g = df.groupby(keys, sort=False, dropna=False, observed=True)
    if q == "q6":
        return g["v3"].agg(["median", "std"])
    return g.agg({c: f for c, f in zip(cols, funcs)})


def run_case(name, case, expected, check, baselines):
    check(case.e2e(), expected)
    line = [f"{name}:"]
    times = {}
    for threads in (THREADS, 1):
        pyarrow.set_cpu_count(threads)
        times[threads] = (best(case.kernel).seconds, best(case.e2e).seconds)
    pyarrow.set_cpu_count(THREADS)
    for label, fn in baselines.items():
        t = best(fn).seconds
        k8, e8 = times[THREADS]
        k1, e1 = times[1]
        line.append(f"{label} {t:.3f}s: kernel {t / k8:.1f}x ({THREADS}t) {t / k1:.1f}x (1t), "
                    f"e2e {t / e8:.1f}x ({THREADS}t) {t / e1:.1f}x (1t);")
    k8, e8 = times[THREADS]
    line.append(f"ours kernel {k8:.3f}s e2e {e8:.3f}s ({THREADS}t)")
    print(" ".join(line), flush=True)


def close(a, b):
    # Group order is first appearance on both sides; rows are compared sorted by
    # their keys all the same. The keys are sorted as columns: pandas' sort_index
    # does not sort a MultiIndex whose levels hold a missing key.
    def by_keys(frame):
        keys = list(frame.index.names)
        flat = frame.reset_index()
        return flat.sort_values(keys, na_position="last", kind="stable").reset_index(drop=True)
    a = by_keys(a)
    b = by_keys(b)
    pd.testing.assert_frame_equal(a, b, check_exact=False, rtol=1e-6, check_dtype=False,
                                  check_index_type=False, check_column_type=False,
                                  check_categorical=False)


def questions():
    for variant in ("str", "na"):
        table = gq.make_table(variant)
        df = table.to_pandas()
        for q, (keys, cols, funcs) in QUESTIONS.items():
            if q == "q6":
                case = Case(df, "groupby_select_agg", keys, [["median", "std"]], [], [], "v3",
                            as_index=True, dropna=False, sort=False)
            else:
                case = Case(df, "groupby_agg", keys, funcs, cols, [], as_index=True,
                            dropna=False, sort=False)
            expected = pandas_question(df, q)
            baselines = {"pandas": lambda: pandas_question(df, q)}
            if pl is not None:
                pdf = pl.from_arrow(table)
                exprs = [getattr(pl.col(c), "std" if f == "std" else f)().alias(f"{c}_{f}")
                         for c, f in zip(cols, funcs)]
                exprs = [e if "count" not in str(e) else pl.col("v1").count().alias("n")
                         for e in exprs]
                baselines["polars"] = lambda: pdf.group_by(keys).agg(exprs)
            if duckdb is not None:
                con = duckdb.connect()
                con.register("t", table)
                names = {"sum": "sum", "mean": "avg", "median": "median", "std": "stddev_samp",
                         "max": "max", "min": "min", "count": "count"}
                sel = ", ".join(f"{names[f]}({c})" for c, f in zip(cols, funcs))
                sql = f"select {', '.join(keys)}, {sel} from t group by {', '.join(keys)}"
                baselines["duckdb"] = lambda: con.execute(sql).to_arrow_table()
            run_case(f"{variant} {q}", case, expected, close, baselines)


def table_ops(rows):
    rng = np.random.default_rng(7)
    df = pd.DataFrame({"k": rng.integers(0, 10**5, rows), "j": rng.integers(0, 10, rows),
                       "a": rng.normal(0, 1, rows), "b": rng.normal(0, 1, rows)})

    def same(a, b):
        pd.testing.assert_frame_equal(a, b, check_index_type=False, check_exact=False)

    case = Case(df, "drop_duplicates", ["k", "j"], "first", ignore_index=False,
                keep_org_index_when_no_dup=False)
    run_case("drop_duplicates(['k','j'])", case, df.drop_duplicates(["k", "j"]), same,
             {"pandas": lambda: df.drop_duplicates(["k", "j"])})
    case = Case(df, "groupby_select_transform", ["k"], ["mean"], [], [], ["a", "b"])
    run_case("groupby('k')[['a','b']].transform('mean')", case,
             df.groupby("k")[["a", "b"]].transform("mean"), same,
             {"pandas": lambda: df.groupby("k")[["a", "b"]].transform("mean")})
    vals = df[["a", "b"]]
    case = Case(vals, "rolling_aggregate", 100, -1, "mean")
    run_case("rolling(100).mean()", case, vals.rolling(100).mean(), same,
             {"pandas": lambda: vals.rolling(100).mean()})


def main():
    pyarrow.set_cpu_count(THREADS)
    print(f"threads {THREADS} and 1; best of {REPEAT}; {uptime()}", flush=True)
    if "--no-questions" not in sys.argv:
        questions()
    table_ops(int(10**7 * gq.SCALE))
    print(f"after: {uptime()}")


if __name__ == "__main__":
    main()
