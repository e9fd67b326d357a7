#!/usr/bin/env python3
"""The Parquet read alone: the columns each decision-support query reads from
run.py's files (lineitem, orders), read into Arrow tables by our reader,
by pyarrow's file reader (the same Arrow library, columns in parallel) and by
Polars (`read_parquet`, into its own frame), alternately in the same minutes.

    PYTHONPATH=build/python_testing /opt/bench-venv/bin/python bench/e2e/read_times.py \\
        [--data /tmp/e2e-data] [--sf 1] [--threads 8] [--repeat 5] [--rounds 2]

Each figure is the fastest of --repeat reads after one warm-up: the wall
time, the process CPU time (user + system) and the minor page faults of the
call; the 1-minute load is printed with every row.
"""
import argparse
import gc
import os
import resource
import time

COLUMNS = {
    "q1 lineitem": ("lineitem", ["l_returnflag", "l_linestatus", "l_quantity", "l_extendedprice",
                                 "l_discount", "l_tax", "l_shipdate"]),
    "q6 lineitem": ("lineitem", ["l_quantity", "l_extendedprice", "l_discount", "l_shipdate"]),
    "q12 lineitem": ("lineitem", ["l_orderkey", "l_shipmode", "l_commitdate", "l_receiptdate",
                                  "l_shipdate"]),
    "q3 orders": ("orders", ["o_orderkey", "o_custkey", "o_orderdate", "o_shippriority"]),
}


def measure(fn, repeat):
    fn()
    best = (float("inf"), float("inf"), float("inf"))
    for _ in range(repeat):
        gc.collect()
        r0 = resource.getrusage(resource.RUSAGE_SELF)
        t0 = time.perf_counter()
        out = fn()
        wall = time.perf_counter() - t0
        r1 = resource.getrusage(resource.RUSAGE_SELF)
        del out
        cpu = r1.ru_utime + r1.ru_stime - r0.ru_utime - r0.ru_stime
        best = tuple(min(a, b) for a, b in zip(best, (wall * 1e3, cpu * 1e3,
                                                         r1.ru_minflt - r0.ru_minflt)))
    return best


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--repeat", type=int, default=5)
    a.add_argument("--rounds", type=int, default=2)
    args = a.parse_args()
    os.environ["POLARS_MAX_THREADS"] = str(args.threads)
    import pyarrow as pa
    import pyarrow.parquet as pq
    import zelk_io_py as z
    try:
        import polars as pl
    except ImportError:
        pl = None
    pa.set_cpu_count(args.threads)
    z.set_pool(args.threads)
    folder = os.path.join(args.data, f"tpch-sf{args.sf:g}")
    readers = {
        "ours": lambda path, cols: z.read_parquet(path, cols),
        "pyarrow": lambda path, cols: pq.ParquetFile(path).read(columns=cols, use_threads=True),
    }
    if pl is not None:
        readers["polars"] = lambda path, cols: pl.read_parquet(path, columns=cols)
    print(f"threads {args.threads}; best of {args.repeat}; wall ms / CPU ms / page faults")
    for r in range(args.rounds):
        for name, (table, cols) in COLUMNS.items():
            path = os.path.join(folder, table + ".parquet")
            cells = []
            for reader, fn in readers.items():
                wall, cpu, faults = measure(lambda: fn(path, cols), args.repeat)
                cells.append(f"{reader} {wall:6.0f} {cpu:6.0f} {faults:6.0f}")
            print(f"{r} {name:13s} | " + " | ".join(cells) + f" | load {os.getloadavg()[0]:.1f}",
                  flush=True)


if __name__ == "__main__":
    main()
