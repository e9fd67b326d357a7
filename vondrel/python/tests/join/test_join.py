"""pd.merge, df.join, Series.map and column selection through `execute` on the
backend "zelk", compared with pandas itself: values, dtypes, row order and
index, on random frames."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import vondrel_ext as v

ph = pytest.importorskip("program_helper")

HOWS = ["inner", "left", "right", "outer"]

# Where the result differs from pandas on purpose (case -> reason).
INTENDED = {
    "missing text": "a missing string or boolean comes back as None (Arrow's null), "
                    "pandas writes NaN; compared after mapping None to NaN",
    "large string dtype": "large strings come back as object strings, pandas keeps "
                          "large_string[pyarrow]; compared by value",
    "right join key dtype uint64": "a right join of signed against uint64 keys keeps the "
                                   "right key's uint64, pandas gives float64",
    "int64 against uint64": "pandas refuses right and outer joins of int64 against uint64 "
                            "keys (a NumPy cast error); both meet at float64 here",
    "incompatible index types": "index joins of key types without a common type (int "
                                "against text) are refused; pandas finds no match",
    "bool against numbers": "boolean keys against numeric keys are refused; pandas "
                            "matches True with 1",
    "left_on with right_on and right_index": "refused as the other argument mixes are; "
                                             "pandas accepts it and ignores right_index",
}


def merge(left, right, how="inner", on=None, left_on=None, right_on=None, left_index=False,
          right_index=False, suffixes=("_x", "_y")):
    """pd.merge through execute."""
    as_list = lambda x: [] if x is None else (list(x) if isinstance(x, (list, tuple)) else [x])
    return ph.run_op("join", left, right, how, as_list(on), as_list(left_on), as_list(right_on),
                     suffixes[0], suffixes[1], leftIndex=left_index, rightIndex=right_index)


def normalized(df):
    """Missing values of object columns as NaN, large-string columns as object."""
    out = df.copy()
    for i in range(out.shape[1]):
        col = out.iloc[:, i]
        if isinstance(col.dtype, pd.ArrowDtype):
            col = col.astype(object).where(col.notna(), np.nan)
        elif col.dtype == object:
            col = col.where(col.notna(), np.nan)
        out.isetitem(i, col)
    return out


def check(ours, theirs, **kwargs):
    ph.assert_like_pandas(normalized(ours), normalized(theirs), **kwargs)


# ---------------------------------------------------------------------------
# Random frames

def keys_of(kind, n, rng, domain=6, missing=True):
    """n keys of `kind` from a small domain (repeats on both sides), some missing."""
    codes = rng.integers(0, domain, n)
    miss = (rng.random(n) < 0.15) if missing else np.zeros(n, bool)
    if kind == "int32":
        return pd.Series(codes * 3 - 5, dtype="int32")
    if kind == "int64":
        return pd.Series(codes.astype("int64") * 1_000_000_007)
    if kind == "uint64":
        return pd.Series(codes.astype("uint64") + np.uint64(2**63))
    if kind == "float":
        values = codes * 0.5 - 1.0
        return pd.Series(np.where(miss, np.nan, values))
    if kind in ("ts_ns", "ts_ms", "ts_tz"):
        values = pd.Series(pd.Timestamp("2021-03-01") + pd.to_timedelta(codes, unit="h"))
        values[miss] = pd.NaT
        if kind == "ts_ms":
            return values.astype("datetime64[ms]")
        if kind == "ts_tz":
            return values.dt.tz_localize("Europe/Berlin")
        return values
    if kind == "str":
        values = pd.Series([f"key-{c}" for c in codes], dtype=object)
        values[miss] = None
        return values
    if kind == "large_str":
        values = [None if m else f"k{c}" * 3 for c, m in zip(codes, miss)]
        return pd.Series(pd.array(values, dtype=pd.ArrowDtype(pa.large_string())))
    if kind == "arrow_str":
        # string[pyarrow] in three chunks, as a concatenated or read column is.
        values = [None if m else f"t{c}" for c, m in zip(codes, miss)]
        cuts = np.array_split(np.arange(n), 3)
        chunks = pa.chunked_array([pa.array([values[i] for i in c], pa.large_string())
                                   for c in cuts], pa.large_string())
        return pd.Series(pd.arrays.ArrowStringArray(chunks))
    if kind == "category":
        values = pd.Series([f"c{c}" for c in codes])
        values[miss] = None
        return values.astype(pd.CategoricalDtype([f"c{c}" for c in range(domain)]))
    raise ValueError(kind)


def text_like(kind, values):
    """Text of the kind of the keys `kind` (a call's text results are string[pyarrow]
    when all of its input text is)."""
    return pd.Series(values, dtype="string[pyarrow]" if kind == "arrow_str" else object)


def frames(kind, rng, n_left=40, n_right=30, two_keys=False):
    left = pd.DataFrame({"k": keys_of(kind, n_left, rng), "v": rng.normal(size=n_left),
                         "a": rng.integers(0, 100, n_left)})
    right = pd.DataFrame({"k": keys_of(kind, n_right, rng), "v": rng.normal(size=n_right),
                          "b": text_like(kind, [f"b{i}" for i in range(n_right)])})
    if two_keys:
        left["k2"] = rng.integers(0, 2, n_left)
        right["k2"] = rng.integers(0, 2, n_right)
    return left, right


KINDS = ["int32", "int64", "uint64", "float", "ts_ns", "ts_ms", "ts_tz", "str", "large_str",
         "arrow_str", "category"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("how", HOWS)
def test_merge_on_one_key(kind, how):
    rng = np.random.default_rng(KINDS.index(kind) * 10 + HOWS.index(how))
    left, right = frames(kind, rng)
    check(merge(left, right, how, on="k"), pd.merge(left, right, how=how, on="k"))


@pytest.mark.parametrize("kind", ["int64", "str", "float", "category"])
@pytest.mark.parametrize("how", HOWS)
def test_merge_on_two_keys(kind, how):
    rng = np.random.default_rng(7 + HOWS.index(how))
    left, right = frames(kind, rng, two_keys=True)
    check(merge(left, right, how, on=["k", "k2"], suffixes=("_l", "_r")),
          pd.merge(left, right, how=how, on=["k", "k2"], suffixes=("_l", "_r")))
    # No keys named: the common columns k, k2 and v.
    check(merge(left, right, how), pd.merge(left, right, how=how))


@pytest.mark.parametrize("kind", ["int64", "str", "ts_ns"])
@pytest.mark.parametrize("how", HOWS)
def test_merge_left_on_right_on(kind, how):
    rng = np.random.default_rng(11 + HOWS.index(how))
    left, right = frames(kind, rng)
    right = right.rename(columns={"k": "rk"})
    check(merge(left, right, how, left_on="k", right_on="rk"),
          pd.merge(left, right, how=how, left_on="k", right_on="rk"))


@pytest.mark.parametrize("kind", ["int64", "str"])
@pytest.mark.parametrize("how", HOWS)
def test_merge_with_an_index(kind, how):
    rng = np.random.default_rng(13 + HOWS.index(how))
    left, right = frames(kind, rng)
    left = left.dropna(subset=["k"])
    right = right.dropna(subset=["k"])
    li = left.set_index("k")
    ri = right.set_index("k")
    check(merge(li, right, how, left_index=True, right_on="k"),
          pd.merge(li, right, how=how, left_index=True, right_on="k"))
    check(merge(left, ri, how, left_on="k", right_index=True),
          pd.merge(left, ri, how=how, left_on="k", right_index=True))
    check(merge(li, ri, how, left_index=True, right_index=True),
          pd.merge(li, ri, how=how, left_index=True, right_index=True))


def test_merge_cross_and_empty_sides():
    rng = np.random.default_rng(3)
    left, right = frames("int64", rng, n_left=7, n_right=5)
    check(merge(left, right, "cross"), pd.merge(left, right, how="cross"))
    for how in HOWS:
        for l, r in [(left.iloc[:0], right), (left, right.iloc[:0]), (left.iloc[:0], right.iloc[:0])]:
            check(merge(l, r, how, on="k"), pd.merge(l, r, how=how, on="k"))


@pytest.mark.parametrize("how", HOWS)
def test_key_types_meet_as_in_pandas(how):
    """int32 with int64, ms with ns timestamps, int64 with float64: pandas' matches and
    result dtypes, never a lost digit (1 ms + 1 ns does not match 1 ms)."""
    l32 = pd.DataFrame({"k": pd.Series([1, 2, 3, 2], dtype="int32"), "a": [1, 2, 3, 4]})
    r64 = pd.DataFrame({"k": pd.Series([2, 3, 2**40], dtype="int64"), "b": [5, 6, 7]})
    check(merge(l32, r64, how, on="k"), pd.merge(l32, r64, how=how, on="k"))
    ms = pd.DataFrame({"k": pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"]))
                       .astype("datetime64[ms]"), "a": [1, 2]})
    ns = pd.DataFrame({"k": pd.to_datetime(["2020-01-01 00:00:00.000000001", "2020-01-02 00:00:00.000000000"]),
                       "b": [3, 4]})
    check(merge(ms, ns, how, on="k"), pd.merge(ms, ns, how=how, on="k"))
    fi = pd.DataFrame({"k": [1.0, 2.5, np.nan, 3.0], "a": [1, 2, 3, 4]})
    ii = pd.DataFrame({"k": [3, 1, 2], "b": [5, 6, 7]})
    check(merge(ii, fi, how, on="k"), pd.merge(ii, fi, how=how, on="k"))
    check(merge(fi, ii, how, on="k"), pd.merge(fi, ii, how=how, on="k"))


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_float_keys_match_by_value(how, dtype):
    """-0.0 meets 0.0 as pandas matches them, on one key and beside another."""
    left = pd.DataFrame({"k": np.array([-0.0, 1.5, 0.0, np.nan], dtype=dtype),
                         "j": [1, 1, 2, 2], "a": [1, 2, 3, 4]})
    right = pd.DataFrame({"k": np.array([0.0, -0.0, 1.5], dtype=dtype), "j": [1, 2, 1],
                          "b": [5, 6, 7]})
    check(merge(left, right, how, on="k"), pd.merge(left, right, how=how, on="k"))
    check(merge(left, right, how, on=["k", "j"]), pd.merge(left, right, how=how, on=["k", "j"]))


def test_refused_key_types_raise_pandas_error():
    a = pd.DataFrame({"k": [1, 2], "x": [1, 2]})
    b = pd.DataFrame({"k": ["1", "2"], "y": [1, 2]})
    ph.assert_error_like(lambda: merge(a, b, "inner", on="k"), ValueError,
                         lambda: pd.merge(a, b, on="k"))
    tz = pd.DataFrame({"k": pd.to_datetime(["2020-01-01"]).tz_localize("UTC"), "x": [1]})
    naive = pd.DataFrame({"k": pd.to_datetime(["2020-01-01"]), "y": [1]})
    ph.assert_error_like(lambda: merge(tz, naive, "left", on="k"), ValueError,
                         lambda: pd.merge(tz, naive, how="left", on="k"))


def test_merge_errors_with_pandas_texts():
    a = pd.DataFrame({"k": [1, 2], "v": [1, 2]})
    b = pd.DataFrame({"k": [1, 3], "v": [3, 4]})
    cases = [
        dict(on="k", left_on="k", right_on="k"),
        dict(left_on="k", left_index=True, right_on="k"),
        dict(left_on="k"),
        dict(on="k", right_on="k"),
        dict(on="k", left_index=True),
        dict(right_on="k"),
        dict(right_index=True),
        dict(left_index=True),
        dict(on="k", how="cross"),
    ]
    for kwargs in cases:
        how = kwargs.pop("how", "inner")
        ours = lambda: merge(a, b, how, **kwargs)
        ph.assert_error_like(ours, v.MergeError, str(_pandas_error(
            lambda: pd.merge(a, b, how=how, **kwargs))))
    # pandas accepts left_on, right_on and right_index together (and ignores the
    # index); refused here.
    ph.assert_error_like(lambda: merge(a, b, "inner", left_on="k", right_on="k",
                                       right_index=True), v.MergeError,
                         'Can only pass argument "right_on" OR "right_index" not both.',
                         intended=None)
    no_common = pd.DataFrame({"z": [1]})
    ph.assert_error_like(lambda: merge(a, no_common, "inner"), v.MergeError,
                         str(_pandas_error(lambda: pd.merge(a, no_common))))
    ph.assert_error_like(lambda: merge(a, b, "inner", left_on=["k", "v"], right_on="k"),
                         ValueError, str(_pandas_error(
                             lambda: pd.merge(a, b, left_on=["k", "v"], right_on="k"))))
    dup = a.assign(v_x=1)
    ph.assert_error_like(lambda: merge(dup, b, "inner", on="k"), v.MergeError,
                         str(_pandas_error(lambda: pd.merge(dup, b, on="k"))))


MISSING_KEYS = [
    dict(on="zz"),
    dict(on=["k", "zz"]),
    dict(left_on="zz", right_on="k"),
    dict(left_on="k", right_on="zz"),
    dict(left_index=True, right_on="zz"),
    dict(left_on="zz", right_index=True),
    dict(on=2),
]


@pytest.mark.parametrize("kwargs", MISSING_KEYS, ids=str)
@pytest.mark.parametrize("how", ["inner", "left", "outer"])
def test_merge_on_a_key_that_is_no_column_raises_key_error(kwargs, how):
    a = pd.DataFrame({"k": [1, 2], "v": [1, 2]})
    b = pd.DataFrame({"k": [1, 3], "w": [3, 4]})
    ph.assert_error_like(lambda: merge(a, b, how, **kwargs), KeyError,
                         lambda: pd.merge(a, b, how=how, **kwargs))


def _pandas_error(fn):
    with pytest.raises(Exception) as info:
        fn()
    return info.value


@pytest.mark.parametrize("how", HOWS)
def test_frame_join_on_index(how):
    rng = np.random.default_rng(5)
    a = pd.DataFrame({"v": rng.normal(size=8), "a": range(8)},
                     index=pd.Index(rng.integers(0, 5, 8), name="i"))
    b = pd.DataFrame({"v": rng.normal(size=6), "b": range(6)},
                     index=pd.Index(rng.integers(0, 5, 6), name="i"))
    ours = merge(a, b, how, left_index=True, right_index=True, suffixes=("_l", "_r"))
    check(ours, a.join(b, how=how, lsuffix="_l", rsuffix="_r"))
    # Default indexes of different lengths.
    c = pd.DataFrame({"c": range(5)})
    d = pd.DataFrame({"d": range(3)})
    check(merge(c, d, how, left_index=True, right_index=True), c.join(d, how=how))


@pytest.mark.parametrize("left_size,map_size", [(5, 2000), (20000, 10)])
def test_series_map_keeps_the_input_order(left_size, map_size):
    """Series.map(series): the input's order whichever side is the larger."""
    rng = np.random.default_rng(left_size)
    s = pd.Series(rng.integers(0, map_size + 3, left_size))
    mapping = pd.Series([f"v{i}" for i in range(map_size)],
                        index=rng.permutation(map_size))
    check(ph.run_op("column_dict_map", s, mapping, map_as_take=False).to_frame(),
          s.map(mapping).to_frame())
    # Positions into the mapping's values are checked, never read past the end.
    codes = pd.Series([2, 0, 1])
    values = pd.Series(["a", "b", "c"])
    check(ph.run_op("column_dict_map", codes, values, map_as_take=True).to_frame(),
          pd.Series(["c", "a", "b"]).to_frame())
    ph.assert_error_like(lambda: ph.run_op("column_dict_map", pd.Series([0, 3]), values,
                                           map_as_take=True), IndexError,
                         "Index 3 out of bounds")
    missing = pd.Series([1.0, np.nan, 2.0])
    m = pd.Series([10, 20, 30], index=[1.0, 2.0, np.nan])
    check(ph.run_op("column_dict_map", missing, m, map_as_take=False).to_frame(),
          missing.map(m).to_frame())


def test_column_selection_by_position_and_mask():
    df = pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5], "c": ["x", "y"]}, index=[10, 20])
    take = lambda keys, **kw: ph.run_op("take_cols", df, keys, check_boundary=True,
                                        check_negative=kw.get("neg", True),
                                        ignore_index=kw.get("ignore", False))
    check(take([0, -1]), df.iloc[:, [0, -1]])
    check(take([True, False, True]), df.loc[:, [True, False, True]])
    check(take([2, 0, 0]), df.iloc[:, [2, 0, 0]])
    ph.assert_error_like(lambda: take([3]), IndexError, "indices are out-of-bounds")
    ph.assert_error_like(lambda: take([-1], neg=False), IndexError, "indices are out-of-bounds")
    ph.assert_error_like(lambda: take([True]), IndexError,
                         "Boolean index has wrong length: 1 instead of 3")


def test_drop_columns():
    df = pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5], "c": ["x", "y"]}, index=[10, 20])
    drop = lambda labels, level=-1: ph.run_op("drop_columns", df, labels, level=level)
    check(drop(["a", "c"]), df.drop(columns=["a", "c"]))
    check(drop("b"), df.drop(columns="b"))
    ph.assert_error_like(lambda: drop(["a", "zz"]), KeyError,
                         lambda: df.drop(columns=["a", "zz"]))
    wide = pd.DataFrame([[1, 2, 3]], columns=pd.MultiIndex.from_tuples(
        [("a", "x"), ("a", "y"), ("b", "x")]))
    check(ph.run_op("drop_columns", wide, ["a"], level=-1), wide.drop(columns=["a"]))


@pytest.mark.parametrize("how", ["inner", "left"])
def test_join_with_masks_aligned_by_label(how):
    # l[lmask].merge(r[rmask]): masks given in another row order are matched
    # to their tables by label; a mask taken by position must be as long.
    rng = np.random.default_rng(34)
    left = pd.DataFrame({"k": rng.integers(0, 5, 12), "a": rng.standard_normal(12)},
                        index=rng.permutation(12) * 3)
    right = pd.DataFrame({"k": np.arange(5), "b": rng.integers(0, 100, 5)})
    lmask = (left["a"] > 0).sample(frac=1, random_state=1).to_frame("m")
    rmask = (right["b"] % 2 == 0).to_frame("m")
    ours = ph.run_op("join_with_mask", left, right, how, ["k"], [], [], "_x", "_y", lmask, rmask,
                     leftIndex=False, leftNoAlign=False, rightIndex=False, rightNoAlign=True)
    theirs = left[lmask["m"].reindex(left.index)].merge(right[rmask["m"].to_numpy()], how=how,
                                                        on="k")
    check(ours, theirs)


def _chunked_keys(values, pieces):
    """An Arrow-backed int64 column cut into `pieces` chunks."""
    cuts = np.array_split(np.asarray(values, dtype="int64"), pieces)
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array([pa.array(c) for c in cuts])))


@pytest.mark.parametrize("kind", ["int64", "int32", "str", "large_str", "ts_ns", "category"])
def test_inner_merge_of_a_small_side_with_a_large_one(kind):
    # One side far smaller than the other: every row of the small side in its
    # order, each with its partners in the large side's order, missing keys
    # matching nothing, repeated keys on both sides.
    rng = np.random.default_rng(50 + ["int64", "int32", "str", "large_str", "ts_ns",
                                      "category"].index(kind))
    small = pd.DataFrame({"k": keys_of(kind, 60, rng, domain=400), "a": rng.integers(0, 9, 60)})
    large = pd.DataFrame({"k": keys_of(kind, 3000, rng, domain=400), "v": rng.normal(size=3000),
                          "b": [f"b{i}" for i in range(3000)]})
    check(merge(small, large, "inner", on="k"), pd.merge(small, large, how="inner", on="k"))
    check(merge(large, small, "inner", on="k"), pd.merge(large, small, how="inner", on="k"))
    # The small side as the other side's index, and the large one's.
    s = small.dropna(subset=["k"]).drop_duplicates("k").set_index("k")
    check(merge(large.dropna(subset=["k"]), s, "inner", left_on="k", right_index=True),
          pd.merge(large.dropna(subset=["k"]), s, how="inner", left_on="k", right_index=True))
    check(merge(s, large, "inner", left_index=True, right_on="k"),
          pd.merge(s, large, how="inner", left_index=True, right_on="k"))


@pytest.mark.parametrize("kind", ["int64", "str", "arrow_str"])
def test_merge_of_many_rows_against_a_few_thousand_keys(kind):
    # A side of a few thousand distinct keys (repeated, some missing) met by
    # one of many more rows, most without a partner: every how, both orders,
    # and the small side selected by a mask (the large one probes it).
    rng = np.random.default_rng(71 + ["int64", "str", "arrow_str"].index(kind))
    small = pd.DataFrame({"k": keys_of(kind, 5000, rng, domain=100000),
                          "a": rng.integers(0, 9, 5000)})
    # (Missing keys on the small side only: pandas pairs every missing key
    # with every other one.)
    large = pd.DataFrame({"k": keys_of(kind, 24000, rng, domain=100000, missing=False),
                          "v": np.arange(24000),
                          "s": text_like(kind, [f"s{i % 97}" for i in range(24000)])})
    for how in ["inner", "left", "right", "outer"]:
        check(merge(large, small, how, on="k"), pd.merge(large, small, how=how, on="k"))
        check(merge(small, large, how, on="k"), pd.merge(small, large, how=how, on="k"))
    keep = (small["a"] < 7).to_frame("m")
    for how in ["inner", "left"]:
        ours = ph.run_op("join_with_mask", large, small, how, ["k"], [], [], "_x", "_y", None,
                         keep, leftIndex=False, leftNoAlign=True, rightIndex=False,
                         rightNoAlign=True)
        check(ours, large.merge(small[keep["m"]], how=how, on="k"))


def test_inner_merge_of_a_small_side_many_ranges_chunks_and_masks():
    # Left rows spread over several ranges of the reordering, a chunked right
    # key, many partners per key, and both sides masked.
    rng = np.random.default_rng(61)
    left = pd.DataFrame({"k": rng.integers(0, 20000, 9000), "a": np.arange(9000)})
    keys = rng.integers(0, 20000, 120000)
    right = pd.DataFrame({"k": _chunked_keys(keys, 7), "r": np.arange(120000),
                          "s": pd.Series(rng.choice(["x", "yy", None], 120000),
                                         dtype="string[pyarrow]")})
    check(merge(left, right, "inner", on="k"),
          pd.merge(left, right.astype({"k": "int64"}), how="inner", on="k"),
          check_dtype=False)
    lmask = (left["a"] % 3 != 0).to_frame("m")
    rmask = (right["r"] % 5 != 0).to_frame("m")
    ours = ph.run_op("join_with_mask", left, right, "inner", ["k"], [], [], "_x", "_y", lmask,
                     rmask, leftIndex=False, leftNoAlign=True, rightIndex=False,
                     rightNoAlign=True)
    theirs = left[lmask["m"]].merge(right.astype({"k": "int64"})[rmask["m"]], on="k")
    check(ours, theirs, check_dtype=False)


@pytest.mark.parametrize("dense", [True, False])
def test_inner_merge_of_a_small_side_against_a_masked_large_side(dense):
    # The small side's keys unique in a short range (looked up by position)
    # or spread wide (hashed); the large side's keys in three chunks, some
    # missing, and a sparse mask whose set bits straddle 64-row words and
    # chunk boundaries.
    rng = np.random.default_rng(90 + dense)
    keys = rng.permutation(300) + 1000 if dense else rng.choice(10**9, 300, replace=False)
    small = pd.DataFrame({"k": keys, "a": np.arange(300)})
    n = 20000
    pick = rng.integers(0, 300, n)
    large_keys = np.where(rng.random(n) < 0.5, keys[pick], keys[pick] + 7)
    missing = rng.random(n) < 0.05
    chunks = [pa.array(c, mask=m) for c, m in zip(np.array_split(large_keys, 3),
                                                   np.array_split(missing, 3))]
    large = pd.DataFrame({"k": pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks)),
                          "v": np.arange(n)})
    mask = rng.random(n) < 0.2
    mask[1000:1200] = True
    mask[5000:6000] = False
    rmask = pd.Series(mask).to_frame("m")
    ours = ph.run_op("join_with_mask", small, large, "inner", ["k"], [], [], "_x", "_y", None,
                     rmask, leftIndex=False, leftNoAlign=True, rightIndex=False,
                     rightNoAlign=True)
    theirs = small.merge(large.astype({"k": "Int64"})[mask], on="k")
    check(ours, theirs, check_dtype=False)


def _chunked(values, pieces, arrow_type):
    """An Arrow-backed column of `arrow_type` cut into `pieces` chunks."""
    cuts = np.array_split(np.asarray(values, dtype=object), pieces)
    return pd.Series(pd.arrays.ArrowExtensionArray(
        pa.chunked_array([pa.array(list(c), type=arrow_type) for c in cuts], type=arrow_type)))


@pytest.mark.parametrize("keep", ["none", "all", "last_chunk"])
@pytest.mark.parametrize("kind", ["int64", "str"])
def test_masked_hashed_side_that_keeps_no_row_all_rows_or_its_last_chunk(kind, keep):
    # The hashed side (repeated keys, some missing, its key in four chunks)
    # selected by a mask that keeps no row, every row, or some rows of its
    # last chunk only; the other side has many more rows, most without a
    # partner (the key filter turns them away). The masked side is the
    # right one of an inner or left merge, then the left one of an inner
    # merge (hashed and put back in its own order).
    rng = np.random.default_rng(140 + ["int64", "str"].index(kind) * 3 +
                                ["none", "all", "last_chunk"].index(keep))
    arrow_type = pa.int64() if kind == "int64" else pa.string()
    as_key = (lambda v: int(v) * 7919) if kind == "int64" else (lambda v: f"key{v}")
    n_small, n_large = 2000, 20000
    codes = rng.integers(0, 1500, n_small)
    small_keys = [None if rng.random() < 0.05 else as_key(c) for c in codes]
    small = pd.DataFrame({"k": _chunked(small_keys, 4, arrow_type), "a": np.arange(n_small)})
    large_keys = [as_key(c) for c in rng.integers(0, 30000, n_large)]
    large = pd.DataFrame({"k": _chunked(large_keys, 3, arrow_type),
                          "v": rng.normal(size=n_large)})
    mask = {"none": np.zeros(n_small, bool), "all": np.ones(n_small, bool),
            "last_chunk": (np.arange(n_small) >= n_small * 3 // 4) & (rng.random(n_small) < 0.5)}[keep]
    m = pd.DataFrame({"m": mask})
    # (An Arrow-backed integer key comes out as a numpy one, as the chunked
    # key tests above find: its values are compared.)
    same_dtype = kind == "str"
    for how in ["inner", "left"]:
        ours = ph.run_op("join_with_mask", large, small, how, ["k"], [], [], "_x", "_y", None, m,
                         leftIndex=False, leftNoAlign=True, rightIndex=False, rightNoAlign=True)
        check(ours, large.merge(small[mask], how=how, on="k"), check_dtype=same_dtype)
    ours = ph.run_op("join_with_mask", small, large, "inner", ["k"], [], [], "_x", "_y", m, None,
                     leftIndex=False, leftNoAlign=True, rightIndex=False, rightNoAlign=True)
    check(ours, small[mask].merge(large, how="inner", on="k"), check_dtype=same_dtype)


def test_merge_of_filtered_tables_keeps_the_filters_errors():
    # The optimiser hands the filters' masks to the join and drops the
    # filters: a mask of the wrong length still fails, with the same error at
    # -O0 and optimised (Body.run compares both).
    left = pd.DataFrame({"k": [1, 2, 3], "a": [4, 5, 6]})
    right = pd.DataFrame({"k": [3, 1], "b": [7, 8]})
    for mask, fails in [([True, False, True], False), ([True, False], True)]:
        b = ph.Body()
        t = b.table(left)
        kept = b.op("filter", t, b.table(pd.Series(mask, name="m")), no_align=True)
        b.output(b.op("join", kept, b.table(right), "inner", ["k"], [], [], "_x", "_y",
                      leftIndex=False, rightIndex=False))
        if fails:
            with pytest.raises(ValueError, match="wrong length 2 instead of 3"):
                b.run()
        else:
            check(b.run(), left[mask].merge(right, on="k"))


def _filtered_merge(large, mask, small, how, large_left):
    """large[mask] merged with small through a filter the optimiser hands to
    the join as its mask (Body.run compares with -O0, filter then join)."""
    b = ph.Body()
    kept = b.op("filter", b.table(large), b.table(pd.Series(mask, name="m")), no_align=True)
    sides = (kept, b.table(small)) if large_left else (b.table(small), kept)
    b.output(b.op("join", *sides, how, ["k"], [], [], "_x", "_y", leftIndex=False,
                  rightIndex=False))
    return b.run()


@pytest.mark.parametrize("keep", ["none", "all", "some"])
@pytest.mark.parametrize("missing", [False, True])
def test_filtered_large_side_against_a_few_hundred_hashed_keys(keep, missing):
    # Many rows of a filtered side (key in five chunks of lengths that are no
    # multiples of 64, missing keys in a few stretches or none) met by a few
    # hundred keys spread wide (hashed, with the key filter): whole 64-row
    # words, words cut by chunk ends, slices and the mask, rows the filter
    # turns away and rows with partners, at 1 and 8 threads, the large side
    # on either side of an inner merge and the left of a left merge.
    rng = np.random.default_rng(113 + 2 * ["none", "all", "some"].index(keep) + missing)
    keys = rng.choice(10**12, 400, replace=False) - 10**11
    small = pd.DataFrame({"k": keys[rng.integers(0, 400, 500)], "a": np.arange(500)})
    n = 40000
    partner = rng.random(n) < 0.3
    large_keys = np.where(partner, keys[rng.integers(0, 400, n)], rng.integers(-10**12, 10**12, n))
    holes = np.zeros(n, bool)
    if missing:
        holes[100:170] = holes[7000:7100] = holes[30000:30010] = True
    cuts = np.cumsum([0, 9001, 777, 15000, 8222, n - 33000])
    chunks = [pa.array(large_keys[a:b], mask=holes[a:b]) for a, b in zip(cuts[:-1], cuts[1:])]
    large = pd.DataFrame({"k": pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks)),
                          "v": np.arange(n)})
    mask = {"none": np.zeros(n, bool), "all": np.ones(n, bool),
            "some": rng.random(n) < 0.4}[keep]
    if keep == "some":
        mask[2000:9500] = True
        mask[20000:26000] = False
    plain = large.astype({"k": "Int64"})[mask]
    try:
        for threads in (1, 8):
            pa.set_cpu_count(threads)
            check(_filtered_merge(large, mask, small, "inner", False),
                  small.merge(plain, on="k"), check_dtype=False)
            for how in ["inner", "left"]:
                check(_filtered_merge(large, mask, small, how, True),
                      plain.merge(small, how=how, on="k"), check_dtype=False)
    finally:
        pa.set_cpu_count(8)


@pytest.mark.parametrize("how", ["inner", "left", "right"])
def test_merge_on_several_integer_keys(how):
    # Integer key tuples of both sides, negative and narrow keys among them;
    # ranges too wide to pack in one number; a missing value in a key.
    rng = np.random.default_rng(71)
    n = 400
    cases = {
        "mixed widths": (pd.Series(rng.integers(-3, 3, n), dtype="int8"),
                         pd.Series(rng.integers(-50, 50, n), dtype="int32"),
                         pd.Series(rng.integers(10**12, 10**12 + 4, n))),
        "wide": (pd.Series(rng.choice([-2**62, 0, 2**62], n)),
                 pd.Series(rng.choice([-2**40, 7, 2**40], n)), pd.Series(rng.integers(0, 2, n))),
        "missing": (pd.Series(pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(0, 4, n)),
                                       dtype="Int64")),
                    pd.Series(rng.integers(0, 5, n)), pd.Series(rng.integers(0, 2, n))),
    }
    for name, (a, b, c) in cases.items():
        left = pd.DataFrame({"a": a, "b": b, "c": c, "x": np.arange(n)})
        pick = rng.permutation(n)[: n // 3]
        right = pd.DataFrame({"a": a.iloc[pick].to_numpy(), "b": b.iloc[pick].to_numpy(),
                              "c": c.iloc[pick].to_numpy(), "y": np.arange(len(pick))})
        right = right.astype({"a": a.dtype, "b": b.dtype})
        # (A nullable integer key comes back as float64 or int64 here; its
        # values are what is compared.)
        exact = name != "missing"
        check(merge(left, right, how, on=["a", "b", "c"]),
              pd.merge(left, right, how=how, on=["a", "b", "c"]), check_dtype=exact)
        check(merge(right, left, how, left_on=["b", "a"], right_on=["b", "a"]),
              pd.merge(right, left, how=how, left_on=["b", "a"], right_on=["b", "a"]),
              check_dtype=exact)


def _text_frames(rng, n=3000):
    words = np.array([f"w{i}" for i in range(700)], dtype=object)
    left = pd.DataFrame({"k": rng.integers(0, 400, n), "s": words[rng.integers(0, 700, n)],
                         "a": rng.random(n)})
    left.loc[::7, "s"] = None
    left.loc[3::11, "s"] = np.nan
    right = pd.DataFrame({"k": np.arange(0, 600, 2),
                          "s": np.array([f"r{i}" for i in range(300)], dtype=object),
                          "t": words[rng.integers(0, 700, 300)]})
    right.loc[::5, "t"] = None
    return left, right


def _same_objects(ours, theirs, columns):
    """Every str of `columns` in ours is the very object pandas' result holds."""
    for c in columns:
        a, b = ours[c].to_numpy(dtype=object), theirs[c].to_numpy(dtype=object)
        assert all(x is y for x, y in zip(a, b) if isinstance(y, str)), c


@pytest.mark.parametrize("how", HOWS)
def test_merged_text_holds_the_input_objects(how):
    """Text a merge gathers from object columns comes back as the input's own str
    objects (as pandas' merge shares them); missing values and rows without a
    partner stay missing. (An outer join's merged keys make new text.)"""
    left, right = _text_frames(np.random.default_rng(11))
    ours = merge(left, right, how, on="k")
    theirs = pd.merge(left, right, how=how, on="k")
    check(ours, theirs)
    if how == "outer":
        return
    _same_objects(ours, theirs, ["s_x", "s_y", "t"])
    # A text key gathered from both sides (an inner join's key is the left one's).
    ours = merge(left, right, how, left_on="s", right_on="t")
    theirs = pd.merge(left, right, how=how, left_on="s", right_on="t")
    check(ours, theirs)
    _same_objects(ours, theirs, ["s_x", "s_y", "t"])


@pytest.mark.parametrize("how", ["inner", "left", "right"])
def test_text_key_of_both_sides_holds_the_kept_sides_objects(how):
    """A text key of the same name on both sides comes back as the objects of
    the side pandas takes it from (the left one for inner and left joins, the
    right one for right joins), the other side's key only matched."""
    left, right = _text_frames(np.random.default_rng(12))
    right = right.assign(s=right["t"]).drop(columns=["t"])
    ours = merge(left, right, how, on="s")
    theirs = pd.merge(left, right, how=how, on="s")
    check(ours, theirs)
    _same_objects(ours, theirs, ["s"])


def test_merged_text_of_sliced_results_holds_the_input_objects():
    """A merge whose result is cut into slices (enough rows for the work to be
    split) gives the text of both sides back as the input's own objects: the
    side that keeps every row, the side with rows without a partner (missing)
    and text with missing values of its own, at 1 and 8 threads."""
    rng = np.random.default_rng(31)
    n = 120_000
    words = np.array([f"w{i}" for i in range(n)], dtype=object)
    left = pd.DataFrame({"k": rng.integers(0, 3_000, n), "s": words[rng.permutation(n)],
                         "u": words[rng.integers(0, 40, n)]})
    left.loc[5::9973, "u"] = None
    right = pd.DataFrame({"k": np.arange(0, 4_000, 2),
                          "t": np.array([f"r{i}" for i in range(2_000)], dtype=object)})
    for threads in (1, 8):
        pa.set_cpu_count(threads)
        for how in ("inner", "left", "right"):
            for a, b in ((left, right), (right, left)):
                ours = merge(a, b, how, on="k")
                theirs = pd.merge(a, b, how=how, on="k")
                check(ours, theirs)
                _same_objects(ours, theirs, ["s", "t", "u"])
    pa.set_cpu_count(8)


@pytest.mark.parametrize("how", ["inner", "left", "right"])
def test_merged_text_counts_its_references(how):
    """Each slot of a merged text column holds one reference to its input str:
    while the result lives an object's count has grown by the slots that hold
    it, and once the result goes every count is back where it was (texts
    shared by many rows, texts of one row, a small side's few texts, rows in
    their input's order and, in a right join, scattered over it; enough rows
    for the work to be split)."""
    import gc
    import sys
    rng = np.random.default_rng(21)
    n = 300_000
    hot = np.array([f"hot{i}" for i in range(5)], dtype=object)
    left = pd.DataFrame({"k": rng.integers(0, 2_000, n),
                         "hot": hot[rng.integers(0, 5, n)],
                         "cold": np.array([f"c{i}" for i in range(n)], dtype=object)})
    left.loc[::13, "cold"] = None
    right = pd.DataFrame({"k": np.arange(0, 4_000, 3),
                          "few": np.array([f"f{i % 7}" for i in range(1334)], dtype=object)})
    sample = [o for o in list(hot) + list(right["few"].iloc[:7]) + list(left["cold"].iloc[1:n:997])
              if o is not None]
    gc.collect()
    before = [sys.getrefcount(o) for o in sample]
    ours = merge(left, right, how, on="k")
    check(ours, pd.merge(left, right, how=how, on="k"))
    held = {}
    for c in ("hot", "cold", "few"):
        for o in ours[c].to_numpy(dtype=object):
            if isinstance(o, str):
                held[id(o)] = held.get(id(o), 0) + 1
    during = [sys.getrefcount(o) for o in sample]
    assert [d - b for d, b in zip(during, before)] == [held.get(id(o), 0) for o in sample]
    del ours
    gc.collect()
    assert [sys.getrefcount(o) for o in sample] == before


def test_merged_text_read_by_later_operations():
    """Text a merge only moves is gathered when a later operation reads it:
    sorting by it, grouping by it and selecting it give pandas' answers, at
    every pool size, and text that goes back only moved still holds the
    input's objects."""
    left, right = _text_frames(np.random.default_rng(13))
    merged = pd.merge(left, right, how="left", on="k")
    by_t = merged.sort_values(["t", "k"], kind="stable", na_position="last")
    counts = merged.groupby("s_x", dropna=False, sort=True, as_index=False).agg(n=("k", "count"))
    for threads in (1, 3, 8):
        pa.set_cpu_count(threads)
        b = ph.Body()
        m = b.op("join", b.table(left), b.table(right), "left", ["k"], [], [], "_x", "_y",
                 leftIndex=False, rightIndex=False)
        b.output(b.op("sort_values", m, ["t", "k"], [True, True], ignore_index=False,
                      is_series=False, na_pos=True, stable=True))
        b.output(b.op("groupby_agg", m, ["s_x"], [["count"]], ["k"], ["n"], as_index=False,
                      dropna=False, sort=True))
        b.output(b.op("project", m, ["s_y", "k"]))
        for flags in ("", "-O0"):
            sorted_, grouped, projected = b.run_once(flags)
            check(sorted_, by_t)
            check(grouped, counts)
            check(projected, merged[["s_y", "k"]])
            _same_objects(projected, merged, ["s_y"])
    pa.set_cpu_count(8)


@pytest.mark.parametrize("threads", [1, 8])
def test_string_tests_of_merged_text(threads):
    """String tests of text a merge only moves (startswith, endswith, contains
    as a literal and as a pattern, len) give pandas' answers: rows without a
    partner and missing texts are missing, or the fill asked for, whether the
    merge keeps many rows of the text's side (a left join's right side) or a
    few of a longer one; the text then still goes back as the input's objects."""
    left, right = _text_frames(np.random.default_rng(16))
    tests = [("str_startswith", ("w1",), dict(na=-1), lambda s: s.str.startswith("w1")),
             ("str_startswith", ("w1",), dict(na=0), lambda s: s.str.startswith("w1", na=False)),
             ("str_endswith", ("7",), dict(na=1), lambda s: s.str.endswith("7", na=True)),
             ("str_contains", ("2",), dict(ignore_case=False, na=-1, regex=False),
              lambda s: s.str.contains("2", regex=False)),
             ("str_contains", ("^w[0-3]+$",), dict(ignore_case=False, na=-1, regex=True),
              lambda s: s.str.contains("^w[0-3]+$", regex=True)),
             ("str_unary_method", ("len",), {}, lambda s: s.str.len())]
    pa.set_cpu_count(threads)
    try:
        for a, b, how, column in ((left, right, "left", "t"), (left, right, "left", "s_x"),
                                  (left, right[right["k"] < 30], "inner", "s_x")):
            merged = pd.merge(a, b, how=how, on="k")
            prog = ph.Body()
            m = prog.op("join", prog.table(a), prog.table(b), how, ["k"], [], [], "_x", "_y",
                        leftIndex=False, rightIndex=False)
            for op, operands, attributes, _ in tests:
                prog.output(prog.op(op, prog.op("project", m, column), *operands, **attributes))
            prog.output(prog.op("project", m, [column, "k"]))
            for flags in ("", "-O0"):
                *answers, projected = prog.run_once(flags)
                for answer, (op, operands, _, theirs) in zip(answers, tests):
                    ph.assert_like_pandas(answer, theirs(merged[column]).to_frame())
                check(projected, merged[[column, "k"]])
                _same_objects(projected, merged, [column])
    finally:
        pa.set_cpu_count(8)


@pytest.mark.parametrize("variant", ["runs", "a customer on two rows", "a missing name",
                                     "first key out of order", "text requested"])
def test_groups_keyed_by_merged_text(variant):
    """Groups keyed by a number and by text a merge only moves (the side it
    keeps in order, so each number is a run of rows) give pandas' groups, in
    pandas' order, with its sums and counts: equal texts at different rows
    of the text, one number on two rows of its side (a run holding two rows
    of one text), a missing text, numbers out of order, a request of text;
    at 1 and 8 threads. Groups that are runs give their texts back as the
    input's objects, as pandas does."""
    rng = np.random.default_rng(17)
    n = 3000
    customers = pd.DataFrame({"c": np.arange(n),
                              "name": np.array([f"n{i % 900}" for i in range(n)], dtype=object),
                              "city": np.array([f"city{i % 7}" for i in range(n)], dtype=object)})
    if variant == "a customer on two rows":
        customers = pd.concat([customers, customers.iloc[10:20]]).sort_values(
            "c", kind="stable", ignore_index=True)
    elif variant == "a missing name":
        customers.loc[5, "name"] = None
    elif variant == "first key out of order":
        customers = customers.iloc[rng.permutation(n)].reset_index(drop=True)
    orders = pd.DataFrame({"c": rng.integers(0, n, 20_000), "v": rng.random(20_000),
                           "q": rng.integers(0, 5, 20_000)})
    keys = ["c", "name", "city"]
    named = {"v": ("v", "sum"), "q": ("q", "count")}
    if variant == "text requested":
        keys, named = ["c", "name"], {"v": ("v", "sum"), "city": ("city", "max")}
    merged = pd.merge(customers, orders, how="inner", on="c")
    try:
        for threads in (1, 8):
            pa.set_cpu_count(threads)
            for sort in (False, True):
                theirs = merged.groupby(keys, sort=sort, as_index=False).agg(**named)
                b = ph.Body()
                m = b.op("join", b.table(customers), b.table(orders), "inner", ["c"], [], [], "_x",
                         "_y", leftIndex=False, rightIndex=False)
                b.output(b.op("groupby_agg", m, keys, [[f] for _, f in named.values()],
                              [c for c, _ in named.values()], list(named), as_index=False,
                              dropna=True, sort=sort))
                for flags in ("", "-O0"):
                    ours = b.run_once(flags)
                    check(ours, theirs, check_exact=False, rtol=1e-12)
                    if variant != "runs":
                        continue
                    firsts = merged.drop_duplicates(keys)
                    by_key = dict(zip(map(tuple, firsts[keys].to_numpy()), firsts["name"]))
                    assert all(o is by_key[k] for k, o in zip(map(tuple, ours[keys].to_numpy()),
                                                             ours["name"]) if isinstance(o, str))
    finally:
        pa.set_cpu_count(8)


def test_text_key_of_one_merge_moved_by_the_next():
    """A text key a merge gathers (cut into slices of its result) that a second
    merge only moves, then read by a sort: pandas' values and order."""
    rng = np.random.default_rng(15)
    n = 200_000
    words = np.array([f"w{i}" for i in range(5_000)], dtype=object)
    left = pd.DataFrame({"s": words[rng.integers(0, 5_000, n)], "k": rng.integers(0, 900, n)})
    left.loc[::17, "s"] = None
    right = pd.DataFrame({"s": words[:4_000], "a": np.arange(4_000)})
    third = pd.DataFrame({"k": np.arange(0, 1_000, 2), "b": np.arange(500)})
    first = pd.merge(left, right, how="left", on="s")
    theirs = pd.merge(first, third, how="inner", on="k").sort_values(
        ["s", "a", "k"], kind="stable", na_position="last")
    b = ph.Body()
    m = b.op("join", b.table(left), b.table(right), "left", ["s"], [], [], "_x", "_y",
             leftIndex=False, rightIndex=False)
    m = b.op("join", m, b.table(third), "inner", ["k"], [], [], "_x", "_y",
             leftIndex=False, rightIndex=False)
    b.output(b.op("sort_values", m, ["s", "a", "k"], [True, True, True], ignore_index=False,
                  is_series=False, na_pos=True, stable=True))
    for threads in (1, 8):
        pa.set_cpu_count(threads)
        for flags in ("", "-O0"):
            check(b.run_once(flags), theirs)
    pa.set_cpu_count(8)


def test_failed_program_after_merge_releases_the_objects():
    """A program that fails after a merge of object text leaves every input
    str's count where it was."""
    import gc
    import sys
    left, right = _text_frames(np.random.default_rng(14))
    sample = [o for o in list(left["s"]) + list(right["t"]) if isinstance(o, str)]
    gc.collect()
    before = [sys.getrefcount(o) for o in sample]
    b = ph.Body()
    m = b.op("join", b.table(left), b.table(right), "inner", ["k"], [], [], "_x", "_y",
             leftIndex=False, rightIndex=False)
    b.output(b.op("sort_values", m, ["nothing"], [True], ignore_index=False, is_series=False,
                  na_pos=True, stable=True))
    with pytest.raises(Exception):
        b.run_once("")
    gc.collect()
    assert [sys.getrefcount(o) for o in sample] == before


def test_text_of_chained_merges_holds_the_input_objects():
    """A merge of a merge's result: the text keeps pointing at the first inputs'
    objects, at every pool size."""
    left, right = _text_frames(np.random.default_rng(12))
    third = pd.DataFrame({"s_y": right["s"].iloc[::-1].to_numpy(), "z": np.arange(300)})
    theirs = pd.merge(pd.merge(left, right, how="left", on="k"), third, how="inner", on="s_y")
    for threads in (1, 3, 8):
        pa.set_cpu_count(threads)
        b = ph.Body()
        first = b.op("join", b.table(left), b.table(right), "left", ["k"], [], [], "_x", "_y",
                     leftIndex=False, rightIndex=False)
        b.output(b.op("join", first, b.table(third), "inner", ["s_y"], [], [], "_x", "_y",
                      leftIndex=False, rightIndex=False))
        for flags in ("", "-O0"):
            ours = b.run_once(flags)
            check(ours, theirs)
            _same_objects(ours, theirs, ["s_x", "s_y", "t"])
    pa.set_cpu_count(8)


@pytest.mark.parametrize("values", [[[1, 2], [3]], [{"a": 1}, {"a": 2}]])
@pytest.mark.parametrize("other", ["same", "text", "int"])
def test_merge_on_unhashable_keys_refused_like_pandas(values, other):
    # Lists or dicts on both sides, or beside text (both object to pandas):
    # Python's unhashable-type error; beside integers pandas' dtype check
    # comes first.
    import program_helper as ph
    import copy
    # (pandas matches keys equal in the same order without hashing them)
    plain = {"same": copy.deepcopy(values[::-1]), "text": ["x", "y"], "int": [1, 2]}[other]
    for left, right in [(values, plain), (plain, values)]:
        lf = pd.DataFrame({"k": left, "a": [1, 2]})
        rf = pd.DataFrame({"k": right, "b": [3, 4]})
        for how in ("inner", "left", "outer"):
            with pytest.raises((TypeError, ValueError)) as theirs:
                lf.merge(rf, on="k", how=how)
            ph.assert_error_like(
                lambda: ph.run_op("join", lf, rf, how, ["k"], [], [], "_x", "_y",
                                  leftIndex=False, rightIndex=False),
                type(theirs.value), lambda: lf.merge(rf, on="k", how=how))


def _labelled(index):
    return pd.DataFrame({"a": [1, 2, 3], "key": [0, 1, 2]}, index=index)


_PAIRS = pd.MultiIndex.from_tuples([(0, "x"), (1, "x"), (5, "y")], names=["key", "k2"])
# The labels of rows without a partner of the key column's side: its index
# with a missing label appended (float32 as float64, intervals of integers as
# of floats), or, where the index side has several levels, its last label
# (pandas' take of a missing position).
INDEX_FILLS = {
    "float32 labels": (_labelled(pd.Index([0.5, 1.5, 2.5], dtype="float32")),
                       pd.DataFrame({"b": range(5)}), dict(left_on="key", right_index=True)),
    "interval labels of integers": (_labelled(pd.interval_range(1, 4)),
                                    pd.DataFrame({"b": range(5)}),
                                    dict(left_on="key", right_index=True)),
    "int64 labels": (_labelled(pd.Index([7, 8, 9])), pd.DataFrame({"b": range(5)}),
                     dict(left_on="key", right_index=True)),
    "two levels against the key": (
        _labelled(pd.Index([7, 8, 9])).assign(k2=["x", "y", "x"]),
        pd.DataFrame({"b": [10, 11, 12]}, index=_PAIRS),
        dict(left_on=["key", "k2"], right_index=True)),
    "two levels against the key, a range": (
        _labelled(pd.RangeIndex(3)).assign(k2=["x", "y", "x"]),
        pd.DataFrame({"b": [10, 11, 12]}, index=_PAIRS),
        dict(left_on=["key", "k2"], right_index=True)),
    "the key against two levels": (
        pd.DataFrame({"b": [10, 11, 12]}, index=_PAIRS),
        pd.DataFrame({"key": [0, 1, 2], "k2": ["x", "y", "x"], "c": [4, 5, 6]},
                     index=pd.Index([3, 4, 6], name="r")),
        dict(left_index=True, right_on=["key", "k2"])),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(INDEX_FILLS))
def test_labels_of_rows_without_a_partner_as_pandas(case, how):
    left, right, kwargs = INDEX_FILLS[case]
    ph.assert_like_pandas(merge(left, right, how, **kwargs),
                          pd.merge(left, right, how=how, **kwargs))


_AB = pd.DataFrame({"c": [3, 4, 5]}, index=pd.MultiIndex.from_tuples(
    [(1, "x"), (2, "y"), (1, "z")], names=["a", "b"]))
_B = pd.DataFrame({"d": [7, 8]}, index=pd.Index(["x", "z"], name="b"))
_ABC = pd.DataFrame({"t": [10, 20, 30]}, index=pd.MultiIndex.from_tuples(
    [(1, "x", "p"), (2, "y", "q"), (1, "z", "p")], names=["a", "b", "c"]))
_ABD = pd.DataFrame({"u": [1, 2, 3]}, index=pd.MultiIndex.from_tuples(
    [(1, "x", "m"), (2, "w", "n"), (1, "z", "m")], names=["a", "b", "d"]))
# Index joins of several levels: a MultiIndex joined with one level keeps its
# levels in their order; two MultiIndexes keep the left's levels and the
# right's others (a right join: the right's, then the left's others).
LEVEL_JOINS = {
    "several levels with one": (_AB, _B),
    "one level with several": (_B, _AB),
    "several levels with several": (_ABC, _ABD),
    "levels in another order": (_ABC, _ABD.reorder_levels(["d", "b", "a"])),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(LEVEL_JOINS))
def test_index_joins_of_several_levels_as_pandas(case, how):
    left, right = LEVEL_JOINS[case]
    ph.assert_like_pandas(merge(left, right, how, left_index=True, right_index=True),
                          left.join(right, how=how))


_OUTER_INNER = pd.DataFrame({"outer": [1, 1, 2, 3], "inner": [1, 2, 2, 1], "v2": [10, 11, 12, 13]})
_BY_OUTER = pd.DataFrame({"inner": [1, 2, 1], "v1": [0.5, 1.5, 2.5]},
                         index=pd.Index([1, 2, 4], name="outer"))
_BY_BOTH = pd.DataFrame({"v1": [0.5, 1.5, 2.5]}, index=pd.MultiIndex.from_tuples(
    [(1, 1), (2, 2), (4, 1)], names=["outer", "inner"]))
# Keys named by `on` that are index levels: a level of one side beside a
# column of the other comes out as a column at its key's place, a level of
# both sides as an index level in the keys' order.
LEVEL_KEYS = {
    "a level beside columns, keys reversed": (_BY_OUTER, _OUTER_INNER, ["inner", "outer"]),
    "a level beside columns": (_BY_OUTER, _OUTER_INNER, ["outer", "inner"]),
    "two levels beside columns": (_BY_BOTH, _OUTER_INNER, ["inner", "outer"]),
    "two levels beside a level and a column": (
        _BY_BOTH, _OUTER_INNER.set_index("outer"), ["outer", "inner"]),
    "levels of both sides, keys reversed": (
        _BY_BOTH, _OUTER_INNER.set_index(["outer", "inner"]), ["inner", "outer"]),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(LEVEL_KEYS))
def test_keys_that_are_index_levels_as_pandas(case, how):
    left, right, on = LEVEL_KEYS[case]
    ph.assert_like_pandas(merge(left, right, how, on=on), pd.merge(left, right, how=how, on=on))


_RIGHT_BY_BOTH = _OUTER_INNER.set_index(["outer", "inner"])
# A frame's join on keys that are its index levels (beside its columns): the
# merged values of those keys go into the levels, which keep their names.
JOIN_ON_LEVELS = {
    "two levels": (_BY_BOTH.reorder_levels(["inner", "outer"]), ["outer", "inner"]),
    "a column and a level": (_BY_OUTER.rename_axis("inner").rename(columns={"inner": "outer"}),
                             ["outer", "inner"]),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", list(JOIN_ON_LEVELS))
def test_join_on_index_levels_as_pandas(case, how):
    left, on = JOIN_ON_LEVELS[case]
    ph.assert_like_pandas(merge(left, _RIGHT_BY_BOTH, how, left_on=on, right_index=True),
                          left.join(_RIGHT_BY_BOTH, on=on, how=how))
