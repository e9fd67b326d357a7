#!/usr/bin/env python3
"""The peak memory of each side over the decision-support queries read from
Parquet files: ours through `execute` (the program reads the files itself, as
bench/e2e/pushdown.py times it), Polars (`scan_parquet`, lazily) and DuckDB
(views over `read_parquet`), each side in a process of its own.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/e2e/peak_memory.py \\
        [--sf 5] [--data /tmp/e2e-data] [--threads 8] [--only q1,q6] \\
        [--engines ours,polars,duckdb]

Each side's process runs every query twice (a warm-up, then a timed run)
and reports its peak resident size (the process's high-water mark, which
includes the memory the side keeps for reuse after a query), its resident
size after the imports, and each query's time. The results of every side are
checked against DuckDB's (floats to a relative 1e-6, row order where the
query sorts) before the table is printed; a side that differs is reported.
"""
import argparse
import os
import pickle
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python",
                                                             "tests")]

TABLES = ["region", "nation", "supplier", "customer", "part", "partsupp", "orders", "lineitem"]


def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--sf", type=float, default=5.0)
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--only", default="", help="comma-separated query names")
    a.add_argument("--engines", default="ours,polars,duckdb")
    a.add_argument("--side", default="", help=argparse.SUPPRESS)
    a.add_argument("--out", default="", help=argparse.SUPPRESS)
    return a.parse_args()


def side(args):
    """One side's run in this process: pickles {query: result}, the peak and
    base resident sizes (MB) and {query: seconds} to args.out."""
    os.environ["POLARS_MAX_THREADS"] = str(args.threads)
    import pyarrow as pa
    pa.set_cpu_count(args.threads)
    import queries
    folder = os.path.join(args.data, f"tpch-sf{args.sf:g}")
    if args.side == "ours":
        files = {t: queries.File(os.path.join(folder, t + ".parquet")) for t in TABLES}
        run = lambda q: queries.run(q, files)  # noqa: E731
    elif args.side == "polars":
        import polars as pl
        scans = {t: pl.scan_parquet(os.path.join(folder, t + ".parquet")) for t in TABLES}
        run = lambda q: q.polars(scans).to_pandas()  # noqa: E731
    else:
        import duckdb
        con = duckdb.connect()
        con.execute(f"SET threads={args.threads}")
        for t in TABLES:
            path = os.path.join(folder, t + ".parquet").replace("'", "''")
            con.execute(f"CREATE VIEW {t} AS SELECT * FROM read_parquet('{path}')")
        run = lambda q: con.sql(q.duckdb).to_arrow_table().to_pandas()  # noqa: E731
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    results, seconds = {}, {}
    for q in queries.by_suite("tpch"):
        if args.only and q.name not in args.only.split(","):
            continue
        if getattr(q, args.side if args.side != "ours" else "program", None) is None:
            continue
        run(q)
        t0 = time.perf_counter()
        results[q.name] = run(q)
        seconds[q.name] = time.perf_counter() - t0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    with open(args.out, "wb") as f:
        pickle.dump((results, peak, base, seconds), f)


def main():
    args = parse()
    if args.side:
        return side(args)
    # The files are made (once) in a process of their own: a process's peak
    # resident size is kept across the exec of a child, so the parent never
    # holds the tables.
    if not os.path.exists(os.path.join(args.data, f"tpch-sf{args.sf:g}", "_complete")):
        make = (f"import data; data.cached('tpch-sf{args.sf:g}', "
                f"lambda: data.tpch_tables({args.sf!r}), {args.data!r})")
        subprocess.run([sys.executable, "-c", make], cwd=HERE, check=True)
    import queries
    from run import same_rows
    engines = args.engines.split(",")
    sides = {}
    with tempfile.TemporaryDirectory() as tmp:
        for engine in engines + ([] if "duckdb" in engines else ["duckdb"]):
            out = os.path.join(tmp, engine + ".pickle")
            cmd = [sys.executable, os.path.abspath(__file__), "--side", engine, "--out", out,
                   "--sf", str(args.sf), "--data", args.data, "--threads", str(args.threads),
                   "--only", args.only]
            subprocess.run(cmd, check=True)
            with open(out, "rb") as f:
                sides[engine] = pickle.load(f)
    ordered = {q.name: q.ordered for q in queries.by_suite("tpch")}
    expected = sides["duckdb"][0]
    print(f"scale factor {args.sf:g}; threads {args.threads}; {os.cpu_count()} cores; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}")
    for engine in engines:
        results, peak, base, seconds = sides[engine]
        bad = [f"{name}: {diff}" for name, r in results.items()
               if (diff := same_rows(expected[name], r, ordered[name]))]
        times = ", ".join(f"{name} {s * 1e3:.0f}" for name, s in seconds.items())
        print(f"{engine:7s} peak {peak:7.0f} MB (after imports {base:.0f} MB); ms: {times}"
              + (f"; DIFFERS from DuckDB: {'; '.join(bad)}" if bad else ""))


if __name__ == "__main__":
    main()
