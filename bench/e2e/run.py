#!/usr/bin/env python3
"""The end-to-end suites through `execute` against pandas, pyarrow, Polars and
DuckDB, in one process.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/e2e/run.py \\
        [--suites groupby,join,tpch] [--rows 10000000] [--sf 1] [--threads 8] \\
        [--scaling] [--repeat 3] [--data /tmp/e2e-data] [--only q1,q3]

Data (bench/e2e/data.py) is made once and kept as Parquet files under
--data; every engine gets the same tables (pandas frames for `execute` and
pandas, Arrow tables for pyarrow and DuckDB, Polars frames from them).

For every program: its result through `execute` with the default pass
pipeline and with -O0 must equal pandas' (row for row where the query sorts,
as sets of rows otherwise; floats to a relative 1e-6), and each peer's must
hold the same rows (pyarrow's approximate median to 5e-2); a peer that differs
is reported and not timed. Then each side runs once untimed and is timed as
the best of --repeat runs (one run when the warm-up took over 10 s). pandas
runs on one thread; the others on --threads (Arrow's CPU pool for ours,
POLARS_MAX_THREADS, DuckDB's threads). --scaling also times ours at 1 thread.

The table: seconds per engine, the peers' time over ours ("x pandas" = how
many times faster ours is), ours at 1 thread and the 1 -> N scaling, the
process's peak RSS after the program, the 1-minute load; then geometric means
per suite. The machine may be shared: the load is printed with each line.
"""
import argparse
import decimal
import gc
import math
import os
import resource
import sys
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python",
                                                             "tests")]


def parse(argv=None):
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--suites", default="groupby,join,tpch")
    a.add_argument("--rows", type=int, default=10**7)
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--scaling", action="store_true")
    a.add_argument("--repeat", type=int, default=3)
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--only", default="")
    a.add_argument("--variants", default="str,na")
    a.add_argument("--engines", default="pandas,pyarrow,polars,duckdb")
    a.add_argument("--strings", choices=["object", "pyarrow"], default="object",
                   help="the pandas frames' string columns: object (pandas' default) or "
                        "string[pyarrow]")
    return a.parse_args(argv)


# Imported by another suite (pushdown.py, for its comparison and timing
# helpers): that script's command line is its own, so the defaults hold here.
ARGS = parse() if __name__ == "__main__" else parse([])
os.environ.setdefault("POLARS_MAX_THREADS", str(ARGS.threads))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402

import data  # noqa: E402
import queries  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None
try:
    import duckdb  # noqa: E402
except ImportError:
    duckdb = None

RTOL = 1e-6


def peak_rss_gb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20


def timed(fn, repeat):
    """One warm-up run, then the best of `repeat` (1 when the warm-up took over 10 s)."""
    t0 = time.perf_counter()
    r = fn()
    first = time.perf_counter() - t0
    del r
    best = first if first > 10 else math.inf
    for _ in range(repeat if first <= 10 else 0):
        gc.collect()
        t0 = time.perf_counter()
        r = fn()
        best = min(best, time.perf_counter() - t0)
        del r
    return best


# ---------------------------------------------------------------------------
# Comparison

def as_frame(result):
    if isinstance(result, pd.Series):
        return pd.DataFrame([result.to_numpy()], columns=list(result.index))
    if isinstance(result, dict):
        result = pa.table({k: (v.combine_chunks() if isinstance(v, pa.ChunkedArray) else v)
                           for k, v in result.items() if not k.startswith("_")})
    if pl is not None and isinstance(result, pl.DataFrame):
        result = result.to_arrow()
    if isinstance(result, pa.Table):
        result = result.to_pandas()
    return result.reset_index(drop=True)


def comparable(frame):
    """Columns by position as numpy arrays: numbers as float64 with missing
    values as a sentinel, anything else as uint64 hashes of the values (a
    missing value of any kind hashes alike)."""
    out = {}
    for i in range(frame.shape[1]):
        col = frame.iloc[:, i]
        if pd.api.types.is_datetime64_any_dtype(col.dtype):
            col = col.astype("datetime64[ns]").astype("int64").astype("float64")
        elif pd.api.types.is_bool_dtype(col.dtype) or pd.api.types.is_numeric_dtype(col.dtype):
            col = col.astype("float64").fillna(-1e300)
        else:
            values = col.dropna()
            if len(values) and all(isinstance(x, (int, float, decimal.Decimal)) and
                                   not isinstance(x, bool) for x in values.iloc[:100]):
                col = col.astype("float64").fillna(-1e300)  # DuckDB's wide sums
            else:
                col = pd.util.hash_array(col.astype(object).where(col.notna(), "\x00null")
                                         .to_numpy(dtype=object), categorize=False)
        out[f"c{i}"] = np.asarray(col)
    return out


def same_rows(expected, actual, ordered, rtol=RTOL):
    """None when `actual` holds `expected`'s rows (in its order when
    `ordered`), else what differs. Unordered rows are sorted by a hash of
    each row, and when that does not match, by every column (hashes first,
    numbers last) before the comparison."""
    e, a = as_frame(expected), as_frame(actual)
    if e.shape != a.shape:
        return f"shape {a.shape}, expected {e.shape}"
    e, a = comparable(e), comparable(a)
    if not ordered and e:
        # First both sides ordered by one hash of each row (numbers to 9
        # significant digits); only when that finds a difference, by every
        # column (a rounding boundary between two close values can split them).
        e_order, a_order = row_hash_order(e), row_hash_order(a)
        if same_columns({c: x[e_order] for c, x in e.items()},
                        {c: x[a_order] for c, x in a.items()}, rtol) is None:
            return None
        names = sorted(e, key=lambda c: (e[c].dtype != np.uint64, int(c[1:])))
        e_order = np.lexsort([e[c] for c in reversed(names)])
        a_order = np.lexsort([a[c] for c in reversed(names)])
        e = {c: x[e_order] for c, x in e.items()}
        a = {c: x[a_order] for c, x in a.items()}
    return same_columns(e, a, rtol)


def row_hash_order(cols):
    """Rows ordered by one 64-bit hash of all their comparable values."""
    h = np.zeros(len(next(iter(cols.values()))), dtype=np.uint64)
    with np.errstate(all="ignore"):
        for c, x in cols.items():
            if x.dtype != np.uint64:
                x = np.asarray(x, dtype=np.float64)
                digits = np.where(x == 0, 0, np.floor(np.log10(np.abs(np.where(x == 0, 1, x)))))
                scale = np.power(10.0, 8 - np.clip(digits, -300, 300))
                x = np.where(np.isfinite(x), np.round(x * scale) / scale, x).view(np.uint64)
            h = (h * np.uint64(1000003)) ^ x
            h ^= h >> np.uint64(29)
    return np.argsort(h, kind="stable")


def same_columns(e, a, rtol):
    for c in e:
        x, y = e[c], a[c]
        if x.dtype != y.dtype:
            return f"column {c}: {y.dtype}, expected {x.dtype}"
        if x.dtype == np.uint64:
            bad = np.flatnonzero(x != y)
        else:
            bad = np.flatnonzero(~np.isclose(x, y, rtol=rtol, atol=1e-9, equal_nan=True))
        if len(bad):
            return f"column {c} differs at rows {bad[:3]}: {x[bad[:3]]} against {y[bad[:3]]}"
    return None


# ---------------------------------------------------------------------------
# Engines

class Engines:
    """The inputs of one data set in every engine's form."""

    def __init__(self, tables, duckdb_names=None):
        self.arrow = tables
        mapper = ({pa.string(): pd.StringDtype("pyarrow"),
                   pa.large_string(): pd.StringDtype("pyarrow")}.get
                  if ARGS.strings == "pyarrow" else None)
        self.frames = {k: t.to_pandas(types_mapper=mapper) for k, t in tables.items()}
        self.polars = {k: pl.from_arrow(t) for k, t in tables.items()} if pl else None
        self.con = None
        if duckdb is not None:
            self.con = duckdb.connect()
            self.con.execute(f"SET threads={ARGS.threads}")
            for k, t in tables.items():
                self.con.register(k, t)
            for alias, k in (duckdb_names or {}).items():
                self.con.register(alias, tables[k])

    def sides(self, q, variant=None):
        """{engine: callable} for the peers that have a form of `q`."""
        import groupby_questions as gq
        wanted = ARGS.engines.split(",")
        out = {"pandas": lambda: q.pandas(self.frames)}
        if q.suite == "groupby":
            t = self.arrow["x"]
            if q.name in ("q8",) or variant == "na" and q.name == "q9":
                pass  # no pyarrow form with the same null handling
            else:
                out["pyarrow"] = lambda: gq.run_pyarrow(t, q.name)
            if pl is not None:
                out["polars"] = lambda: gq.run_polars(self.polars["x"], q.name)
            if self.con is not None:
                out["duckdb"] = lambda: gq.run_duckdb(self.con, q.name)
        else:
            if q.pyarrow is not None:
                out["pyarrow"] = lambda: q.pyarrow(self.arrow)
            if q.polars is not None and pl is not None:
                out["polars"] = lambda: q.polars(self.polars)
            if q.duckdb is not None and self.con is not None:
                out["duckdb"] = lambda: self.con.sql(q.duckdb).to_arrow_table()
        return {k: f for k, f in out.items() if k in wanted}


# ---------------------------------------------------------------------------
# One program

PEERS = ["pandas", "pyarrow", "polars", "duckdb"]
ROWS = []


def measure(label, q, eng, variant=None):
    if ARGS.only and q.name not in ARGS.only.split(","):
        return
    pa.set_cpu_count(ARGS.threads)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = q.pandas(eng.frames)
    row = {"label": label, "suite": q.suite}
    # The row order of a group-by without sort is the engine's: ours is
    # checked against pandas as a set of rows there.
    ordered = q.ordered
    for flags in ("", "-O0"):
        ours = queries.run(q, eng.frames, flags)
        # Ours keeps pandas' row order of a merge (the peers need not).
        bad = same_rows(expected, ours, ordered or q.suite == "join")
        if bad:
            print(f"{label:14s} FAILED: execute {flags or 'default'} differs from pandas: {bad}",
                  flush=True)
            return
        del ours
    sides = eng.sides(q, variant)
    for name, fn in list(sides.items()):
        if name == "pandas":
            continue
        try:
            bad = same_rows(expected, fn(), ordered,
                            rtol=5e-2 if (name == "pyarrow" and q.name == "q6") else RTOL)
        except Exception as e:  # noqa: BLE001 - a peer without this form
            bad = f"{type(e).__name__}: {str(e)[:200]}"
        if bad:
            print(f"{label:14s} {name} differs, not timed: {bad}", flush=True)
            del sides[name]
    del expected
    gc.collect()
    b = queries.body(q, eng.frames)
    ir, types = b.text()
    ours = lambda flags: b.run_once(flags)  # noqa: E731
    row["ours"] = timed(lambda: ours(""), ARGS.repeat)
    row["-O0"] = timed(lambda: ours("-O0"), ARGS.repeat)
    if ARGS.scaling:
        pa.set_cpu_count(1)
        row["ours 1t"] = timed(lambda: ours(""), ARGS.repeat)
        pa.set_cpu_count(ARGS.threads)
    for name, fn in sides.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            row[name] = timed(fn, ARGS.repeat)
    row["rss"] = peak_rss_gb()
    row["load"] = os.getloadavg()[0]
    ROWS.append(row)
    print_row(row)


HEADER = (f"{'program':14s} {'ours':>7s} {'-O0':>7s} " + " ".join(f"{p:>7s}" for p in PEERS)
          + " | " + " ".join(f"{'x ' + p[:6]:>8s}" for p in PEERS)
          + f" | {'ours 1t':>7s} {'scale':>5s} | {'rssGB':>5s} {'load':>4s}")


def fmt(x, spec="7.4f"):
    return format(x, spec) if x is not None and not math.isnan(x) else " " * (int(spec.split(".")[0]) - 1) + "-"


def print_row(r):
    t = r["ours"]
    print(f"{r['label']:14s} {fmt(t)} {fmt(r['-O0'])} "
          + " ".join(fmt(r.get(p)) for p in PEERS) + " | "
          + " ".join(fmt(r[p] / t if p in r else None, "8.2f") for p in PEERS) + " | "
          + f"{fmt(r.get('ours 1t'))} {fmt(r['ours 1t'] / t if 'ours 1t' in r else None, '5.1f')} | "
          + f"{r['rss']:5.1f} {r['load']:4.1f}", flush=True)


def geomean(xs):
    xs = [x for x in xs if x and x > 0]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def summary():
    print("\ngeometric means (peer time / ours; scaling = ours 1 thread / ours "
          f"{ARGS.threads} threads; -O0 = ours at -O0 / ours):")
    for suite in ARGS.suites.split(","):
        rows = [r for r in ROWS if r["suite"] == suite]
        if not rows:
            continue
        parts = [f"{p} {geomean([r[p] / r['ours'] for r in rows if p in r]):.2f}" for p in PEERS]
        parts.append(f"-O0 {geomean([r['-O0'] / r['ours'] for r in rows]):.2f}")
        if ARGS.scaling:
            parts.append(f"scaling {geomean([r['ours 1t'] / r['ours'] for r in rows]):.2f}")
        against = [r["pandas"] / r["ours"] for r in rows if "pandas" in r]
        least = f"  (least x pandas {min(against):.1f})" if against else ""
        print(f"  {suite:8s} ({len(rows)} programs): " + "  ".join(parts) + least)


# ---------------------------------------------------------------------------
# Suites

def main():
    print(f"strings in the pandas frames: {ARGS.strings}; threads {ARGS.threads} (pandas 1); best of {ARGS.repeat} after one warm-up; "
          f"pool {pa.default_memory_pool().backend_name}; polars "
          f"{pl.__version__ if pl else '-'} duckdb {duckdb.__version__ if duckdb else '-'} "
          f"pandas {pd.__version__}; {os.cpu_count()} cores; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}", flush=True)
    print(HEADER, flush=True)
    suites = ARGS.suites.split(",")
    if "groupby" in suites:
        for variant in ARGS.variants.split(","):
            tables = data.cached(f"groupby-{variant}-{ARGS.rows}",
                                 lambda: {"x": data.groupby_table(ARGS.rows, variant)}, ARGS.data)
            eng = Engines(tables, {"tbl": "x"})
            for q in queries.by_suite("groupby"):
                measure(f"gb {variant} {q.name}", q, eng, variant)
            del eng, tables
            gc.collect()
    if "join" in suites:
        tables = data.cached(f"join-{ARGS.rows}", lambda: data.join_tables(ARGS.rows), ARGS.data)
        eng = Engines(tables)
        for q in queries.by_suite("join"):
            measure(f"join {q.name}", q, eng)
        del eng, tables
        gc.collect()
    if "tpch" in suites:
        tables = data.cached(f"tpch-sf{ARGS.sf:g}", lambda: data.tpch_tables(ARGS.sf), ARGS.data)
        eng = Engines(tables)
        for q in queries.by_suite("tpch"):
            measure(f"tpch {q.name}", q, eng)
        del eng, tables
    summary()
    print(f"peak RSS {peak_rss_gb():.1f} GB; load at the end "
          f"{' '.join('%.1f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
