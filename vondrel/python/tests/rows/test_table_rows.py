"""Row selection, shift/diff and sorting through `execute`, compared with pandas:
df[mask], positional slices, s.iloc[i], take, shift, diff, sort_values and
sort_index on random frames with range, integer, string, datetime and
two-level indexes, repeated labels, nulls, NaN and categoricals."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph
import vondrel_ext as v

ROWS = 60


def _frame(seed, rows=ROWS):
    rng = np.random.default_rng(seed)
    f = rng.normal(0, 10, rows)
    f[rng.random(rows) < 0.15] = np.nan
    return pd.DataFrame({
        "a": rng.integers(0, 4, rows),
        "b": f,
        "c": pd.Series(rng.choice(["x", "yy", "", "zz", None], rows), dtype=object),
        "d": pd.Categorical(rng.choice(["lo", "mid", "hi"], rows), categories=["lo", "mid", "hi"]),
        "e": rng.integers(-5, 5, rows),
        "t": pd.to_datetime("2021-01-01") + pd.to_timedelta(rng.integers(0, 10**6, rows), unit="s"),
    })


def _indexed(frame, kind, seed=0):
    rng = np.random.default_rng(seed + 100)
    n = len(frame)
    if kind == "range":
        return frame
    if kind == "int":
        return frame.set_axis(pd.Index(rng.permutation(n) * 3 - 7, name="k"))
    if kind == "repeated":
        return frame.set_axis(pd.Index(rng.integers(0, n // 4, n)))
    if kind == "string":
        return frame.set_axis(pd.Index([f"r{i:03d}" for i in rng.permutation(n)]))
    if kind == "datetime":
        return frame.set_axis(pd.DatetimeIndex(pd.to_datetime("2020-01-01")
                                               + pd.to_timedelta(rng.permutation(n), unit="h"),
                                               name="when"))
    if kind == "two":
        return frame.set_axis(pd.MultiIndex.from_arrays(
            [rng.integers(0, 3, n), [f"s{i}" for i in rng.permutation(n)]], names=["l0", "l1"]))
    raise ValueError(kind)


INDEXES = ["range", "int", "repeated", "string", "datetime", "two"]


# ---------------------------------------------------------------------------
# df[mask]

@pytest.mark.parametrize("kind", INDEXES)
def test_filter_aligned_mask(kind):
    df = _indexed(_frame(1), kind)
    mask = df["b"] > 0
    ph.assert_like_pandas(ph.run_op("filter", df, mask, no_align=False), df[mask])
    # mask.values: by position
    ph.assert_like_pandas(ph.run_op("filter", df, pd.Series(mask.values), no_align=True),
                          df[mask.values])


@pytest.mark.parametrize("kind", ["int", "datetime"])
def test_filter_reordered_mask_is_aligned(kind):
    df = _indexed(_frame(2), kind)
    mask = (df["a"] % 2 == 0).sample(frac=1.0, random_state=3)
    ph.assert_like_pandas(ph.run_op("filter", df, mask, no_align=False), df[mask])
    # A mask with extra labels: they are dropped.
    beyond = df.index.max() + (pd.Timedelta(days=1000) if kind == "datetime" else 1000)
    extra = pd.concat([mask, pd.Series([True], index=pd.Index([beyond]))])
    ph.assert_like_pandas(ph.run_op("filter", df, extra, no_align=False), df[extra])


def test_filter_refusals_like_pandas():
    df = _indexed(_frame(3, 10), "int")
    na_mask = pd.Series([True, None] * 5, index=df.index, dtype=object)
    ph.assert_error_like(lambda: ph.run_op("filter", df, na_mask, no_align=False),
                         ValueError, lambda: df[na_mask])
    repeated = pd.concat([df["a"] > 1, (df["a"] > 1).iloc[:2]])
    ph.assert_error_like(lambda: ph.run_op("filter", df, repeated, no_align=False),
                         IndexError, lambda: df[repeated])
    missing = (df["a"] > 1).iloc[1:]
    ph.assert_error_like(lambda: ph.run_op("filter", df, missing, no_align=False),
                         Exception, lambda: df[missing])
    short = pd.Series([True] * 9)
    ph.assert_error_like(lambda: ph.run_op("filter", df, short, no_align=True), ValueError,
                         lambda: df[short.values])


def test_filter_default_index_and_empty():
    df = _frame(4, 5)
    mask = pd.Series([True, False, True, False, False])
    out = ph.run_op("filter", df, mask, no_align=False)
    ph.assert_like_pandas(out, df[mask])
    none = pd.Series([False] * 5)
    ph.assert_like_pandas(ph.run_op("filter", df, none, no_align=False), df[none])


@pytest.mark.parametrize("kind", ["range", "int", "two"])
def test_no_rows_left_keep_the_categories(kind):
    # A categorical left without rows keeps every category, also one unused.
    df = _indexed(_frame(4, 8), kind)
    df["d"] = df["d"].cat.add_categories(["unused"])
    df["o"] = pd.Categorical(df["c"], categories=["zz", "x", "yy", ""], ordered=True)
    none = pd.Series([False] * len(df), index=df.index)
    ph.assert_like_pandas(ph.run_op("filter", df, none, no_align=False), df[none],
                          check_index_type=kind != "two")
    ph.assert_like_pandas(ph.run_op("filter", df, pd.Series(none.values), no_align=True),
                          df[none.values], check_index_type=kind != "two")
    no_positions = pd.DataFrame({"p": np.array([], dtype="int64")})
    for ignore_index in (False, True):
        expected = df.take([])
        if ignore_index:
            expected = expected.reset_index(drop=True)
        ph.assert_like_pandas(
            ph.run_op("take_rows", df, no_positions, check_boundary=True, check_negative=True,
                      ignore_index=ignore_index, is_scalar=False),
            expected, check_index_type=kind != "two")


def _nullable(seed, rows=40):
    rng = np.random.default_rng(seed)
    gaps = rng.random(rows) < 0.25
    return pd.DataFrame({
        "i": pd.array(np.where(gaps, None, rng.integers(-9, 9, rows)), dtype="Int64"),
        "u": pd.array(rng.integers(0, 200, rows), dtype="UInt8"),
        "f": pd.array(np.where(gaps[::-1], None, rng.normal(0, 3, rows)), dtype="Float64"),
        "b": pd.array(np.where(np.roll(gaps, 3), None, rng.random(rows) < 0.5), dtype="boolean"),
        "i32": pd.array(rng.integers(-9, 9, rows), dtype="Int32"),
        "x": rng.normal(0, 1, rows),
    })


@pytest.mark.parametrize("kind", ["range", "int", "string"])
def test_nullable_kinds_stay_nullable(kind):
    # pandas keeps Int64, UInt8, Float64, boolean ... (NA at missing values)
    # through row selection, sorting and shifting.
    df = _indexed(_nullable(21), kind)
    mask = df["x"] > 0
    ph.assert_like_pandas(ph.run_op("filter", df, mask, no_align=False), df[mask])
    ph.assert_like_pandas(ph.run_op("slice", df, 3, 9, 1), df.iloc[3:9])
    positions = pd.DataFrame({"p": np.array([5, 0, -1, 5])})
    ph.assert_like_pandas(
        ph.run_op("take_rows", df, positions, check_boundary=True, check_negative=True,
                  ignore_index=False, is_scalar=False), df.take([5, 0, -1, 5]))
    for na_last in (True, False):
        got = ph.run_op("sort_values", df, ["i", "x"], [False, True], ignore_index=False,
                        is_series=False, na_pos=na_last, stable=True)
        ph.assert_like_pandas(got, df.sort_values(["i", "x"], ascending=[False, True],
                                                  na_position="last" if na_last else "first",
                                                  kind="stable"))
    ph.assert_like_pandas(ph.run_op("shift", df, 2), df.shift(2))
    ph.assert_like_pandas(ph.run_op("filter", df, mask.iloc[:0] | True, no_align=False)
                          if False else ph.run_op("filter", df, ~mask & False, no_align=False),
                          df[~mask & False])


# ---------------------------------------------------------------------------
# iloc slices and scalars

@pytest.mark.parametrize("kind", ["range", "int", "two"])
@pytest.mark.parametrize("start,stop", [(2, 5), (-3, None), (0, -2), (7, 3), (15, None),
                                        (-20, 100), (0, 0)])
def test_slice_like_iloc(kind, start, stop):
    df = _indexed(_frame(5, 10), kind)
    expected = df.iloc[start:stop]
    # (the level types of an empty two-level index are the pandas-out path's)
    ph.assert_like_pandas(ph.run_op("slice", df, start, stop, 1), expected,
                          check_index_type=len(expected) > 0)


def test_slice_step_refused():
    df = _frame(5, 10)
    ph.assert_error_like(lambda: ph.run_op("slice", df, 0, None, 2), v.NotImplementedError,
                         "slice: step is not 1")
    ph.assert_error_like(lambda: ph.run_op("slice", df, 0, 2.5, 1), v.NotImplementedError,
                         "slice: stop must be none or int64")


def test_iloc_scalar():
    s = pd.Series([10, 20, 30], index=["a", "b", "c"])
    for i in (0, -1, -3, 2):
        assert ph.run_op("iloc_scalar", s, i) == s.iloc[i]
    for i in (3, -4):
        ph.assert_error_like(lambda: ph.run_op("iloc_scalar", s, i), IndexError,
                             lambda: s.iloc[i])
    ph.assert_error_like(lambda: ph.run_op("iloc_scalar", s.iloc[:0], 0), IndexError,
                         "single positional indexer is out-of-bounds")
    f = pd.Series([1.5, np.nan, 2.0])
    assert np.isnan(ph.run_op("iloc_scalar", f, 1))
    t = pd.Series(["u", None, "w"])
    assert ph.run_op("iloc_scalar", t, -1) == "w"


# A categorical's cell is its category (of any kind of categories), a
# missing one NaN; so are the cells of other scalar getters of one value.
CATEGORICALS = {
    "ints": pd.Categorical([3, 1, 3]),
    "ints ordered, missing": pd.Categorical([3, None, 1], ordered=True),
    "texts": pd.Categorical(["b", "a", None], categories=["b", "a", "z"], ordered=True),
    "dates": pd.Categorical(pd.to_datetime(["2020-01-02", None, "2020-01-01"]), ordered=True),
    "floats unordered": pd.Categorical([2.5, None, 0.5]),
    "text rows": pd.Series(["x", None, "y"], dtype="string[pyarrow]").values,
}


def _same_scalar(ours, theirs):
    if pd.isna(theirs):
        assert isinstance(ours, float) and np.isnan(ours), repr(ours)
    else:
        assert ours == theirs and isinstance(ours, type(theirs)) or (
            isinstance(ours, (int, float, np.number)) and ours == theirs), (ours, theirs)


@pytest.mark.parametrize("kind", list(CATEGORICALS))
def test_scalar_getters_of_categoricals_like_pandas(kind):
    s = pd.Series(CATEGORICALS[kind], index=[10, 20, 30])
    for i in (0, 1, -1):
        theirs = s.iloc[i]
        ours = ph.run_op("iloc_scalar", s, i)
        if kind == "text rows" and theirs is pd.NA:
            assert ours is None  # string[pyarrow] text comes back as object text
            continue
        _same_scalar(ours, theirs)
    if kind == "text rows":
        return
    for func in ("min", "max"):
        ours = lambda: ph.run_op("aggregate_column.scalar", s.to_frame(), func,  # noqa: E731
                                 v.AggregateOptions())
        try:
            theirs = getattr(s, func)()
        except TypeError:
            ph.assert_error_like(ours, TypeError, lambda: getattr(s, func)())
            continue
        _same_scalar(ours(), theirs)
    ph.assert_error_like(lambda: ph.run_op("aggregate_column.scalar", s.to_frame(), "sum",
                                           v.AggregateOptions()), TypeError, lambda: s.sum())
    empty = s.iloc[:0]
    if s.cat.ordered:
        assert np.isnan(ph.run_op("aggregate_column.scalar", empty.to_frame(), "min",
                                  v.AggregateOptions()))


# ---------------------------------------------------------------------------
# take

@pytest.mark.parametrize("kind", ["range", "int", "repeated", "two"])
def test_take_rows(kind):
    df = _indexed(_frame(6, 12), kind)
    positions = [3, 0, 11, 3, -1, -12]
    got = ph.run_op("take_rows", df, pd.DataFrame({"p": positions}), check_boundary=True,
                    check_negative=True, ignore_index=False, is_scalar=False)
    ph.assert_like_pandas(got, df.take(positions))
    got = ph.run_op("take_rows", df, pd.DataFrame({"p": positions}), check_boundary=True,
                    check_negative=True, ignore_index=True, is_scalar=False)
    ph.assert_like_pandas(got, df.take(positions).reset_index(drop=True))


def test_take_rows_checks_positions():
    df = _frame(6, 12)
    for checked in (True, False):
        ph.assert_error_like(
            lambda: ph.run_op("take_rows", df, pd.DataFrame({"p": [0, 12]}),
                              check_boundary=checked, check_negative=False, ignore_index=False,
                              is_scalar=False),
            IndexError, "indices are out-of-bounds")
    ph.assert_error_like(
        lambda: ph.run_op("take_rows", df, pd.DataFrame({"p": pd.array([0, None], dtype="Int64")}),
                          check_boundary=True, check_negative=True, ignore_index=False,
                          is_scalar=False),
        ValueError, "positions to take must not be missing")
    ph.assert_error_like(
        lambda: ph.run_op("take_rows", df, pd.DataFrame({"p": [0], "q": [1]}), check_boundary=True,
                          check_negative=True, ignore_index=False, is_scalar=False),
        TypeError, "rowids have more than one column!")
    ph.assert_error_like(
        lambda: ph.run_op("take_rows", df.iloc[:0], pd.DataFrame({"p": [0]}), check_boundary=True,
                          check_negative=True, ignore_index=False, is_scalar=False),
        IndexError, "indices are out-of-bounds")


# ---------------------------------------------------------------------------
# shift and diff

@pytest.mark.parametrize("k", [1, 3, -2, 0, 70])
@pytest.mark.parametrize("kind", ["range", "string"])
def test_shift(k, kind):
    df = _indexed(_frame(7), kind)[["a", "b", "c", "e", "t"]]
    ph.assert_like_pandas(ph.run_op("shift", df, k), df.shift(k))


@pytest.mark.parametrize("k", [1, 2, -1])
def test_diff(k):
    rng = np.random.default_rng(8)
    n = 30
    df = pd.DataFrame({
        "i8": rng.integers(-50, 50, n).astype("int8"),
        "i16": rng.integers(-500, 500, n).astype("int16"),
        "i64": rng.integers(-500, 500, n),
        "f": np.where(rng.random(n) < 0.2, np.nan, rng.normal(0, 1, n)),
        "t": pd.to_datetime("2021-01-01") + pd.to_timedelta(rng.integers(0, 10**6, n), unit="s"),
    }, index=pd.Index(rng.permutation(n)))
    ph.assert_like_pandas(ph.run_op("diff", df, k), df.diff(k))


def test_shift_diff_empty_like_pandas():
    # No rows: shift keeps int8, diff gives pandas' float32.
    df = pd.DataFrame({"a": pd.Series([], dtype="int8")})
    ph.assert_like_pandas(ph.run_op("diff", df, 1), df.diff(1))
    ph.assert_like_pandas(ph.run_op("shift", df, 1), df.shift(1))


# ---------------------------------------------------------------------------
# sort_values / sort_index

SORTS = [
    (["a", "b"], [True, False], True, False),
    (["a", "b"], [True, False], False, True),
    (["c"], [True], True, False),
    (["c", "a"], [False, True], False, False),
    (["d", "b"], [True, True], True, False),
    (["e"], [False], False, True),
    (["t"], [True], True, False),
]


@pytest.mark.parametrize("kind", ["range", "int", "repeated", "string", "two"])
@pytest.mark.parametrize("by,asc,na_last,ignore", SORTS)
def test_sort_values(kind, by, asc, na_last, ignore):
    df = _indexed(_frame(9), kind)
    expected = df.sort_values(by, ascending=asc, na_position="last" if na_last else "first",
                              ignore_index=ignore, kind="stable")
    got = ph.run_op("sort_values", df, by, asc, ignore_index=ignore, is_series=False,
                    na_pos=na_last, stable=False)
    ph.assert_like_pandas(got, expected)


@pytest.mark.parametrize("dtype", ["float64", "float32", "int8", "int32", "int64", "uint16",
                                   "uint64", "datetime64[ns]"])
def test_sort_values_gives_back_the_key_values_exactly(dtype):
    # The sort hands back the first key's values from its own sorted copy of
    # them, not from the column, and a default index as the permutation when
    # it sorts one range: each value and its bits (the sign of a zero) must
    # come back, in either order, with ties broken by a second key, in one
    # range or several (the pool's size), under a default index or another
    # range.
    rng = np.random.default_rng(11)
    n = 20_000
    if dtype.startswith("float"):
        key = rng.normal(size=n)
        key[rng.random(n) < 0.3] = 0.0
        key[rng.random(n) < 0.3] = -0.0
        key = key.astype(dtype)
    elif dtype.startswith("datetime"):
        days = rng.integers(0, 50, n).astype("timedelta64[D]")
        key = (np.datetime64("2020-01-01") + days).astype(dtype)
    else:
        info = np.iinfo(dtype)
        key = rng.integers(info.min, info.max, n, dtype=dtype, endpoint=True)
        key[: n // 2] = key[: n // 2] % 7  # ties
    df = pd.DataFrame({"a": key, "b": rng.integers(0, 3, n), "c": rng.normal(size=n)})
    stepped = df.set_axis(pd.RangeIndex(7, 7 + 3 * n, 3))
    default = pa.cpu_count()
    try:
        for threads, df in [(1, df), (default, df), (1, stepped)]:
            pa.set_cpu_count(threads)
            for asc in (True, False):
                for by in (["a"], ["a", "b"]):
                    expected = df.sort_values(by, ascending=asc, kind="stable")
                    got = ph.run_op("sort_values", df, by, [asc] * len(by), ignore_index=False,
                                    is_series=False, na_pos=True, stable=True, flags=("",))
                    ph.assert_like_pandas(got, expected)
                    assert got["a"].to_numpy().tobytes() == expected["a"].to_numpy().tobytes()
    finally:
        pa.set_cpu_count(default)


def test_sort_values_by_index_level_and_series():
    df = _indexed(_frame(10), "two")
    expected = df.sort_values(["l0", "a"], ascending=[False, True], kind="stable")
    got = ph.run_op("sort_values", df, ["l0", "a"], [False, True], ignore_index=False,
                    is_series=False, na_pos=True, stable=True)
    ph.assert_like_pandas(got, expected)
    s = df["b"]
    got = ph.run_op("sort_values", s, [], [False], ignore_index=False, is_series=True,
                    na_pos=False, stable=True)
    ph.assert_like_pandas(got, s.sort_values(ascending=False, na_position="first", kind="stable"))
    ph.assert_error_like(
        lambda: ph.run_op("sort_values", df, ["nope"], [True], ignore_index=False,
                          is_series=False, na_pos=True, stable=True), KeyError)
    ph.assert_error_like(
        lambda: ph.run_op("sort_values", df, ["l0"], [True], ignore_index=True,
                          is_series=False, na_pos=True, stable=True), KeyError)


@pytest.mark.parametrize("kind", ["int", "repeated", "string", "datetime", "two"])
@pytest.mark.parametrize("asc", [True, False, [False, True], [True], []])
def test_sort_index(kind, asc):
    df = _indexed(_frame(11), kind)
    levels = df.index.nlevels
    if isinstance(asc, list) and len(asc) > levels:
        asc = asc[:levels]
    if asc == [] and levels > 1:
        ph.assert_error_like(
            lambda: ph.run_op("sort_index", df, asc, ignore_index=False, is_series=False,
                              na_pos=True, stable=True),
            TypeError, lambda: df.sort_index(ascending=asc, kind="stable"))
        return
    if isinstance(asc, list) and asc and levels == 1:
        # Each flag is read for its value; pandas reads any non-empty list on
        # a flat index as true.
        expected = df.sort_index(ascending=asc[0], kind="stable")
    else:
        expected = df.sort_index(ascending=asc, kind="stable")
    got = ph.run_op("sort_index", df, asc, ignore_index=False, is_series=False, na_pos=True,
                    stable=True)
    ph.assert_like_pandas(got, expected)


# pandas leaves a categorical index whose codes already run in the sort's
# order as it is, a missing label (code -1) first when ascending, whatever
# the missing values' place; out of order, it sorts them where asked.
_CATEGORIES = pd.Index([1, 2, 5])


@pytest.mark.parametrize("labels", [[None, 1, 2, 5], [None, 1, 1, 5], [5, 2, None],
                                    [2, None, 1], [1, 2, None]])
@pytest.mark.parametrize("asc,na_last", [(True, True), (True, False), (False, True), (False, False)])
def test_sort_index_of_categorical_labels_already_in_order(labels, asc, na_last):
    df = pd.DataFrame({"v": range(len(labels))},
                      index=pd.CategoricalIndex(labels, categories=_CATEGORIES))
    expected = df.sort_index(ascending=asc, na_position="last" if na_last else "first",
                             kind="stable")
    got = ph.run_op("sort_index", df, asc, ignore_index=False, is_series=False,
                    na_pos=na_last, stable=True)
    ph.assert_like_pandas(got, expected)


def test_sort_index_null_labels_na_position():
    df = pd.DataFrame({"v": range(6)}, index=pd.Index([3.0, np.nan, 1.0, np.nan, 2.0, 1.0]))
    for na_last in (True, False):
        expected = df.sort_index(na_position="last" if na_last else "first", kind="stable")
        got = ph.run_op("sort_index", df, True, ignore_index=False, is_series=False,
                        na_pos=na_last, stable=True)
        ph.assert_like_pandas(got, expected)


# Booleans a shift gave a missing value are pandas' objects: rows sliced
# without it stay objects (and invert as Python's bools).
_SHIFTED = pd.DataFrame({"k": [1, 2, 3, 4], "b": [True, False, True, False]})


@pytest.mark.parametrize("start,stop", [(2, 4), (0, 0), (1, 3), (0, 2)])
@pytest.mark.parametrize("invert", [False, True])
def test_slices_of_booleans_beside_a_missing_value_stay_objects(start, stop, invert):
    b = ph.Body()
    sliced = b.op("slice", b.op("shift", b.table(_SHIFTED), 1), start, stop, 1)
    b.output(b.op("invert", b.op("project", sliced, ["b"])) if invert else sliced)
    shifted = _SHIFTED.shift(1).iloc[start:stop]
    if invert and shifted["b"].isna().any():
        # (a missing value is no operand of ~: pandas' TypeError)
        ph.assert_error_like(b.run, TypeError, lambda: ~shifted[["b"]])
        return
    ours = b.run()
    expected = ~shifted[["b"]] if invert else shifted
    ph.assert_like_pandas(ours, expected)
    assert [str(d) for d in ours.dtypes] == [str(d) for d in expected.dtypes]
