"""The native group-by engine against pyarrow, pandas (and Polars and DuckDB
when installed) on the questions of the public data-frame group-by benchmark.

Builds one seeded table of ZELK_BENCH_ROWS rows (default 10,000,000) with
K = 100: id1, id2 (strings "id001".."id100"), id3 (strings, N/K levels),
id4, id5 (int64, K levels), id6 (int64, N/K levels), v1 (int64 1..5), v2 (int64
1..15), v3 (float64 0..100, 6 decimals), and id1c / id2c, the level codes of id1
and id2 as int32 (how categorical keys reach the engine). Writes it once as an
Arrow IPC file; the C++ benchmark `zelk_groupby_engine_bench` (a separate
process, the same file) runs the engine entry on it at pool sizes 8 and 1 and
writes its results, which this script compares with every baseline's before
timing them; question by question, so that both sides run at about the same
machine load (the 1-minute load average is printed with every row). Every side
gets one untimed warm-up run and the best of ZELK_BENCH_REPEATS (5) timed runs.

Questions: q1 sum v1 by id1; q2 sum v1 by id1c, id2c; q3 sum v1, mean v3 by id3;
q4 mean v1, v2, v3 by id4; q5 sum v1, v2, v3 by id6; q7 max v1 - min v2 by id3.
q1c, q3c and q7c run the engine on the level codes of id1 / id3 with their range
as hint (how categorical keys reach it); their baselines are those of q1, q3, q7.
Results are ordered by key (pandas' default sort=True; the engine with sort);
pyarrow, Polars and DuckDB return unordered groups. pandas gets id1, id2 and id3
as categoricals (as the public benchmark loads them) and runs on one thread.

    /opt/bench-venv/bin/python bench/groupby/groupby_engine.py <build>/bench/zelk_groupby_engine_bench
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.feather  # noqa: F401

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "10000000"))
REPEATS = int(os.environ.get("ZELK_BENCH_REPEATS", "5"))
K = 100
THREADS = 8

QUESTIONS = {
    "q1": (["id1"], [("v1", "sum")]),
    "q2": (["id1c", "id2c"], [("v1", "sum")]),
    "q3": (["id3"], [("v1", "sum"), ("v3", "mean")]),
    "q4": (["id4"], [("v1", "mean"), ("v2", "mean"), ("v3", "mean")]),
    "q5": (["id6"], [("v1", "sum"), ("v2", "sum"), ("v3", "sum")]),
    "q7": (["id3"], [("v1", "max"), ("v2", "min")]),
}
# The engine on level codes with their range (as categorical keys reach it);
# the baselines run the string question, and the codes are mapped back to
# strings before the results are compared.
CODES = {"q1c": ("q1", "id1c", "id1", 3), "q3c": ("q3", "id3c", "id3", 10),
         "q7c": ("q7", "id3c", "id3", 10)}


def make_table():
    rng = np.random.default_rng(20260611)
    n, nk = ROWS, max(1, ROWS // K)
    small = pa.array([f"id{i:03d}" for i in range(1, K + 1)])
    large = pa.array([f"id{i:010d}" for i in range(1, nk + 1)])
    id1c = rng.integers(0, K, n).astype(np.int32)
    id2c = rng.integers(0, K, n).astype(np.int32)
    id3c = rng.integers(0, nk, n).astype(np.int32)
    cols = {
        "id1": pc.take(small, id1c), "id2": pc.take(small, id2c), "id3": pc.take(large, id3c),
        "id4": rng.integers(1, K + 1, n), "id5": rng.integers(1, K + 1, n),
        "id6": rng.integers(1, nk + 1, n),
        "v1": rng.integers(1, 6, n), "v2": rng.integers(1, 16, n),
        "v3": np.round(rng.uniform(0, 100, n), 6),
        "id1c": id1c, "id2c": id2c, "id3c": id3c,
    }
    return pa.table(cols)


def best_of(fn):
    fn()
    best = None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        fn()
        dt = time.perf_counter() - t0
        best = dt if best is None or dt < best else best
    return best


# ---------------------------------------------------------------------------
# Baselines: each returns a pandas DataFrame with the key columns and one
# column per result (q7: the one difference), in any order.
# ---------------------------------------------------------------------------
def run_pyarrow(table, q):
    keys, aggs = QUESTIONS[q]
    r = table.group_by(keys, use_threads=True).aggregate(aggs)
    out = {k: r[k] for k in keys}
    names = [f"{c}_{f}" for c, f in aggs]
    if q == "q7":
        out["r0"] = pc.subtract(r[names[0]], r[names[1]])
    else:
        for i, name in enumerate(names):
            out[f"r{i}"] = r[name]
    return out


def run_pandas(df, q):
    keys, aggs = QUESTIONS[q]
    named = {f"r{i}": (c, f) for i, (c, f) in enumerate(aggs)}
    r = df.groupby(keys, sort=True, observed=True, dropna=True).agg(**named)
    if q == "q7":
        r = pd.DataFrame({"r0": r["r0"] - r["r1"]})
    return r


def run_polars(pl, frame, q):
    keys, aggs = QUESTIONS[q]
    exprs = [getattr(pl.col(c), f)().alias(f"r{i}") for i, (c, f) in enumerate(aggs)]
    r = frame.group_by(keys).agg(exprs)
    if q == "q7":
        r = r.select(keys + [(pl.col("r0") - pl.col("r1")).alias("r0")])
    return r


def run_duckdb(con, q):
    keys, aggs = QUESTIONS[q]
    fn = {"sum": "sum", "mean": "avg", "max": "max", "min": "min"}
    sel = [f"{fn[f]}({c}) AS r{i}" for i, (c, f) in enumerate(aggs)]
    if q == "q7":
        sel = ["max(v1) - min(v2) AS r0"]
    sql = f"SELECT {', '.join(keys)}, {', '.join(sel)} FROM tbl GROUP BY {', '.join(keys)}"
    return con.sql(sql).to_arrow_table()


def to_frame(result, keys):
    if isinstance(result, pd.DataFrame):
        frame = result.reset_index()
    elif isinstance(result, dict):
        frame = pa.table(result).to_pandas()
    elif isinstance(result, pa.Table):
        frame = result.to_pandas()
    else:  # polars
        frame = result.to_pandas()
    for k in keys:
        if isinstance(frame[k].dtype, pd.CategoricalDtype):
            frame[k] = frame[k].astype(str)
    cols = keys + sorted(c for c in frame.columns if c.startswith("r") and c not in keys)
    return frame[cols].sort_values(keys, kind="stable").reset_index(drop=True)


def check_equal(name, q, expected, actual):
    keys, _ = QUESTIONS[q]
    if len(expected) != len(actual):
        raise SystemExit(f"{q} {name}: {len(actual)} groups, the engine has {len(expected)}")
    for c in expected.columns:
        a, b = expected[c].to_numpy(), actual[c].to_numpy()
        if c in keys:
            ok = np.array_equal(a.astype(str) if a.dtype == object else a,
                                b.astype(str) if b.dtype == object else b.astype(a.dtype))
        else:
            ok = np.allclose(a.astype(float), b.astype(float), rtol=1e-9, atol=1e-9)
        if not ok:
            raise SystemExit(f"{q} {name}: column {c} differs from the engine's")


def run_native(binary, path, outdir, questions):
    env = dict(os.environ, ZELK_BENCH_REPEATS=str(REPEATS), ZELK_BENCH_QUESTIONS=",".join(questions))
    out = subprocess.run([binary, path, outdir], check=True, capture_output=True, text=True,
                         env=env).stdout
    best = {}
    for line in out.splitlines():
        parts = line.split()
        print("native:", line)
        if parts and parts[0] == "best":
            best[(parts[1], int(parts[2]))] = (float(parts[3]), int(parts[4]),
                                               float(parts[5].split("=")[1]), int(parts[6].split("=")[1]))
    return best


def load():
    return open("/proc/loadavg").read().split()[0]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    table = make_table()
    df = table.to_pandas()
    for c in ("id1", "id2", "id3"):
        df[c] = df[c].astype("category")
    try:
        os.environ.setdefault("POLARS_MAX_THREADS", str(THREADS))
        import polars as pl
        frame = pl.from_arrow(table)
    except ImportError:
        pl = frame = None
    try:
        import duckdb
        con = duckdb.connect()
        con.execute(f"SET threads={THREADS}")
        con.register("tbl", table)
    except ImportError:
        con = None

    rows = []
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "groupby.arrow")
        pa.feather.write_feather(table, path, compression="uncompressed", chunksize=1 << 20)
        table = pa.ipc.open_file(path).read_all()  # the bytes the engine reads, same chunks
        print("rows", table.num_rows, "chunks", table.column("v1").num_chunks,
              "pyarrow memory pool", pa.default_memory_pool().backend_name)
        print("load at start:", os.popen("uptime").read().strip())
        # Per question: the engine (a separate process on the same file), its
        # results checked against every baseline, then the baselines timed, so
        # that both sides run at about the same machine load.
        for q in QUESTIONS:
            keys, _ = QUESTIONS[q]
            codes = [c for c, spec in CODES.items() if spec[0] == q]
            load0 = load()
            native = run_native(sys.argv[1], path, d, [q] + codes)
            engine = to_frame(pa.ipc.open_file(os.path.join(d, f"{q}.arrow")).read_all(), keys)
            check_equal("pyarrow", q, engine, to_frame(run_pyarrow(table, q), keys))
            check_equal("pandas", q, engine, to_frame(run_pandas(df, q), keys))
            if pl is not None:
                check_equal("polars", q, engine, to_frame(run_polars(pl, frame, q), keys))
            if con is not None:
                check_equal("duckdb", q, engine, to_frame(run_duckdb(con, q), keys))
            for c in codes:
                _, code, name, width = CODES[c]
                r = pa.ipc.open_file(os.path.join(d, f"{c}.arrow")).read_all().to_pandas()
                r[name] = [f"id{v + 1:0{width}d}" for v in r.pop(code)]
                check_equal("engine on codes", q, engine, to_frame(r, [name]))
            timings = {}
            for threads in (1, THREADS):
                pa.set_cpu_count(threads)
                timings[f"pyarrow{threads}"] = best_of(lambda: run_pyarrow(table, q))
            pa.set_cpu_count(THREADS)
            timings["pandas"] = best_of(lambda: run_pandas(df, q))
            timings["polars"] = best_of(lambda: run_polars(pl, frame, q)) if pl is not None else None
            timings["duckdb"] = best_of(lambda: run_duckdb(con, q)) if con is not None else None
            timings["load"] = f"{load0}/{load()}"
            for name in [q] + codes:
                rows.append((name, timings, native))
            print(f"{q}: equal results; timed at load {timings['load']}", flush=True)
    print("load at end:", os.popen("uptime").read().strip())
    print()
    print(f"{'q':3} {'groups':>8} {'zelk1 s':>8} {'zelk8 s':>8} {'1->8':>5} {'pyarrow1':>8} {'pyarrow8':>8} "
          f"{'pandas':>8} {'polars8':>8} {'duckdb8':>8} {'x pandas':>8} {'x pyarrow':>9} {'faults8':>8} "
          f"{'cpu8 s':>7} {'load':>11}")
    fmt = lambda v: f"{v:8.3f}" if v is not None else f"{'-':>8}"
    for q, t, native in rows:
        z1 = native.get((q, 1))
        z8 = native[(q, THREADS)]
        print(f"{q:3} {z8[3]:8d} {fmt(z1[0] if z1 else None)} {z8[0]:8.3f} "
              f"{(z1[0] / z8[0]) if z1 else 0:5.1f} {t['pyarrow1']:8.3f} {t['pyarrow' + str(THREADS)]:8.3f} "
              f"{t['pandas']:8.3f} {fmt(t['polars'])} {fmt(t['duckdb'])} {t['pandas'] / z8[0]:8.1f} "
              f"{t['pyarrow' + str(THREADS)] / z8[0]:9.2f} {z8[1]:8d} {z8[2]:7.2f} {t['load']:>11}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
