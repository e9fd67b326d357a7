"""Reductions on the backend "zelk" against pandas on random frames: by function
name over columns and rows, per column, series reductions and quantiles.
Intended differences from pandas are listed where they are tested."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph
import vondrel_ext as v

from column_programs import F64, TCN, VSc, VStr, TVStr, Options, Str, run_op, run_value_op



def numeric_frame(seed, n=200, nulls=True, infs=True):
    rng = np.random.default_rng(seed)
    f = rng.normal(scale=1e3, size=n)
    g = rng.integers(-10**6, 10**6, n).astype(float) / 8
    if nulls:
        f[rng.random(n) < 0.1] = np.nan
        g[rng.random(n) < 0.3] = np.nan
    if infs:
        f[rng.integers(n)] = np.inf
        g[rng.integers(n)] = -np.inf
    return pd.DataFrame({"f": f, "g": g, "i": rng.integers(-1000, 1000, n), "b": rng.random(n) < 0.4,
                         "u": rng.integers(0, 7, n).astype("int32")})


def series_of(ours):
    """The one-column result as a series (its column is unnamed)."""
    assert ours.shape[1] == 1
    return ours.iloc[:, 0]


def assert_close(ours, expected):
    np.testing.assert_array_equal(np.asarray(ours.index), np.asarray(expected.index))
    np.testing.assert_allclose(np.asarray(ours, dtype=float), np.asarray(expected, dtype=float),
                               rtol=1e-12, equal_nan=True)


def aggregate(df, funcs, axis=0, ddof=1, **kw):
    return run_op("aggregate", df, [VStr(funcs), Options(ddof)], {"axis": axis}, **kw)


@pytest.mark.parametrize("func", ["sum", "mean", "min", "max", "count", "median", "var", "std", "nunique"])
@pytest.mark.parametrize("seed", [1, 2])
def test_column_reductions(func, seed):
    df = numeric_frame(seed)
    if func in ("min", "max"):
        df = df.drop(columns="b")  # see test_mixed_kinds_intended_difference
    ours = series_of(aggregate(df, func))
    assert_close(ours, getattr(df, func)())


@pytest.mark.parametrize("ddof", [0, 1, 2])
def test_std_ddof(ddof):
    df = numeric_frame(3, infs=False)
    assert_close(series_of(aggregate(df, "std", ddof=ddof)), df.std(ddof=ddof))
    assert_close(series_of(aggregate(df, "var", ddof=ddof)), df.var(ddof=ddof))


def test_mixed_kinds_intended_difference():
    # pandas gives an object series mixing numbers and booleans; results that
    # have no common type are refused here.
    df = numeric_frame(4)
    with pytest.raises(v.NotImplementedError, match="can not concatenate"):
        aggregate(df, "max")
    with pytest.raises(v.NotImplementedError, match="can not concatenate"):
        aggregate(df, ["sum", "max"])


def test_list_of_functions():
    df = numeric_frame(4).drop(columns="b")
    ours = aggregate(df, ["sum", "max", "min", "max"])
    expected = df.agg(["sum", "max", "min"])
    expected = pd.concat([expected, expected.loc[["max"]]])  # pandas refuses a repeated name
    assert list(ours.index) == list(expected.index)
    for c in df.columns:
        np.testing.assert_allclose(ours[c].astype(float), expected[c].astype(float), rtol=1e-12)


def test_reductions_do_not_depend_on_the_thread_count():
    # Bit-identical sums, means, deviations and medians with 1, 3 and 8 threads.
    df = numeric_frame(5, n=300000)
    saved = pa.cpu_count()
    try:
        results = []
        for threads in (1, 3, 8):
            pa.set_cpu_count(threads)
            results.append([series_of(aggregate(df, f)) for f in ("sum", "mean", "std", "median")] +
                           [series_of(aggregate(df, "sum", axis=1))])
    finally:
        pa.set_cpu_count(saved)
    for other in results[1:]:
        for a, b in zip(results[0], other):
            assert a.equals(b)


def test_string_columns_intended_differences():
    df = pd.DataFrame({"i": [1, 2, 3], "s": ["a", "b", None]})
    # pandas 2 concatenates strings in sum(); the backend refuses a numeric-only
    # reduction of a string column with pandas' TypeError for other dtypes.
    with pytest.raises(TypeError, match="does not support reduction 'sum'"):
        aggregate(df, "sum")
    # max works on strings as in pandas; beside a missing value it is
    # pandas' TypeError (it compares the text with NaN).
    with pytest.raises(TypeError, match="'>=' not supported between instances of 'str' and 'float'"):
        aggregate(df, ["max"])
    ours = aggregate(df.fillna("c"), ["max"])
    assert ours.loc["max", "s"] == "c" and ours.loc["max", "i"] == 3
    # Under the older pandas rules string columns are left out of numeric-only
    # reductions.
    older = series_of(aggregate(df, "sum", under2=True))
    assert list(older.index) == ["i"] and older.iloc[0] == 6


def test_distinct_counts_of_durations_are_counts():
    # The number of distinct durations is a count as for any other column, not
    # a duration (beside other columns it is one number among theirs).
    df = pd.DataFrame({"d": pd.to_timedelta([1, 2, 2, None], unit="s"), "i": [1, 1, 2, 3]})
    pd.testing.assert_series_equal(series_of(aggregate(df, "nunique")), df.nunique())
    pd.testing.assert_frame_equal(aggregate(df, ["nunique", "count"]), df.agg(["nunique", "count"]))
    only = df[["d"]]
    pd.testing.assert_series_equal(series_of(aggregate(only, "nunique")), only.nunique())
    assert run_value_op("aggregate_column.scalar", only, [Str("nunique"), Options(1)]) == 2


def test_empty_list_form_refused():
    with pytest.raises(ValueError, match="no results"):
        aggregate(pd.DataFrame({"s": ["a"]}), ["sum"], under2=True)


@pytest.mark.parametrize("func", ["sum", "max", "min", "mean", "std", "median", "count"])
def test_series_reduction(func):
    s = numeric_frame(6)["g"]
    ours = run_value_op("aggregate_column.scalar", s.to_frame(), [Str(func), Options(1)])
    expected = getattr(s, func)()
    np.testing.assert_allclose(float(ours), float(expected), rtol=1e-12)


def test_series_reduction_of_all_missing():
    s = pd.Series([np.nan, np.nan], name="g")
    assert run_value_op("aggregate_column.scalar", s.to_frame(), [Str("sum"), Options(1)]) == 0
    assert pd.isna(run_value_op("aggregate_column.scalar", s.to_frame(), [Str("max"), Options(1)]))


# ---------------------------------------------------------------------------
# Row-wise

@pytest.mark.parametrize("func", ["sum", "mean", "count", "all", "any"])
def test_row_reductions(func):
    df = numeric_frame(7)
    ours = series_of(aggregate(df, func, axis=1))
    expected = getattr(df, func)(axis=1)
    if func in ("all", "any"):
        # pandas treats NaN as True in all/any; a missing value is skipped here.
        expected = getattr(df.fillna({"f": func == "all", "g": func == "all"}).astype(bool), func)(axis=1)
    assert_close(ours, expected)


def test_row_sum_types():
    df = pd.DataFrame({"i": [1, 2], "j": np.array([3, 4], dtype="int32")})
    assert series_of(aggregate(df, "sum", axis=1)).dtype == np.int64
    df["b"] = [True, False]
    assert series_of(aggregate(df, "sum", axis=1)).dtype == np.float64


def test_row_mean_of_mixed_columns():
    # pandas refuses text or times beside numbers in a row; older pandas left
    # them out, as the numeric-only mean does.
    df = numeric_frame(8)
    df["s"] = "x"
    df["t"] = pd.Timestamp("2020-01-01")
    with pytest.raises(TypeError):
        df.mean(axis=1)
    with pytest.raises(TypeError, match="unsupported operand"):
        aggregate(df, "mean", axis=1)
    ours = series_of(aggregate(df, "mean", axis=1, under2=True))
    assert_close(ours, df.mean(axis=1, numeric_only=True))


def test_row_list_form_and_refusal():
    df = numeric_frame(9)
    ours = aggregate(df, ["sum", "count"], axis=1)
    assert list(ours.columns) == ["sum", "count"]
    assert_close(ours["sum"], df.sum(axis=1))
    with pytest.raises(v.NotImplementedError, match="unsupported function: median"):
        aggregate(df, "median", axis=1)


# ---------------------------------------------------------------------------
# Quantiles

INTERPOLATIONS = ["linear", "lower", "higher", "midpoint", "nearest"]


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_quantile_list(interpolation):
    df = numeric_frame(10, infs=False)[["f", "g", "i"]]
    q = [0.1, 0.5, 0.93, 0.0, 1.0]
    ours = run_op("quantile", df, [VSc(q), Str(interpolation)])
    expected = df.quantile(q, interpolation=interpolation)
    np.testing.assert_allclose(np.asarray(ours.index, dtype=float), q)
    for c in df.columns:
        np.testing.assert_allclose(ours[c].astype(float), expected[c].astype(float), rtol=1e-12)


@pytest.mark.parametrize("interpolation", INTERPOLATIONS)
def test_quantile_single(interpolation):
    df = numeric_frame(11)[["f", "g", "i"]]
    ours = series_of(run_op("quantile", df, [VSc(0.37), Str(interpolation)]))
    assert_close(ours, df.quantile(0.37, interpolation=interpolation))
    s = df["g"]
    value = run_value_op("quantile_scalar", s.to_frame(), [F64(0.37), Str(interpolation)])
    np.testing.assert_allclose(value, s.quantile(0.37, interpolation=interpolation), rtol=1e-12)


def test_quantile_at_an_infinity_intended_difference():
    # The quantile that falls on an infinite value is that infinity; pandas
    # gives NaN there (its interpolation computes inf - inf).
    df = pd.DataFrame({"f": [1.0, 2.0, np.inf, np.inf]})
    ours = run_op("quantile", df, [VSc([0.5, 1.0]), Str("linear")])
    assert ours["f"].tolist() == [np.inf, np.inf]
    assert df.quantile([0.5, 1.0])["f"].isna().all()


@pytest.mark.parametrize("q", [-0.1, 1.5, float("nan")])
def test_quantile_positions_outside_the_interval(q):
    df = numeric_frame(12)[["f"]]
    for interpolation in ["linear", "nearest", "cubic"]:
        with pytest.raises(ValueError, match=r"percentiles should all be in the interval \[0, 1\]"):
            run_op("quantile", df, [VSc([0.5, q]), Str(interpolation)])
        with pytest.raises(ValueError, match=r"percentiles should all be in the interval \[0, 1\]"):
            run_value_op("quantile_scalar", df, [F64(q), Str(interpolation)])
    with pytest.raises(ValueError, match="'cubic' is not a valid method"):
        run_op("quantile", df, [VSc(0.5), Str("cubic")])


# ---------------------------------------------------------------------------
# Per-column aggregation

def specified(df, funcs, columns, relabels=()):
    return run_op("aggregate_specified", df, [TVStr(funcs), TCN(columns), TCN(relabels)], {"axis": 0})


def test_agg_dict_with_lists():
    df = numeric_frame(13)
    ours = specified(df, [["sum", "mean"], "max"], ["f", "i"])
    expected = df.agg({"f": ["sum", "mean"], "i": "max"})
    assert list(ours.index) == list(expected.index)
    assert list(ours.columns) == list(expected.columns)
    for c in expected.columns:
        np.testing.assert_allclose(ours[c].astype(float), expected[c].astype(float), rtol=1e-12)


def test_agg_dict_of_single_names():
    df = numeric_frame(14)
    ours = series_of(specified(df, ["sum", "max"], ["f", "i"]))
    assert_close(ours, df.agg({"f": "sum", "i": "max"}))


def test_named_aggregation():
    df = numeric_frame(15)
    ours = specified(df, ["sum", "max", "min"], ["g", "f", "g"], ["x", "y", "z"])
    expected = df.agg(x=("g", "sum"), y=("f", "max"), z=("g", "min"))
    assert list(ours.index) == list(expected.index)
    for c in expected.columns:
        np.testing.assert_allclose(ours[c].astype(float), expected[c].astype(float), rtol=1e-12)


# ---------------------------------------------------------------------------
# Row-wise sums of text

def _text(values, dtype=None):
    return pd.array(values, dtype=dtype) if dtype else pd.Series(values, dtype=object)


@pytest.mark.parametrize("frame", [
    # pandas' string dtype skips missing values: a row without one is "".
    {"a": _text(["x", None, None], "string"), "b": _text([None, "y", None], "string")},
    {"a": _text(["x", None], "string[pyarrow]"), "b": _text(["y", "w"], "string[pyarrow]")},
    {"a": _text(["x", None], "string")},
    {"a": _text([], "string"), "b": _text([], "string")},
    # Object text without missing values, and beside pandas' strings.
    {"a": _text(["x", "z"]), "b": _text(["y", "w"])},
    {"a": _text(["x", "v"], "string"), "b": _text(["y", "w"])},
], ids=["string", "string[pyarrow]", "one column", "no rows", "objects", "string and objects"])
def test_row_sum_of_text_joins_as_pandas(frame):
    df = pd.DataFrame(frame)
    ours = series_of(aggregate(df, "sum", axis=1))
    expected = df.sum(axis=1)
    assert ours.dtype == expected.dtype
    assert ours.tolist() == expected.tolist()


@pytest.mark.parametrize("frame, error", [
    # Object text adds a missing value as the int 0: pandas refuses it beside
    # a text, and a row of missing values only is the int 0.
    ({"a": _text(["x", None]), "b": _text(["y", "w"])}, TypeError),
    ({"a": _text(["x", "v"], "string"), "b": _text(["y", None])}, TypeError),
    ({"a": _text(["x", None]), "b": _text(["y", None])}, v.NotImplementedError),
], ids=["objects", "string and objects", "a row of missing values only"])
def test_row_sum_of_text_with_missing_objects(frame, error):
    df = pd.DataFrame(frame)
    if error is TypeError:
        with pytest.raises(TypeError):
            df.sum(axis=1)
    else:
        assert df.sum(axis=1).tolist()[-1] == 0
    with pytest.raises(error):
        aggregate(df, "sum", axis=1)


# ---------------------------------------------------------------------------
# Results labelled by a frame's column axis

def test_results_labelled_by_the_columns_take_plain_labels():
    # The labels of a result over the columns are the columns' labels, not
    # their axis: no frequency, no categories, and no kind for no labels.
    days = pd.DataFrame(np.arange(6.0).reshape(2, 3),
                        columns=pd.date_range("2000-01-03", periods=3, freq="B"))
    ours = series_of(aggregate(days, "mean"))
    assert days.mean().index.freq == "B" and ours.index.freq is None
    assert ours.index.equals(days.mean().index)
    categorical = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    categorical.columns = pd.CategoricalIndex(categorical.columns)
    ours = ph.run_op("describe", categorical, series=False)
    assert isinstance(categorical.describe().columns, pd.CategoricalIndex)
    assert type(ours.columns) is pd.Index and list(ours.columns) == ["a", "b"]
    mixed = pd.DataFrame({"x": [1, 1], 0: [1, 2], 1: [3, 4]})
    ours = ph.run_op("groupby_agg", mixed, ["x"], ["mean"], [], [], as_index=True, dropna=True,
                     sort=True)
    assert mixed.groupby("x").mean().columns.dtype == object
    assert ours.columns.dtype == np.int64 and list(ours.columns) == [0, 1]
    for func in ("sum", "count"):
        ours = series_of(aggregate(pd.DataFrame(), func))
        assert isinstance(getattr(pd.DataFrame(), func)().index, pd.RangeIndex)
        assert len(ours) == 0 and ours.index.dtype == object


@pytest.mark.parametrize("frame, func, text", [
    (pd.DataFrame({"A": [1.5, 2.0], "foo": ["bar", "baz"]}), "max",
     "can not concatenate double and string"),
    (pd.DataFrame({"A": [1, 1], "B": pd.to_datetime(["2000-01-01", "2000-01-01"])}), "mean",
     "can not concatenate double and timestamp"),
    (pd.DataFrame({"A": pd.to_timedelta([1, 2]), "B": [1, 2]}), "sum",
     "can not concatenate duration.* and int64"),
], ids=["max of numbers and text", "mean of numbers and times", "sum of durations and ints"])
def test_reductions_over_columns_of_several_kinds_are_refused(frame, func, text):
    # pandas answers an object Series of the columns' results; a table column
    # holds one type.
    assert getattr(frame, func)().dtype == object
    with pytest.raises(v.NotImplementedError, match=text):
        aggregate(frame, func)
    labels = pd.DataFrame({"C": [2.0, 1.0, 5.0], 1: [4.0, 2.0, 2.0]})
    assert list(labels.corr().index) == ["C", 1]
    with pytest.raises(v.NotImplementedError, match="can not concatenate string and int64"):
        ph.run_op("table_corr", labels, "pearson", min_periods=1, numeric_only=False)


@pytest.mark.parametrize("columns", [
    pd.MultiIndex.from_tuples([("A", "g"), ("B", "g"), ("C", "g")], names=["x", "y"]),
    pd.Index(["A", "B", "C"], name="alpha"),
], ids=["two levels", "a named axis"])
@pytest.mark.parametrize("funcs", ["sum", "mean", ["sum", "mean"], ["count"]])
def test_row_results_take_a_column_axis_of_their_own(columns, funcs):
    # A row's results are new columns: the function names under an unnamed
    # axis of one level, whatever the frame's column axis.
    df = pd.DataFrame(np.arange(9).reshape(3, 3), columns=columns)
    ours = aggregate(df, funcs, axis=1)
    expected = df.agg(funcs, axis=1)
    if isinstance(funcs, str):
        ours = series_of(ours)
        assert ours.name is None
        ph.assert_like_pandas(ours, expected)
    else:
        assert list(ours.columns.names) == [None] and list(ours.columns) == funcs
        ph.assert_like_pandas(ours, expected)


@pytest.mark.parametrize("func, error, text", [
    ("sum", TypeError, "dtype decimal128 does not support reduction 'sum'"),
    ("mean", TypeError, "dtype decimal128 does not support reduction 'mean'"),
    ("median", TypeError, "dtype decimal128 does not support reduction 'median'"),
    ("max", v.NotImplementedError, "a value of type decimal128.* is not supported as a scalar"),
])
def test_reductions_of_decimals_are_refused(func, error, text):
    # pandas reduces Decimal objects in Python (a Decimal, or a float for a
    # mean); the engine holds no Decimal scalar and reduces no decimals.
    import decimal
    df = pd.DataFrame({"c": [decimal.Decimal("1.5"), decimal.Decimal("2.5")]})
    getattr(df["c"], func)()
    with pytest.raises(error, match=text):
        ph.run_op("aggregate_column.scalar", df, func, v.AggregateOptions())
