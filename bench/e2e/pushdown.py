#!/usr/bin/env python3
"""The optimiser's effect on programs that read their tables from files: each
decision-support query of bench/e2e/queries.py reading Parquet files (and the
queries over lineitem alone also a CSV file) through `execute` with the
default pass pipeline (projection and filter pushdown into the reader) and at
-O0, against pandas reading the same files.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/e2e/pushdown.py \\
        [--sf 1] [--data /tmp/e2e-data] [--threads 8] [--repeat 3] [--no-csv]

The Parquet files are bench/e2e/run.py's (made once under --data); the CSV
file of lineitem is written beside them once. Every result (optimised and
-O0) is first checked equal to pandas' (floats to a relative 1e-6, row order
where the query sorts); then each side is timed as the best of --repeat runs
after one warm-up. "-O0 / opt" is the pipeline's gain.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python",
                                                             "tests")]

import pyarrow as pa  # noqa: E402
import pyarrow.csv as pacsv  # noqa: E402

import data  # noqa: E402
import queries  # noqa: E402
from run import geomean, same_rows, timed  # noqa: E402


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--repeat", type=int, default=3)
    a.add_argument("--no-csv", action="store_true")
    args = a.parse_args(sys.argv[1:])
    pa.set_cpu_count(args.threads)
    name = f"tpch-sf{args.sf:g}"
    tables = data.cached(name, lambda: data.tpch_tables(args.sf), args.data)
    folder = os.path.join(args.data, name)
    csv = os.path.join(folder, "lineitem.csv")
    if not args.no_csv and not os.path.exists(csv):
        pacsv.write_csv(tables["lineitem"], csv + ".part")
        os.rename(csv + ".part", csv)
    del tables
    import vondrel_ext as v
    parquet = {t: queries.File(os.path.join(folder, t + ".parquet"))
               for t in ["region", "nation", "supplier", "customer", "part", "partsupp", "orders",
                         "lineitem"]}
    forms = [("parquet", parquet)]
    if not args.no_csv:
        options = v.ReadCSVOptions()
        for c in ("l_shipdate", "l_commitdate", "l_receiptdate"):
            options.set_column_type(c, "datetime64[ns]")
        forms.append(("csv", {"lineitem": queries.File(csv, options)}))
    print(f"scale factor {args.sf:g}; threads {args.threads} (pandas 1); best of {args.repeat}; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}")
    print(f"{'query':14s} {'opt':>7s} {'-O0':>7s} {'pandas':>7s} | {'-O0/opt':>7s} "
          f"{'pd/opt':>7s} {'load':>5s}")
    gains = {}
    for form, files in forms:
        for q in queries.by_suite("tpch"):
            if any(t not in files for t in q.tables):
                continue
            label = f"{form} {q.name}"
            lacking = queries.missing(q)
            if lacking:
                print(f"{label:14s} skipped: the backend has no {', '.join(lacking)} yet")
                continue
            read = lambda: q.pandas({t: files[t].pandas() for t in q.tables})  # noqa: E731
            expected = read()
            bad = None
            for flags in ("", "-O0"):
                bad = bad or same_rows(expected, queries.run(q, files, flags), q.ordered)
            del expected
            if bad:
                print(f"{label:14s} FAILED: differs from pandas: {bad}")
                continue
            b = queries.body(q, files)
            opt = timed(lambda: b.run_once(""), args.repeat)
            o0 = timed(lambda: b.run_once("-O0"), args.repeat)
            pd_t = timed(read, args.repeat)
            gains.setdefault(form, []).append(o0 / opt)
            print(f"{label:14s} {opt:7.3f} {o0:7.3f} {pd_t:7.3f} | {o0 / opt:7.2f} "
                  f"{pd_t / opt:7.1f} {os.getloadavg()[0]:5.1f}", flush=True)
    for form, g in gains.items():
        print(f"geometric mean of -O0 / opt, {form}: {geomean(g):.2f} ({len(g)} queries)")


if __name__ == "__main__":
    main()
