"""Speed of the compute dispatcher against numpy and pandas.

Runs the C++ benchmark zelk_compute_bench (which checks each operation against
Arrow's serial answer and times the library at 1, 2, 4 and 8 threads), times
the same operations with numpy / pandas on data of the same size and kind, and
prints the speed-ups (numpy or pandas time / library time).

    python bench/kernels/zelk_compute_vs_numpy.py [path/to/zelk_compute_bench]

ZELK_BENCH_ROWS sets the rows (default 50,000,000). pandas object strings are
timed on at most 5,000,000 rows and scaled per row.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "50000000"))
THREADS = [1, 2, 4, 8]


def best_time(fn, repeat=3):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_bin = os.path.join(here, "..", "..", "build", "bench", "zelk_compute_bench")
    binary = sys.argv[1] if len(sys.argv) > 1 else default_bin
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        json_path = f.name
    env = dict(os.environ, ZELK_BENCH_JSON=json_path, ZELK_BENCH_ROWS=str(ROWS))
    subprocess.run([binary, "--benchmark_filter=^(add|multiply|greater|between|utf8_upper|variance|skew)/"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    with open(json_path) as f:
        ours = json.load(f)
    os.unlink(json_path)

    rng = np.random.default_rng(1)
    a = rng.integers(-1000000, 1000000, ROWS, dtype=np.int64)
    b = rng.integers(0, 1000, ROWS, dtype=np.int64)
    d = rng.integers(0, 1000003, ROWS).astype(np.float64) * 0.001
    words = np.array(["alpha", "Beta", "gamma ray", "dElTa", "epsilon", "zeta"], dtype=object)
    n_str = min(ROWS, 5000000)
    obj = pd.Series(words[(np.arange(n_str) * 7) % 6])
    series = pd.Series(d)

    baselines = {}
    t, r = best_time(lambda: a + b)
    assert np.array_equal(r, pc.add(a, b).to_numpy()), "add differs"
    baselines["add"] = ("numpy", t)
    t, r = best_time(lambda: d * 2.5)
    assert np.array_equal(r, pc.multiply(d, 2.5).to_numpy()), "multiply differs"
    baselines["multiply"] = ("numpy", t)
    t, r = best_time(lambda: a > 0)
    assert np.array_equal(r, pc.greater(a, 0).to_numpy(zero_copy_only=False)), "greater differs"
    baselines["greater"] = ("numpy", t)
    t, r = best_time(lambda: (a >= -500000) & (a <= 500000))
    expected = pc.and_(pc.greater_equal(a, -500000), pc.less_equal(a, 500000))
    assert np.array_equal(r, expected.to_numpy(zero_copy_only=False)), "between differs"
    baselines["between"] = ("numpy", t)
    t, r = best_time(lambda: obj.str.upper(), repeat=1)
    assert list(r[:6]) == pc.utf8_upper(pa.array(list(obj[:6]))).to_pylist(), "utf8_upper differs"
    baselines["utf8_upper"] = ("pandas object strings", t * ROWS / n_str)
    t, r = best_time(lambda: series.var(), repeat=2)
    assert abs(r - pc.variance(d, ddof=1).as_py()) <= 1e-9 * abs(r), "variance differs"
    baselines["variance"] = ("pandas", t)
    t, r = best_time(lambda: series.skew(), repeat=2)
    baselines["skew"] = ("pandas", t)

    print(f"speed-up over numpy / pandas ({ROWS} rows)")
    print(f"{'operation':14}{'baseline':24}" + "".join(f"  threads={n}" for n in THREADS))
    for op, (what, base) in baselines.items():
        cells = []
        for n in THREADS:
            key = f"{op}/zelk_threads:{n}"
            cells.append(f"  {base / ours[key]:8.2f}x" if key in ours else f"  {'-':>9}")
        print(f"{op:14}{what:24}" + "".join(cells))


if __name__ == "__main__":
    main()
