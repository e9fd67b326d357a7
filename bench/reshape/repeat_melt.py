"""Repeat and melt against numpy and pandas in one run.

    python bench/reshape/repeat_melt.py [build-dir]      (default: build)

Cases: repeat of 10^7 int64 values and of 10^7 strings by random counts
(0 to 4, mean 2) against numpy's repeat (int64 array; object array of one str
per row, 2 to 7 characters) and pandas' Series.repeat; melt of a 10^7 x 10
frame (an int64 identifier column and nine float64 value columns) against
pandas' melt. Each case checks that the kernel's result equals the baseline's
(melt: both against the frame's arrays, block by block), warms every side with
one run, then takes the best of N runs (pandas' melt: of 1, for its memory). The kernels run through the test-only module
zelk_kernels_py (build/python_testing) under pyarrow's default memory pool.
Printed per case: best seconds of each side, the speed-ups, minor page faults
of the kernel's best run, pool threads and the load average.

Environment: ZELK_BENCH_REPEAT (default 5), ZELK_BENCH_THREADS (default 8),
ZELK_BENCH_SCALE (default 1.0; multiplies the row counts), ZELK_BENCH_ONLY
(comma-separated subset of repeat_int64, repeat_string, melt).
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import _common  # noqa: E402
from _common import ONLY, SCALE, THREADS, best, load  # noqa: E402

z = _common.kernels_module()


def report(case, ours, baselines):
    t, faults, _ = ours
    line = "%-32s ours %8.4f s" % (case, t)
    for name, bt in baselines:
        line += "  %s %8.4f s x%5.1f" % (name, bt, bt / t)
    line += "  faults %7d  threads %d  %s" % (faults, z.pool(), load())
    print(line, flush=True)


def counts_for(rng, n):
    return rng.integers(0, 5, n).astype(np.int64)


def bench_repeat_int64(rng):
    n = int(10**7 * SCALE)
    x = rng.integers(-(1 << 40), 1 << 40, n)
    c = counts_for(rng, n)
    col, cnt = pa.array(x), pa.array(c)
    s = pd.Series(x)
    ours = best(lambda: z.repeat([col], cnt)[0])
    np_t, _, want = best(lambda: np.repeat(x, c))
    pd_t, _, _ = best(lambda: s.repeat(c))
    assert np.array_equal(ours[2].to_numpy(), want)
    report("repeat %.0e int64" % n, ours, [("numpy", np_t), ("pandas", pd_t)])


def bench_repeat_string(rng):
    n = int(10**7 * SCALE)
    # One str object per row, as a frame read from a file holds them.
    x = np.array(["w%d" % i for i in rng.integers(0, 10**6, n)], dtype=object)
    c = counts_for(rng, n)
    col, cnt = pa.array(x, type=pa.string()), pa.array(c)
    s = pd.Series(x)
    ours = best(lambda: z.repeat([col], cnt)[0])
    np_t, _, want = best(lambda: np.repeat(x, c))
    pd_t, _, _ = best(lambda: s.repeat(c))
    got = ours[2].to_numpy(zero_copy_only=False)
    assert len(got) == len(want) and (got == want).all()
    report("repeat %.0e string" % n, ours, [("numpy", np_t), ("pandas", pd_t)])


def available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def bench_melt(rng):
    # 10 columns: one int64 identifier and nine float64 value columns. pandas'
    # melt takes about 7 times the frame's size on top of the frame; with less
    # memory available the rows are scaled down (and said so).
    k = 9
    n = int(10**7 * SCALE)
    need = n * (k + 1) * 8 * 9
    if need > available_bytes() * 0.7:
        n = int(n * available_bytes() * 0.7 / need)
        print("melt: scaled down to %d rows for the memory available" % n, flush=True)
    names = ["v%d" % i for i in range(k)]
    frame = pd.DataFrame({"id": np.arange(n)} | {name: rng.standard_normal(n) for name in names})
    # The kernel's columns and the checks read the frame's own memory.
    data = {name: frame[name].to_numpy() for name in ["id"] + names}
    ids = [pa.chunked_array([pa.array(data["id"])])]
    values = [pa.chunked_array([pa.array(data[name])]) for name in names]
    name_arr = pa.array(names)

    # Both sides are checked against the frame's own arrays, block by block,
    # so that the two results need not be held at once.
    def check(id_col, value, is_name):
        for b, name in enumerate(names):
            rows = slice(b * n, (b + 1) * n)
            assert np.array_equal(np.asarray(id_col[rows]), data["id"])
            assert np.array_equal(np.asarray(value[rows]), data[name])
            assert is_name(rows, name)

    ours = best(lambda: z.melt(ids, values, name_arr, pa.string(), pa.float64()))
    got = ours[2]
    codes = pc.dictionary_encode(got[1]).combine_chunks()
    dictionary = codes.dictionary.to_pylist()
    code_values = codes.indices.to_numpy()
    check(got[0].to_numpy(), got[2].to_numpy(),
          lambda rows, name: (code_values[rows] == dictionary.index(name)).all())
    ours = (ours[0], ours[1], None)
    del got, codes, code_values
    pd_t, _, want = best(lambda: pd.melt(frame, id_vars=["id"], value_vars=names), repeat=1)
    variable = want["variable"].to_numpy()
    check(want["id"].to_numpy(), want["value"].to_numpy(),
          lambda rows, name: (variable[rows] == name).all())
    del want, variable
    report("melt %.0e x 10 (9 float64 values)" % n, ours, [("pandas", pd_t)])


def main():
    z.set_pool(THREADS)
    print("pool %s, %d threads, %s" % (pa.default_memory_pool().backend_name, z.pool(), load()),
          flush=True)
    rng = np.random.default_rng(2024)
    cases = {"repeat_int64": bench_repeat_int64, "repeat_string": bench_repeat_string,
             "melt": bench_melt}
    for name, fn in cases.items():
        if not ONLY or name in ONLY:
            fn(rng)


if __name__ == "__main__":
    main()
