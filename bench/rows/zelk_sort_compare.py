"""Sorting of the kernel library against numpy, pyarrow and pandas.

Builds one table of ZELK_BENCH_ROWS rows (default 10,000,000) with seeded
numpy: k_int (uniform int64), k_dbl (normal float64), k_str (8 to 24 random
ASCII letters), k2 (int64 with 1,000 distinct values) and two payload columns.
Writes it as an Arrow IPC file, runs the C++ benchmark `zelk_sort_bench` on it
(which checks its results against Arrow's stable sort_indices and prints the
best of ZELK_BENCH_REPEATS runs per pool size), checks that numpy's stable
argsort, pyarrow's sort_indices and pandas' stable sort_values agree, times
them the same way (one warm-up run, best of N) and prints the table of
ratios.

    python bench/rows/zelk_sort_compare.py <build-dir>/bench/zelk_sort_bench
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.feather  # noqa: F401  (IPC writer)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import best, uptime  # noqa: E402

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "10000000"))
REPEATS = int(os.environ.get("ZELK_BENCH_REPEATS", "3"))

CASES = {
    "int64": ["k_int"],
    "float64": ["k_dbl"],
    "string": ["k_str"],
    "int64x2": ["k2", "k_int"],
    "float64x2": ["k2", "k_dbl"],
    "stringx2": ["k2", "k_str"],
}


def make_table():
    rng = np.random.default_rng(20261217)
    k_int = rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, ROWS, dtype=np.int64)
    k_dbl = rng.standard_normal(ROWS)
    lengths = rng.integers(8, 25, ROWS)
    letters = rng.integers(97, 123, int(lengths.sum()), dtype=np.uint8).tobytes().decode("ascii")
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    k_str = pa.LargeStringArray.from_buffers(
        ROWS, pa.py_buffer(offsets.tobytes()), pa.py_buffer(letters.encode("ascii"))).cast(pa.string())
    k2 = rng.integers(0, 1000, ROWS, dtype=np.int64)
    return pa.table({
        "k_int": k_int, "k_dbl": k_dbl, "k_str": k_str, "k2": k2,
        "v_int": np.arange(ROWS, dtype=np.int64), "v_dbl": rng.random(ROWS),
    })


def run_native(binary, path):
    out = subprocess.run([binary, path], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "best":
            found[(parts[1], int(parts[2]))] = (float(parts[3]), int(parts[4]), parts[5:])
        else:
            print("native:", line)
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    table = make_table()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "sort.arrow")
        pa.feather.write_feather(table, path, compression="uncompressed")
        print("load before:", uptime())
        native = run_native(sys.argv[1], path)
    print("load after native:", uptime())
    df = table.to_pandas()
    rows = []
    for name, keys in CASES.items():
        # pyarrow: permutation (single-threaded stable sort).
        t_pa, _, perm_pa = best(lambda: pc.sort_indices(table, sort_keys=[(k, "ascending") for k in keys]), REPEATS)
        perm_pa = perm_pa.to_numpy()
        # numpy stable argsort (lexsort for two keys; strings as object arrays are too slow
        # to be a fair baseline, so they use pyarrow's order check only).
        t_np = None
        if "k_str" not in keys:
            arrays = [table.column(k).to_numpy() for k in keys]
            if len(keys) == 1:
                t_np, _, perm_np = best(lambda: np.argsort(arrays[0], kind="stable"), REPEATS)
            else:
                t_np, _, perm_np = best(lambda: np.lexsort(arrays[::-1]), REPEATS)
            assert np.array_equal(perm_np, perm_pa), name
        # pandas: the key and the two payload columns reordered.
        frame = df[[keys[0], "v_int", "v_dbl"] + keys[1:]] if len(keys) > 1 else df[[keys[0], "v_int", "v_dbl"]]
        t_pd, _, sorted_pd = best(lambda: frame.sort_values(keys, kind="stable"), REPEATS)
        assert np.array_equal(sorted_pd["v_int"].to_numpy(), perm_pa), name
        for threads in (1, 2, 4, 8):
            if ("sort_indices/" + name, threads) not in native:
                continue
            zi = native[("sort_indices/" + name, threads)]
            zc = native[("sort_columns/" + name, threads)]
            cpu_i = float(zi[2][0].split("=")[1])
            cpu_c = float(zc[2][0].split("=")[1])
            rows.append((name, threads, zi[0], zc[0], zi[1], zc[1], t_np, t_pa, t_pd, cpu_i, cpu_c))
    print("load after baselines:", uptime())
    print()
    print(f"{'case':10} {'thr':>3} {'zelk idx s':>10} {'zelk tbl s':>10} {'numpy s':>8} "
          f"{'pyarrow s':>9} {'pandas s':>8} {'x pyarrow':>9} {'x numpy':>8} {'x pandas':>8} {'faults idx/tbl':>16} "
          f"{'cpu idx/tbl s':>14}")
    for name, threads, zi, zc, fi, fc, t_np, t_pa, t_pd, cpu_i, cpu_c in rows:
        np_s = f"{t_np:8.3f}" if t_np else f"{'-':>8}"
        x_np = f"{t_np / zi:8.1f}" if t_np else f"{'-':>8}"
        print(f"{name:10} {threads:3d} {zi:10.3f} {zc:10.3f} {np_s} {t_pa:9.3f} {t_pd:8.3f} "
              f"{t_pa / zi:9.1f} {x_np} {t_pd / zc:8.1f} {fi:>7d}/{fc:<8d} {cpu_i:6.2f}/{cpu_c:<6.2f}")
    print()
    mem = native.get(("memcpy", 1))
    if mem:
        nbytes = int(mem[2][0].split("=")[1])
        print(f"memcpy of {nbytes / 1e6:.0f} MB, 1 thread: {mem[0]:.3f} s ({nbytes / mem[0] / 1e9:.2f} GB/s)")
        for threads in (1, 2, 4, 8):
            s = native.get(("split_by", threads))
            if s:
                print(f"split_by {threads} threads: {s[0]:.3f} s ({nbytes / s[0] / 1e9:.2f} GB/s, "
                      f"{mem[0] / s[0]:.2f}x memcpy), minor faults {s[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
