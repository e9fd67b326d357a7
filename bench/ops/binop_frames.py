"""Binary operators on pandas frames through vondrel_ext against pandas.

Five operators on frames of 10 int64 columns (default 10,000,000 rows each),
equal range indexes:

    df + 1      "vondrel.add.table.scalar"
    df > 0      "vondrel.gt.table.scalar"
    df1 + df2   "vondrel.add.table.table"
    df * 0.5    "vondrel.mul.table.scalar"
    df1 // df2  "vondrel.floordiv.table.table"

The operator is timed on tables already held by the backend (a table handle in,
a table handle out, one `execute` each, program text parsed and compiled every
time as a host would); the conversions are timed apart: a frame into a table
("vondrel.from_pandas.frame.metadata") and a table back into a pandas frame
("vondrel.to_pandas.frame.metadata" plus the host-side vondrel_frames.
apply_metadata). Every figure is checked first: the frame our result stands
for equals pandas' result. Each side is warmed once, then the best of
BINOP_BENCH_REPEAT runs (default 5) is kept, with the minor page faults of that
run. Arrow's CPU pool is set to each of the thread counts in turn
(BINOP_BENCH_THREADS, default "1,8"); pandas is single-threaded. The memory
pool is Arrow's default (reported).

    PYTHONPATH=build/python python bench/ops/binop_frames.py [--rows N]
"""
import argparse
import json
import os
import resource
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa

import vondrel_ext as v
import vondrel_frames as vf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, program  # noqa: E402,F401

def operator(kernel):
    rhs = "!vondrel.scalar" if kernel.endswith(".scalar") else "!vondrel.table"
    return program(TABLE + [rhs, "!tfrt.chain"], TABLE,
                   [f'%r:2 = "vondrel.{kernel}"(%arg0, %arg1, %arg2) : '
                    f"(!vondrel.table, {rhs}, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)"],
                   ["%r#0"])


def best(fn, repeat):
    """Best wall time of `repeat` runs after one warm-up, with that run's minor
    page faults; the last result is returned."""
    result = fn()
    times = []
    for _ in range(repeat):
        del result
        f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        t0 = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - t0,
                      resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0))
    t, faults = min(times)
    return t, faults, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=int(os.environ.get("BINOP_BENCH_ROWS", 10_000_000)))
    parser.add_argument("--columns", type=int, default=10)
    args = parser.parse_args()
    repeat = int(os.environ.get("BINOP_BENCH_REPEAT", "5"))
    threads = [int(t) for t in os.environ.get("BINOP_BENCH_THREADS", "1,8").split(",")]

    rng = np.random.default_rng(7)
    names = [f"c{i}" for i in range(args.columns)]
    # Columns from 1-D arrays: pandas keeps each column contiguous, the layout
    # of frames read from files, which pyarrow converts without copying.
    df1 = pd.DataFrame({n: rng.integers(-1000, 1000, size=args.rows) for n in names})
    df2 = pd.DataFrame({n: rng.integers(-1000, 1000, size=args.rows) for n in names})
    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(df):
        return run(FROM_PANDAS, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))],
                   TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)], FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    cases = [
        ("df + 1", "add.table.scalar", lambda: df1 + 1, lambda t1, t2: ("!vondrel.scalar", vf.scalar(1))),
        ("df > 0", "gt.table.scalar", lambda: df1 > 0, lambda t1, t2: ("!vondrel.scalar", vf.scalar(0))),
        ("df1 + df2", "add.table.table", lambda: df1 + df2, lambda t1, t2: ("!vondrel.table", t2)),
        # int64 with a float: NumPy's promotion to float64.
        ("df * 0.5", "mul.table.scalar", lambda: df1 * 0.5, lambda t1, t2: ("!vondrel.scalar", vf.scalar(0.5))),
        # Exact integer floor division; the zero divisors make every column float64.
        ("df1 // df2", "floordiv.table.table", lambda: df1 // df2, lambda t1, t2: ("!vondrel.table", t2)),
    ]
    # The frame's conversion is pyarrow's Table.from_pandas, as in the kernel:
    # zero-copy when its columns share the frame's memory.
    converted = pa.Table.from_pandas(df1)
    zero_copy = all(
        converted.column(i).chunk(0).buffers()[1].address == df1.iloc[:, i].values.ctypes.data
        for i in range(args.columns))
    del converted
    report = {"rows": args.rows, "columns": args.columns, "repeat": repeat,
              "memory_pool": pa.default_memory_pool().backend_name,
              "from_pandas_zero_copy": zero_copy,
              "load_before": os.getloadavg(), "results": []}

    # pandas once per case (single-threaded), checked results kept for comparison.
    pandas_times = {}
    expected = {}
    for title, _, pandas_fn, _ in cases:
        t, faults, result = best(pandas_fn, repeat)
        pandas_times[title] = (t, faults)
        expected[title] = result

    for p in threads:
        pa.set_cpu_count(p)
        t_in, f_in, table1 = best(lambda: to_table(df1), repeat)
        table2 = to_table(df2)
        # Conversion in shares the frame's buffers where pyarrow can.
        frame_from_table = to_frame(table1)
        pd.testing.assert_frame_equal(frame_from_table, df1)
        del frame_from_table
        t_out, f_out, _ = best(lambda: to_frame(table1), repeat)
        report["results"].append({"threads": p, "case": "from pandas (frame to table)",
                                  "seconds": t_in, "minor_faults": f_in})
        report["results"].append({"threads": p, "case": "to pandas (table to frame)",
                                  "seconds": t_out, "minor_faults": f_out})
        for title, kernel, _, rhs in cases:
            ir = operator(kernel)
            rhs_type, rhs_value = rhs(table1, table2)

            def op():
                return run(ir, [("!vondrel.table", table1), (rhs_type, rhs_value), ("!tfrt.chain", None)],
                           TABLE)[0]

            pd.testing.assert_frame_equal(to_frame(op()), expected[title])  # checked before timing
            t, faults, _ = best(op, repeat)
            base, base_faults = pandas_times[title]
            report["results"].append({
                "threads": p, "case": title, "seconds": t, "minor_faults": faults,
                "pandas_seconds": base, "pandas_minor_faults": base_faults,
                "speedup_vs_pandas": base / t})
        del table1, table2
    report["load_after"] = os.getloadavg()

    print(json.dumps(report, indent=1))
    print(f"\nrows={args.rows} columns={args.columns} pool={report['memory_pool']} "
          f"from-pandas zero-copy={zero_copy} "
          f"load before/after={report['load_before'][0]:.1f}/{report['load_after'][0]:.1f} "
          f"(1-minute average, {os.cpu_count()} cores)")
    print(f"{'threads':>7}  {'case':<28}{'ours s':>9}{'faults':>9}{'pandas s':>10}{'x pandas':>10}")
    for r in report["results"]:
        extra = (f"{r['pandas_seconds']:>10.4f}{r['speedup_vs_pandas']:>10.2f}"
                 if "pandas_seconds" in r else "")
        print(f"{r['threads']:>7}  {r['case']:<28}{r['seconds']:>9.4f}{r['minor_faults']:>9}{extra}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
