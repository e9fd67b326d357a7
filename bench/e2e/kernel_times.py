#!/usr/bin/env python3
"""Where a decision-support program's time goes: each query of
bench/e2e/queries.py runs through `execute` with the runtime's tracing at the
verbose level, which records the parse, the compilation, every kernel and the
conversion of the results as scopes of their own; the table lists them by
time, grouped by kernel name.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/e2e/kernel_times.py \\
        [--suite tpch|groupby|join] [--sf 1] [--rows 10000000] [--variant str] \\
        [--data /tmp/e2e-data] [--threads 8] [--only q1,q3] \\
        [--inputs tables|pyarrow|object|parquet] [--flags ""] [--top 12] [--repeat 2]

--suite join times the join questions (x of --rows rows and its right sides).

--suite groupby times the group-by questions over the table of --rows rows
of the --variant (str, na, cat) that run.py uses.

--inputs: "tables" (default) hands the program tables an earlier `execute`
returned, so no conversion of pandas frames is timed; "pyarrow" and "object"
pass pandas frames with string[pyarrow] or object string columns; "parquet"
(decision-support queries) has each program read its tables from run.py's
Parquet files itself, as bench/e2e/pushdown.py times them. Each query
runs once untimed, then the fastest of --repeat traced runs is shown. "wall" is
the whole call as Python sees it (with the results' pandas form), "rest" what
no scope covers. The untimed run fills the cache of compiled programs, so the
timed runs reuse its executable ("cache": the key and the look-up) unless
--flags has "--no-program-cache".
"""
import argparse
import collections
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python",
                                                             "tests")]

import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402

import data  # noqa: E402
import queries  # noqa: E402
import program_helper as ph  # noqa: E402
import vondrel_ext as v  # noqa: E402


def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--suite", choices=["tpch", "groupby", "join"], default="tpch")
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--rows", type=int, default=10**7)
    a.add_argument("--variant", default="str")
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--only", default="")
    a.add_argument("--inputs", choices=["tables", "pyarrow", "object", "parquet"], default="tables")
    a.add_argument("--flags", default="")
    a.add_argument("--top", type=int, default=12)
    a.add_argument("--repeat", type=int, default=2)
    return a.parse_args()


def as_tables(frames):
    """Each frame converted once by `execute`: the tables it returns."""
    out = {}
    for name, df in frames.items():
        b = ph.Body()
        b.output(b.table(df), as_pandas=False)
        out[name] = b.run_once("-O0")
    return out


def traced(fn):
    tracing = v.tracing
    tracing.enable_tracing(tracing.TracingLevel.Verbose)
    t0 = time.perf_counter()
    try:
        fn()
    finally:
        wall = time.perf_counter() - t0
        tracing.disable_tracing()
    events = [e for e in json.loads(tracing.to_json())["traceEvents"] if e]
    return wall, events


def summarise(wall, events, top):
    """[(what, ms, count)] by time, grouped by kernel name; `rest` last."""
    outer = [e for e in events if e["name"] == "vondrel_ext.execute"]
    by = collections.defaultdict(lambda: [0.0, 0])
    covered = 0.0
    for e in events:
        name = e["name"]
        if name.startswith("kernel "):
            name = name.split(" ")[1]
        elif not name.startswith("vondrel_ext.") or name == "vondrel_ext.execute":
            continue
        by[name][0] += e["dur"] / 1e3
        by[name][1] += 1
        covered += e["dur"] / 1e3
    rows = sorted(((k, ms, n) for k, (ms, n) in by.items()), key=lambda r: -r[1])
    execute_ms = sum(e["dur"] for e in outer) / 1e3
    return rows, execute_ms, wall * 1e3 - covered


# The shares of one call: each scope name goes to the first share whose test it passes.
SHARES = [("read", lambda k: k.startswith("vondrel.read_")),
          ("in", lambda k: k.startswith("vondrel.from_pandas")),
          ("parse", lambda k: k == "vondrel_ext.parse"),
          ("compile", lambda k: k == "vondrel_ext.compile"),
          ("cache", lambda k: k == "vondrel_ext.program_cache"),
          ("out", lambda k: k.startswith("vondrel.to_pandas") or k == "vondrel_ext.results"),
          ("kernels", lambda k: True)]


def shares(rows, wall_ms, execute_ms):
    """{share: ms}, with "host" the call's time outside `execute` (the Python
    side of the program helper and the results' pandas form) and "untraced"
    what `execute` spent outside every scope."""
    out = {name: 0.0 for name, _ in SHARES}
    for what, ms, _ in rows:
        out[next(name for name, test in SHARES if test(what))] += ms
    out["untraced"] = execute_ms - sum(out.values())
    out["host"] = wall_ms - execute_ms
    return out


def main():
    args = parse()
    pa.set_cpu_count(args.threads)
    if args.suite == "groupby":
        tables = data.cached(f"groupby-{args.variant}-{args.rows}",
                             lambda: {"x": data.groupby_table(args.rows, args.variant)}, args.data)
    elif args.suite == "join":
        tables = data.cached(f"join-{args.rows}", lambda: data.join_tables(args.rows), args.data)
    else:
        tables = data.cached(f"tpch-sf{args.sf:g}", lambda: data.tpch_tables(args.sf), args.data)
    mapper = ({pa.string(): pd.StringDtype("pyarrow"), pa.large_string(): pd.StringDtype("pyarrow")}.get
              if args.inputs != "object" else None)
    if args.inputs == "parquet":
        if args.suite != "tpch":
            raise SystemExit("--inputs parquet: decision-support queries only (--suite tpch)")
        folder = os.path.join(args.data, f"tpch-sf{args.sf:g}")
        frames = {k: queries.File(os.path.join(folder, k + ".parquet")) for k in tables}
    else:
        frames = {k: t.to_pandas(types_mapper=mapper) for k, t in tables.items()}
    del tables
    if args.inputs == "tables":
        frames = as_tables(frames)
    size = {"groupby": f"rows {args.rows} {args.variant}",
            "join": f"rows {args.rows}"}.get(args.suite, f"sf {args.sf:g}")
    print(f"{args.suite} {size}; inputs {args.inputs}; threads {args.threads}; flags {args.flags!r}; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}", flush=True)
    for q in queries.by_suite(args.suite):
        if args.only and q.name not in args.only.split(","):
            continue
        b = queries.body(q, frames)
        b.run_once(args.flags)
        best = None
        for _ in range(args.repeat):
            wall, events = traced(lambda: b.run_once(args.flags))
            if best is None or wall < best[0]:
                best = (wall, events)
        rows, execute_ms, rest = summarise(*best, args.top)
        print(f"\n{q.name}: wall {best[0] * 1e3:.1f} ms, execute {execute_ms:.1f} ms, "
              f"rest {rest:.1f} ms; load {os.getloadavg()[0]:.1f}", flush=True)
        split = shares(rows, best[0] * 1e3, execute_ms)
        print("  shares: " + ", ".join(f"{k} {ms:.1f}" for k, ms in split.items()), flush=True)
        for what, ms, n in rows[:args.top]:
            print(f"  {ms:8.1f} ms  {n:3d}x  {what}")


if __name__ == "__main__":
    main()
