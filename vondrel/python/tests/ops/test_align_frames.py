"""Operators between differently indexed operands, frames built from series
and series correlation, through `execute`, compared with pandas: rows are
matched by label (the sorted outer union; repeated labels paired as pandas
pairs them), column labels by the union of the labels."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v


def _series(labels, seed, name="v", nan=0.2):
    rng = np.random.default_rng(seed)
    values = rng.normal(0, 10, len(labels)).round(3)
    values[rng.random(len(labels)) < nan] = np.nan
    return pd.Series(values, index=labels, name=name)


def _labels(kind, n, seed):
    rng = np.random.default_rng(seed)
    if kind == "int":
        return pd.Index(rng.permutation(2 * n)[:n] - 5)
    if kind == "string":
        return pd.Index([f"k{i:02d}" for i in rng.permutation(2 * n)[:n]])
    if kind == "datetime":
        return pd.DatetimeIndex(pd.to_datetime("2022-01-01")
                                + pd.to_timedelta(rng.permutation(2 * n)[:n], unit="D"))
    if kind == "two":
        return pd.MultiIndex.from_arrays([rng.integers(0, 3, n), rng.permutation(2 * n)[:n]])
    raise ValueError(kind)


def _sorted_like_pandas(got, expected):
    ph.assert_like_pandas(got, expected)


@pytest.mark.parametrize("kind", ["int", "string", "datetime", "two"])
@pytest.mark.parametrize("verb,op", [("add", lambda a, b: a + b), ("mul", lambda a, b: a * b),
                                     ("sub", lambda a, b: a - b)])
def test_series_with_different_labels(kind, verb, op):
    left = _series(_labels(kind, 20, 1), 2)
    right = _series(_labels(kind, 15, 3), 4, name="w")
    expected = op(left, right)
    got = ph.run_op(f"{verb}.vector.vector", left, right)
    got.name = expected.name
    ph.assert_like_pandas(got, expected)


@pytest.mark.parametrize("left_labels,right_labels", [
    (list("aab"), list("aa")),
    (list("aa"), list("aab")),
    (list("baca"), list("acb")),
    ([3, 1, 2], [5, 1]),
    ([1, 2, 3], [1, 2, 3]),
    ([3, 2, 1], [1, 2, 3]),
    ([1, 2], [7, 8]),
])
def test_series_overlapping_reordered_disjoint_repeated(left_labels, right_labels):
    left = _series(pd.Index(left_labels), 5, nan=0)
    right = _series(pd.Index(right_labels), 6, nan=0)
    expected = left + right
    got = ph.run_op("add.vector.vector", left, right)
    got.name = expected.name
    ph.assert_like_pandas(got, expected)


@pytest.mark.parametrize("case", ["shuffled", "ascending", "one side ascending", "disjoint",
                                  "one side empty", "repeated on the right", "tz-aware",
                                  "durations", "names differ"])
def test_unique_labels_merged(case):
    # Flat indexes of unique 64-bit labels are merged in label order; frames
    # of several column kinds (numbers with NaN, bool, text, categorical,
    # nullable) are gathered onto the union.
    rng = np.random.default_rng(len(case))
    n, m = 300, 200
    a, b = rng.permutation(2 * n)[:n] - 50, rng.permutation(2 * n)[:m] - 50
    if case in ("ascending", "one side ascending"):
        a = np.sort(a)
        if case == "ascending":
            b = np.sort(b)
    if case == "disjoint":
        b = np.arange(m) + 10_000
    if case == "one side empty":
        b = b[:0]
    if case == "repeated on the right":
        b[5] = b[6]
    li, ri = pd.Index(a, name="k"), pd.Index(b, name="k")
    if case == "tz-aware":
        li = pd.DatetimeIndex(pd.to_datetime(a, unit="h").tz_localize("Europe/Berlin"), name="k")
        ri = pd.DatetimeIndex(pd.to_datetime(b, unit="h").tz_localize("Europe/Berlin"), name="k")
    if case == "durations":
        li, ri = pd.to_timedelta(a, unit="s"), pd.to_timedelta(b, unit="s")
    if case == "names differ":
        ri = ri.rename("other")

    def frame(index, seed):
        r = np.random.default_rng(seed)
        k = len(index)
        f = r.normal(0, 1, k)
        f[r.random(k) < 0.2] = np.nan
        return pd.DataFrame({"f": f, "i": r.integers(-5, 5, k), "b": r.random(k) < 0.5,
                             "s": r.choice(["x", "yy", None], k),
                             "n": pd.array(r.integers(0, 9, k), dtype="Int64")}, index=index)

    left, right = frame(li, 1), frame(ri, 2)
    ph.assert_like_pandas(ph.run_op("add.vector.vector", left["f"], right["i"]),
                          (left["f"] + right["i"]).rename(None))
    ph.assert_like_pandas(ph.run_op("mul.table.table", left[["f", "i", "n"]], right[["f", "i", "n"]]),
                          left[["f", "i", "n"]] * right[["f", "i", "n"]])
    if case != "repeated on the right":
        ph.assert_like_pandas(ph.run_op("create_table.from_columns",
                                        [left["b"], right["s"], left["n"]], ["b", "s", "n"]),
                              pd.DataFrame({"b": left["b"], "s": right["s"], "n": left["n"]}))


def test_ranges_of_different_lengths():
    left = pd.Series(np.arange(10.0))
    right = pd.Series(np.arange(5.0))
    got = ph.run_op("add.vector.vector", left, right)
    got.name = None
    ph.assert_like_pandas(got, left + right)
    df1 = pd.DataFrame({"a": np.arange(4), "b": np.arange(4.0)})
    df2 = pd.DataFrame({"a": np.arange(6), "b": np.arange(6.0)})
    ph.assert_like_pandas(ph.run_op("add.table.table", df1, df2), df1 + df2)


@pytest.mark.parametrize("kind", ["int", "string", "two"])
def test_frames_with_different_labels(kind):
    rng = np.random.default_rng(7)
    i1, i2 = _labels(kind, 12, 8), _labels(kind, 9, 9)
    df1 = pd.DataFrame({"a": rng.normal(size=12), "b": rng.integers(0, 9, 12)}, index=i1)
    df2 = pd.DataFrame({"b": rng.normal(size=9), "c": rng.normal(size=9)}, index=i2)
    ph.assert_like_pandas(ph.run_op("add.table.table", df1, df2), df1 + df2)
    df3 = pd.DataFrame({"a": rng.normal(size=9), "b": rng.normal(size=9)}, index=i2)
    ph.assert_like_pandas(ph.run_op("mul.table.table", df1, df3), df1 * df3)


def test_frames_with_repeated_labels():
    df1 = pd.DataFrame({"a": [1.0, 2.0, 3.0]}, index=list("aab"))
    df2 = pd.DataFrame({"a": [10.0, 20.0]}, index=list("aa"))
    ph.assert_like_pandas(ph.run_op("add.table.table", df1, df2), df1 + df2)


def test_named_and_unnamed_column_axes():
    df1 = pd.DataFrame({"p": [1.0, 2.0], "q": [3.0, 4.0]})
    df1.columns.name = "x"
    df2 = pd.DataFrame({"p": [1.0, 2.0], "q": [3.0, 4.0]})
    ph.assert_like_pandas(ph.run_op("add.table.table", df1, df2), df1 + df2)
    ph.assert_like_pandas(ph.run_op("add.table.table", df2, df1), df2 + df1)
    df3 = pd.DataFrame({"q": [1.0, 2.0], "r": [3.0, 4.0]})
    df3.columns.name = "y"
    ph.assert_like_pandas(ph.run_op("add.table.table", df1, df3), df1 + df3)


def test_frame_with_series_pairs_rows_by_position():
    # The table-with-vector operators are not aligned: the vector's labels
    # are not read, the frame's index is kept.
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]}, index=[2, 0, 1])
    s = pd.Series([10.0, 20.0, 30.0], index=[1, 2, 7])
    ph.assert_like_pandas(ph.run_op("mul.table.vector", df, s),
                          df.mul(s.to_numpy(), axis=0))


def test_comparisons_need_identical_labels():
    df1 = pd.DataFrame({"a": [1, 2]}, index=[0, 1])
    df2 = pd.DataFrame({"a": [1, 2]}, index=[1, 0])
    ph.assert_error_like(lambda: ph.run_op("eq.table.table", df1, df2), ValueError,
                         lambda: df1 == df2)
    s1, s2 = df1["a"], df2["a"]
    ph.assert_error_like(lambda: ph.run_op("eq.vector.vector", s1, s2), ValueError,
                         lambda: s1 == s2)
    df3 = pd.DataFrame({"b": [1, 2]})
    ph.assert_error_like(lambda: ph.run_op("lt.table.table", df1, df3), ValueError,
                         lambda: df1 < df3)


# ---------------------------------------------------------------------------
# DataFrame from series

@pytest.mark.parametrize("l1,l2", [([0, 1, 2], [0, 1, 2]), ([3, 1, 2], [5, 1]),
                                   (list("cab"), list("bd")), ([2, 1], [2, 1])])
def test_frame_from_series(l1, l2):
    s1 = _series(pd.Index(l1), 1)
    s2 = _series(pd.Index(l2), 2)
    expected = pd.DataFrame({"x": s1, "y": s2})
    got = ph.run_op("create_table.from_columns", [s1, s2], ["x", "y"])
    ph.assert_like_pandas(got, expected)


def test_frame_from_series_refusals_and_default_names():
    s1 = _series(pd.Index(list("aab")), 1)
    s2 = _series(pd.Index(list("ab")), 2)
    ph.assert_error_like(lambda: ph.run_op("create_table.from_columns", [s1, s2], ["x", "y"]),
                         ValueError, lambda: pd.DataFrame({"x": s1, "y": s2}))
    # Equal repeated labels need no reindexing.
    same = _series(pd.Index(list("aab")), 3)
    ph.assert_like_pandas(ph.run_op("create_table.from_columns", [s1, same], ["x", "y"]),
                          pd.DataFrame({"x": s1, "y": same}))
    got = ph.run_op("create_table.from_columns", [s2, s2], [])
    ph.assert_like_pandas(got, pd.concat([s2, s2], axis=1, keys=[0, 1]))
    ph.assert_error_like(lambda: ph.run_op("create_table.from_columns", [s1, s2], ["x"]),
                         ValueError)


# ---------------------------------------------------------------------------
# corr

def test_series_corr():
    s1 = _series(_labels("int", 30, 1), 1)
    s2 = _series(_labels("int", 25, 2), 2)
    got = ph.run_op("series_corr", s1, s2, "pearson", min_periods=1)
    assert got == pytest.approx(s1.corr(s2), rel=1e-12)
    same = _series(s1.index, 3)
    assert ph.run_op("series_corr", s1, same, "pearson", min_periods=1) == pytest.approx(
        s1.corr(same), rel=1e-12)
    assert np.isnan(ph.run_op("series_corr", s1, same, "pearson", min_periods=1000))
    ph.assert_error_like(lambda: ph.run_op("series_corr", s1, s2, "spearman", min_periods=1),
                         v.NotImplementedError,
                         "corr: supports only calculation of pearson correlation!")


# ---------------------------------------------------------------------------
# pandas' nullable kinds (Int64, Float64, boolean) in operators

def _nullable_pair():
    i = pd.array([1, None, 3, 4, -2], dtype="Int64")
    f = pd.array([1.5, None, 2.0, 0.5, np.nan], dtype="Float64")
    return pd.DataFrame({"i": i, "f": f, "x": [1.0, 2.0, np.nan, 4.0, 0.0]})


def test_nullable_operands_give_nullable_results():
    df = _nullable_pair()
    cases = [
        ("add.table.scalar", (df, 2), lambda: df + 2),
        ("truediv.table.scalar", (df[["i"]], 2), lambda: df[["i"]] / 2),
        ("mul.table.scalar", (df[["i"]], 1.5), lambda: df[["i"]] * 1.5),
        # comparisons keep NA where a value is missing
        ("eq.table.scalar", (df[["i", "f"]], 1), lambda: df[["i", "f"]] == 1),
        ("lt.vector.vector", (df["i"], df["x"]), lambda: df["i"] < df["x"]),
        ("add.vector.vector", (df["i"], df["x"]), lambda: df["i"] + df["x"]),
        ("mul.table.table", (df[["i", "x"]], df[["x", "i"]]), lambda: df[["i", "x"]] * df[["x", "i"]]),
        # a label of one operand only meets NA
        ("add.table.table", (df[["i"]], df[["x"]]), lambda: df[["i"]] + df[["x"]]),
    ]
    for op, operands, expected in cases:
        ph.assert_like_pandas(ph.run_op(op, *operands), expected())


def test_nullable_operands_aligned_by_label():
    df = _nullable_pair()
    s1 = df["i"].set_axis([3, 1, 2, 0, 9])
    s2 = df["x"].set_axis([0, 1, 5, 3, 7])
    ph.assert_like_pandas(ph.run_op("add.vector.vector", s1, s2), s1 + s2)
    ph.assert_like_pandas(ph.run_op("sub.vector.vector", s2, s1), s2 - s1)
    ph.assert_like_pandas(ph.run_op("create_table.from_columns", [s1, s2], ["p", "q"]),
                          pd.DataFrame({"p": s1, "q": s2}))


def test_many_column_labels():
    # 10,000 labels on each side, half shared, in different orders; the union
    # of labels is found by hash, not by a scan per label.
    rng = np.random.default_rng(5)
    n = 10_000
    left = pd.DataFrame(rng.normal(size=(3, n)), columns=rng.permutation(n))
    right = pd.DataFrame(rng.normal(size=(3, n)), columns=rng.permutation(n) + n // 2)
    ph.assert_like_pandas(ph.run_op("add.table.table", left, right), left + right)
    # text labels
    left = left.iloc[:, :2000].set_axis([f"c{i}" for i in left.columns[:2000]], axis=1)
    right = right.iloc[:, :2000].set_axis([f"c{i}" for i in right.columns[:2000]], axis=1)
    ph.assert_like_pandas(ph.run_op("sub.table.table", left, right), left - right)


_DAILY = pd.Series(np.arange(8.0), index=pd.date_range("2020-01-01", periods=8, freq="D"))


@pytest.mark.parametrize("right", [
    _DAILY,                                  # equal labels: the left's frequency
    _DAILY.set_axis(_DAILY.index._with_freq(None)),
    _DAILY.iloc[::2],                        # every other day (2D): none
    _DAILY.iloc[[0, 2, 3]],                  # irregular: none
    _DAILY.iloc[2:5],                        # a daily run inside: daily
    pd.Series([], dtype="float64"),          # no rows: the left's frequency
], ids=["equal", "equal without freq", "every other day", "irregular", "daily run", "empty"])
@pytest.mark.parametrize("verb", ["add", "mul", "truediv", "pow"])
def test_aligned_regular_index_keeps_frequency_as_pandas(right, verb):
    expected = getattr(_DAILY, f"__{verb}__")(right)
    got = ph.run_op(f"{verb}.vector.vector", _DAILY, right)
    got.name = expected.name
    ph.assert_like_pandas(got, expected)
    assert got.index.freq == expected.index.freq


@pytest.mark.parametrize("left, right", [
    (pd.Series([1.0, 2.0], index=pd.date_range("2020-01-01", periods=2)),
     pd.Series([1.0], index=pd.Index([pd.Timestamp("2020-01-01").date()], dtype=object))),
    (pd.Series([True, False], index=pd.Index(["a", "b"])), pd.Series([1, 0])),
], ids=["datetimes with dates", "text with integers"])
def test_labels_of_two_kinds_are_refused(left, right):
    # pandas aligns them as objects; the joined labels would be one column of two kinds.
    left + right  # pandas answers
    with pytest.raises(ValueError, match="Different types of keys are about to be merged"):
        ph.run_op("add.vector.vector", left, right)


@pytest.mark.parametrize("zone_left", [None, "UTC"])
def test_naive_and_zoned_labels_are_pandas_type_error(zone_left):
    times = pd.date_range("2020-01-01", periods=3, freq="h")
    left = pd.Series([1.0, 2.0, 3.0], index=times.tz_localize(zone_left))
    right = pd.Series([1.0, 2.0, 3.0], index=times.tz_localize(None if zone_left else "UTC"))
    with pytest.raises(TypeError, match="Cannot join tz-naive with tz-aware"):
        left + right
    with pytest.raises(TypeError, match="Cannot join tz-naive with tz-aware DatetimeIndex"):
        ph.run_op("add.vector.vector", left, right)


@pytest.mark.parametrize("left, right", [
    ({"b": [1.0], 1: [2.0]}, {"a": [1.0], 0: [3.0]}),
    ({"test": [1.0]}, {"foo": [1.0], ("bar", "baz"): [3.0]}),
    ({"b": [1.0], pd.Timestamp("2020-01-01"): [2.0]}, {"a": [1.0]}),
    ({"b": [1.0], 2.5: [2.0]}, {1: [1.0], 0.5: [3.0]}),    # numbers only: by value
    ({"b": [1.0]}, {"a": [1.0], "c": [2.0]}),                # texts only
], ids=["texts and integers", "texts and a tuple", "texts and a time", "numbers", "texts"])
def test_column_labels_of_several_kinds_in_pandas_order(left, right):
    # pandas sorts a union it cannot compare as one kind with the texts after
    # the other labels.
    left, right = pd.DataFrame(left), pd.DataFrame(right)
    expected = left + right
    got = ph.run_op("add.table.table", left, right)
    assert list(got.columns) == list(expected.columns)
    ph.assert_like_pandas(got, expected)
