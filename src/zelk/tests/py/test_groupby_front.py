"""The group-by front door and the group-wise operations against pandas.

Random frames with nulls, NaN keys and values, signed zeros, string and
categorical keys run through every engine that accepts them (kernel_testing.ENGINES) at pool sizes 1, 3 and 8;
every result must equal pandas' (floats to 1e-9 relative).
"""
import functools
import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import zelk_kernels_py as z
from kernel_testing import ENGINES, POOLS

# pandas' corrwith warns about groups of one row.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def frame(seed, rows=3000, groups=40):
    rng = np.random.default_rng(seed)
    ints = rng.integers(0, groups, rows).astype(float)
    ints[rng.random(rows) < 0.05] = np.nan
    floats = rng.integers(-3, 4, rows) * 0.5
    floats[rng.random(rows) < 0.05] = np.nan
    floats[floats == 0] = np.where(rng.random((floats == 0).sum()) < 0.5, -0.0, 0.0)
    words = np.array([f"w{i}" for i in range(groups)], dtype=object)[rng.integers(0, groups, rows)]
    words[rng.random(rows) < 0.05] = None
    v = rng.normal(size=rows).round(3)
    v[rng.random(rows) < 0.1] = np.nan
    return pd.DataFrame({
        "ki": pd.array(ints, dtype="Int64"),
        "kf": floats,
        "ks": words,
        "kc": pd.Categorical(words),
        "vi": rng.integers(-50, 50, rows),
        "vf": v,
        "vb": rng.random(rows) < 0.3,
    })


def col(df, name):
    # NaN in float keys stays NaN (not null) so that the NaN-key rule is tested.
    s = df[name]
    if s.dtype == float:
        return pa.chunked_array([pa.array(s.to_numpy(), from_pandas=False)])
    return pa.chunked_array([pa.Array.from_pandas(s)])


def values_of(df, name):
    return pa.chunked_array([pa.Array.from_pandas(df[name])])


def numeric_rows_same(expected, actual):
    """True when every row passes assert_same's row check, told at once for
    numeric series: nulls (and NaN) in the same rows, the other rows within
    the float tolerance, or equal when both are signed integers. False leaves
    it to the row-by-row check, which names the first differing row."""
    kinds = (expected.dtype.kind, actual.dtype.kind)
    if not all(k in "if" for k in kinds):
        return False
    missing = expected.isna().to_numpy()
    if not np.array_equal(missing, actual.isna().to_numpy()):
        return False
    if kinds == ("i", "i"):
        e = expected.to_numpy(dtype=np.int64, na_value=0)
        a = actual.to_numpy(dtype=np.int64, na_value=0)
        return bool(np.array_equal(e[~missing], a[~missing]))
    e = expected.to_numpy(dtype=np.float64, na_value=np.nan)[~missing]
    a = actual.to_numpy(dtype=np.float64, na_value=np.nan)[~missing]
    with np.errstate(invalid="ignore"):
        return bool(np.all(np.abs(e - a) <= 1e-9 * np.maximum(1.0, np.abs(e))))


def assert_same(expected, actual, what):
    expected = pd.Series(expected).reset_index(drop=True)
    actual = pd.Series(actual).reset_index(drop=True)
    assert len(expected) == len(actual), what
    if numeric_rows_same(expected, actual):
        return
    e = expected.astype(object).where(expected.notna(), None).tolist()
    a = actual.astype(object).where(actual.notna(), None).tolist()
    for i, (x, y) in enumerate(zip(e, a)):
        if x is None or y is None:
            assert x is None and y is None, f"{what} row {i}: {x} != {y}"
        elif isinstance(x, (float, np.floating)) or isinstance(y, (float, np.floating)):
            assert abs(float(x) - float(y)) <= 1e-9 * max(1.0, abs(float(x))), f"{what} row {i}: {x} != {y}"
        else:
            assert x == y, f"{what} row {i}: {x!r} != {y!r}"


def key_sets():
    return [["ki"], ["kf"], ["ks"], ["kc"], ["ki", "ks"], ["kf", "kc"], ["ki", "kf", "ks"]]


AGGS = [("sum", "hash_sum", "vf"), ("mean", "hash_mean", "vf"), ("min", "hash_min", "vi"),
        ("max", "hash_max", "vf"), ("count", "hash_count", "vf"), ("std", "hash_stddev", "vf"),
        ("var", "hash_variance", "vi"), ("first", "hash_first", "vf"), ("last", "hash_last", "vi"),
        ("sum", "hash_sum", "vb"), ("mean", "hash_mean", "vb")]


@pytest.mark.parametrize("pool", POOLS)
@pytest.mark.parametrize("dropna", [True, False])
def test_aggregate_and_transform_equal_pandas(pool, dropna):
    z.set_pool(pool)
    df = frame(pool)
    names = ["vi", "vf", "vb"]
    values = [values_of(df, n) for n in names]
    requests = [(h, names.index(c)) for _, h, c in AGGS]
    for keys in key_sets():
        g = df.groupby(keys, dropna=dropna, sort=True, observed=True)
        expected = g.agg(**{f"r{i}": (c, f) for i, (f, _, c) in enumerate(AGGS)}).reset_index()
        karrays = [col(df, k) for k in keys]
        ran = 0
        for algo in ENGINES.values():
            try:
                out = z.groupby(values, karrays, requests, dropna=dropna, sort=True, algo=algo)
            except RuntimeError as e:
                assert "NotImplemented" in str(e), e
                continue
            ran += 1
            for i, k in enumerate(keys):
                got = out[i].to_pandas()
                exp = expected[k]
                if isinstance(exp.dtype, pd.CategoricalDtype):
                    exp, got = exp.astype(object), got.astype(object)
                assert_same(exp, got, f"{keys} algo {algo} key {k}")
            for i in range(len(AGGS)):
                assert_same(expected[f"r{i}"], out[len(keys) + i].to_pandas(), f"{keys} algo {algo} {AGGS[i]}")
            t = z.groupby(values, karrays, requests[:6], dropna=dropna, algo=algo, transform=True)
            for i, (f, _, c) in enumerate(AGGS[:6]):
                exp = g[c].transform(f)
                assert_same(exp, t[i].to_pandas(), f"{keys} algo {algo} transform {f}")
        assert ran >= 2, keys
        sizes = z.groupby_size(karrays, dropna=dropna)
        assert_same(g.size().reset_index(drop=True), sizes[-1].to_pandas(), f"{keys} size")


@pytest.mark.parametrize("pool", POOLS)
def test_rank_shift_head_tail_equal_pandas(pool):
    z.set_pool(pool)
    df = frame(10 + pool, rows=2000, groups=25)
    for keys in [["ki"], ["ks"], ["kf", "kc"]]:
        karrays = [col(df, k) for k in keys]
        for dropna in [True, False]:
            g = df.groupby(keys, dropna=dropna, sort=False, observed=True)
            for method in ["average", "min", "max", "first", "dense"]:
                for na in ["keep", "top", "bottom"]:
                    for asc in [True, False]:
                        got = z.groupby_rank([values_of(df, "vf")], karrays, method, na, asc, dropna)[0]
                        exp = g["vf"].rank(method=method, na_option=na, ascending=asc)
                        assert_same(exp, got.to_pandas(), f"{keys} rank {method} {na} {asc} {dropna}")
            for periods in [1, -2, 3]:
                got = z.groupby_shift([values_of(df, "vf"), values_of(df, "vi")], karrays, periods, dropna)
                assert_same(g["vf"].shift(periods), got[0].to_pandas(), f"{keys} shift {periods}")
                assert_same(g["vi"].shift(periods).astype(object), got[1].to_pandas().astype(object),
                            f"{keys} shift {periods} ints")
            rows = pa.chunked_array([pa.array(np.arange(len(df)))])
            for n in [1, 3, -2]:
                for head in [True, False]:
                    got = z.groupby_head([rows], karrays, n, dropna, True, head)[0].to_pylist()
                    exp = (g.head(n) if head else g.tail(n)).index.tolist()
                    assert sorted(got) == sorted(exp), f"{keys} head={head} n={n} dropna={dropna}"


@pytest.mark.parametrize("pool", POOLS)
def test_corrwith_and_unique_equal_pandas(pool):
    z.set_pool(pool)
    df = frame(20 + pool, rows=2500, groups=30)
    df["vx"] = df["vf"] * 2 + np.random.default_rng(pool).normal(size=len(df))
    for keys in [["ki"], ["ks", "ki"]]:
        for dropna in [True, False]:
            karrays = [col(df, k) for k in keys]
            out = z.groupby_corrwith(karrays, values_of(df, "vf"), values_of(df, "vx"), dropna, True)
            exp = df.groupby(keys, dropna=dropna, sort=True)[["vf"]].corrwith(df["vx"])["vf"]
            assert_same(exp.reset_index(drop=True), out[-1].to_pandas(), f"{keys} corrwith {dropna}")
    for name in ["vi", "ks", "kf", "vf"]:
        got = z.unique(col(df, name), False).to_pandas()
        assert_same(pd.Series(df[name].unique()), got, f"unique {name}")
    got = z.unique(col(df, "kc"), False).to_pandas()
    assert_same(pd.Series(df["kc"].unique()).astype(object), got.astype(object), "unique categorical")


@pytest.mark.parametrize("pool", POOLS)
def test_corrwith_edge_groups_equal_pandas(pool):
    # Groups: a constant side whose mean is not exact in binary (pandas: NaN),
    # one pair, an infinite value, NaN and null pairs among good ones, values
    # far from 0 with a tiny spread, exact +-1; int32 / float32 / bool /
    # int8 sides as well as int64 / float64.
    z.set_pool(pool)
    rng = np.random.default_rng(60 + pool)
    groups = {
        "const": ([0.1, 0.1, 0.1, 0.1], [1.0, 2.0, 3.0, 5.0]),
        "one": ([1.5], [2.5]),
        "inf": ([1.0, np.inf, 3.0], [1.0, 2.0, 4.0]),
        "gaps": ([1.0, np.nan, 2.0, None, 4.0, 3.0], [2.0, 1.0, np.nan, 5.0, 9.0, 4.0]),
        "far": (list(1e9 + rng.random(50)), list(rng.random(50))),
        "exact": ([1.0, 2.0, 3.0, 4.0], [-2.0, -4.0, -6.0, -8.0]),
        "plain": (list(rng.normal(size=200)), list(rng.normal(size=200))),
    }
    k, x, y = [], [], []
    for name, (xs, ys) in groups.items():
        k += [name] * len(xs)
        x += xs
        y += ys
    order = rng.permutation(len(k))
    df = pd.DataFrame({"k": np.array(k, dtype=object)[order],
                       "x": pd.array(np.array(x, dtype=object)[order], dtype="Float64").astype(float),
                       "y": np.array(y, dtype=float)[order]})
    exp = df.groupby("k", sort=True)[["x"]].corrwith(df["y"])["x"]
    keys = [pa.chunked_array([pa.array(df["k"])])]
    xs = pa.chunked_array([pa.array(df["x"].to_numpy(), from_pandas=True)])
    ys = pa.chunked_array([pa.array(df["y"].to_numpy(), from_pandas=False)])
    out = z.groupby_corrwith(keys, xs, ys, True, True)
    assert out[0].to_pylist() == sorted(groups)
    assert_same(exp.reset_index(drop=True), out[-1].to_pandas(), "corrwith edge groups")
    # Other value types give the same coefficients as their float64 values.
    rows = 3000
    kk = [pa.chunked_array([pa.array(rng.integers(0, 40, rows))])]
    a = rng.integers(-100, 100, rows)
    b = rng.integers(0, 2, rows)
    base = z.groupby_corrwith(kk, pa.chunked_array([pa.array(a.astype(float))]),
                              pa.chunked_array([pa.array(b.astype(float))]), True, True)
    for xt, yt in [(pa.int32(), pa.float32()), (pa.int8(), pa.bool_()), (pa.int64(), pa.int64())]:
        got = z.groupby_corrwith(kk, pa.chunked_array([pa.array(a).cast(xt)]),
                                 pa.chunked_array([pa.array(b).cast(yt)]), True, True)
        assert_same(base[-1].to_pandas(), got[-1].to_pandas(), f"corrwith {xt} {yt}")


@pytest.mark.parametrize("pool", POOLS)
def test_min_max_over_nan_values_equal_pandas(pool):
    # NaN here is a value of the column, not a null: Arrow's min and max skip
    # it and give +-inf for a group of NaN only, pandas gives NaN. Groups: all
    # NaN, NaN and null, all null, NaN with numbers, numbers only; float64
    # and float32, every engine, aggregate and transform.
    z.set_pool(pool)
    rng = np.random.default_rng(30 + pool)
    rows = 4000
    k = rng.integers(0, 60, rows)
    v = rng.normal(size=rows).round(2)
    kind = k % 5
    v[(kind == 0) | ((kind == 1) & (rng.random(rows) < 0.5)) | ((kind == 3) & (rng.random(rows) < 0.3))] = np.nan
    null = ((kind == 1) & ~np.isnan(v)) | (kind == 2) | (rng.random(rows) < 0.02)
    keysets = {"int": [pa.chunked_array([pa.array(k)])],
               "str": [pa.chunked_array([pa.array([f"g{x}" for x in k])])]}
    # The string keys sort as text.
    by_text = np.argsort([f"g{x}" for x in np.unique(k)], kind="stable")
    cut = [0, rows // 3, rows // 2, rows]  # three chunks: the Arrow engines merge states
    for dtype in [np.float64, np.float32]:
        values = [pa.chunked_array([pa.array(v[a:b].astype(dtype), mask=null[a:b])
                                    for a, b in zip(cut, cut[1:])])]
        g = pd.DataFrame({"k": k, "v": np.where(null, np.nan, v).astype(dtype)}).groupby("k")
        for f in ["min", "max"]:
            agg = g["v"].agg(f).reset_index(drop=True)
            expt = g["v"].transform(f)
            for name, karrays in keysets.items():
                exp = agg.iloc[by_text].reset_index(drop=True) if name == "str" else agg
                ran = 0
                for algo in ENGINES.values():
                    what = f"{dtype.__name__} {name} {f} algo {algo}"
                    try:
                        out = z.groupby(values, karrays, [(f"hash_{f}", 0)], sort=True, algo=algo)
                    except RuntimeError as e:
                        assert "NotImplemented" in str(e), e
                        continue
                    ran += 1
                    assert_same(exp, out[1].to_pandas(), what)
                    t = z.groupby(values, karrays, [(f"hash_{f}", 0)], algo=algo, transform=True)
                    assert_same(expt, t[0].to_pandas(), what + " transform")
                assert ran > 0, f"no engine served {dtype.__name__} {name} {f}"


def top_rows_reference(numbers, v, n, largest):
    """The rows the top-rows kernel must give, in its order: rows of a group
    (pandas' group number; NaN for a dropped key) and a value (not NaN),
    sorted by group, value (best first) and row; each group's first n."""
    rows = np.flatnonzero(~np.isnan(numbers) & ~np.isnan(v))
    g, x = numbers[rows], v[rows]
    order = np.lexsort((rows, -x if largest else x, g))
    g, rows = g[order], rows[order]
    at = np.arange(len(g))
    starts = np.maximum.accumulate(np.where(np.r_[True, g[1:] != g[:-1]], at, 0))
    return rows[at - starts < n]


@pytest.mark.parametrize("pool", POOLS)
def test_top_rows_equal_pandas_order(pool):
    # The rows of each group's n largest / smallest values: groups in order of
    # first appearance (pandas' ngroup with sort off), best value first, ties
    # to the earlier row, null and NaN values never chosen. Few groups (rows
    # cut among tasks) and many groups (groups cut among tasks); null and NaN
    # keys kept or dropped; int keys (numbered by value), float, string and
    # two-column keys; n slots per group or slots from a count of the rows.
    z.set_pool(pool)
    rng = np.random.default_rng(70 + pool)
    for rows, groups, keysets in [(3000, 40, [["ki"], ["k8"], ["ku"], ["kf"], ["ks"], ["ki", "ks"]]),
                                  (200_000, 60_000, [["ki"], ["ks", "ki"]])]:
        df = frame(80 + pool, rows=rows, groups=groups)
        df["k8"] = (df["ki"] - groups // 2).astype("Int8" if groups < 128 else "Int32")
        df["ku"] = df["ki"].astype("UInt16" if groups < 65536 else "UInt32")
        df["vt"] = rng.integers(0, 5, rows).astype(float)  # many ties
        df.loc[rng.random(rows) < 0.05, "vt"] = np.nan
        df["vi32"] = pd.array(rng.integers(-9, 9, rows), dtype="Int32")
        df.loc[rng.random(rows) < 0.05, "vi32"] = pd.NA
        cuts = [0, 1, 70_001, 70_003, 151_000, rows]

        def cut(c):
            # Uneven chunks: ranges of rows start inside chunks.
            if rows <= 3000:
                return c
            c = c.combine_chunks()
            return pa.chunked_array(c.slice(a, b - a) for a, b in zip(cuts, cuts[1:]))
        for keys in keysets:
            karrays = [cut(col(df, k)) for k in keys]
            numbers = {dropna: df.groupby(keys, sort=False, dropna=dropna).ngroup().to_numpy()
                       for dropna in (True, False)}
            for value in ["vt", "vf", "vi32"]:
                values = cut(values_of(df, value))
                v = df[value].to_numpy(dtype=float, na_value=np.nan)
                # n = 20 over 60,000 groups: groups cut among tasks; n past
                # every group's size: all rows, no slots beyond them.
                for n, largest, dropna in [(1, True, True), (2, True, False), (5, False, False),
                                           (20, False, True), (10**9, True, False)]:
                    got = z.groupby_top_rows(karrays, values, n, largest, dropna)
                    want = top_rows_reference(numbers[dropna], v, n, largest)
                    np.testing.assert_array_equal(got.to_numpy(), want,
                                                  err_msg=f"{keys} {value} n={n} {largest} {dropna}")
    # Keys with no group left (every key missing and dropped), one group, the
    # extremes of int64 and uint64, every int8: on the pool's ranges of rows.
    rows = 70_000
    for name, key in [("missing", pd.array([None] * rows, dtype="Int64")),
                      ("one", pd.array([7] * rows, dtype="Int64")),
                      ("int64 ends", pd.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max] *
                                              (rows // 2), dtype="Int64")),
                      ("uint64 ends", pd.array(np.tile(np.array([2**64 - 1, 0], np.uint64),
                                                       rows // 2))),
                      ("int8", pd.array(rng.integers(-128, 128, rows), dtype="Int8"))]:
        v = rng.normal(size=rows).round(1)
        for n, largest, dropna in [(1, True, True), (3, False, False)]:
            got = z.groupby_top_rows([pa.chunked_array([pa.Array.from_pandas(key)])],
                                     pa.chunked_array([pa.array(v)]), n, largest, dropna)
            numbers = pd.Series(key).groupby(key, sort=False, dropna=dropna).ngroup().to_numpy()
            want = top_rows_reference(numbers, v, n, largest)
            np.testing.assert_array_equal(got.to_numpy(), want, err_msg=f"{name} {n} {dropna}")
    with pytest.raises(Exception, match="not numbers"):
        z.groupby_top_rows([pa.chunked_array([pa.array([1, 2])])],
                           pa.chunked_array([pa.array(["a", "b"])]), 1)
    empty = z.groupby_top_rows([pa.chunked_array([pa.array([1, 2])])],
                               pa.chunked_array([pa.array([1.0, 2.0])]), 0)
    assert len(empty) == 0


@functools.lru_cache(maxsize=None)
def slot_table(rows=700_000, seed=45):
    """Integer and categorical keys of few combinations over two morsels:
    null keys, a key that grows with the row (its range is not seen in the
    first rows), a key of tens of thousands of values (its records do not
    stay in cache), values with nulls and NaN. Made once per size: the tests
    only read it."""
    rng = np.random.default_rng(seed)
    ki = pa.array(rng.integers(-5, 60, rows), mask=rng.random(rows) < 0.03)
    kg = pa.array(np.arange(rows) // 9000)
    kn = pa.array(rng.integers(0, 12, rows).astype(np.int32))
    kc = pa.DictionaryArray.from_arrays(
        pa.array(rng.integers(0, 300, rows).astype(np.int32), mask=rng.random(rows) < 0.02),
        pa.array([f"c{i:03d}" for i in range(310)]))
    vf = rng.normal(size=rows) * 100
    vf[rng.random(rows) < 0.01] = np.nan
    vf[:50] = -0.0
    values = [pa.array(vf, mask=rng.random(rows) < 0.05),
              pa.array(rng.integers(-100, 100, rows), mask=rng.random(rows) < 0.05),
              pa.array(rng.integers(-9, 9, rows).astype(np.int32))]
    # Text keys: short, empty, one-byte and long texts with nulls; texts that
    # grow with the row (few, then more than one morsel's first guess).
    words = np.array(["", "a", "bb", "ccc", "x7", "a text longer than eight bytes",
                      "a text longer than eight bytes!"] + [f"w{i}" for i in range(40)], dtype=object)
    ks = pa.array(words[rng.integers(0, len(words), rows)], mask=rng.random(rows) < 0.03)
    def runs(text, length, arrow_type):
        # Row r holds text.format(r // length), made from the run texts.
        texts = pa.array([text.format(i) for i in range(-(-rows // length))], arrow_type)
        runs = pa.array(np.arange(rows) // length, pa.int32())
        return pa.DictionaryArray.from_arrays(runs, texts).cast(arrow_type)
    kw = runs("g{}", 9000, pa.string())
    kv = runs("t{:05d}", 200, pa.binary())
    km = pa.array(rng.integers(-20_000, 20_000, rows), mask=rng.random(rows) < 0.01)
    return ({"ki": ki, "kg": kg, "kn": kn, "kc": kc, "ks": ks, "kw": kw, "kv": kv,
             "km": km},
            [pa.chunked_array([v]) for v in values])


def as_sorted_dictionary(column):
    """A text column as a dictionary column of its sorted distinct texts."""
    arr = column.combine_chunks()
    dictionary = pa.array(sorted(set(arr.drop_null().to_pylist())), arr.type)
    indices = pa.compute.index_in(arr, value_set=dictionary).cast(pa.int32())
    return pa.chunked_array([pa.DictionaryArray.from_arrays(indices, dictionary)])


SLOT_REQUESTS = [("hash_sum", 0), ("hash_mean", 0), ("hash_stddev", 0), ("hash_variance", 1),
                 ("hash_approximate_median", 0), ("hash_approximate_median", 1), ("hash_sum", 1),
                 ("hash_mean", 1), ("hash_min", 1), ("hash_max", 2), ("hash_count", 0),
                 ("hash_sum", 2), ("hash_stddev", 2), ("hash_approximate_median", 2)]


def same_bits(a, b):
    if pa.types.is_dictionary(a.type) or not (pa.types.is_integer(a.type) or
                                              pa.types.is_floating(a.type)):
        return a.to_pylist() == b.to_pylist()
    a, b = a.combine_chunks(), b.combine_chunks()
    if not a.is_valid().equals(b.is_valid()):
        return False
    fill = 0.0 if pa.types.is_floating(a.type) else 0
    x, y = a.fill_null(fill).to_numpy(), b.fill_null(fill).to_numpy()
    return x.tobytes() == y.tobytes()


def exact_sums(columns, keys, values, dropna, mean):
    """Per group (sorted, as the engines list them) the correctly rounded sum
    (or that sum over the count) of the float column's values; NaN where a
    value is NaN."""
    df = pd.DataFrame({k: columns[k].to_pandas() for k in keys})
    vf = values[0].combine_chunks()
    valid = vf.is_valid().to_numpy(zero_copy_only=False)
    v = vf.to_numpy(zero_copy_only=False)[valid]
    g = df[valid].groupby(keys, sort=True, dropna=dropna, observed=True)
    groups = g.size()
    codes = g.ngroup().fillna(-1).to_numpy(dtype=np.int64)
    kept = codes >= 0
    codes, v = codes[kept], v[kept]
    order = np.argsort(codes, kind="stable")
    starts = np.searchsorted(codes[order], np.arange(1, len(groups)))
    totals = np.array([math.fsum(part) for part in np.split(v[order], starts)], dtype=float)
    counts = np.bincount(codes, minlength=len(groups))
    totals[np.bincount(codes, weights=np.isnan(v), minlength=len(groups)) > 0] = math.nan
    return pd.Series(totals / counts if mean else totals, index=groups.index)


@pytest.mark.parametrize("keys", [["ki"], ["kg"], ["kc"], ["ki", "kn"], ["kc", "ki"], ["ks"],
                                  ["kw"], ["kv"], ["ks", "kn"], ["ks", "kw"], ["km"]])
def test_direct_slots_equal_native_engine_and_pandas_order(keys):
    """Keys of few combinations take the direct slots under Auto: every
    result has the same bits at every pool size, and the native engine's
    bits, but for the float sums and means, which are carried as two doubles
    and are at least as close to the exact sums as the native engine's
    (sorted groups; in first-appearance order the groups are pandas' own).
    Text keys are grouped as they are; the native engine gets them as
    dictionaries of sorted texts."""
    columns, values = slot_table()
    karrays = [pa.chunked_array([columns[k]]) for k in keys]
    text = [pa.types.is_string(c.type) or pa.types.is_binary(c.type) for c in karrays]
    reference = [as_sorted_dictionary(c) if t else c for c, t in zip(karrays, text)]
    df = pd.DataFrame({k: columns[k].to_pandas() for k in keys})
    near = {len(keys) + SLOT_REQUESTS.index(("hash_sum", 0)): False,
            len(keys) + SLOT_REQUESTS.index(("hash_mean", 0)): True}
    for dropna in (False, True):
        native = z.groupby(values, reference, SLOT_REQUESTS, dropna=dropna, sort=True, algo=4)
        firsts = df.groupby(keys, sort=False, dropna=dropna, observed=True).size().reset_index()
        exact_by_mean = {}  # the exact sums (means) do not depend on the pool size
        first = None
        for pool in (1, 3, 8):
            z.set_pool(pool)
            out = z.groupby(values, karrays, SLOT_REQUESTS, dropna=dropna, sort=True, algo=8)
            first = first or out
            for i in range(len(out)):
                assert same_bits(first[i], out[i]), (keys, dropna, pool, i)
                if i not in near:
                    assert same_bits(native[i], out[i]), (keys, dropna, pool, i)
                    continue
                if near[i] not in exact_by_mean:
                    exact_by_mean[near[i]] = exact_sums(columns, keys, values, dropna, near[i])
                exact = exact_by_mean[near[i]]
                ours = out[i].to_numpy(zero_copy_only=False)
                theirs = native[i].to_numpy(zero_copy_only=False)
                groups = pd.MultiIndex.from_arrays([out[j].to_pandas() for j in range(len(keys))])
                want = exact.reindex(groups if len(keys) > 1 else groups.get_level_values(0))
                want = want.to_numpy()
                assert len(want) == len(ours)
                nan = np.isnan(want)
                assert np.array_equal(np.isnan(ours), nan), (keys, dropna, pool, i)
                ours_off, theirs_off = np.abs(ours - want)[~nan], np.abs(theirs - want)[~nan]
                assert (ours_off <= theirs_off).all(), (keys, dropna, pool, i)
            unsorted = z.groupby(values, karrays, SLOT_REQUESTS, dropna=dropna, sort=False, algo=8)
            for i, k in enumerate(keys):
                got = unsorted[i].to_pandas().astype(object)
                exp = firsts[k].astype(object)
                assert_same(exp, got, f"{keys} first-appearance order, key {k}")
            # The unsorted groups hold the sorted groups' results.
            order = pa.table({f"k{i}": unsorted[i] for i in range(len(keys))}).to_pandas()
            srt = pa.table({f"k{i}": out[i] for i in range(len(keys))}).to_pandas()
            srt["at"] = np.arange(len(srt))
            where = order.merge(srt, how="left", on=[f"k{i}" for i in range(len(keys))])["at"]
            idx = pa.array(where.to_numpy())
            for i in range(len(keys), len(out)):
                assert same_bits(out[i].take(idx), unsorted[i]), (keys, dropna, pool, i)


def test_direct_slots_short_texts_in_uneven_chunks_equal_pandas():
    """Short texts (0 to 7 bytes, some holding zero bytes, values that end at
    their buffer's end) with nulls, as one key and as two, in one chunk and in
    uneven chunks (slices of one buffer beside arrays of their own): the
    direct slots find pandas' groups in pandas' order, with pandas' sums and
    counts, at every pool size."""
    rng = np.random.default_rng(12)
    rows = 200_000
    words = np.array(["", "a", "bb", "ccc", "dddd", "eeeee", "ffffff", "ggggggg", "a\0", "\0",
                      "\0\0\0\0\0\0\0"], dtype=object)
    k1 = words[rng.integers(0, len(words), rows)]
    k1[rng.random(rows) < 0.02] = None
    k2 = np.array([f"x{i}" for i in range(30)], dtype=object)[rng.integers(0, 30, rows)]
    v = rng.integers(-1000, 1000, rows)
    cuts = np.concatenate([[0, 0, 1], np.unique(rng.integers(2, rows - 1, 60)), [rows - 1, rows]])

    def pieces(values, arrow_type):
        whole = pa.array(values, arrow_type)
        out = []
        for i, (a, b) in enumerate(zip(cuts, cuts[1:])):
            # Every other piece an array of its own: its last values end at
            # its buffer's end.
            out.append(pa.array(values[a:b], arrow_type) if i % 2 else whole.slice(a, b - a))
        return pa.chunked_array(out, arrow_type)

    one = {"k1": pa.chunked_array([pa.array(k1, pa.string())]),
           "k2": pa.chunked_array([pa.array(k2, pa.string())]),
           "v": pa.chunked_array([pa.array(v)])}
    many = {"k1": pieces(k1, pa.string()), "k2": pieces(k2, pa.string()), "v": pieces(v, pa.int64())}
    df = pd.DataFrame({"k1": k1, "k2": k2, "v": v})
    for keys in (["k1"], ["k1", "k2"], ["k2", "k1"]):
        g = df.groupby(keys, sort=False, dropna=False)["v"].agg(["sum", "count"]).reset_index()
        for name, cols in (("one chunk", one), ("uneven chunks", many)):
            for pool in (1, 8):
                z.set_pool(pool)
                out = z.groupby([cols["v"]], [cols[k] for k in keys],
                                [("hash_sum", 0), ("hash_count", 0)], dropna=False, sort=False,
                                algo=8)
                what = f"{keys} {name} pool {pool}"
                for i, k in enumerate(keys):
                    assert_same(g[k], out[i].to_pandas(), f"{what}: key {k}")
                assert_same(g["sum"], out[len(keys)].to_pandas(), f"{what}: sum")
                assert_same(g["count"], out[len(keys) + 1].to_pandas(), f"{what}: count")


def test_direct_slots_results_equal_pandas():
    columns, values = slot_table(rows=200_000)
    df = pd.DataFrame({"ki": columns["ki"].to_pandas(), "kn": columns["kn"].to_pandas(),
                       "vf": values[0].to_pandas(), "vi": values[1].to_pandas(),
                       "vj": values[2].to_pandas()})
    df["vf"] = df["vf"].astype("Float64").astype(float)  # NaN and null alike for pandas
    names = {0: "vf", 1: "vi", 2: "vj"}
    funcs = {"hash_sum": "sum", "hash_mean": "mean", "hash_stddev": "std", "hash_variance": "var",
             "hash_approximate_median": "median", "hash_min": "min", "hash_max": "max"}
    # Requests over values without NaN (the engines keep NaN in sums, means and
    # deviations, where the backend has replaced it before).
    requests = [(f, c) for f, c in SLOT_REQUESTS if f in funcs and (c != 0 or "median" in f)]
    out = z.groupby(values, [pa.chunked_array([columns["ki"]]), pa.chunked_array([columns["kn"]])],
                    requests, dropna=False, sort=True)
    g = df.groupby(["ki", "kn"], dropna=False, sort=True)
    for i, (f, c) in enumerate(requests):
        assert_same(g[names[c]].agg(funcs[f]).reset_index(drop=True), out[2 + i].to_pandas(),
                    f"{f} of {names[c]}")


def test_direct_slots_of_many_keys_equal_native_engine_and_pandas():
    """A key of some 60,000 values with requests whose records (48 bytes) are
    widened to a cache line (the records of a morsel do not stay in cache),
    in morsels of the default length and in morsels short enough that the
    records take longer ones: every result has the same bits at every pool
    size and in one chunk or many, the native engine's bits for integer
    results, and pandas' results."""
    rng = np.random.default_rng(7)
    rows = 1_200_000
    key = rng.integers(-30_000, 30_000, rows)
    kmask = rng.random(rows) < 0.01
    vf = rng.normal(size=rows) * 1000 + 0.1
    fmask = rng.random(rows) < 0.03
    vi = rng.integers(-10**6, 10**6, rows)
    vj = rng.integers(-50, 50, rows).astype(np.int32)
    cuts = np.concatenate([[0], np.unique(rng.integers(1, rows - 1, 40)), [rows]])

    def chunked(values, mask, many):
        whole = pa.array(values, mask=mask)
        if not many:
            return pa.chunked_array([whole])
        return pa.chunked_array([whole.slice(a, b - a) for a, b in zip(cuts, cuts[1:])])

    requests = [("hash_sum", 0), ("hash_sum", 1), ("hash_max", 2), ("hash_count", 0)]
    df = pd.DataFrame({"k": pd.array(key, dtype="Int64"), "vf": np.where(fmask, np.nan, vf),
                       "vi": vi, "vj": vj})
    df.loc[kmask, "k"] = pd.NA
    for dropna in (False, True):
        g = df.groupby("k", sort=True, dropna=dropna)
        expected = [g["vf"].sum(), g["vi"].sum(), g["vj"].max(), g["vf"].count()]
        first = {}  # per morsel length, the first results
        for many in (False, True):
            keys = [chunked(key, kmask, many)]
            values = [chunked(vf, fmask, many), chunked(vi, None, many), chunked(vj, None, many)]
            native = z.groupby(values, keys, requests, dropna=dropna, sort=True, algo=4)
            for pool, morsel in [(p, 0) for p in POOLS] + [(p, 60_000) for p in POOLS]:
                z.set_pool(pool)
                out = z.groupby(values, keys, requests, dropna=dropna, sort=True, algo=8,
                                morsel_rows=morsel)
                first.setdefault(morsel, out)
                what = f"dropna {dropna} many chunks {many} pool {pool} morsel {morsel}"
                for i in range(len(out)):
                    assert same_bits(first[morsel][i], out[i]), (what, i)
                for i in (0, 2, 3, 4):  # the key and the integer results
                    assert same_bits(native[i], out[i]), (what, i)
                assert_same(expected[0].index.to_series(), out[0].to_pandas(), f"{what}: keys")
                for i, e in enumerate(expected):
                    assert_same(e, out[1 + i].to_pandas(), f"{what}: {requests[i]}")


@pytest.mark.parametrize("case", ["small", "late sum", "late extreme", "hidden under nulls"])
def test_direct_slots_narrow_states_equal_native_engine_and_pandas(case):
    """Integer sums and extremes over a key of 60,000 values, whose records
    miss the cache, are kept in 32 bits per morsel where the first rows say
    the values allow it: a value beyond that bound later in the table, in a
    sum or in an extreme, must still give the exact results, and values
    hidden under nulls must count for nothing."""
    rng = np.random.default_rng(11)
    rows = 1_500_000
    late = 1_400_000  # beyond the rows the bounds are first taken from
    key = rng.integers(0, 60_000, rows)
    a = rng.integers(-50, 51, rows)
    b = rng.integers(-10**9, 10**9, rows)
    c = rng.integers(-2**31, 2**31, rows).astype(np.int32)
    c[:2] = [-2**31, 2**31 - 1]
    amask = None
    if case == "late sum":
        a[late] = 10**12
    elif case == "late extreme":
        b[late] = -(2**40)
        b[late + 1] = 2**40
    elif case == "hidden under nulls":
        amask = rng.random(rows) < 0.05
        a[late:] = np.where(amask[late:], 2**50, a[late:])
    whole = pa.array(a)
    if amask is not None:
        # The values stay in the buffer under the nulls.
        bits = pa.array(~amask).buffers()[1]
        whole = pa.Array.from_buffers(pa.int64(), rows, [bits, whole.buffers()[1]])
    keys = [pa.chunked_array([key])]
    values = [pa.chunked_array([whole]), pa.chunked_array([b]), pa.chunked_array([c])]
    # Two sets of requests, each of records that get shorter in 32 bits.
    sets = [[("hash_sum", 0), ("hash_max", 1), ("hash_min", 2)],
            [("hash_mean", 0), ("hash_min", 1), ("hash_max", 2), ("hash_sum", 2)]]
    df = pd.DataFrame({"k": key, "a": pd.array(np.where(amask, 0, a) if amask is not None else a,
                                               dtype="Int64"), "b": b, "c": c})
    if amask is not None:
        df.loc[amask, "a"] = pd.NA
    g = df.groupby("k", sort=True)
    for requests in sets:
        expected = [g["abc"[i]].agg(f[5:]) for f, i in requests]
        native = z.groupby(values, keys, requests, dropna=True, sort=True, algo=4)
        for pool in (1, 8):
            z.set_pool(pool)
            out = z.groupby(values, keys, requests, dropna=True, sort=True, algo=8)
            for i in range(len(out)):
                assert same_bits(native[i], out[i]), (case, pool, i)
            for i, e in enumerate(expected):
                assert_same(e, out[1 + i].to_pandas(), f"{case} pool {pool}: {requests[i]}")
