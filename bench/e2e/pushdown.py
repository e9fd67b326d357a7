#!/usr/bin/env python3
"""The optimiser's effect on programs that read their tables from files: each
decision-support query of bench/e2e/queries.py reading Parquet files (and the
queries over lineitem alone also a CSV file) through `execute` with the
default pass pipeline (projection and filter pushdown into the reader) and at
-O0, against pandas, Polars (`scan_parquet`, lazily) and DuckDB (views over
`read_parquet`) reading the same files in the same run.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/e2e/pushdown.py \\
        [--sf 1] [--data /tmp/e2e-data] [--threads 8] [--repeat 3] [--no-csv] \\
        [--only q1,q6] [--engines pandas,polars,duckdb] [--check pandas|duckdb]

The Parquet files are bench/e2e/run.py's (made once under --data); the CSV
file of lineitem is written beside them once (not with --no-csv). Every
result (optimised and -O0) is first checked equal to pandas' (floats to a
relative 1e-6, row order where the query sorts), or with `--check duckdb`
(the default above scale factor 1, where pandas' frames of lineitem alone
take more than 15 GB) to DuckDB's answer; each peer's must hold
the same rows (a peer that differs is reported and not timed); then each side
is timed as the best of --repeat runs after one warm-up, every run reading
the files again (the operating system's page cache is warm for all alike).
Ours, Polars and DuckDB run on --threads, pandas on one. The CSV rows compare
with pandas only. "-O0 / opt" is the pipeline's gain; "x peer" the peer's time
over ours.
"""
import argparse
import os
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python",
                                                             "tests")]



def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--repeat", type=int, default=3)
    a.add_argument("--no-csv", action="store_true",
                   help="Parquet only: no CSV file written, no CSV rows")
    a.add_argument("--only", default="", help="comma-separated query names")
    a.add_argument("--engines", default=None,
                   help="default pandas,polars,duckdb (polars,duckdb above scale factor 1)")
    a.add_argument("--check", choices=("pandas", "duckdb"), default=None,
                   help="whose answer the results are checked against (default pandas up "
                        "to scale factor 1, duckdb above)")
    args = a.parse_args()
    big = args.sf > 1
    if args.engines is None:
        args.engines = "polars,duckdb" if big else "pandas,polars,duckdb"
    if args.check is None:
        args.check = "duckdb" if big else "pandas"
    return args


ARGS = parse()
# Before Polars is first imported (by run.py below): its pool size is read then.
os.environ["POLARS_MAX_THREADS"] = str(ARGS.threads)

import pyarrow as pa  # noqa: E402
import pyarrow.csv as pacsv  # noqa: E402

import data  # noqa: E402
import queries  # noqa: E402
from run import duckdb, geomean, pl, same_rows, timed  # noqa: E402

TABLES = ["region", "nation", "supplier", "customer", "part", "partsupp", "orders", "lineitem"]


def peers(folder, threads, wanted):
    """{engine: (inputs, run(q, inputs))} for Polars and DuckDB over the Parquet
    files of `folder`: each run scans the files again."""
    out = {}
    if pl is not None and "polars" in wanted:
        scans = {t: pl.scan_parquet(os.path.join(folder, t + ".parquet")) for t in TABLES}
        out["polars"] = lambda q: q.polars(scans)
    if duckdb is not None and "duckdb" in wanted:
        con = duckdb.connect()
        con.execute(f"SET threads={threads}")
        for t in TABLES:
            path = os.path.join(folder, t + ".parquet").replace("'", "''")
            con.execute(f"CREATE VIEW {t} AS SELECT * FROM read_parquet('{path}')")
        out["duckdb"] = lambda q: con.sql(q.duckdb).to_arrow_table()
    return out


def main():
    args = ARGS
    pa.set_cpu_count(args.threads)
    name = f"tpch-sf{args.sf:g}"
    folder = os.path.join(args.data, name)
    csv = os.path.join(folder, "lineitem.csv")
    if not os.path.exists(os.path.join(folder, "_complete")) or \
            (not args.no_csv and not os.path.exists(csv)):
        tables = data.cached(name, lambda: data.tpch_tables(args.sf), args.data)
        if not args.no_csv and not os.path.exists(csv):
            pacsv.write_csv(tables["lineitem"], csv + ".part")
            os.rename(csv + ".part", csv)
        del tables
    import vondrel_ext as v
    parquet = {t: queries.File(os.path.join(folder, t + ".parquet")) for t in TABLES}
    forms = [("parquet", parquet)]
    wanted = args.engines.split(",")
    others = peers(folder, args.threads, wanted + [args.check])
    checker = others.get("duckdb") if args.check == "duckdb" else None
    if checker is not None and "duckdb" not in wanted:
        del others["duckdb"]
    names = (["pandas"] if "pandas" in wanted else []) + list(others)
    if not args.no_csv:
        options = v.ReadCSVOptions()
        for c in ("l_shipdate", "l_commitdate", "l_receiptdate"):
            options.set_column_type(c, "datetime64[ns]")
        forms.append(("csv", {"lineitem": queries.File(csv, options)}))
    print(f"scale factor {args.sf:g}; threads {args.threads} (pandas 1); best of {args.repeat}; "
          f"polars {pl.__version__ if pl else '-'} duckdb {duckdb.__version__ if duckdb else '-'}; "
          f"checked against {args.check}; {os.cpu_count()} cores; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}")
    print(f"{'query':14s} {'opt':>7s} {'-O0':>7s} " + " ".join(f"{n:>7s}" for n in names)
          + f" | {'-O0/opt':>7s} " + " ".join(f"{'x ' + n[:6]:>8s}" for n in names)
          + f" {'load':>5s}")
    gains = {}
    ratios = {}
    for form, files in forms:
        for q in queries.by_suite("tpch"):
            if any(t not in files for t in q.tables):
                continue
            if args.only and q.name not in args.only.split(","):
                continue
            label = f"{form} {q.name}"
            read = lambda: q.pandas({t: files[t].pandas() for t in q.tables})  # noqa: E731
            if checker is not None:
                if form != "parquet" or q.duckdb is None:
                    continue
                expected = checker(q).to_pandas()
            else:
                expected = read()
            bad = None
            for flags in ("", "-O0"):
                bad = bad or same_rows(expected, queries.run(q, files, flags), q.ordered)
            if bad:
                print(f"{label:14s} FAILED: differs from {args.check}: {bad}")
                continue
            sides = {}
            if "pandas" in wanted:
                sides["pandas"] = read
            for name, run in (others.items() if form == "parquet" else ()):
                if getattr(q, name) is None:
                    continue
                fn = (lambda run=run: run(q))
                try:
                    peer_bad = same_rows(expected, fn(), q.ordered)
                except Exception as e:  # noqa: BLE001 - a peer without this form
                    peer_bad = f"{type(e).__name__}: {str(e)[:200]}"
                if peer_bad:
                    print(f"{label:14s} {name} differs, not timed: {peer_bad}", flush=True)
                    continue
                sides[name] = fn
            del expected
            b = queries.body(q, files)
            opt = timed(lambda: b.run_once(""), args.repeat)
            o0 = timed(lambda: b.run_once("-O0"), args.repeat)
            times = {}
            for name, fn in sides.items():
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    times[name] = timed(fn, args.repeat)
                ratios.setdefault((form, name), []).append(times[name] / opt)
            gains.setdefault(form, []).append(o0 / opt)
            cell = lambda x, spec: format(x, spec) if x is not None else "-".rjust(int(spec[0]))  # noqa: E731
            print(f"{label:14s} {opt:7.3f} {o0:7.3f} "
                  + " ".join(cell(times.get(n), "7.3f") for n in names)
                  + f" | {o0 / opt:7.2f} "
                  + " ".join(cell(times[n] / opt if n in times else None, "8.2f") for n in names)
                  + f" {os.getloadavg()[0]:5.1f}", flush=True)
    for form, g in gains.items():
        parts = [f"-O0 / opt {geomean(g):.2f}"]
        parts += [f"x {n} {geomean(ratios[(form, n)]):.2f}" for n in names if (form, n) in ratios]
        print(f"geometric means, {form} ({len(g)} queries): " + "; ".join(parts))
    print(f"load at the end {' '.join('%.1f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
