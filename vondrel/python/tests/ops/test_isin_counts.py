"""Membership tests, value counts and correlation matrices through `execute`,
compared with pandas: df.isin(list), s.isin(other), df[df.cat.isin([...])]
with missing values, s.value_counts(...), df[cols].value_counts(...) and
df.corr(numeric_only=True) on random frames with range, integer, string,
datetime and two-level indexes, repeated labels, nulls, NaN and categoricals."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

ROWS = 60


def _frame(seed, rows=ROWS):
    rng = np.random.default_rng(seed)
    f = rng.integers(-3, 4, rows).astype(float)
    f[rng.random(rows) < 0.15] = np.nan
    return pd.DataFrame({
        "a": rng.integers(0, 5, rows),
        "b": f,
        "c": pd.Series(rng.choice(["x", "yy", "", "zz", None], rows), dtype=object),
        "d": pd.Categorical(rng.choice(["lo", "mid", "hi", None], rows),
                            categories=["lo", "mid", "hi"]),
        "t": pd.to_datetime("2021-01-01") + pd.to_timedelta(rng.integers(0, 4, rows), unit="D"),
        "u": rng.random(rows) < 0.3,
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
# isin

@pytest.mark.parametrize("kind", INDEXES)
def test_isin_list_like_pandas(kind):
    df = _indexed(_frame(1), kind)
    ph.assert_like_pandas(ph.run_op("isin", df, [1, 3]), df.isin([1, 3]))
    ph.assert_like_pandas(ph.run_op("isin", df, ["x", ""]), df.isin(["x", ""]))
    ph.assert_like_pandas(ph.run_op("isin", df, ["mid", "hi"]), df.isin(["mid", "hi"]))
    day = pd.Timestamp("2021-01-02")
    ph.assert_like_pandas(ph.run_op("isin", df, [day]), df.isin([day]))
    plain = df.drop(columns="t")  # (pandas refuses booleans against datetimes)
    ph.assert_like_pandas(ph.run_op("isin", plain, [True]), plain.isin([True]))


# (values, column) pairs whose answer depends on the types' rules, with the
# Series pandas compares.
_TYPED = [
    ("float list, int column", [1.0, 2.5, 4.0], pd.Series([1, 2, 3, 4, 5])),
    ("int list, float column", [1, 3], pd.Series([1.0, 1.5, np.nan, 3.0])),
    ("nan list, float column", [np.nan, 2.0], pd.Series([1.0, np.nan, 2.0, np.nan])),
    ("inf and big floats, int8 column", [np.inf, 300.0, -1.0], pd.Series([-1, 44, 0], dtype="int8")),
    ("int list, int8 column", [300, 4, -1], pd.Series([-1, 44, 4], dtype="int8")),
    ("int list, bool column", [1], pd.Series([True, False, True])),
    ("string list, int column", ["1"], pd.Series([1, 2])),
    ("int list, string column", [1], pd.Series(["1", None])),
    ("string list with None", [None], pd.Series(["a", None, "b"])),
    ("big list, uint64 column", [2**63 + 5], pd.Series([2**63 + 5, 1, 2], dtype="uint64")),
    ("int list, uint64 column", [2, -1], pd.Series([2**63 + 5, 1, 2], dtype="uint64")),
    ("timestamps, datetime column", [pd.Timestamp("2021-01-02")],
     pd.Series(pd.to_datetime(["2021-01-02", None, "2021-01-03"]))),
    # Which missing cells a None or a NaN matches: a float column's missing
    # cells are NaN, a datetime column's NaT (neither), an object column's
    # whatever object it holds.
    ("None list, float column", [None], pd.Series([1.0, np.nan, 2.0])),
    ("None list, datetime column", [None], pd.Series(pd.to_datetime(["2021-01-02", None]))),
    ("nan list, datetime column", [np.nan], pd.Series(pd.to_datetime(["2021-01-02", None]))),
    ("None list, duration column", [None], pd.Series(pd.to_timedelta(["1s", None]))),
    ("None list, None/NaN/NA texts", [None],
     pd.Series(["a", None, np.nan, pd.NA, "b"], dtype=object)),
    ("nan list, None/NaN/NA texts", [np.nan],
     pd.Series(["a", None, np.nan, pd.NA, "b"], dtype=object)),
    ("None list, categorical", [None], pd.Series(pd.Categorical(["a", None]))),
    # A categorical looks the values up among its categories, where a
    # boolean equals no number (the plain integers above count True as 1).
    ("bool list, int categorical", [True, True], pd.Series(pd.Categorical([1, 0, 2, None]))),
    ("bool list, float categorical", [True], pd.Series(pd.Categorical([1.0, 0.0]))),
    ("int list, bool categorical", [1], pd.Series(pd.Categorical([True, False]))),
    ("bool list, bool categorical", [True], pd.Series(pd.Categorical([True, False, None]))),
]


@pytest.mark.parametrize("name, values, s", _TYPED, ids=[c[0] for c in _TYPED])
def test_isin_type_rules_like_pandas(name, values, s):
    ph.assert_like_pandas(ph.run_op("isin", s, values), s.isin(values))


# The memberships of booleans are NumPy's bool whatever holds them (objects,
# pyarrow-backed booleans beside a missing value, a shift's missing value);
# pandas' nullable booleans answer in its nullable booleans.
BOOLEANS = pd.DataFrame({"p": pd.array([True, None, False], dtype="bool[pyarrow]"),
                         "o": pd.Series([True, False, True], dtype=object),
                         "b": [True, False, True],
                         "n": pd.array([True, None, False], dtype="boolean")})


@pytest.mark.parametrize("shifted", [False, True])
def test_isin_of_booleans_of_every_holder_is_bool(shifted):
    b = ph.Body()
    t = b.table(BOOLEANS)
    if shifted:
        t = b.op("shift", t, 1)
    b.output(b.op("isin", t, [True]))
    ours = b.run()
    expected = (BOOLEANS.shift(1) if shifted else BOOLEANS).isin([True])
    ph.assert_like_pandas(ours, expected)
    assert [str(d) for d in ours.dtypes] == [str(d) for d in expected.dtypes]


# No rows: every column's membership is an empty bool column (pandas'
# boolean for its nullable kinds), whatever the values asked for.
_NO_ROWS = pd.DataFrame({"f": pd.Series([], dtype="float64"),
                         "d": pd.Series([], dtype="timedelta64[ns]"),
                         "c": pd.Series([], dtype="category").cat.set_categories([1, 2]),
                         "s": pd.Series([], dtype="string[pyarrow]"),
                         "p": pd.Series([], dtype="string[python]"),
                         "i": pd.Series([], dtype="Int64")})


@pytest.mark.parametrize("values", [[pd.Timedelta("1h"), pd.Timedelta("1D")], [1.5, 2], ["a"],
                                    [None]])
def test_isin_of_no_rows_like_pandas(values):
    ours = ph.run_op("isin", _NO_ROWS, values)
    expected = _NO_ROWS.isin(values)
    ph.assert_like_pandas(ours, expected)
    assert [str(d) for d in ours.dtypes] == [str(d) for d in expected.dtypes]


def test_isin_missing_texts_a_join_added():
    # Rows a left join found no match for are NaN in pandas, not None.
    left = pd.DataFrame({"k": [1, 2, 3], "s": ["a", None, "c"]})
    right = pd.DataFrame({"k": [1, 2], "t": ["x", None]})
    joined = left.merge(right, on="k", how="left")
    for values in ([None], [np.nan]):
        b = ph.Body()
        out = b.op("join", b.table(left), b.table(right), "left", ["k"], [], [], "_x", "_y",
                   leftIndex=False, rightIndex=False)
        b.output(b.op("isin", b.op("project", out, ["s", "t"]), values))
        ph.assert_like_pandas(b.run(), joined[["s", "t"]].isin(values))


def test_isin_empty_list_and_refusals():
    df = _indexed(_frame(2), "int")
    ph.assert_like_pandas(ph.run_op("isin", df, []), df.isin([]))
    # Numbers of several types meet in their common type, as pandas compares
    # them; a text among numbers is refused.
    ph.assert_like_pandas(ph.run_op("isin", df, [1, 2.5]), df.isin([1, 2.5]))
    ph.assert_error_like(lambda: ph.run_op("isin", df, [1, "a"]), v.NotImplementedError,
                         "isin of values of several kinds (int64 and string) is not supported")
    ph.assert_error_like(lambda: ph.run_op("isin.vector", df, df[["a", "b"]]), RuntimeError,
                         "IsIn: number of columns is not 1: 2")
    # No data columns: the index comes back alone.
    empty = df[[]]
    ph.assert_like_pandas(ph.run_op("isin", empty, [1]), empty.isin([1]))


@pytest.mark.parametrize("kind", INDEXES)
def test_isin_column_of_values_like_pandas(kind):
    df = _indexed(_frame(3), kind)
    # A Series of values (its index plays no part: membership, not alignment).
    other = pd.Series([0, 4, 4, 7], index=[9, 8, 7, 6])
    ph.assert_like_pandas(ph.run_op("isin.vector", df, other), df.isin(other.values))
    ph.assert_like_pandas(ph.run_op("isin.vector", df["a"], other), df["a"].isin(other))
    words = pd.Series(["yy", None, "zz"])
    ph.assert_like_pandas(ph.run_op("isin.vector", df["c"], words), df["c"].isin(words))
    # A categorical column of values: every category counts, used or not.
    cats = pd.Series(pd.Categorical(["lo"], categories=["lo", "hi"]))
    ph.assert_like_pandas(ph.run_op("isin.vector", df[["d"]], cats),
                          df[["d"]].isin(["lo", "hi"]))


@pytest.mark.parametrize("kind", INDEXES)
def test_filter_by_categorical_isin_with_missing_values(kind):
    # A categorical column with missing values answers plain booleans, so the
    # result filters the frame.
    df = _indexed(_frame(4), kind)
    assert df["d"].isna().any()
    for values in (["lo"], ["mid", "nope"], [None]):
        b = ph.Body()
        t = b.table(df)
        column = b.op("project", t, ["d"])
        mask = b.op("isin", column, values)
        b.output(b.op("filter", t, mask, no_align=False))
        expected = df[df["d"].isin(values)]
        ph.assert_like_pandas(b.run(), expected)


def test_categorical_isin_missing_values_are_false_or_matched():
    s = pd.Series(pd.Categorical(["a", "b", None, "a"]))
    for values in (["a"], [None], [np.nan], ["b"]):
        got = ph.run_op("isin", s, values)
        assert got.dtype == bool
        ph.assert_like_pandas(got, s.isin(values))


def test_isin_chunked_categorical_shares_dictionary_answers():
    s = pd.Series(pd.Categorical(["a", "b", None, "c"] * 500))
    got = ph.run_op("isin", s, ["c", "a"])
    ph.assert_like_pandas(got, s.isin(["c", "a"]))


# ---------------------------------------------------------------------------
# value_counts

def _counts(s, **kw):
    flags = dict(sort=True, ascending=False, dropna=True, normalize=False)
    flags.update(kw)
    got = ph.run_op("value_counts", s, is_series=isinstance(s, pd.Series), **flags)
    return got.iloc[:, 0] if isinstance(got, pd.DataFrame) else got


def _pandas_counts(s, sort=True, ascending=False, **kw):
    """pandas' value counts, equal counts in the order its sort leaves them."""
    return s.value_counts(sort=sort, ascending=ascending, **kw)


# Days of times beside a missing time are pandas' float64: so are the values
# their counts find, the missing one dropped or not.
@pytest.mark.parametrize("dropna", [True, False])
def test_counts_of_integers_beside_missing_values_are_floats(dropna):
    times = pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03", "2020-01-01"]))
    b = ph.Body()
    days = b.op("datetime_extract", b.table(times.to_frame("t")), "day")
    b.output(b.op("value_counts", days, sort=True, ascending=False, dropna=dropna,
                  normalize=False, is_series=True))
    ours = b.run()
    ours = ours.iloc[:, 0] if isinstance(ours, pd.DataFrame) else ours
    expected = times.dt.day.rename("t").value_counts(dropna=dropna)
    ph.assert_like_pandas(ours, expected)
    assert str(ours.index.dtype) == str(expected.index.dtype) == "float64"


# Intervals counted over an IntervalIndex; no interval at all, over an index
# of objects, as pandas counts them.
@pytest.mark.parametrize("rows", ["some", "none", "missing only", "one missing"])
@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("breaks", [[0, 1, 2, 3], [0.5, 1.0, 2.5, 3.0]])
def test_counts_of_intervals_like_pandas(rows, dropna, breaks):
    s = pd.Series(pd.arrays.IntervalArray.from_breaks(breaks), name="i")
    s = {"some": s, "none": s.iloc[:0], "missing only": s.where(s.isna()),
         "one missing": s.where(s.index > 0)}[rows]
    ours, expected = _counts(s, dropna=dropna), s.value_counts(dropna=dropna)
    ph.assert_like_pandas(ours, expected)
    assert type(ours.index) is type(expected.index)
    assert str(ours.index.dtype) == str(expected.index.dtype)


@pytest.mark.parametrize("column", ["a", "b", "c", "d", "t", "u"])
@pytest.mark.parametrize("flags", [
    dict(),
    dict(normalize=True, dropna=False, ascending=True),
    dict(dropna=False),
    dict(ascending=True),
    dict(normalize=True),
    dict(sort=False),
    dict(sort=False, dropna=False),
], ids=lambda f: ",".join(f"{k}={v}" for k, v in f.items()) or "default")
def test_series_value_counts_like_pandas(column, flags):
    s = _indexed(_frame(5), "repeated")[column]
    ph.assert_like_pandas(_counts(s, **flags), _pandas_counts(s, **flags))


@pytest.mark.parametrize("columns", [["a", "c"], ["a", "b"], ["t"], ["a", "u", "c"]])
@pytest.mark.parametrize("flags", [dict(), dict(normalize=True, ascending=True), dict(dropna=False),
                                   dict(sort=False)],
                         ids=lambda f: ",".join(f"{k}={v}" for k, v in f.items()) or "default")
def test_frame_value_counts_like_pandas(columns, flags):
    df = _indexed(_frame(6), "two")[columns]
    got, expected = _counts(df, **flags), _pandas_counts(df, **flags)
    # The rows' labels level by level: a missing key is one missing label
    # (pandas' group-by keeps NaN as a level value, ours a missing code),
    # and a one-column frame's labels come out as a flat index (pandas: a
    # MultiIndex of one level).
    pd.testing.assert_frame_equal(got.index.to_frame(index=False),
                                  expected.index.to_frame(index=False))
    pd.testing.assert_series_equal(got.reset_index(drop=True), expected.reset_index(drop=True))


def test_value_counts_ties_keep_first_appearance_and_names():
    s = pd.Series(["b", "a", "c", "a", "b", "c", None, None], name="letters")
    for flags in (dict(), dict(ascending=True), dict(dropna=False), dict(normalize=True)):
        got = _counts(s, **flags)
        expected = _pandas_counts(s, **flags)
        ph.assert_like_pandas(got, expected)
        assert got.name == expected.name and got.index.name == "letters"


def test_value_counts_empty_and_refusal():
    s = pd.Series([], dtype="int64", name="z")
    ph.assert_like_pandas(_counts(s), s.value_counts())
    ph.assert_like_pandas(_counts(s, normalize=True), s.value_counts(normalize=True))
    df = pd.DataFrame({"x": [1, 2], "y": [3, 4]})
    ph.assert_error_like(
        lambda: ph.run_op("value_counts", df, is_series=True, sort=True, ascending=False,
                          dropna=True, normalize=False),
        RuntimeError, "value_counts: Series with multiple data columns!")


# ---------------------------------------------------------------------------
# corr

def _corr(df, method="pearson", min_periods=1, numeric_only=True):
    return ph.run_op("table_corr", df, method, min_periods=min_periods, numeric_only=numeric_only)


@pytest.mark.parametrize("kind", INDEXES)
def test_corr_numeric_only_like_pandas(kind):
    rng = np.random.default_rng(7)
    df = _indexed(_frame(7), kind)
    df["g"] = rng.normal(size=ROWS)
    df.loc[df.index[:10], "g"] = np.nan        # NaN pairs with b's NaN
    df["k"] = 3.0                               # constant column: NaN row and column
    df["h"] = rng.normal(size=ROWS) * 1e-3 + df["a"]
    df["i"] = np.where(rng.random(ROWS) < 0.5, np.inf, 1.0)   # infinities are left out
    ph.assert_like_pandas(_corr(df), df.corr(numeric_only=True))


def test_corr_min_periods_two_level_columns_and_refusal():
    rng = np.random.default_rng(8)
    df = pd.DataFrame(rng.normal(size=(20, 3)), columns=["p", "q", "r"])
    df.iloc[:15, 1] = np.nan
    for m in (1, 5, 6, 30):
        ph.assert_like_pandas(_corr(df, min_periods=m), df.corr(min_periods=m))
    two = df.copy()
    two.columns = pd.MultiIndex.from_tuples([("x", 1), ("x", 2), ("y", 1)], names=["top", "low"])
    ph.assert_like_pandas(_corr(two), two.corr())
    for method in ("spearman", "Pearson"):
        ph.assert_error_like(lambda: _corr(df, method=method), v.NotImplementedError,
                             "corr: supports only calculation of pearson correlation!")


def test_corr_bool_columns_take_part_without_nulls():
    df = pd.DataFrame({"a": [1.0, 2.0, 4.0, 3.0], "u": [True, False, True, True],
                       "s": ["a", "b", "c", "d"]})
    ph.assert_like_pandas(_corr(df), df.corr(numeric_only=True))


@pytest.mark.parametrize("values", [[pd.Timedelta("1h")], ["b"], [1.5], [True]])
def test_isin_of_columns_made_with_no_rows_like_pandas(values):
    # isna of a frame of no rows makes columns of no chunks: a membership
    # answer over them (none of the values can match) is an empty column of
    # booleans, as pandas gives.
    import os
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "..", "..", "testing", "chains"))
    import chains
    import compare
    df = pd.DataFrame({"k": pd.Series([], dtype="int64"), "a": pd.Series([], dtype="float64")})
    chain = {"seed": 0, "number": 0, "kind": "float64", "frame": df,
             "steps": [chains._m("DataFrame.isna"), chains._m("DataFrame.isin", values)]}
    reply = chains.run_chain(chain)
    assert reply["class"] == compare.AGREE, reply
