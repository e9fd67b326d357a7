"""The kernel library's join against pandas, pyarrow, Polars and DuckDB.

Questions q1 to q5 of the public data-frame join benchmark on seeded data
(x: 10^7 rows with int keys id1..id3, string keys id4..id6 and v1; small,
medium and big right sides of 10, 10^4 and 10^7 rows with unique keys, 90 %
of x's keys matching), plus skewed probe keys, duplicated build keys, 5 % null
keys, a long-string payload and a left join that hashes its left side.

    python bench/join/join_questions.py gen DIR              # seeded data, written once
    python bench/join/join_questions.py run DIR [CASES...]   # every engine, table

`run` starts one process per (case, engine, threads): it reads the same IPC
files, converts them to the engine's own form (not timed), runs the join once
to warm up and then ZELK_BENCH_REPEATS times, and reports the best wall time,
the peak memory of the first run (growth of the peak RSS over the RSS
before it; for engines on Arrow's memory pool also the pool's peak growth,
for the zelk engines plus the kernel library's own pool's peak growth),
the least CPU time (user + system, all threads) of the timed runs, the minor
page faults per timed run and the digest of its result. Later runs
are not used for memory: the default pool (mimalloc) keeps freed memory
mapped, so their RSS mixes retention into the figure. The result of every engine is
normalised (column names by position, int64 / float64 / string types, nulls)
and sorted by all columns before its digest is taken, and every digest of a
case must equal the native engine's; a differing engine is reported.

Engines: zelk (native engine, algo 2), zelk_arrow (the Arrow path, algo 1),
pandas (merge), pyarrow (Table.join), polars and duckdb when importable. The
zelk engines need the test module zelk_kernels_py on PYTHONPATH
(<build>/python_testing); run this script with /opt/bench-venv's python so
that Polars and DuckDB are there too.

Environment: ZELK_BENCH_ROWS (x's rows, default 10,000,000), ZELK_BENCH_REPEATS
(default 3), ZELK_BENCH_THREADS (default "8"; a comma list such as "1,8" runs
the zelk engines at each count), ZELK_BENCH_ENGINES (comma list).
"""
import hashlib
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.feather as feather

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e import data  # noqa: E402

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "10000000"))
REPEATS = int(os.environ.get("ZELK_BENCH_REPEATS", "3"))
THREADS = [int(t) for t in os.environ.get("ZELK_BENCH_THREADS", "8").split(",")]
ENGINES = os.environ.get("ZELK_BENCH_ENGINES", "zelk,zelk_arrow,pandas,pyarrow,polars,duckdb").split(",")

# case: (left table, right table, key, how, zelk build mode)
CASES = {
    "q1": ("x", "small", "id1", "inner", 0),
    "q2": ("x", "medium", "id2", "inner", 0),
    "q3": ("x", "medium", "id2", "left", 0),
    "q4": ("x", "medium", "id5", "inner", 0),
    "q5": ("x", "big", "id3", "inner", 0),
    "q5_skew": ("x_skew", "big", "id3", "inner", 0),
    "q5_mult": ("x_mult", "big_mult", "id3", "inner", 0),
    "q4_prefix": ("x_prefix", "medium_prefix", "id5", "inner", 0),
    "q2_dup": ("x_tenth", "medium_dup", "id2", "inner", 0),
    "q2_nulls": ("x_nulls", "medium", "id2", "inner", 0),
    "q3_nulls": ("x_nulls", "medium", "id2", "left", 0),
    "q2_longstr": ("x_tenth", "medium_long", "id2", "inner", 0),
    "q3_lefthash": ("medium", "x", "id2", "left", 0),
}


# ---------------------------------------------------------------------------
# Data
# ---------------------------------------------------------------------------
def generate(directory):
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(20260523)
    n = ROWS
    tables = data.join_tables(n, rng)
    x, medium, big = tables["x"], tables["medium"], tables["big"]
    id2 = x.column("id2").to_numpy()

    # Skewed probe keys: Zipf ranks over big's keys.
    ranks = np.minimum(rng.zipf(1.3, n), big.num_rows) - 1
    tables["x_skew"] = x.set_column(2, "id3", pa.array(big.column("id3").to_numpy()[ranks]))
    # Keys that share their low bits (multiples of 2^20, as whole-second
    # nanosecond timestamps do).
    tables["x_mult"] = x.set_column(2, "id3", pc.multiply(x.column("id3"), 1 << 20))
    tables["big_mult"] = big.set_column(2, "id3", pc.multiply(big.column("id3"), 1 << 20))
    # String keys with a long common prefix.
    prefix = "customer-0000000000-"
    tables["x_prefix"] = x.set_column(4, "id5", pc.binary_join_element_wise(prefix, x.column("id5"), ""))
    tables["medium_prefix"] = medium.set_column(3, "id5", pc.binary_join_element_wise(prefix, medium.column("id5"), ""))
    # A tenth of x (keeps the outputs of the cases below in memory).
    tenth = x.slice(0, n // 10)
    tables["x_tenth"] = tenth
    # Every medium key ten times.
    dup = pa.concat_tables([medium] * 10)
    tables["medium_dup"] = dup.set_column(dup.num_columns - 1, "v2", pa.array(rng.uniform(0, 100, dup.num_rows)))
    # 5 % null keys.
    mask = rng.random(n) < 0.05
    tables["x_nulls"] = x.set_column(1, "id2", pa.array(id2, mask=mask))
    # A 200-byte (on average) string payload.
    lengths = rng.integers(100, 301, medium.num_rows)
    letters = rng.integers(97, 123, int(lengths.sum()), dtype=np.uint8).tobytes()
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int32)
    text = pa.StringArray.from_buffers(medium.num_rows, pa.py_buffer(offsets.tobytes()), pa.py_buffer(letters))
    tables["medium_long"] = medium.append_column("text", text)
    for name, t in tables.items():
        feather.write_feather(t, os.path.join(directory, name + ".arrow"), compression="uncompressed")
    print("wrote", ", ".join(f"{k} ({v.num_rows} rows)" for k, v in tables.items()))


# ---------------------------------------------------------------------------
# One measurement
# ---------------------------------------------------------------------------
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def normalise(table, names):
    cols = []
    for col in table.columns:
        t = col.type
        if pa.types.is_dictionary(t):
            col = col.cast(t.value_type)
            t = col.type
        if pa.types.is_integer(t) or pa.types.is_floating(t):
            col = col.cast(pa.float64())
        elif pa.types.is_string(t) or pa.types.is_large_string(t) or pa.types.is_string_view(t):
            col = col.cast(pa.large_string())
        cols.append(col)
    return pa.table(cols, names=names)


def digest(table):
    table = table.combine_chunks()
    order = pc.sort_indices(table, sort_keys=[(c, "ascending") for c in table.column_names])
    table = table.take(order)
    h = hashlib.sha256(str(table.num_rows).encode())
    for col in table.columns:
        arr = col.combine_chunks() if isinstance(col, pa.ChunkedArray) else col
        for buf in arr.buffers():
            if buf is not None:
                h.update(buf)
    return h.hexdigest()[:16]


def measure(directory, case, engine, threads):
    left_name, right_name, key, how, build_mode = CASES[case]
    left = feather.read_table(os.path.join(directory, left_name + ".arrow"), memory_map=False)
    right = feather.read_table(os.path.join(directory, right_name + ".arrow"), memory_map=False)
    names = [f"c{i}" for i in range(left.num_columns + right.num_columns - 1)]
    lk = left.column_names.index(key)
    rk = right.column_names.index(key)
    right_out = [i for i in range(right.num_columns) if i != rk]

    if engine in ("zelk", "zelk_arrow"):
        import zelk_kernels_py as z
        z.set_pool(threads)
        lcols, rcols = left.columns, right.columns
        algo = 2 if engine == "zelk" else 1

        def run():
            cols = z.join(lcols, rcols, [lk], [rk], how, left_output=list(range(left.num_columns)),
                          right_output=right_out, algo=algo, build_mode=build_mode)
            return pa.table(cols, names=names)
    elif engine == "pandas":
        ldf = left.to_pandas()
        rdf = right.to_pandas()

        def run():
            return ldf.merge(rdf, on=key, how=how)
    elif engine == "pyarrow":
        pa.set_cpu_count(threads)

        def run():
            return left.join(right, key, join_type={"inner": "inner", "left": "left outer"}[how],
                             left_suffix="_x", right_suffix="_y", use_threads=True)
    elif engine == "polars":
        import polars as pl
        ldf = pl.from_arrow(left)
        rdf = pl.from_arrow(right)

        def run():
            return ldf.join(rdf, on=key, how=how, coalesce=True)
    elif engine == "duckdb":
        import duckdb
        con = duckdb.connect()
        con.execute(f"SET threads={threads}")
        con.register("lt", left)
        con.register("rt", right)
        sql = f"SELECT * FROM lt {'LEFT ' if how == 'left' else ''}JOIN rt USING ({key})"

        def run():
            return con.execute(sql).to_arrow_table()
    else:
        raise SystemExit("unknown engine " + engine)

    # Peak memory of the first run: the growth of the peak RSS over the RSS
    # before it, and (engines on Arrow's memory pool) the pool's peak growth.
    pool = pa.default_memory_pool()
    before_rss = rss_kb()
    before_pool = pool.bytes_allocated()
    if engine in ("zelk", "zelk_arrow"):
        before_kernel = z.memory_stats()["bytes_allocated"]
    result = run()  # warm-up
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    pool_peak = (pool.max_memory() - before_pool) if engine in ("zelk", "zelk_arrow", "pyarrow") else None
    if engine in ("zelk", "zelk_arrow"):
        # The kernel library's pool maps its large blocks itself (they are
        # not in the default pool's figures); its small ones go through the
        # default pool and count in both, so the sum is an upper bound.
        pool_peak += z.memory_stats()["max_memory"] - before_kernel
    del result
    faults0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    best = None
    cpu = None
    result = None
    for _ in range(REPEATS):
        result = None
        u0 = resource.getrusage(resource.RUSAGE_SELF)
        t0 = time.perf_counter()
        result = run()
        dt = time.perf_counter() - t0
        u1 = resource.getrusage(resource.RUSAGE_SELF)
        c = (u1.ru_utime - u0.ru_utime) + (u1.ru_stime - u0.ru_stime)
        best = dt if best is None else min(best, dt)
        cpu = c if cpu is None else min(cpu, c)
    faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults0) // REPEATS
    if engine == "pandas":
        result = pa.Table.from_pandas(result, preserve_index=False)
    elif engine == "polars":
        result = result.to_arrow()
    rows = result.num_rows
    d = digest(normalise(result, names))
    print(json.dumps({"case": case, "engine": engine, "threads": threads, "seconds": best,
                      "cpu_seconds": cpu,
                      "rows": rows, "peak_mb": round((peak - before_rss) / 1024),
                      "pool_peak_mb": None if pool_peak is None else round(pool_peak / 2**20),
                      "minor_faults": faults, "digest": d}))


# ---------------------------------------------------------------------------
# Driver
# ---------------------------------------------------------------------------
def available(engine):
    mod = {"zelk": "zelk_kernels_py", "zelk_arrow": "zelk_kernels_py"}.get(engine, engine)
    try:
        __import__(mod)
        return True
    except ImportError:
        return False


def run_all(directory, cases):
    engines = [e for e in ENGINES if available(e)]
    load = os.getloadavg()
    print(f"# rows={ROWS} repeats={REPEATS} threads={THREADS} engines={engines} "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}", flush=True)
    results = []
    for case in cases:
        for engine in engines:
            counts = THREADS if engine in ("zelk", "zelk_arrow") else [max(THREADS)]
            if engine == "pandas":
                counts = [1]
            for t in counts:
                env = dict(os.environ)
                env.setdefault("OPENBLAS_NUM_THREADS", "1")
                if engine == "polars":
                    env["POLARS_MAX_THREADS"] = str(t)
                out = subprocess.run([sys.executable, __file__, "one", directory, case, engine, str(t)],
                                     capture_output=True, text=True, env=env)
                line = out.stdout.strip().splitlines()[-1] if out.stdout.strip() else ""
                if out.returncode != 0 or not line.startswith("{"):
                    print(f"{case} {engine} t={t}: failed\n{out.stderr[-2000:]}", flush=True)
                    continue
                r = json.loads(line)
                results.append(r)
                print(line, flush=True)
    print_table(results)


def print_table(results):
    by_case = {}
    for r in results:
        by_case.setdefault(r["case"], []).append(r)
    print("\n| case | engine | threads | seconds | CPU s | rows | peak RSS MB | pool peak MB | minor faults | same result | vs zelk |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for case, rs in by_case.items():
        ref = [r for r in rs if r["engine"] == "zelk" and r["threads"] == max(THREADS)]
        ref = ref[0] if ref else rs[0]
        for r in rs:
            same = "yes" if r["digest"] == ref["digest"] else "NO"
            ratio = r["seconds"] / ref["seconds"] if ref["seconds"] > 0 else float("nan")
            pool_peak = "" if r.get("pool_peak_mb") is None else r["pool_peak_mb"]
            print(f"| {case} | {r['engine']} | {r['threads']} | {r['seconds']:.3f} | {r['cpu_seconds']:.2f} | {r['rows']} | "
                  f"{r['peak_mb']} | {pool_peak} | {r['minor_faults']} | {same} | {ratio:.2f}x |")


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "gen":
        generate(sys.argv[2])
    elif cmd == "run":
        run_all(sys.argv[2], sys.argv[3:] or list(CASES))
    elif cmd == "one":
        measure(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        print(__doc__)
