"""Statistics and row-selection kernels against pandas (and numpy) in one run.

    python bench/ops/stats_kernels.py [build-dir]      (default: build)

Cases: rolling sum / mean / std with window 100 on 10^7 float64; the
correlation matrix of 10^6 x 50 float64; value_counts and drop_duplicates on
10^7 rows (few and many distinct keys). Each case first checks that the
kernel's result equals the baseline's, warms every side with one run, then
takes the best of N runs. The kernels run through the test-only module
zelk_kernels_py (build/python_testing) under pyarrow's default memory pool.
Printed per case: best seconds, the speed-up over pandas (and numpy), minor
page faults of the best run, pool threads, and the load average.

Environment: ZELK_BENCH_REPEAT (default 5), ZELK_BENCH_THREADS (default 8),
ZELK_BENCH_SCALE (default 1.0; multiplies the row counts), ZELK_BENCH_ONLY
(comma-separated subset of rolling, corr, value_counts, drop_duplicates).
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import _common  # noqa: E402
from _common import ONLY, REPEAT, SCALE, THREADS, best, load  # noqa: E402

z = _common.kernels_module()


def report(case, ours, pandas_t, numpy_t=None):
    t, faults, _ = ours
    line = "%-34s ours %8.4f s  pandas %8.4f s  x%6.1f" % (case, t, pandas_t, pandas_t / t)
    if numpy_t is not None:
        line += "  numpy %8.4f s  x%6.1f" % (numpy_t, numpy_t / t)
    line += "  faults %7d  threads %d  %s" % (faults, z.pool(), load())
    print(line, flush=True)


def as_numpy(col):
    return np.asarray(col.to_numpy(zero_copy_only=False), dtype=float)


def bench_rolling(rng):
    n = int(10**7 * SCALE)
    x = rng.standard_normal(n)
    col = pa.array(x)
    s = pd.Series(x)
    w = 100
    cs = np.concatenate([[0.0], np.cumsum(x)])
    cs2 = np.concatenate([[0.0], np.cumsum(x * x)])

    def np_sum():
        out = np.full(n, np.nan)
        out[w - 1:] = cs[w:] - cs[:-w]
        return out

    def np_std():
        out = np.full(n, np.nan)
        sm = cs[w:] - cs[:-w]
        sq = cs2[w:] - cs2[:-w]
        out[w - 1:] = np.sqrt(np.maximum(0, (sq - sm * sm / w) / (w - 1)))
        return out

    for name, np_fn in [("sum", np_sum), ("mean", lambda: np_sum() / w), ("std", np_std)]:
        ours = best(lambda: z.rolling(col, w, [name])[0])
        pd_t, _, want = best(lambda: getattr(s.rolling(w), name)())
        got = as_numpy(ours[2])
        assert np.allclose(got, want.to_numpy(), equal_nan=True, rtol=1e-9, atol=1e-9), name
        np_t, _, np_res = best(np_fn)
        assert np.allclose(got, np_res, equal_nan=True, rtol=1e-6, atol=1e-6), name
        report("rolling %s w=100, 1e7 float64" % name, ours, pd_t, np_t)


def bench_corr(rng):
    n, k = int(10**6 * SCALE), 50
    base = rng.standard_normal((n, 1))
    data = base + rng.standard_normal((n, k))
    cols = [pa.array(data[:, j]) for j in range(k)]
    frame = pd.DataFrame(data)
    ours = best(lambda: z.corr(cols, 1), repeat=max(2, REPEAT // 2))
    pd_t, _, want = best(lambda: frame.corr(), repeat=1)
    np_t, _, np_res = best(lambda: np.corrcoef(data, rowvar=False), repeat=max(2, REPEAT // 2))
    got = np.column_stack([as_numpy(c) for c in ours[2]])
    assert np.allclose(got, want.to_numpy(), rtol=1e-9, atol=1e-12)
    assert np.allclose(got, np_res, rtol=1e-9, atol=1e-12)
    report("corr 1e6 x 50 float64", ours, pd_t, np_t)


def bench_value_counts(rng):
    n = int(10**7 * SCALE)
    for distinct in (1000, 10**6):
        keys = rng.integers(0, distinct, n) * 7919  # spread values (hashed path for 1e6)
        col = pa.array(keys)
        s = pd.Series(keys)
        ours = best(lambda: z.value_counts([col]))
        pd_t, _, want = best(lambda: s.value_counts())
        got = dict(zip(ours[2][0].to_pylist(), ours[2][1].to_pylist()))
        assert got == want.to_dict()
        assert ours[2][1].to_pylist() == want.tolist()
        report("value_counts 1e7 int64, %g keys" % distinct, ours, pd_t)


def bench_drop_duplicates(rng):
    n = int(10**7 * SCALE)
    for distinct in (1000, 10**6):
        keys = rng.integers(0, distinct, n) * 7919
        vals = rng.standard_normal(n)
        cols = [pa.array(keys), pa.array(vals)]
        frame = pd.DataFrame({"k": keys, "v": vals})
        ours = best(lambda: z.drop_duplicates(cols, [0], append_positions=True))
        pd_t, _, want = best(lambda: frame.drop_duplicates(subset=["k"]))
        assert ours[2][-1].to_pylist() == want.index.tolist()
        report("drop_duplicates 1e7 rows, %g keys" % distinct, ours, pd_t)


def main():
    z.set_pool(THREADS)
    print("pool threads %d, repeat %d, scale %g, %s" % (z.pool(), REPEAT, SCALE, load()), flush=True)
    rng = np.random.default_rng(42)
    cases = [("rolling", bench_rolling), ("corr", bench_corr), ("value_counts", bench_value_counts),
             ("drop_duplicates", bench_drop_duplicates)]
    for name, fn in cases:
        if not ONLY or name in ONLY:
            fn(rng)


if __name__ == "__main__":
    main()
