"""The statistical and row-selection kernels against pandas on random data.

Every kernel runs at pool sizes 1, 3 and 8 on randomly chunked input holding
nulls, NaN and +-inf; its results must be identical at every pool size and
match pandas. pandas has one missing value (NaN); the kernels see Arrow's null
as missing and a NaN as a value, so the references state where that differs:

- reductions: a valid NaN propagates into sum, mean, var and std (IEEE), is
  skipped by min, max and median, is counted by count and is one distinct
  value for nunique;
- rolling windows: pandas gives the windows without non-finite values; a
  window holding a NaN or an infinity follows IEEE arithmetic over its valid
  values (numpy's sum, mean, var, min, max and median);
- correlation leaves out non-finite rows pairwise, as pandas does;
- dropna treats only nulls as missing (the data hold no NaN there);
- explode drops the rows of empty and null lists.
"""
import functools
import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import zelk_kernels_py as z
from kernel_testing import random_chunks, results_at_pools

chunked = functools.partial(random_chunks, most_cuts=5)


def floats(rng, n, nulls=0.1, nan=0.03, inf=0.02):
    v = rng.normal(0, 100, n).round(2)
    v[rng.random(n) < nan] = np.nan
    v[rng.random(n) < inf] = np.inf
    v[rng.random(n) < inf] = -np.inf
    return pa.array(v, mask=rng.random(n) < nulls)


def ints(rng, n, nulls=0.1, high=50):
    return pa.array(rng.integers(-high, high, n), mask=rng.random(n) < nulls)


def values_and_valid(col):
    arr = pa.concat_arrays(col.chunks) if isinstance(col, pa.ChunkedArray) else col
    valid = ~np.asarray(arr.is_null().to_numpy(zero_copy_only=False), dtype=bool)
    vals = np.asarray(arr.fill_null(0).to_numpy(zero_copy_only=False), dtype=float)
    return vals, valid


def same(a, b):
    """Identical results (nulls, NaN and bits)."""
    assert len(a) == len(b)
    if a.type != b.type:
        return False
    va, ma = values_and_valid(a) if pa.types.is_floating(a.type) or pa.types.is_integer(a.type) else (None, None)
    if va is None:
        return a.to_pylist() == b.to_pylist()
    vb, mb = values_and_valid(b)
    return np.array_equal(ma, mb) and np.array_equal(va[ma], vb[mb], equal_nan=True)


def same_scalar(x, y):
    if x.type != y.type:
        return False
    a, b = x.as_py(), y.as_py()
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def at_all_pools(fn):
    """Runs fn at every pool size; the results must be identical. Returns the first."""
    results = results_at_pools(fn)
    first = results[0]
    for r in results[1:]:
        if isinstance(first, list):
            assert len(r) == len(first)
            for x, y in zip(first, r):
                if isinstance(x, (pa.Array, pa.ChunkedArray)):
                    assert same(x, y)
                else:
                    assert same_scalar(x, y), (x, y)
        else:
            assert same(first, r)
    return first


def close(got, want, rel=1e-9):
    if want is None or (isinstance(want, float) and math.isnan(want) and got is None):
        return got is None or (isinstance(got, float) and math.isnan(got))
    if got is None:
        return False
    if isinstance(want, float) and (math.isnan(want) or math.isinf(want)):
        return (math.isnan(want) and math.isnan(got)) or got == want
    return math.isclose(got, want, rel_tol=rel, abs_tol=rel * 1e3)


def rows_close(vals, valid, want, rel=1e-9):
    """close() row by row at once: `vals` / `valid` the results, `want` the
    expected values (None or NaN for a missing one)."""
    w = np.array([math.nan if x is None else float(x) for x in want], dtype=float)
    g = np.where(valid, vals, math.nan)
    with np.errstate(invalid="ignore", over="ignore"):
        d = np.abs(g - w)
        near = (g == w) | (np.isfinite(g) & ((d <= rel * np.abs(w)) | (d <= rel * np.abs(g)) |
                                             (d <= rel * 1e3)))
    return np.where(np.isnan(w), np.isnan(g), np.where(np.isinf(w), g == w, valid & near))


# ---------------------------------------------------------------------------
# Reductions
# ---------------------------------------------------------------------------
REDUCTIONS = ["sum", "mean", "min", "max", "std", "var", "count", "median", "nunique"]


def reduction_reference(col, name, ddof):
    vals, valid = values_and_valid(col)
    s = pd.Series(np.where(valid, vals, np.nan))
    n_nan = int(np.sum(valid & np.isnan(vals)))
    s_missing = s  # pandas: null and NaN both missing
    if name in ("sum", "mean", "std", "var") and n_nan:
        return math.nan
    if name == "count":
        return int(s_missing.count()) + n_nan
    if name == "nunique":
        return int(s_missing.nunique()) + (1 if n_nan else 0)
    if name in ("std", "var"):
        return float(getattr(s_missing, name)(ddof=ddof))
    r = getattr(s_missing, name)()
    return None if pd.isna(r) else float(r)


@pytest.mark.parametrize("seed", range(4))
def test_reductions(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 400))
    for kind, col in [("float", floats(rng, n)), ("float-finite", floats(rng, n, nan=0, inf=0)),
                      ("int", ints(rng, n))]:
        col = chunked(col, rng)
        for ddof in (1, 0):
            got = at_all_pools(lambda: z.aggregate(col, REDUCTIONS, ddof=ddof))
            for name, scalar in zip(REDUCTIONS, got):
                want = reduction_reference(col, name, ddof)
                value = scalar.as_py()
                if value is not None and not isinstance(value, float):
                    value = float(value)
                assert close(value, want), (kind, name, ddof, value, want)


def test_boolean_reductions():
    rng = np.random.default_rng(7)
    vals = rng.random(300) < 0.3
    mask = rng.random(300) < 0.2
    col = chunked(pa.array(vals, mask=mask), rng)
    s = pd.Series(pd.array(np.where(mask, None, vals).tolist(), dtype="boolean"))
    got = at_all_pools(lambda: z.aggregate(col, ["sum", "mean", "count", "nunique", "any", "all"]))
    assert got[0].as_py() == int(s.sum())
    assert math.isclose(got[1].as_py(), float(s.mean()))
    assert got[2].as_py() == int(s.count())
    assert got[3].as_py() == int(s.nunique())
    assert got[4].as_py() == bool(s.any())
    assert got[5].as_py() == bool(s.all())


# ---------------------------------------------------------------------------
# Rolling windows
# ---------------------------------------------------------------------------
ROLLING = ["sum", "mean", "std", "var", "min", "max", "median", "count"]


def rolling_reference(col, window, name, min_periods):
    vals, valid = values_and_valid(col)
    n = len(vals)
    finite = valid & np.isfinite(vals)
    s_fin = pd.Series(np.where(finite, vals, np.nan))
    count = pd.Series(valid.astype(float)).rolling(window, min_periods=1).sum().to_numpy()
    nonfinite = pd.Series((valid & ~np.isfinite(vals)).astype(float)).rolling(window, min_periods=1).sum().to_numpy() > 0
    m = min_periods if min_periods >= 0 else (0 if name == "count" else window)
    if name == "count":
        return [int(c) if c >= m else None for c in count]
    pandas_name = name
    fin = getattr(s_fin.rolling(window, min_periods=0), pandas_name)().to_numpy()
    out = []
    for r in range(n):
        c = count[r]
        if c < m or c == 0 or (name in ("std", "var") and c < 2):
            out.append(None)
            continue
        if not nonfinite[r]:
            out.append(None if np.isnan(fin[r]) else float(fin[r]))
            continue
        lo = max(0, r - window + 1)
        w = vals[lo:r + 1][valid[lo:r + 1]]
        with np.errstate(all="ignore"):
            f = {"sum": np.sum, "mean": np.mean, "min": np.min, "max": np.max, "median": np.median,
                 "std": lambda a: np.std(a, ddof=1), "var": lambda a: np.var(a, ddof=1)}[name]
            out.append(float(f(w)))
    return out


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("window", [1, 3, 100])
def test_rolling(seed, window):
    rng = np.random.default_rng(100 + seed)
    n = int(rng.integers(1, 1500))
    for col in (floats(rng, n), ints(rng, n, high=1000)):
        col = chunked(col, rng)
        for min_periods in (-1, 1):
            got = at_all_pools(lambda: z.rolling(col, window, ROLLING, min_periods=min_periods))
            for name, res in zip(ROLLING, got):
                want = rolling_reference(col, window, name, min_periods)
                assert len(res) == n
                if rows_close(*values_and_valid(res), want, rel=1e-7).all():
                    continue
                for r, (g, w) in enumerate(zip(res.to_pylist(), want)):
                    if g is not None and not isinstance(g, float):
                        g = float(g)
                    assert close(g, w, rel=1e-7), (name, window, min_periods, r, g, w)
                raise AssertionError((name, window, min_periods, "rows differ"))


# ---------------------------------------------------------------------------
# Correlation
# ---------------------------------------------------------------------------
@pytest.mark.parametrize("seed", range(3))
def test_corr_matrix(seed):
    rng = np.random.default_rng(200 + seed)
    n = int(rng.integers(2, 600))
    base = rng.normal(size=n)
    cols = [
        floats(rng, n),
        pa.array(base + rng.normal(scale=0.5, size=n)),
        pa.array(base * 3 - 1, mask=rng.random(n) < 0.2),
        ints(rng, n, high=5),
        pa.array(np.full(n, 2.5)),
        floats(rng, n, nulls=0.5, nan=0.1, inf=0.0),
    ]
    cols = [chunked(c, rng) for c in cols]
    frame = pd.DataFrame({str(i): pd.Series(np.where(values_and_valid(c)[1], values_and_valid(c)[0], np.nan))
                          for i, c in enumerate(cols)})
    for min_periods in (1, 3, 50):
        got = at_all_pools(lambda: z.corr(cols, min_periods=min_periods))
        want = frame.corr(min_periods=min_periods).to_numpy()
        for c, res in enumerate(got):
            for r, g in enumerate(res.to_pylist()):
                w = want[r, c]
                assert close(g, None if np.isnan(w) else float(w)), (min_periods, c, r, g, w)
        for a in range(len(cols)):
            for b in range(a + 1, len(cols)):
                two = z.corr2(cols[a], cols[b], min_periods).as_py()
                w = want[a, b]
                assert close(two, None if np.isnan(w) else float(w)), (a, b, two, w)


# ---------------------------------------------------------------------------
# Value counts
# ---------------------------------------------------------------------------
def as_key(v):
    if v is None or (isinstance(v, float) and math.isnan(v)) or v is pd.NA:
        return None
    return v


@pytest.mark.parametrize("seed", range(3))
def test_value_counts_series(seed):
    rng = np.random.default_rng(300 + seed)
    n = int(rng.integers(1, 2000))
    int_col = ints(rng, n, high=int(rng.integers(1, 200)))
    words = np.array(["a", "bb", "c", "dd", "e"])[rng.integers(0, 5, n)]
    str_col = pa.array(words, mask=rng.random(n) < 0.1)
    for col, series in [
        (int_col, pd.Series(int_col.to_pandas(types_mapper={pa.int64(): pd.Int64Dtype()}.get))),
        (str_col, pd.Series(str_col.to_pylist(), dtype=object)),
    ]:
        col = chunked(col, rng)
        for sort, ascending, dropna, normalize in [(True, False, True, False), (True, True, False, False),
                                                   (False, False, True, False), (True, False, False, True),
                                                   (True, False, True, True)]:
            keys, counts = at_all_pools(lambda: z.value_counts([col], sort=sort, ascending=ascending,
                                                                dropna=dropna, normalize=normalize))
            want = series.value_counts(sort=sort, ascending=ascending, dropna=dropna, normalize=normalize)
            got_keys = [as_key(k) for k in keys.to_pylist()]
            want_keys = [as_key(k) for k in want.index.tolist()]
            got_counts = counts.to_pylist()
            # The same values and counts as pandas...
            assert sorted(got_keys, key=repr) == sorted(want_keys, key=repr)
            want_map = dict(zip(want_keys, want.tolist()))
            assert np.allclose(got_counts, [want_map[k] for k in got_keys])
            # ...ordered by count, and equal counts (or all rows, unsorted) by
            # first appearance. pandas orders ties by an unstable sort, so
            # only the count order is compared with it.
            assert np.allclose(got_counts, want.to_numpy(dtype=float))
            first = {}
            for i, v in enumerate(as_key(x) for x in col.to_pylist()):
                first.setdefault(v, i)
            rank = [first[k] for k in got_keys]
            for i in range(1, len(rank)):
                if not sort or got_counts[i] == got_counts[i - 1]:
                    assert rank[i] > rank[i - 1]


def test_value_counts_frame():
    rng = np.random.default_rng(31)
    n = 3000
    a = ints(rng, n, nulls=0.0, high=4)
    b = pa.array(np.array(["x", "y", "z"])[rng.integers(0, 3, n)])
    got = at_all_pools(lambda: z.value_counts([a, b], preserve_order=False))
    want = pd.DataFrame({"a": a.to_pandas(), "b": b.to_pandas()}).value_counts()
    pairs = list(zip(got[0].to_pylist(), got[1].to_pylist()))
    counts = got[2].to_pylist()
    assert dict(zip(pairs, counts)) == {k: v for k, v in want.items()}
    # Ordered by count, ties by key ascending.
    assert [(-c, p) for c, p in zip(counts, pairs)] == sorted((-c, p) for c, p in zip(counts, pairs))


# ---------------------------------------------------------------------------
# Row selection
# ---------------------------------------------------------------------------
def row_positions(n):
    return pa.array(np.arange(n, dtype=np.int64))


@pytest.mark.parametrize("seed", range(3))
def test_dropna(seed):
    rng = np.random.default_rng(400 + seed)
    n = int(rng.integers(1, 1500))
    cols = [chunked(ints(rng, n, nulls=0.3), rng), chunked(floats(rng, n, nulls=0.2, nan=0, inf=0), rng),
            chunked(pa.array(np.array(["p", "q"])[rng.integers(0, 2, n)], mask=rng.random(n) < 0.4), rng)]
    frame = pd.DataFrame({str(i): c.to_pandas() for i, c in enumerate(cols)})
    for subset, thresh in [([], 3), ([], 1), ([], 2), ([0, 2], 2), ([1], 1), ([0, 2], 1)]:
        got = at_all_pools(lambda: z.dropna(cols + [row_positions(n)], subset=subset or [0, 1, 2], thresh=thresh))
        names = [str(i) for i in (subset or [0, 1, 2])]
        want = frame.dropna(subset=names, thresh=thresh)
        assert got[-1].to_pylist() == want.index.tolist()


@pytest.mark.parametrize("seed", range(3))
def test_drop_duplicates(seed):
    rng = np.random.default_rng(500 + seed)
    n = int(rng.integers(1, 3000))
    k1 = ints(rng, n, nulls=0.1, high=int(rng.integers(1, 30)))
    words = np.array(["a", "b", "c"])[rng.integers(0, 3, n)]
    k2 = pa.array(words, mask=rng.random(n) < 0.1)
    v = rng.integers(0, 4, n).astype(float)
    v[rng.random(n) < 0.1] = np.nan
    k3 = pa.array(v)  # NaN keys equal each other
    cols = [chunked(k1, rng), chunked(k2, rng), chunked(k3, rng)]
    frame = pd.DataFrame({"a": k1.to_pandas(), "b": k2.to_pandas(), "c": k3.to_pandas()})
    for keys, names in [([0], ["a"]), ([1], ["b"]), ([2], ["c"]), ([0, 1], ["a", "b"]), ([0, 1, 2], ["a", "b", "c"])]:
        for keep, pd_keep in [("first", "first"), ("last", "last"), ("none", False)]:
            got = at_all_pools(lambda: z.drop_duplicates(cols, keys, keep=keep, append_positions=True))
            want = frame.drop_duplicates(subset=names, keep=pd_keep)
            assert got[-1].to_pylist() == want.index.tolist(), (names, keep)
            dup = at_all_pools(lambda: z.duplicated(cols, keys, keep=keep))
            assert dup.to_pylist() == frame.duplicated(subset=names, keep=pd_keep).tolist()


@pytest.mark.parametrize("seed", range(3))
def test_explode(seed):
    rng = np.random.default_rng(600 + seed)
    n = int(rng.integers(1, 500))
    lists = []
    for _ in range(n):
        r = rng.random()
        lists.append(None if r < 0.1 else [int(x) for x in rng.integers(0, 9, int(rng.integers(0, 4)))])
    col = pa.array(lists, type=pa.list_(pa.int64()))
    other = pa.array(rng.integers(0, 100, n))
    cols = [chunked(other, rng), chunked(col, rng)]
    # Empty and missing lists keep one row holding a missing value, as pandas.
    got = at_all_pools(lambda: z.explode(cols, [1], True))
    frame = pd.DataFrame({"o": other.to_pandas(), "l": pd.Series(lists, dtype=object)})
    want = frame.explode("l")
    assert got[0].to_pylist() == want["o"].tolist()
    assert got[1].to_pylist() == [None if pd.isna(x) else int(x) for x in want["l"].tolist()]
    assert got[2].to_pylist() == want.index.tolist()


@pytest.mark.parametrize("seed", range(2))
def test_shift_diff(seed):
    rng = np.random.default_rng(700 + seed)
    n = int(rng.integers(1, 300))
    for col in (ints(rng, n), floats(rng, n, nan=0, inf=0)):
        col = chunked(col, rng)
        s = pd.Series(col.to_pandas())
        for periods in (-n - 1, -3, -1, 0, 1, 2, n):
            shifted = at_all_pools(lambda: z.shift([col], periods))[0]
            want = s.shift(periods)
            assert [as_key(x) for x in shifted.to_pylist()] == [as_key(x) for x in want.tolist()]
            diffed = at_all_pools(lambda: z.diff([col], periods))[0]
            want = s.diff(periods)
            got = [None if x is None else float(x) for x in diffed.to_pylist()]
            assert all(close(g, None if pd.isna(w) else float(w)) for g, w in zip(got, want.tolist()))
