"""Reshaping kernels through `execute`, compared with pandas itself: concat,
melt, explode, copy and a categorical's categories."""
import datetime

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

_rng = np.random.default_rng(39)


def _frame(n, cols="abc", seed=0):
    rng = np.random.default_rng(seed)
    data = {}
    for i, c in enumerate(cols):
        if i % 3 == 0:
            data[c] = rng.integers(-100, 100, n)
        elif i % 3 == 1:
            v = rng.normal(0, 10, n)
            v[rng.random(n) < 0.1] = np.nan
            data[c] = v
        else:
            data[c] = pd.Series(rng.choice(["x", "yy", None], n), dtype=object)
    return pd.DataFrame(data)


# ---------------------------------------------------------------------------
# copy and categories

def test_copy_returns_the_same_frame():
    df = _frame(50)
    for deep in (True, False):
        ph.assert_like_pandas(ph.run_op("copy", df, deep), df.copy(deep=deep))


def test_cat_categories_like_pandas():
    s = pd.Series(pd.Categorical(["b", "a", None, "c", "a"], categories=["c", "b", "a"]), name="s")
    out = ph.run_op("cat_categories", s.to_frame())
    assert list(out.iloc[:, 0]) == list(s.cat.categories)


def test_cat_categories_of_a_non_categorical_fails_as_pandas():
    s = pd.Series([1, 2, 3], name="s")
    ph.assert_error_like(lambda: ph.run_op("cat_categories", s.to_frame()), AttributeError,
                         lambda: s.cat.categories)


# ---------------------------------------------------------------------------
# concat

def _concat(frames, **kw):
    return ph.run_op("concat", list(frames), ignore_index=kw.get("ignore_index", False),
                     no_align=kw.get("no_align", False))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_concat_by_position_random_frames(seed):
    a = _frame(int(_rng.integers(0, 40)), seed=seed)
    b = _frame(int(_rng.integers(1, 40)), seed=seed + 10)
    b.index = b.index + 100
    ph.assert_like_pandas(_concat([a, b]), pd.concat([a, b]))
    ph.assert_like_pandas(_concat([a, b], ignore_index=True), pd.concat([a, b], ignore_index=True))


def test_concat_by_label_fills_missing_columns():
    a = pd.DataFrame({"a": [1.5, 2.5], "b": ["x", "y"]})
    b = pd.DataFrame({"b": ["z"], "c": [0.25]})
    ph.assert_like_pandas(_concat([a, b]), pd.concat([a, b]))
    ph.assert_like_pandas(_concat([a, b], ignore_index=True), pd.concat([a, b], ignore_index=True))


def test_concat_by_label_never_reads_an_index_level_as_data():
    # The second frame's index is named like the missing column "a": pandas
    # still gives nulls there, never the index values.
    a = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    b = pd.DataFrame({"b": [5.0, 6.0]}, index=pd.Index([7, 8], name="a"))
    ph.assert_like_pandas(_concat([a, b]), pd.concat([a, b]))


def test_concat_of_one_remaining_frame_honours_ignore_index():
    a = pd.DataFrame({"a": [1, 2, 3]}, index=[5, 6, 7])
    empty = pd.DataFrame()
    ph.assert_like_pandas(_concat([a], ignore_index=True), pd.concat([a], ignore_index=True))
    ph.assert_like_pandas(_concat([a, empty], ignore_index=True),
                          pd.concat([a, empty], ignore_index=True))
    ph.assert_like_pandas(_concat([a]), pd.concat([a]))


def test_concat_index_names():
    a = pd.DataFrame({"v": [1, 2]}, index=pd.Index([1, 2], name="k"))
    b = pd.DataFrame({"v": [3]}, index=pd.Index([3], name="k"))
    c = pd.DataFrame({"v": [4]}, index=pd.Index([4], name="m"))
    ph.assert_like_pandas(_concat([a, b]), pd.concat([a, b]))
    ph.assert_like_pandas(_concat([a, c]), pd.concat([a, c]))


TYPE_CASES = [
    ("int8 with uint8", pd.Series([1, -2], dtype="int8"), pd.Series([200], dtype="uint8")),
    ("int64 with float64", pd.Series([1, 2]), pd.Series([0.5])),
    ("float32 with int16", pd.Series([1.5], dtype="float32"), pd.Series([3], dtype="int16")),
    ("equal categories", pd.Series(pd.Categorical(["a", "b"], categories=["a", "b"])),
     pd.Series(pd.Categorical(["b"], categories=["a", "b"]))),
    ("timestamp units", pd.Series(pd.to_datetime(["2020-01-01"]).astype("datetime64[s]")),
     pd.Series(pd.to_datetime(["2021-01-01 00:00:00.123456789"]))),
    ("nulls only", pd.Series([1.5, 2.5]), pd.Series([None, None], dtype=float)),
    # A frame's column of NumPy booleans beside NumPy integers: the integers' type.
    ("bool with int64", pd.Series([True, False]), pd.Series([1, 3])),
    ("int8 with bool", pd.Series([-1], dtype="int8"), pd.Series([True, False])),
    ("bool with uint16", pd.Series([True]), pd.Series([7], dtype="uint16")),
    ("bool of no rows with int32", pd.Series([], dtype=bool), pd.Series([2], dtype="int32")),
    # Numbers, booleans and times pandas holds as objects stay objects.
    ("object integers", pd.Series([1, 2], dtype=object), pd.Series([3], dtype=object)),
    ("object integers with int64", pd.Series([1, 2], dtype=object), pd.Series([3])),
    ("float64 with object floats", pd.Series([0.5]), pd.Series([1.5, None], dtype=object)),
    ("object booleans", pd.Series([True], dtype=object), pd.Series([False], dtype=object)),
    ("object datetimes", pd.Series([datetime.datetime(2012, 1, 1)], dtype=object),
     pd.Series([datetime.datetime(1012, 1, 2)], dtype=object)),
]


@pytest.mark.parametrize("case, s1, s2", TYPE_CASES, ids=[c[0] for c in TYPE_CASES])
def test_concat_type_rules_like_pandas(case, s1, s2):
    a, b = s1.to_frame("x"), s2.to_frame("x")
    ph.assert_like_pandas(_concat([a, b]), pd.concat([a, b]))


def _dated(start, periods, freq="D"):
    return pd.Series(np.arange(periods, dtype=float), name="v",
                     index=pd.date_range(start, periods=periods, freq=freq))


# Datetime labels keep their frequency where each piece starts a step after
# the last one ends.
FREQ_CASES = {
    "following days": [_dated("2020-01-01", 5), _dated("2020-01-06", 10), _dated("2020-01-16", 5)],
    "a gap": [_dated("2020-01-01", 5), _dated("2020-01-07", 5)],
    "an overlap": [_dated("2020-01-01", 5), _dated("2020-01-05", 5)],
    "two frequencies": [_dated("2020-01-01", 4), _dated("2020-01-05", 4, "2D")],
    "zoned milliseconds": [_dated(pd.Timestamp("2013-01-01", tz="UTC"), 50, "50ms"),
                           _dated(pd.Timestamp("2013-01-01 00:00:02.5", tz="UTC"), 50, "50ms")],
    "timedeltas": [pd.Series([1.0, 2.0], index=pd.timedelta_range("1h", periods=2, freq="h")),
                   pd.Series([3.0, 4.0], index=pd.timedelta_range("3h", periods=2, freq="h"))],
}


@pytest.mark.parametrize("case", list(FREQ_CASES))
def test_concat_keeps_the_frequency_of_following_pieces(case):
    pieces = FREQ_CASES[case]
    for frames in (False, True):
        given = [p.to_frame("v") for p in pieces] if frames else pieces
        ours = ph.run_op("concat", given, ignore_index=False, no_align=not frames)
        expected = pd.concat(given)
        ph.assert_like_pandas(ours, expected)
        assert ours.index.freq == expected.index.freq


def test_concat_different_categories_become_values():
    a = pd.DataFrame({"x": pd.Categorical(["a", "b"])})
    b = pd.DataFrame({"x": pd.Categorical(["c"])})
    out = _concat([a, b])
    expected = pd.concat([a, b])
    assert expected["x"].dtype == object
    assert list(out["x"]) == list(expected["x"])
    assert not isinstance(out["x"].dtype, pd.CategoricalDtype)


def test_concat_of_series():
    s1 = pd.Series([1.0, 2.0], name="s")
    s2 = pd.Series([3.0], name="s", index=[9])
    out = ph.run_op("concat", [s1, s2], ignore_index=False, no_align=True)
    ph.assert_like_pandas(out, pd.concat([s1, s2]))


def test_concat_errors():
    ph.assert_error_like(lambda: _concat([]), ValueError, lambda: pd.concat([]))
    # Booleans beside floats are objects to pandas, which a column does not hold.
    a = pd.DataFrame({"x": [True]})
    b = pd.DataFrame({"x": [1.5]})
    assert pd.concat([a, b])["x"].dtype == object
    with pytest.raises(v.NotImplementedError, match="can not concatenate"):
        _concat([a, b])
    # A Series of booleans beside integers is objects too (a frame's column is not).
    assert pd.concat([a["x"], b["x"].astype("int64")]).dtype == object
    with pytest.raises(v.NotImplementedError, match="can not concatenate"):
        ph.run_op("concat", [a["x"], b["x"].astype("int64")], ignore_index=False,
                  no_align=True)


# ---------------------------------------------------------------------------
# melt

def _melt(df, id_vars=None, value_vars=None, var_name=None, value_name="value",
          ignore_index=True):
    return ph.run_op("melt", df, id_vars, value_vars, var_name, value_name,
                     ignore_index=ignore_index)


def test_melt_like_pandas():
    df = _frame(30, cols="ABC", seed=5).assign(C=lambda d: d["B"] * 2)
    df.index = df.index * 3
    for ignore_index in (True, False):
        got = _melt(df, ["A"], ["B", "C"], "v", "val", ignore_index)
        ph.assert_like_pandas(got, df.melt(id_vars=["A"], value_vars=["B", "C"], var_name="v",
                                           value_name="val", ignore_index=ignore_index))
    ph.assert_like_pandas(_melt(df[["B", "C"]]), df[["B", "C"]].melt())
    ph.assert_like_pandas(_melt(df[["A", "B", "C"]], ["A"]), df.melt(id_vars=["A"]))


@pytest.mark.parametrize("id_vars, value_vars", [(None, []), ([], []), ([], None), (["A"], []),
                                                 ([], ["B"])])
def test_melt_of_empty_lists_selects_as_pandas(id_vars, value_vars):
    # pandas selects columns only when id_vars or value_vars names one: two
    # empty lists melt every column (once an empty frame of no rows).
    df = pd.DataFrame({"A": [1, 3], "B": [2, 4], "C": [5, 6]})
    ph.assert_like_pandas(_melt(df, id_vars, value_vars),
                          df.melt(id_vars=id_vars, value_vars=value_vars))


def test_melt_errors_like_pandas():
    df = pd.DataFrame({"A": [1], "B": [2.0]})
    ph.assert_error_like(lambda: _melt(df, ["X"], ["B"]), KeyError,
                         lambda: df.melt(id_vars=["X"], value_vars=["B"]))
    ph.assert_error_like(lambda: _melt(df, ["A"], ["Y", "Z"]), KeyError,
                         lambda: df.melt(id_vars=["A"], value_vars=["Y", "Z"]))
    ph.assert_error_like(lambda: _melt(df, ["A"], ["B"], value_name="A"), ValueError,
                         lambda: df.melt(id_vars=["A"], value_vars=["B"], value_name="A"))
    # On two column levels a tuple alone is no list of tuples.
    two = pd.DataFrame([[1.0, 2.0, 3.0]], columns=pd.MultiIndex.from_tuples(
        [("A", "a"), ("B", "b"), ("C", "c")]))
    for id_vars, value_vars in ((("A", "a"), [ph.levels("B", "b")]),
                                ([ph.levels("A", "a")], ("B", "b")),
                                (("A", "a"), ("B", "b"))):
        def theirs(i=id_vars, w=value_vars):
            return two.melt(id_vars=i if isinstance(i, tuple) else [tuple(i[0])],
                            value_vars=w if isinstance(w, tuple) else [tuple(w[0])])
        ph.assert_error_like(lambda i=id_vars, w=value_vars: _melt(two, i, w), ValueError, theirs)


# ---------------------------------------------------------------------------
# explode

def test_explode_keeps_a_row_for_empty_and_missing_lists():
    df = pd.DataFrame({"a": [[1, 2], [], None, [3]], "b": [["x", "y"], [], None, ["z"]],
                       "c": [1.5, 2.5, 3.5, 4.5]}, index=[10, 11, 12, 13])
    for ignore_index in (True, False):
        got = ph.run_op("explode", df, ["a", "b"], ignore_index=ignore_index)
        expected = df.explode(["a", "b"], ignore_index=ignore_index)
        assert list(got.index) == list(expected.index)
        assert list(got["c"]) == list(expected["c"])
        for col in ("a", "b"):
            assert [None if pd.isna(v) else v for v in got[col]] == \
                [None if pd.isna(v) else v for v in expected[col]]


def test_explode_counts_a_missing_or_empty_list_as_one_element():
    df = pd.DataFrame({"a": [[0, 1], [5], [], [2, 3]], "b": [9, 8, 7, 6],
                       "c": [[1, 2], np.nan, [], [8, 9]]})
    got = ph.run_op("explode", df, ["a", "c"], ignore_index=False)
    expected = df.explode(["a", "c"])
    assert list(got.index) == list(expected.index)
    for col in ("a", "b", "c"):
        assert [None if pd.isna(v) else v for v in got[col]] == \
            [None if pd.isna(v) else v for v in expected[col]]
    uneven = pd.DataFrame({"a": [[1, 2], None], "c": [[1, 2], [3, 4]]})
    ph.assert_error_like(lambda: ph.run_op("explode", uneven, ["a", "c"], ignore_index=False),
                         ValueError, lambda: uneven.explode(["a", "c"]))


def test_explode_errors():
    df = pd.DataFrame({"a": [[1, 2]], "b": [[1]]})
    ph.assert_error_like(lambda: ph.run_op("explode", df, ["a", "b"], ignore_index=False),
                         ValueError, "columns must have matching element counts")
    with pytest.raises(KeyError):
        ph.run_op("explode", df, ["q"], ignore_index=False)


# ---------------------------------------------------------------------------
# get_dummies

def _dummies(df, columns=None, prefix=None, sep="_", dtype="bool", drop_first=False):
    return ph.run_op("get_dummies", df, columns, prefix, sep, dtype, drop_first=drop_first)


def _dummy_frame(n, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "c": pd.Series(rng.choice(["b", "a", "c", None], n), dtype=object),
        "n": rng.integers(0, 4, n),
        "f": rng.normal(size=n),
        7: pd.Series(rng.choice(["q", "r"], n), dtype=object),
    })


@pytest.mark.parametrize("seed", [1, 2])
def test_get_dummies_like_pandas(seed):
    df = _dummy_frame(60, seed)
    ph.assert_like_pandas(
        _dummies(df, ["c"], "p", "-", "uint8", True),
        pd.get_dummies(df, columns=["c"], prefix="p", prefix_sep="-", dtype="uint8",
                       drop_first=True))
    # The default choice: the text columns, named by their labels (7 too).
    ph.assert_like_pandas(_dummies(df), pd.get_dummies(df))
    # An integer column asked for by name: numeric order, decimal names.
    ph.assert_like_pandas(_dummies(df, ["n", "c"], None, "_", "float64"),
                          pd.get_dummies(df, columns=["n", "c"], dtype="float64"))


def test_get_dummies_float_names_as_python_prints_them():
    df = pd.DataFrame({"f": [100000.0, 1e15, 1e16, 1e-5, 0.5, 100000.0],
                       "g": np.array([0.1, 2.0, 0.1, 2.0, 0.1, 2.0], np.float32)})
    ph.assert_like_pandas(_dummies(df, ["f", "g"]), pd.get_dummies(df, columns=["f", "g"]))


def test_get_dummies_of_numbers_orders_the_values_ascending():
    # The value order comes from sorting the column's distinct values (read
    # after the sort returned: the sanitizer build checks that its array is
    # still alive), first appearance being neither ascending nor descending.
    df = pd.DataFrame({"i": np.resize(np.array([100, 2, 7, 7, 100, -3]), 40),
                       "f": np.resize(np.array([0.5, -1.5, 2.25, 0.5]), 40)})
    for columns in (["i"], ["f"], ["f", "i"]):
        ph.assert_like_pandas(_dummies(df, columns), pd.get_dummies(df, columns=columns))


def test_get_dummies_categorical_keeps_category_order():
    df = pd.DataFrame({"k": pd.Categorical(["x", "z", None, "x"], categories=["z", "y", "x"])})
    ph.assert_like_pandas(_dummies(df), pd.get_dummies(df))


def test_get_dummies_errors_like_pandas():
    df = _dummy_frame(5, 3)
    ph.assert_error_like(lambda: _dummies(df, dtype="object"), ValueError,
                         lambda: pd.get_dummies(df, dtype="object"))
    ph.assert_error_like(lambda: _dummies(df, ["zz"]), KeyError)
    ph.assert_error_like(lambda: _dummies(df, ["c", 7], ["p"]), ValueError,
                         lambda: pd.get_dummies(df, columns=["c", 7], prefix=["p"]))
    ph.assert_error_like(lambda: _dummies(df, ["c"], 5), TypeError,
                         lambda: pd.get_dummies(df, columns=["c"], prefix=5))


# ---------------------------------------------------------------------------
# describe

def test_describe_like_pandas():
    rng = np.random.default_rng(8)
    df = pd.DataFrame({"i": rng.integers(-5, 5, 101), "f": rng.normal(size=101),
                       "s": ["x"] * 101, "b": [True] * 101})
    df.loc[::7, "f"] = np.nan
    ph.assert_like_pandas(ph.run_op("describe", df), df.describe())


@pytest.mark.parametrize("n", [0, 1, 2, 5, 1000, 300_001])
def test_describe_floats_exactly_like_pandas(n):
    # The percentiles are selected, not sorted: pandas' exact values with
    # ties, infinities, signed zeros, NaN and an all-NaN column.
    rng = np.random.default_rng(n)
    wide = rng.normal(size=n) * 10.0 ** rng.integers(-300, 300, n)
    ties = rng.integers(-3, 3, n).astype(float)
    ties[rng.random(n) < 0.2] = np.nan
    special = rng.choice([np.inf, -np.inf, 0.0, -0.0, 1.5, np.nan], n)
    df = pd.DataFrame({"w": wide, "t": ties, "s": special, "n": np.full(n, np.nan),
                       "i": rng.integers(-9, 9, n)})
    out, expected = ph.run_op("describe", df), df.describe()
    ph.assert_like_pandas(out, expected)
    selected = ["min", "25%", "50%", "75%", "max"]
    ph.assert_like_pandas(out.loc[selected], expected.loc[selected], check_exact=True)


def _times(n, seed, nat=True):
    rng = np.random.default_rng(seed)
    d = pd.Series(rng.integers(-2 * 10**18, 2 * 10**18, n)).astype("datetime64[ns]")
    t = pd.Series(rng.integers(-10**17, 10**17, n)).astype("timedelta64[ns]")
    if nat:
        d[rng.random(n) < 0.1] = pd.NaT
        t[rng.random(n) < 0.1] = pd.NaT
    return d, t


def _like_pandas_with_objects(out, expected):
    ph.assert_like_pandas(out, expected)
    for c in expected.columns:
        if expected[c].dtype == object:
            assert [type(x) for x in out[c]] == [type(x) for x in expected[c]], c


@pytest.mark.parametrize("n", [1, 2, 7, 101, 20_011])
def test_describe_datetimes_and_timedeltas_like_pandas(n):
    # Datetimes and timedeltas come back as objects (an integer count,
    # Timestamps or Timedeltas, NaN for a datetime's std) with pandas' exact
    # values; a datetime puts std last; a column with a time zone is left out.
    d, t = _times(n, n)
    rng = np.random.default_rng(n)
    df = pd.DataFrame({"f": rng.normal(size=n), "d": d, "i": rng.integers(0, 9, n), "t": t,
                       "z": pd.date_range("2020-01-01", periods=n, freq="h", tz="UTC"),
                       "s": ["x"] * n, "b": [True] * n})
    for cols in (list(df.columns), ["d"], ["t"], ["t", "f"], ["d", "z"], ["z"], ["z", "t"]):
        _like_pandas_with_objects(ph.run_op("describe", df[cols]), df[cols].describe())


def test_describe_missing_and_coarse_datetimes_like_pandas():
    df = pd.DataFrame({"d": pd.Series([pd.NaT] * 3, dtype="datetime64[ns]"),
                       "t": pd.to_timedelta([1, None, None], unit="s"),
                       "s": pd.Series(pd.to_datetime(["2001-01-01", "1999-05-06", None]))
                       .astype("datetime64[s]")})
    _like_pandas_with_objects(ph.run_op("describe", df), df.describe())
    _like_pandas_with_objects(ph.run_op("describe", df.iloc[:0]), df.iloc[:0].describe())


def test_describe_errors():
    # Text, booleans and such alone are described by pandas with count,
    # unique, top and freq: refused, never a frame with columns dropped.
    for df in (pd.DataFrame({"s": ["x"]}), pd.DataFrame({"b": [True], "z": pd.to_datetime(
            ["2020-01-01"]).tz_localize("UTC")})):
        ph.assert_error_like(lambda: ph.run_op("describe", df), v.NotImplementedError,
                             "describe is not supported for non-numeric columns!")


# ---------------------------------------------------------------------------
# thread count

def test_same_result_at_every_pool_size():
    import pyarrow as pa
    rng = np.random.default_rng(11)
    n = 200_000
    df = pd.DataFrame({"c": pd.Series(rng.choice(["a", "b", "c", None], n), dtype=object),
                       "f": rng.normal(size=n), "d": _times(n, 3)[0]})
    saved = pa.cpu_count()
    results = []
    try:
        for pool in (1, 3, 8):
            pa.set_cpu_count(pool)
            results.append((_dummies(df, ["c"], dtype="uint8"), ph.run_op("describe", df),
                            _concat([df, df])))
    finally:
        pa.set_cpu_count(saved)
    for r in results[1:]:
        for a, b in zip(r, results[0]):
            pd.testing.assert_frame_equal(a, b, check_exact=True)
