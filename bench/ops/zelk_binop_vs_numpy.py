"""Floor division and modulo of zelk::binop against numpy, pandas and pyarrow.

Runs the C++ benchmark zelk_binop_bench (which checks every operation against
a serial reference and times it at 1, 2, 4 and 8 pool threads), rebuilds the
same columns with numpy, checks that numpy's (or pandas') answer has the same
checksum as the library's, times numpy, pandas and pyarrow on them, and prints
the speed-ups (baseline time / library time) with the minor page faults of
each figure, the copy bandwidth of the run and the machine load.

    python bench/ops/zelk_binop_vs_numpy.py [path/to/zelk_binop_bench]

ZELK_BENCH_ROWS sets the rows (default 100,000,000). The library runs under
Arrow's default memory pool unless ARROW_DEFAULT_MEMORY_POOL is set.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "100000000"))
THREADS = [1, 2, 4, 8]
REPEAT = 5


def splitmix(x):
    x = x + np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def columns(n):
    i = np.arange(n, dtype=np.uint64)
    ra = splitmix(i)
    rb = splitmix(i + np.uint64(n))
    a64 = ra.view(np.int64) >> 1
    b64 = (rb % np.uint64(2000001)).astype(np.int64) - 1000000
    b64[b64 == 0] = 1
    b64_zero = b64.copy()
    b64_zero[2 * n // 8 + 17] = 0
    a32 = ((ra >> np.uint64(33)).astype(np.int64) - (1 << 30)).astype(np.int32)
    b32 = ((rb % np.uint64(2001)).astype(np.int64) - 1000).astype(np.int32)
    b32[b32 == 0] = 1
    fa = (a64 >> 11).astype(np.float64) * 2.0**-20
    fb = b64.astype(np.float64) * 0.001
    return dict(a64=a64, b64=b64, b64_zero=b64_zero, a32=a32, b32=b32, fa=fa, fb=fb)


def checksum(values):
    if values.dtype == np.float64:
        bits = values.view(np.uint64)
    else:
        bits = values.astype(np.int64).view(np.uint64)
    weights = np.arange(len(values), dtype=np.uint64) * np.uint64(2) + np.uint64(1)
    return int(np.sum(bits * weights, dtype=np.uint64))


def best_time(fn):
    best, faults, result = float("inf"), 0, None
    fn()  # warm-up, like the library's side
    for _ in range(REPEAT):
        f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        t0 = time.perf_counter()
        result = fn()
        t = time.perf_counter() - t0
        f = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0
        if t < best:
            best, faults = t, f
        if _ < REPEAT - 1:
            del result
    return best, faults, result


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "bench", "zelk_binop_bench")
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        json_path = f.name
    print(f"load average before: {load()}")
    env = dict(os.environ, ZELK_BENCH_JSON=json_path, ZELK_BENCH_ROWS=str(ROWS))
    subprocess.run([binary], env=env, check=True, stdout=sys.stderr)
    with open(json_path) as f:
        ours = json.load(f)
    os.unlink(json_path)

    c = columns(ROWS)
    s64, s64_zero = pd.Series(c["a64"]), pd.Series(c["b64_zero"])
    pa_a64 = pa.array(c["a64"])
    pa_b64 = pa.array(c["b64"])
    pa_a32 = pa.array(c["a32"])
    pa_b32 = pa.array(c["b32"])
    pa_fa, pa_fb = pa.array(c["fa"]), pa.array(c["fb"])
    def to_f64(x):
        return pc.cast(x, pa.float64(), safe=False)
    baselines = {
        "i64_floordiv_i64": [("numpy a // b", lambda: c["a64"] // c["b64"], True),
                             ("pyarrow floor(divide)",
                              lambda: pc.floor(pc.divide(to_f64(pa_a64), to_f64(pa_b64))), False)],
        "i64_floordiv_scalar": [("numpy a // 7", lambda: c["a64"] // 7, True),
                                ("pyarrow floor(divide)", lambda: pc.floor(pc.divide(to_f64(pa_a64), 7.0)), False)],
        "i64_modulo_scalar": [("numpy a % 7", lambda: c["a64"] % 7, True)],
        "i64_modulo_i64": [("numpy a % b", lambda: c["a64"] % c["b64"], True)],
        "scalar_floordiv_i64": [("numpy 1000000007 // b", lambda: 1000000007 // c["b64"], True)],
        "i32_floordiv_i32": [("numpy a // b", lambda: c["a32"] // c["b32"], True),
                             ("pyarrow floor(divide)",
                              lambda: pc.floor(pc.divide(to_f64(pa_a32), to_f64(pa_b32))), False)],
        "i64_floordiv_i64_one_zero": [("pandas s // s", lambda: (s64 // s64_zero).to_numpy(), True)],
        # pyarrow's floor(divide) is not the same answer (1.0 // 0.1 would be 10.0); timed for scale.
        "f64_floordiv_f64": [("numpy fa // fb", lambda: c["fa"] // c["fb"], True),
                             ("pyarrow floor(divide)", lambda: pc.floor(pc.divide(pa_fa, pa_fb)), False)],
        "f64_modulo_f64": [("numpy fa % fb", lambda: c["fa"] % c["fb"], True)],
        "f64_floordiv_scalar": [("numpy fa // 0.1", lambda: c["fa"] // 0.1, True)],
    }
    rows = []
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        for op, cases in baselines.items():
            for label, fn, exact in cases:
                t, faults, result = best_time(fn)
                if exact:
                    got = checksum(np.asarray(result))
                    want = ours["ops"][op]["checksum"]
                    assert got == want, f"{op}: {label} differs from the library ({got} != {want})"
                del result
                rows.append((op, label, t, faults))

    print(f"\nrows {ROWS}, memory pool {ours['pool']}, copy bandwidth {ours['copy_bandwidth'] / 1e9:.1f} GB/s, "
          f"load average after: {load()}")
    print("library: ms (minor faults) per call at 1, 2, 4, 8 threads")
    for op in ours["ops"]:
        cells = []
        for n in THREADS:
            fig = ours["figures"].get(f"{op}/threads:{n}")
            cells.append(f"{fig['seconds'] * 1e3:8.1f} ({fig['faults']:6.0f})" if fig else " " * 17)
        print(f"  {op:28}" + "".join(cells))
    print("\nspeed-up = baseline time / library time")
    print(f"{'operation':28}{'baseline':26}{'ms':>8}{'faults':>9}" + "".join(f"{'x' + str(n):>8}" for n in THREADS))
    for op, label, t, faults in rows:
        cells = []
        for n in THREADS:
            fig = ours["figures"].get(f"{op}/threads:{n}")
            cells.append(f"{t / fig['seconds']:8.2f}" if fig else f"{'-':>8}")
        print(f"{op:28}{label:26}{t * 1e3:8.1f}{faults:9d}" + "".join(cells))


if __name__ == "__main__":
    main()
