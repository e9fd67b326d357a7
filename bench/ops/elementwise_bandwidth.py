"""Element-wise kernels and reductions against the memory-bandwidth limit and
against serial Arrow, numpy, pandas and Polars (eager and streaming).

    /opt/bench-venv/bin/python bench/ops/elementwise_bandwidth.py [build-dir]

Runs one worker process per memory pool (pyarrow's default, then jemalloc)
and pool size (1, 2, 4, 8 threads); Polars gets the same thread count. Each
worker builds 50,000,000-row columns, measures a STREAM-like copy / triad /
read bandwidth on the CPU pool in the same process, then for every operation
  - checks that every side's result equals numpy's (sums and means to 1e-9),
  - warms every side with the same number of calls (ZELK_BENCH_WARMUP, 2),
  - times ZELK_BENCH_REPEAT (7) calls of each side, counting minor page
    faults (getrusage) per call,
and prints best and median times, bandwidth, the fraction of the matching
STREAM kernel (triad for add; copy for multiply and cast; read for greater,
sum and mean; "ref" is the best of that kernel's figures at the start of the
worker and just before and after the operation's timings), faults per call
(min/max) of the library's timed calls, and the
speed-up over each baseline (baseline best / ours best). Serial Arrow runs
on the library's pool ("arrow") and on Arrow's default pool ("arrow/dp",
what a pyarrow user gets). numpy is timed allocating its output and, for
element-wise operations, writing into a preallocated output ("np/out").

Environment: ZELK_BENCH_ROWS, ZELK_BENCH_REPEAT, ZELK_BENCH_WARMUP,
ZELK_BENCH_THREADS (comma list), ZELK_BENCH_POOLS (comma list of "default",
"jemalloc"), ZELK_BENCH_ONLY (comma list of operations), ZELK_BENCH_JSON
(write every measurement to this file).
"""
import json
import os
import resource
import subprocess
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "50000000"))
REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "7"))
WARMUP = int(os.environ.get("ZELK_BENCH_WARMUP", "2"))
THREADS = [int(t) for t in os.environ.get("ZELK_BENCH_THREADS", "1,2,4,8").split(",")]
POOLS = os.environ.get("ZELK_BENCH_POOLS", "default,jemalloc").split(",")
ONLY = [c for c in os.environ.get("ZELK_BENCH_ONLY", "").split(",") if c]

OPS = ["add", "multiply", "cast", "greater", "sum_i64", "mean_i64", "sum_f64", "mean_f64"]
# Bytes moved per row and the STREAM kernel with the same mix of reads and writes.
TRAFFIC = {
    "add": (24, "triad"),
    "multiply": (16, "copy"),
    "cast": (16, "copy"),
    "greater": (8.125, "read"),
    "sum_i64": (8, "read"),
    "mean_i64": (8, "read"),
    "sum_f64": (8, "read"),
    "mean_f64": (8, "read"),
}
SIDES = ["ours", "arrow", "arrow/dp", "numpy", "np/out", "pandas", "polars", "pl/stream"]


def median(values):
    return statistics.median(values)


def minflt():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def measure(fn):
    for _ in range(WARMUP):
        fn()
    times, faults = [], []
    for _ in range(REPEAT):
        f0 = minflt()
        t0 = time.perf_counter()
        r = fn()
        dt = time.perf_counter() - t0
        faults.append(minflt() - f0)
        times.append(dt)
        del r
    return {"best": min(times), "median": median(times), "faults": faults}


def worker(build):
    threads = int(os.environ["ZELK_BENCH_WORKER_THREADS"])
    import numpy as np
    import pandas as pd
    import polars as pl
    import pyarrow as pa

    sys.path.insert(0, os.path.join(build, "python_testing"))
    import zelk_kernels_py as z

    z.set_pool(threads)
    rng = np.random.default_rng(42)
    n = ROWS
    a = rng.integers(-1_000_000, 1_000_000, n, dtype=np.int64)
    b = rng.integers(0, 1000, n, dtype=np.int64)
    d = rng.random(n) * 1000.0
    ca, cb, cd = pa.chunked_array([a]), pa.chunked_array([b]), pa.chunked_array([d])
    pa_, pb_, pd_ = pd.Series(a), pd.Series(b), pd.Series(d)
    la, lb, ld = pl.Series("a", a), pl.Series("b", b), pl.Series("d", d)
    lf = pl.LazyFrame({"a": la, "b": lb, "d": ld})
    out_i = np.empty(n, dtype=np.int64)
    out_f = np.empty(n, dtype=np.float64)
    out_b = np.empty(n, dtype=np.bool_)

    def stream(expr):
        return lambda: lf.select(expr).collect(engine="streaming")

    f64 = pa.float64()
    sides = {
        "add": {
            "ours": lambda: z.call("add", [ca, cb]),
            "arrow": lambda: z.arrow_serial("add", [ca, cb]),
            "arrow/dp": lambda: z.arrow_serial("add", [ca, cb], kernel_pool=False),
            "numpy": lambda: a + b,
            "np/out": lambda: np.add(a, b, out=out_i),
            "pandas": lambda: pa_ + pb_,
            "polars": lambda: la + lb,
            "pl/stream": stream(pl.col("a") + pl.col("b")),
        },
        "multiply": {
            "ours": lambda: z.call("multiply", [cd, 2.5]),
            "arrow": lambda: z.arrow_serial("multiply", [cd, 2.5]),
            "arrow/dp": lambda: z.arrow_serial("multiply", [cd, 2.5], kernel_pool=False),
            "numpy": lambda: d * 2.5,
            "np/out": lambda: np.multiply(d, 2.5, out=out_f),
            "pandas": lambda: pd_ * 2.5,
            "polars": lambda: ld * 2.5,
            "pl/stream": stream(pl.col("d") * 2.5),
        },
        "cast": {
            "ours": lambda: z.call("cast", [ca], cast_to=f64),
            "arrow": lambda: z.arrow_serial("cast", [ca], cast_to=f64),
            "arrow/dp": lambda: z.arrow_serial("cast", [ca], cast_to=f64, kernel_pool=False),
            "numpy": lambda: a.astype(np.float64),
            "np/out": lambda: np.copyto(out_f, a, casting="unsafe"),
            "pandas": lambda: pa_.astype("float64"),
            "polars": lambda: la.cast(pl.Float64),
            "pl/stream": stream(pl.col("a").cast(pl.Float64)),
        },
        "greater": {
            "ours": lambda: z.call("greater", [ca, 0]),
            "arrow": lambda: z.arrow_serial("greater", [ca, 0]),
            "arrow/dp": lambda: z.arrow_serial("greater", [ca, 0], kernel_pool=False),
            "numpy": lambda: a > 0,
            "np/out": lambda: np.greater(a, 0, out=out_b),
            "pandas": lambda: pa_ > 0,
            "polars": lambda: la > 0,
            "pl/stream": stream(pl.col("a") > 0),
        },
    }
    for op, arr, col, ser, lser, name in [
        ("sum_i64", a, ca, pa_, la, "a"),
        ("mean_i64", a, ca, pa_, la, "a"),
        ("sum_f64", d, cd, pd_, ld, "d"),
        ("mean_f64", d, cd, pd_, ld, "d"),
    ]:
        fn = op.split("_")[0]
        sides[op] = {
            "ours": (lambda fn=fn, col=col: z.call(fn, [col])),
            "arrow": (lambda fn=fn, col=col: z.arrow_serial(fn, [col])),
            "arrow/dp": (lambda fn=fn, col=col: z.arrow_serial(fn, [col], kernel_pool=False)),
            "numpy": (lambda fn=fn, arr=arr: getattr(arr, fn)()),
            "pandas": (lambda fn=fn, ser=ser: getattr(ser, fn)()),
            "polars": (lambda fn=fn, lser=lser: getattr(lser, fn)()),
            "pl/stream": stream(getattr(pl.col(name), fn)()),
        }

    expected = {
        "add": a + b,
        "multiply": d * 2.5,
        "cast": a.astype(np.float64),
        "greater": a > 0,
        "sum_i64": a.sum(),
        "mean_i64": a.mean(),
        "sum_f64": d.sum(),
        "mean_f64": d.mean(),
    }

    def as_numpy(r):
        if isinstance(r, (pa.ChunkedArray, pa.Array)):
            return r.to_numpy()
        if isinstance(r, pa.Scalar):
            return r.as_py()
        if isinstance(r, pl.DataFrame):
            r = r.to_series()
            return r.to_numpy() if len(r) != 1 else r.item()
        if isinstance(r, (pl.Series, pd.Series)):
            return r.to_numpy()
        return r

    def check(op, side, r):
        got, want = as_numpy(r), expected[op]
        if side == "np/out":
            got = {"add": out_i, "multiply": out_f, "cast": out_f, "greater": out_b}[op]
        if np.isscalar(want) or np.ndim(want) == 0:
            ok = (got == want) if op == "sum_i64" else abs(got - want) <= 1e-9 * abs(want)
        else:
            ok = np.array_equal(np.asarray(got), want)
        if not ok:
            raise SystemExit(f"{op}/{side}: result differs from numpy's")

    stream_bw = z.stream(n, 5)
    results = {
        "pool": z.default_pool(),
        "threads": threads,
        "polars_threads": pl.thread_pool_size(),
        "rows": n,
        "stream": stream_bw,
        "load_start": os.getloadavg(),
        "ops": {},
    }
    for op in OPS:
        if ONLY and op not in ONLY:
            continue
        for side, fn in sides[op].items():
            check(op, side, fn())
        row = {"stream_before": z.stream(n, 2)}
        for side, fn in sides[op].items():
            row[side] = measure(fn)
        row["stream_after"] = z.stream(n, 2)
        row["load"] = os.getloadavg()
        results["ops"][op] = row
        print(json.dumps({"progress": op, "threads": threads}), file=sys.stderr, flush=True)
    results["stream_end"] = z.stream(n, 3)
    results["load_end"] = os.getloadavg()
    results["memory"] = z.memory_stats()
    print(json.dumps(results), flush=True)


def stream_ref(res, row, kernel):
    # The machine is shared: the bandwidth moves during a run. Each operation
    # is compared with the best of the figures measured at the start of the
    # worker and just before and after its own timings (the conservative
    # choice: a higher reference gives a lower fraction).
    return max(res["stream"][kernel], row["stream_before"][kernel], row["stream_after"][kernel])


def fmt_ratio(row, side):
    if side not in row:
        return "     -"
    return "%6.2f" % (row[side]["best"] / row["ours"]["best"])


def report(res):
    threads, stream_bw = res["threads"], res["stream"]
    print("\n=== pool %s, %d pool threads (Polars %d), %d rows; "
          "load %.1f/%.1f/%.1f -> %.1f/%.1f/%.1f"
          % (res["pool"], threads, res["polars_threads"], res["rows"], *res["load_start"],
             *res["load_end"]))
    print("STREAM-like on the pool at the start: copy %.1f GB/s, triad %.1f GB/s, read %.1f GB/s "
          "(at the end: %.1f / %.1f / %.1f)"
          % (stream_bw["copy"], stream_bw["triad"], stream_bw["read"], res["stream_end"]["copy"],
             res["stream_end"]["triad"], res["stream_end"]["read"]))
    head = "%-9s %8s %8s %6s %5s %6s %9s" % ("op", "best ms", "med ms", "GB/s", "ref", "STREAM",
                                              "faults")
    head += "".join(" %9s" % ("x" + s) for s in SIDES[1:])
    print(head)
    for op, row in res["ops"].items():
        ours = row["ours"]
        per_row, kernel = TRAFFIC[op]
        gbs = per_row * res["rows"] / ours["best"] / 1e9
        ref = stream_ref(res, row, kernel)
        frac = gbs / ref
        line = "%-9s %8.1f %8.1f %6.1f %5.1f %5.0f%% %9s" % (
            op, ours["best"] * 1e3, ours["median"] * 1e3, gbs, ref, 100 * frac,
            "%d/%d" % (min(ours["faults"]), max(ours["faults"])))
        line += "".join(" %9s" % fmt_ratio(row, s) for s in SIDES[1:])
        print(line)
    print("baseline times (best / median ms, faults of the best-timed side's calls min/max):")
    for op, row in res["ops"].items():
        parts = []
        for s in SIDES[1:]:
            if s in row:
                m = row[s]
                parts.append("%s %.1f/%.1f (%d/%d)" % (s, m["best"] * 1e3, m["median"] * 1e3,
                                                     min(m["faults"]), max(m["faults"])))
        print("  %-9s %s" % (op, ", ".join(parts)))


def targets(all_results):
    print("\n=== targets")
    for res in all_results:
        label = "%s/%d" % (res["pool"], res["threads"])
        slower = [op for op, row in res["ops"].items()
                  if row["ours"]["best"] > row["arrow"]["best"]]
        faults = [op for op, row in res["ops"].items() if max(row["ours"]["faults"]) > 256]
        line = ("%-12s slower than serial Arrow (same pool): %s; "
                "faults > 256 on a repeated call: %s") % (
            label, ",".join(slower) or "none", ",".join(faults) or "none")
        if res["threads"] == 8:
            low = []
            behind = []
            for op, row in res["ops"].items():
                per_row, kernel = TRAFFIC[op]
                frac = (per_row * res["rows"] / row["ours"]["best"] / 1e9 /
                        stream_ref(res, row, kernel))
                if frac < 0.7:
                    low.append("%s %.0f%%" % (op, 100 * frac))
                if row["pl/stream"]["best"] < row["ours"]["best"]:
                    behind.append(op)
            line += "; below 70%% of STREAM: %s; behind Polars streaming: %s" % (
                ", ".join(low) or "none", ",".join(behind) or "none")
        print(line)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    build = os.path.abspath(build)
    if os.environ.get("ZELK_BENCH_WORKER_THREADS"):
        worker(build)
        return
    print("machine: %d CPUs; %s" % (os.cpu_count(), subprocess.run(
        ["uptime"], capture_output=True, text=True).stdout.strip()))
    all_results = []
    for pool in POOLS:
        for threads in THREADS:
            env = dict(os.environ)
            env["ZELK_BENCH_WORKER_THREADS"] = str(threads)
            env["POLARS_MAX_THREADS"] = str(threads)
            env.pop("ARROW_DEFAULT_MEMORY_POOL", None)
            if pool != "default":
                env["ARROW_DEFAULT_MEMORY_POOL"] = pool
            proc = subprocess.run([sys.executable, os.path.abspath(__file__), build], env=env,
                                  stdout=subprocess.PIPE, text=True)
            if proc.returncode != 0:
                raise SystemExit("worker failed (pool %s, %d threads)" % (pool, threads))
            res = json.loads(proc.stdout.strip().splitlines()[-1])
            all_results.append(res)
            report(res)
    targets(all_results)
    if os.environ.get("ZELK_BENCH_JSON"):
        with open(os.environ["ZELK_BENCH_JSON"], "w") as f:
            json.dump(all_results, f, indent=1)


if __name__ == "__main__":
    main()
