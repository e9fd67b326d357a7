"""The ten questions of the public data-frame group-by benchmark through the
group-by front door, against pandas, pyarrow (Acero) and, when installed,
Polars and DuckDB, in one run.

    /opt/bench-venv/bin/python bench/groupby_questions.py [build-dir]

Data (seeded, 10^7 rows, K = 100): id1, id2 with K
levels, id3 with N/K levels, id4, id5 int64 with K levels, id6 int64 with N/K
levels, v1 int64 1..5, v2 int64 1..15, v3 float64 0..100. Variants: "str"
(id1..id3 strings), "cat" (id1..id3 dictionary / categorical), "na" (strings
and 5% nulls in every column).

Questions: q1 sum v1 by id1; q2 sum v1 by id1, id2; q3 sum v1, mean v3 by
id3; q4 mean v1, v2, v3 by id4; q5 sum v1, v2, v3 by id6; q6 median v3, sd v3
by id4, id5; q7 max v1 - min v2 by id3; q8 the two largest v3 by id6; q9
corr(v1, v2)^2 by id2, id4; q10 sum v3, count by id1..id6. Groups are
unordered (sort off) and null keys form groups (dropna off) on every side.

Every side's result is first checked equal to the front door's (floats to
1e-6 relative; pyarrow's q6 median is Arrow's approximate median and is
checked to 5e-2), then every side gets one untimed warm-up run and the best
of ZELK_BENCH_REPEAT (default 3 here) timed runs. The front door runs through
the test-only module zelk_kernels_py (build/python_testing) under pyarrow's
default memory pool; pandas runs on one thread, the others on
ZELK_BENCH_THREADS (default 8). ZELK_BENCH_SCALE multiplies the 10^7 rows,
ZELK_BENCH_ONLY picks variants ("str,cat,na") and ZELK_BENCH_QUESTIONS
questions ("q1,q5").

ZELK_BENCH_PEAK=1 adds peak memory: every question runs once more on the
front door and on pyarrow, each in a fresh process that first builds the
table; the figure is the process's peak resident size during the question
above its resident size before it (the peak reset after the table is
built), so memory a side keeps between calls counts.

ZELK_BENCH_READ=1 adds, per question, the time of a plain parallel read of
every buffer of the question's key and value columns (word sums over pieces
of 1 MiB on ZELK_BENCH_THREADS threads, best of ZELK_BENCH_REPEAT), measured
in the same run: the memory-bandwidth floor the front door's time compares
with.

ZELK_BENCH_SCALING=1 adds, per question, the front door's time on one thread
(best of ZELK_BENCH_REPEAT, right after its time on ZELK_BENCH_THREADS) and
the ratio of the two, beside the same ratio of pyarrow and DuckDB (the peers
whose thread count can change at run time) and the machine's own memory read
bandwidth on one thread and on ZELK_BENCH_THREADS (the kernel library's
stream read on its pool) and the same ratio of random read-modify-write
updates into a table of 32 KiB and of 256 KiB per thread (a kernel working
within a core's caches scales no further than these), all measured in the
same minutes.
"""
import math
import os
import resource
import subprocess
import sys

import _common
from e2e import data
from _common import SCALE, THREADS, best, load

os.environ.setdefault("POLARS_MAX_THREADS", str(THREADS))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.compute as pc  # noqa: E402

z = None  # the test-only kernel module, loaded by main()

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None
try:
    import duckdb  # noqa: E402
except ImportError:
    duckdb = None

ROWS = int(10**7 * SCALE)
REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "3"))
K = 100
ONLY = _common.ONLY or ["str", "cat", "na"]
ASKED = [q for q in os.environ.get("ZELK_BENCH_QUESTIONS", "").split(",") if q]

KEYS = {
    "q1": ["id1"], "q2": ["id1", "id2"], "q3": ["id3"], "q4": ["id4"], "q5": ["id6"],
    "q6": ["id4", "id5"], "q7": ["id3"], "q8": ["id6"], "q9": ["id2", "id4"],
    "q10": ["id1", "id2", "id3", "id4", "id5", "id6"],
}
QUESTIONS = [q for q in KEYS if not ASKED or q in ASKED]


# ---------------------------------------------------------------------------
# Data
# ---------------------------------------------------------------------------
def make_table(variant):
    return data.groupby_table(ROWS, variant, K)


# ---------------------------------------------------------------------------
# The front door
# ---------------------------------------------------------------------------
AGG = {"sum": "hash_sum", "mean": "hash_mean", "max": "hash_max", "min": "hash_min",
       "median": "hash_approximate_median", "sd": "hash_stddev", "count": "hash_count"}
REQUESTS = {
    "q1": [("v1", "sum")], "q2": [("v1", "sum")], "q3": [("v1", "sum"), ("v3", "mean")],
    "q4": [("v1", "mean"), ("v2", "mean"), ("v3", "mean")],
    "q5": [("v1", "sum"), ("v2", "sum"), ("v3", "sum")], "q6": [("v3", "median"), ("v3", "sd")],
    "q7": [("v1", "max"), ("v2", "min")], "q10": [("v3", "sum"), ("v1", "count")],
}


def run_zelk(t, q):
    keys = [t.column(k) for k in KEYS[q]]
    if q == "q8":
        # The rows of each group's two largest values (nulls never chosen).
        rows = z.groupby_top_rows([t.column("id6")], t.column("v3"), 2, True, False)
        return {"id6": pc.take(t.column("id6"), rows), "r0": pc.take(t.column("v3"), rows)}
    if q == "q9":
        out = z.groupby_corrwith(keys, t.column("v1"), t.column("v2"), False, False)
        return dict({k: out[i] for i, k in enumerate(KEYS[q])}, r0=pc.power(out[-1], 2))
    names = sorted({c for c, _ in REQUESTS[q]})
    values = [t.column(c) for c in names]
    requests = [(AGG[f], names.index(c), 2 if f == "count" else None) for c, f in REQUESTS[q]]
    out = z.groupby(values, keys, requests, dropna=False, sort=False)
    res = {k: out[i] for i, k in enumerate(KEYS[q])}
    res.update({f"r{i}": out[len(keys) + i] for i in range(len(requests))})
    if q == "q7":
        res = {KEYS[q][0]: res["id3"], "r0": pc.subtract(res["r0"], res["r1"])}
    return res


# ---------------------------------------------------------------------------
# Baselines
# ---------------------------------------------------------------------------
def run_pandas(df, q):
    keys = KEYS[q]
    g = dict(sort=False, observed=True, dropna=False)
    if q == "q8":
        return (df[~df["v3"].isna()][["id6", "v3"]].sort_values("v3", ascending=False)
                .groupby("id6", **g).head(2).rename(columns={"v3": "r0"}))
    if q == "q9":
        r = df[["id2", "id4", "v1", "v2"]].groupby(keys, **g).apply(
            lambda x: pd.Series({"r0": x.corr()["v1"]["v2"] ** 2}), include_groups=False)
        return r.reset_index()
    fn = {"sum": "sum", "mean": "mean", "max": "max", "min": "min", "median": "median",
          "sd": "std", "count": "size"}
    named = {f"r{i}": (c, fn[f]) for i, (c, f) in enumerate(REQUESTS[q])}
    r = df.groupby(keys, **g).agg(**named).reset_index()
    if q == "q7":
        r = r.assign(r0=r["r0"] - r["r1"]).drop(columns=["r1"])
    return r


def run_pyarrow(t, q):
    keys = KEYS[q]
    if q == "q8":
        sub = t.select(["id6", "v3"]).filter(pc.is_valid(t.column("v3")))
        sub = sub.sort_by([("v3", "descending")])
        r = sub.group_by("id6", use_threads=False).aggregate([("v3", "list")])
        top = pc.list_slice(r["v3_list"], 0, 2)
        lengths = pc.list_value_length(top)
        return {"id6": pc.take(r["id6"], pc.list_parent_indices(top)), "r0": pc.list_flatten(top),
                "_n": lengths}
    if q == "q9":
        x = pc.cast(t["v1"], pa.float64())
        y = pc.cast(t["v2"], pa.float64())
        both = pc.and_(pc.is_valid(x), pc.is_valid(y))
        x = pc.if_else(both, x, None)
        y = pc.if_else(both, y, None)
        u = pa.table({"id2": t["id2"], "id4": t["id4"], "x": x, "y": y, "xy": pc.multiply(x, y),
                      "xx": pc.multiply(x, x), "yy": pc.multiply(y, y)})
        r = u.group_by(keys, use_threads=True).aggregate(
            [("x", "sum"), ("y", "sum"), ("xy", "sum"), ("xx", "sum"), ("yy", "sum"), ("x", "count")])
        n = pc.cast(r["x_count"], pa.float64())
        cov = pc.subtract(r["xy_sum"], pc.divide(pc.multiply(r["x_sum"], r["y_sum"]), n))
        vx = pc.subtract(r["xx_sum"], pc.divide(pc.multiply(r["x_sum"], r["x_sum"]), n))
        vy = pc.subtract(r["yy_sum"], pc.divide(pc.multiply(r["y_sum"], r["y_sum"]), n))
        return {"id2": r["id2"], "id4": r["id4"],
                "r0": pc.divide(pc.multiply(cov, cov), pc.multiply(vx, vy))}
    fn = {"sum": "sum", "mean": "mean", "max": "max", "min": "min",
          "median": "approximate_median", "sd": "stddev", "count": "count"}
    aggs = []
    for c, f in REQUESTS[q]:
        if f == "sd":
            aggs.append((c, "stddev", pc.VarianceOptions(ddof=1)))
        elif f == "count":
            aggs.append((c, "count", pc.CountOptions(mode="all")))
        elif f == "sum":  # a group of nulls sums to 0, as in pandas
            aggs.append((c, "sum", pc.ScalarAggregateOptions(min_count=0)))
        else:
            aggs.append((c, fn[f]))
    r = t.group_by(keys, use_threads=True).aggregate(aggs)
    names = [f"{c}_{fn[f] if f != 'sd' else 'stddev'}" for c, f in REQUESTS[q]]
    out = {k: r[k] for k in keys}
    if q == "q7":
        out["r0"] = pc.subtract(r[names[0]], r[names[1]])
    else:
        out.update({f"r{i}": r[n] for i, n in enumerate(names)})
    return out


def run_polars(frame, q):
    keys = KEYS[q]
    if q == "q8":
        return (frame.drop_nulls("v3").sort("v3", descending=True).group_by("id6")
                .head(2).select(["id6", pl.col("v3").alias("r0")]))
    if q == "q9":
        return frame.group_by(keys).agg((pl.corr("v1", "v2") ** 2).alias("r0"))
    ex = {"sum": lambda c: pl.col(c).sum(), "mean": lambda c: pl.col(c).mean(),
          "max": lambda c: pl.col(c).max(), "min": lambda c: pl.col(c).min(),
          "median": lambda c: pl.col(c).median(), "sd": lambda c: pl.col(c).std(),
          "count": lambda c: pl.len()}
    exprs = [ex[f](c).alias(f"r{i}") for i, (c, f) in enumerate(REQUESTS[q])]
    r = frame.group_by(keys).agg(exprs)
    if q == "q7":
        r = r.select(keys + [(pl.col("r0") - pl.col("r1")).alias("r0")])
    return r


def run_duckdb(con, q):
    keys = ", ".join(KEYS[q])
    if q == "q8":
        return con.sql("SELECT id6, v3 AS r0 FROM (SELECT id6, v3, row_number() OVER "
                       "(PARTITION BY id6 ORDER BY v3 DESC) AS rk FROM tbl WHERE v3 IS NOT NULL) "
                       "WHERE rk <= 2").to_arrow_table()
    if q == "q9":
        return con.sql(f"SELECT {keys}, pow(corr(v1, v2), 2) AS r0 FROM tbl GROUP BY {keys}").to_arrow_table()
    fn = {"sum": "sum", "mean": "avg", "max": "max", "min": "min", "median": "median",
          "sd": "stddev_samp", "count": "count"}
    sel = [f"{fn[f]}({'*' if f == 'count' else c}) AS r{i}" for i, (c, f) in enumerate(REQUESTS[q])]
    # A group of nulls sums to 0, as in pandas.
    sel = [f"coalesce({e.split(' AS ')[0]}, 0) AS {e.split(' AS ')[1]}" if e.startswith("sum(") else e
           for e in sel]
    if q == "q7":
        sel = ["max(v1) - min(v2) AS r0"]
    return con.sql(f"SELECT {keys}, {', '.join(sel)} FROM tbl GROUP BY {keys}").to_arrow_table()


# ---------------------------------------------------------------------------
# Checking and timing
# ---------------------------------------------------------------------------
def normalise(result, keys):
    if isinstance(result, dict):
        result = {k: v for k, v in result.items() if not k.startswith("_")}
        frame = pa.table({k: (v if not isinstance(v, pa.ChunkedArray) else v.combine_chunks())
                          for k, v in result.items()}).to_pandas()
    elif isinstance(result, pa.Table):
        frame = result.to_pandas()
    elif isinstance(result, pd.DataFrame):
        frame = result.reset_index(drop=True)
    else:
        frame = result.to_pandas()
    for k in keys:
        if isinstance(frame[k].dtype, pd.CategoricalDtype) or frame[k].dtype == object:
            frame[k] = frame[k].astype(object).where(frame[k].notna(), "\x00null").astype(str)
        else:
            frame[k] = frame[k].astype("float64").fillna(-1e300)
    rs = sorted(c for c in frame.columns if c.startswith("r") and c not in keys)
    return frame[keys + rs].sort_values(keys + rs, kind="stable").reset_index(drop=True)


def check(side, q, expected, actual, loose=()):
    keys = KEYS[q]
    if len(expected) != len(actual):
        raise SystemExit(f"{q} {side}: {len(actual)} rows, the front door has {len(expected)}")
    for c in expected.columns:
        a, b = expected[c].to_numpy(), actual[c].to_numpy()
        if c in keys:
            ok = np.array_equal(a, b)
        else:
            a, b = a.astype(float), b.astype(float)
            tol = 5e-2 if c in loose else 1e-6
            ok = np.allclose(a, b, rtol=tol, atol=1e-9, equal_nan=True)
        if not ok:
            bad = np.flatnonzero(a != b)[:3] if c in keys else np.flatnonzero(~np.isclose(a, b, equal_nan=True))[:3]
            raise SystemExit(f"{q} {side}: column {c} differs, rows {bad}: {a[bad]} vs {b[bad]}")


PEAK = os.environ.get("ZELK_BENCH_PEAK", "") not in ("", "0")
READ = os.environ.get("ZELK_BENCH_READ", "") not in ("", "0")
SCALING = os.environ.get("ZELK_BENCH_SCALING", "") not in ("", "0")
# Tables of the machine's random-update probe: within a core's first-level
# cache, and of a group-by's states within its second level.
UPDATE_TABLES = (32 << 10, 256 << 10)


def read_floor(t, q):
    """Seconds of a plain parallel read of the buffers of q's columns, and
    their bytes."""
    from concurrent.futures import ThreadPoolExecutor
    names = KEYS[q] + (["v3"] if q == "q8" else ["v1", "v2"] if q == "q9"
                       else sorted({c for c, _ in REQUESTS[q]}))
    words = []

    def add(buf, lo, hi):  # bytes [lo, hi) of buf
        if buf is not None and hi - lo >= 8:
            words.append(np.frombuffer(buf, dtype=np.uint64, count=(hi - lo) // 8, offset=lo))

    for name in names:
        for chunk in t.column(name).chunks:
            if pa.types.is_dictionary(chunk.type):
                chunk = chunk.indices
            off, n, bufs = chunk.offset, len(chunk), chunk.buffers()
            add(bufs[0], off // 8, (off + n + 7) // 8)
            if pa.types.is_string(chunk.type) or pa.types.is_binary(chunk.type):
                o = np.frombuffer(bufs[1], dtype=np.int32, count=off + n + 1)
                add(bufs[1], 4 * off, 4 * (off + n + 1))
                add(bufs[2], int(o[off]), int(o[off + n]))
            else:
                width = chunk.type.bit_width // 8
                add(bufs[1], width * off, width * (off + n))
    piece = 1 << 17  # words: 1 MiB
    pieces = [(w, a) for w in words for a in range(0, len(w), piece)]
    size = sum(w.nbytes for w in words)
    with ThreadPoolExecutor(THREADS) as pool:
        def run():
            return sum(pool.map(lambda p: int(np.add.reduce(p[0][p[1]:p[1] + piece])), pieces))
        return best(run, REPEAT).seconds, size


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_child(spec):
    """In a fresh process: the peak resident size (MiB) reached during one run
    of question q on `side` ("zelk" or "pyarrow") above the resident size
    before it (the table built). The peak is reset after the table is built
    (clear_refs), so the build's own temporaries do not hide it."""
    variant, q, side = spec.split(",")
    t = make_table(variant)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    result = run_zelk(t, q) if side == "zelk" else run_pyarrow(t, q)
    peak = status_kib("VmHWM")
    del result
    print((peak - before) / 1024.0)


def peak_of(variant, q, side):
    env = dict(os.environ, ZELK_BENCH_PEAK_CHILD=f"{variant},{q},{side}")
    out = subprocess.run([sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env,
                         capture_output=True, text=True, check=True)
    return float(out.stdout.strip().splitlines()[-1])


def main():
    global z
    z = _common.kernels_module()
    if os.environ.get("ZELK_BENCH_PEAK_CHILD"):
        z.set_pool(THREADS)
        pa.set_cpu_count(THREADS)
        peak_child(os.environ["ZELK_BENCH_PEAK_CHILD"])
        return
    z.set_pool(THREADS)
    pa.set_cpu_count(THREADS)
    print(f"rows {ROWS}, threads {THREADS} (pandas 1), best of {REPEAT}, pyarrow pool "
          f"{pa.default_memory_pool().backend_name}, polars {pl.__version__ if pl else '-'}, "
          f"duckdb {duckdb.__version__ if duckdb else '-'}, {load()}")
    summary, scaling, peer_scaling = {}, {}, {}
    for variant in ONLY:
        t = make_table(variant)
        df = t.to_pandas()
        frame = pl.from_arrow(t) if pl else None
        con = None
        if duckdb:
            con = duckdb.connect()
            con.execute(f"SET threads={THREADS}")
            con.register("tbl", t)
        for q in QUESTIONS:
            keys = KEYS[q] if q != "q8" else ["id6"]
            ours = normalise(run_zelk(t, q), keys)
            sides = {"pandas": lambda: run_pandas(df, q), "pyarrow": lambda: run_pyarrow(t, q)}
            if pl:
                sides["polars"] = lambda: run_polars(frame, q)
            if con:
                sides["duckdb"] = lambda: run_duckdb(con, q)
            for name, fn in sides.items():
                loose = ("r0",) if (name == "pyarrow" and q == "q6") else ()
                check(name, q, ours, normalise(fn(), keys), loose)
            groups = len(ours)
            del ours  # q10 results are large: hold none of them while timing
            times = {"zelk": best(lambda: run_zelk(t, q), REPEAT).seconds}
            for name, fn in sides.items():
                times[name] = best(fn, 1 if name == "pandas" and q == "q9" else REPEAT).seconds
            summary[(variant, q)] = times
            if SCALING:
                z.set_pool(1)
                one = best(lambda: run_zelk(t, q), REPEAT).seconds
                z.set_pool(THREADS)
                scaling[(variant, q)] = one / times["zelk"]
                z.set_pool(1)
                r1 = z.stream(20_000_000, 3)["read"]
                u1 = [z.updates(size, 20_000_000) for size in UPDATE_TABLES]
                z.set_pool(THREADS)
                rn = z.stream(20_000_000, 3)["read"]
                un = [z.updates(size, 20_000_000) for size in UPDATE_TABLES]
                # The peers that take a thread count at run time, on one thread.
                peers = []
                pa.set_cpu_count(1)
                peers.append(("pyarrow", best(sides["pyarrow"], REPEAT).seconds / times["pyarrow"]))
                pa.set_cpu_count(THREADS)
                if con:
                    con.execute("SET threads=1")
                    peers.append(("duckdb", best(sides["duckdb"], REPEAT).seconds / times["duckdb"]))
                    con.execute(f"SET threads={THREADS}")
                for name, x in peers:
                    peer_scaling.setdefault((variant, name), []).append(x)
                print(f"{variant:3s} {q:3s} front door 1 -> {THREADS} threads: {one:.4f}s -> "
                      f"{times['zelk']:.4f}s, {one / times['zelk']:.2f}x; " +
                      "".join(f"{name} {x:.2f}x; " for name, x in peers) +
                      f"machine read {r1:.1f} -> {rn:.1f} GB/s ({rn / r1:.2f}x), updates in " +
                      "/".join(f"{size >> 10}" for size in UPDATE_TABLES) + " KiB tables " +
                      "/".join(f"{b / a:.2f}x" for a, b in zip(u1, un)) + f"  {load()}", flush=True)
            if READ:
                seconds, size = read_floor(t, q)
                print(f"{variant:3s} {q:3s} plain parallel read of its columns ({size / 2**20:.0f} "
                      f"MiB): {seconds:.4f}s ({size / seconds / 1e9:.1f} GB/s); front door / read "
                      f"{times['zelk'] / seconds:.2f}", flush=True)
            ratios = "  ".join(f"x{n} {times[n] / times['zelk']:6.1f}" for n in times if n != "zelk")
            print(f"{variant:3s} {q:3s} groups {groups:8d}  zelk {times['zelk']:.3f}s  " +
                  "  ".join(f"{n} {times[n]:.3f}s" for n in times if n != "zelk") +
                  f"  | {ratios}  {load()}", flush=True)
        del df, frame, con, t
        if PEAK:
            for q in QUESTIONS:
                mine, theirs = peak_of(variant, q, "zelk"), peak_of(variant, q, "pyarrow")
                print(f"{variant:3s} {q:3s} peak memory over the table: zelk {mine:8.1f} MiB  "
                      f"pyarrow {theirs:8.1f} MiB  ratio {mine / max(theirs, 1.0):5.2f}  {load()}",
                      flush=True)
    print("\ngeometric means of (baseline time / front-door time) per variant:")
    for variant in ONLY:
        rows = [summary[(variant, q)] for q in QUESTIONS if (variant, q) in summary]
        if not rows:
            continue
        names = [n for n in rows[0] if n != "zelk"]
        gm = {n: math.exp(sum(math.log(r[n] / r["zelk"]) for r in rows) / len(rows)) for n in names}
        print(f"  {variant}: " + "  ".join(f"{n} {gm[n]:.2f}" for n in names))
        ratios = [(q, scaling[(variant, q)]) for q in QUESTIONS if (variant, q) in scaling]
        if ratios:
            least = min(ratios, key=lambda x: x[1])
            print(f"  {variant}: front door 1 -> {THREADS} threads " +
                  " ".join(f"{q} {x:.2f}" for q, x in ratios) +
                  f" (least {least[0]} {least[1]:.2f})")
            for name in ("pyarrow", "duckdb"):
                xs = peer_scaling.get((variant, name))
                if xs:
                    print(f"  {variant}: {name} 1 -> {THREADS} threads " +
                          " ".join(f"{q} {x:.2f}" for (q, _), x in zip(ratios, xs)))
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20
    print(f"peak RSS of the process {peak:.1f} GiB; at the end", load())


if __name__ == "__main__":
    main()
