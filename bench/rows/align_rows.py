"""Row alignment, filtering and sorting through vondrel_ext against pandas and
pyarrow (and Polars/DuckDB when the benchmark environment has them):

    s1 + s2              "vondrel.add.vector.vector", shuffled half-overlapping
                         int64 indexes (default 10,000,000 rows each)
    df[mask]             "vondrel.filter", 4 columns x 40,000,000 rows, half kept
    sort_values int64    "vondrel.sort_values", 4 columns x 10,000,000, one int64 key
    sort_values string   the same by a string key of 1,000,000 distinct values

Run with /opt/bench-venv's python to add Polars' and DuckDB's sorts as
baselines (each checked to give the rows in pandas' key order first).

The operation is timed on tables already held by the backend (one `execute`
each, the program compiled every time as a host would); the conversions in and
out are timed apart and end to end is their sum. Every result is first checked
equal to pandas'. One warm-up, then the best of ALIGN_BENCH_REPEAT (default 5);
Arrow's CPU pool at each of ALIGN_BENCH_THREADS (default "1,8"); Arrow's
default memory pool; ALIGN_BENCH_ONLY (comma-separated case titles) runs a
subset.

    PYTHONPATH=build/python python bench/rows/align_rows.py [--scale 0.1]
"""
import argparse
import os
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

import vondrel_ext as v
import vondrel_frames as vf

try:
    import polars as pl
except ImportError:
    pl = None
try:
    import duckdb
except ImportError:
    duckdb = None

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, program  # noqa: E402,F401

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vondrel",
                                "python", "tests"))
import program_helper as ph  # noqa: E402

def best(fn, repeat):
    result = fn()
    times = []
    for _ in range(repeat):
        del result
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=float(os.environ.get("ALIGN_BENCH_SCALE", 1.0)))
    args = parser.parse_args()
    repeat = int(os.environ.get("ALIGN_BENCH_REPEAT", "5"))
    threads = [int(t) for t in os.environ.get("ALIGN_BENCH_THREADS", "1,8").split(",")]
    n = int(10_000_000 * args.scale)
    rng = np.random.default_rng(11)

    # Shuffled, half-overlapping unique int64 labels.
    s1 = pd.Series(rng.normal(size=n), index=rng.permutation(n))
    s2 = pd.Series(rng.normal(size=n), index=rng.permutation(n) + n // 2)
    big = 4 * n
    df = pd.DataFrame({f"c{i}": rng.integers(-1000, 1000, big) for i in range(4)})
    mask = pd.Series(rng.random(big) < 0.5)
    distinct = max(1, n // 10)
    words = np.array([f"w{i:07d}" for i in range(distinct)], dtype=object)
    sdf = pd.DataFrame({"k": rng.integers(0, 1 << 40, n), "s": words[rng.integers(0, distinct, n)],
                        "x": rng.normal(size=n), "y": rng.integers(0, 100, n)})

    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(frame):
        return run(FROM_PANDAS, [("!vondrel.pyobj", frame), ("!vondrel.metadata", vf.frame_metadata(frame))],
                   TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)], FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    def as_series(frame):
        return frame.iloc[:, 0].rename(None)

    def op_runner(op, tables, *rest, **attrs):
        body = ph.Body()
        result = body.op(op, *tables, *rest, **attrs)
        body.output(result, as_pandas=False)
        return lambda: body.run_once("", context=context)

    ADD = lambda tables: op_runner("add.vector.vector", tables)  # noqa: E731
    FILTER = lambda tables: op_runner("filter", tables, no_align=False)  # noqa: E731

    def sort_program(key):
        return lambda tables: op_runner("sort_values", tables, [key], [True], ignore_index=False,
                                        is_series=False, na_pos=True, stable=True)

    cases = []  # (title, pandas fn, [(baseline name, fn)], inputs, program, check)
    cases.append(("s1 + s2", lambda: s1 + s2, [], [s1.to_frame(), s2.to_frame()], ADD,
                  lambda got, exp: pd.testing.assert_series_equal(as_series(got), exp)))
    cases.append(("df[mask]", lambda: df[mask],
                  [("pyarrow filter", (lambda t=pa.Table.from_pandas(df), m=pa.array(mask.values):
                                       lambda: t.filter(m))())],
                  [df, mask.to_frame()], FILTER,
                  lambda got, exp: pd.testing.assert_frame_equal(got, exp)))
    sdf_arrow = pa.Table.from_pandas(sdf, preserve_index=False)
    con = duckdb.connect() if duckdb is not None else None
    for key, title in (("k", "sort_values int64"), ("s", "sort_values string")):
        expected_keys = sdf.sort_values(key, kind="stable")[key].to_numpy()
        baselines = [("pyarrow sort_by", (lambda t=sdf_arrow, key=key: lambda: t.sort_by(key))())]
        if pl is not None:
            frame = pl.from_arrow(sdf_arrow)
            run_pl = (lambda f=frame, key=key: lambda: f.sort(key, maintain_order=True))()
            assert (run_pl()[key].to_numpy() == expected_keys).all()
            baselines.append(("polars", run_pl))
        if con is not None:
            con.register("sdf", sdf_arrow)
            run_db = (lambda key=key: lambda: con.sql(f"SELECT * FROM sdf ORDER BY {key}").to_arrow_table())()
            assert (run_db().column(key).to_numpy() == expected_keys).all()
            baselines.append(("duckdb", run_db))
        cases.append((title, (lambda key=key: lambda: sdf.sort_values(key, kind="stable"))(),
                      baselines, [sdf], sort_program(key),
                      lambda got, exp: pd.testing.assert_frame_equal(got, exp)))

    print(f"rows={n} pool={pa.default_memory_pool().backend_name} cores={os.cpu_count()} "
          f"load before={os.getloadavg()[0]:.1f} (shared machine: figures are noisy)")
    print(f"{'threads':>7}  {'case':<20}{'op s':>9}{'in s':>9}{'out s':>9}{'e2e s':>9}"
          f"{'pandas s':>10}{'x pandas':>9}{'x e2e':>8}  baselines")
    only = [c for c in os.environ.get("ALIGN_BENCH_ONLY", "").split(",") if c]
    for title, pandas_fn, baselines, frames, ir, check in cases:
        if only and title not in only:
            continue
        t_pd, expected = best(pandas_fn, repeat)
        base_text = []
        for name, fn in baselines:
            t_b, _ = best(fn, repeat)
            base_text.append((name, t_b))
        for p in threads:
            pa.set_cpu_count(p)
            t_in, tables = best(lambda: [to_table(f) for f in frames], repeat)
            runner = ir(tables)
            result = runner()
            check(to_frame(result), expected)  # checked before timing
            del result
            t_op, result = best(runner, repeat)
            t_out, _ = best(lambda: to_frame(result), repeat)
            e2e = t_in + t_op + t_out
            extra = "  ".join(f"{name} {t_b:.4f}s (x{t_b / t_op:.2f})" for name, t_b in base_text)
            print(f"{p:>7}  {title:<20}{t_op:>9.4f}{t_in:>9.4f}{t_out:>9.4f}{e2e:>9.4f}"
                  f"{t_pd:>10.4f}{t_pd / t_op:>9.2f}{t_pd / e2e:>8.2f}  {extra}", flush=True)
            del tables, runner, result
    print(f"load after={os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
