"""Kinds of group-by results through `execute`, compared with pandas: float32
columns stay float32, pandas' nullable kinds stay nullable (a group without
values is missing), small integer and boolean columns take pandas' sum and
product kinds, and booleans have moments; functions no engine has are a
NotImplementedError."""
import datetime
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v


def make_frame(rows=240, seed=3):
    rng = np.random.default_rng(seed)
    k = rng.integers(0, 5, rows)
    f = rng.normal(3, 4, rows)
    f[rng.random(rows) < 0.1] = np.nan
    missing = rng.random(rows) < 0.15
    ints = rng.integers(0, 250, rows)
    # Group 4 holds no value of the nullable columns.
    missing_or_4 = missing | (k == 4)
    return pd.DataFrame({
        "k": k,
        "f32": f.astype("float32"),
        "F64": pd.array(np.where(missing_or_4, None, f), dtype="Float64"),
        "I64": pd.array(np.where(missing_or_4, None, ints), dtype="Int64"),
        "u8": ints.astype("uint8"),
        "U8": pd.array(np.where(missing, None, ints), dtype="UInt8"),
        "b": rng.random(rows) < 0.4,
        "i64": ints.astype("int64"),
    })


DF = make_frame()
COLUMNS = ["f32", "F64", "I64", "u8", "U8", "b", "i64"]
AGGREGATES = ["sum", "prod", "mean", "median", "std", "var", "sem", "min", "max", "first",
              "last", "skew", "count", "nunique"]
TRANSFORMS = ["sum", "prod", "mean", "median", "std", "var", "sem", "min", "max", "first",
              "last", "skew", "count"]
ENGINES = ("Zelk", "Arrow", "SplitAndZelk", "SplitAndArrow", "Auto")


def quiet(fn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn()


def _series(out):
    return out.iloc[:, 0] if isinstance(out, pd.DataFrame) else out


def _like(ours, expected):
    # Small products of 240 values overflow alike in both; float32 moments
    # are compared at float32's precision.
    ph.assert_like_pandas(ours, expected, rtol=1e-4)


@pytest.mark.parametrize("column", COLUMNS)
@pytest.mark.parametrize("func", AGGREGATES)
def test_column_aggregate_kind(column, func):
    df = DF[["k", column]]
    if func == "prod" and column in ("f32", "F64"):
        df = df.assign(**{column: df[column] / 4 + 1})
    expected = quiet(lambda: getattr(df.groupby("k")[column], func)())
    ours = _series(ph.run_op("groupby_select_agg", df, ["k"], [func], [], [], column,
                             as_index=True, dropna=True, sort=True))
    _like(ours.rename(expected.name), expected)


@pytest.mark.parametrize("column", COLUMNS)
@pytest.mark.parametrize("func", TRANSFORMS)
def test_column_transform_kind(column, func):
    df = DF[["k", column]]
    if func == "prod" and column in ("f32", "F64"):
        df = df.assign(**{column: df[column] / 4 + 1})
    expected = quiet(lambda: df.groupby("k")[column].transform(func))
    ours = _series(ph.run_op("groupby_select_transform", df, ["k"], [func], [], [], column))
    _like(ours.rename(expected.name), expected)


@pytest.mark.parametrize("funcs", [["mean"], ["sum"], ["median"], ["mean", "std", "max"],
                                   ["var", "skew"]])
@pytest.mark.parametrize("as_index", [True, False])
def test_frame_aggregate_kinds(funcs, as_index):
    df = DF.drop(columns=["u8", "U8"]) if "skew" in funcs else DF
    g = lambda: df.groupby("k", as_index=as_index)  # noqa: E731
    expected = quiet(lambda: g().agg(funcs[0]) if len(funcs) == 1 else g().agg(funcs))
    ours = ph.run_op("groupby_agg", df, ["k"], [funcs[0] if len(funcs) == 1 else funcs], [], [],
                     as_index=as_index, dropna=True, sort=True)
    _like(ours, expected)


def test_frame_transform_kinds():
    for func in ("mean", "sum", "median", "std"):
        expected = quiet(lambda: DF.groupby("k").transform(func))
        _like(ph.run_op("groupby_transform", DF, ["k"], [func], [], []), expected)


@pytest.mark.parametrize("engine", ENGINES)
def test_kinds_on_every_engine(engine):
    flags = (f"-Bzelk,groupby.algo={engine}",)
    df = DF[["k", "f32", "F64", "I64", "b", "i64"]]
    funcs = ["mean", "sem", "median", "prod", "skew", "max"]
    try:
        ours = ph.run_op("groupby_agg", df, ["k"], [funcs], [], [], as_index=True, dropna=True,
                         sort=True, flags=flags)
        transforms = {func: ph.run_op("groupby_transform", df, ["k"], [func], [], [],
                                      flags=flags)
                      for func in ("sem", "prod", "skew", "median")}
    finally:
        ph.run_op("groupby_agg", df[["k", "i64"]], ["k"], ["sum"], [], [], as_index=True,
                  dropna=True, sort=True, flags=("-Bzelk,groupby.algo=Auto",))
    _like(ours, quiet(lambda: df.groupby("k").agg(funcs)))
    for func, result in transforms.items():
        _like(result, quiet(lambda: df.groupby("k").transform(func)))


def test_sem_of_timestamps_and_categories():
    df = pd.DataFrame({"k": [1, 1, 1, 2, 3],
                       "t": pd.to_datetime(["2020-01-01", "2020-01-03", "2020-01-08",
                                            "2021-05-05", None]),
                       "c": pd.Categorical(["a", "b", "a", "b", "a"])})
    expected = df.groupby("k")["t"].sem()
    ours = ph.run_op("groupby_select_agg", df, ["k"], ["sem"], [], [], "t", as_index=True,
                     dropna=True, sort=True)
    _like(_series(ours).rename("t"), expected)
    ph.assert_error_like(
        lambda: ph.run_op("groupby_select_agg", df, ["k"], ["sem"], [], [], "c",
                          as_index=True, dropna=True, sort=True),
        TypeError, lambda: df.groupby("k")["c"].sem())


@pytest.mark.parametrize("op,func", [("groupby_select_agg", "idxmax"),
                                     ("groupby_select_transform", "cumsum")])
def test_functions_no_engine_has(op, func):
    df = DF[["k", "i64"]]
    extra = dict(as_index=True, dropna=True, sort=True) if op.endswith("agg") else {}
    ph.assert_error_like(lambda: ph.run_op(op, df, ["k"], [func], [], [], "i64", **extra),
                         v.NotImplementedError, f"group-by function '{func}' is not available")


# pandas sums and multiplies narrow integers in 64 bits and casts back to the
# column's own kind when every result fits it.
NARROW = [("uint8", [1, 2, 3, 4, 5]), ("uint8", [200, 100, 3, 4, 5]),
          ("UInt8", [1, None, 3, 4, 5]), ("UInt8", [200, 100, 3, None, 5]),
          ("int8", [-1, 2, -3, 4, 5]), ("int8", [100, 100, 3, 4, 5]),
          ("Int8", [-1, 2, None, None, 5]), ("int16", [300, 200, 3, 4, 5]),
          ("uint16", [300, 300, 3, 4, 5]), ("int32", [-70000, 70000, 3, 4, 5]),
          ("UInt32", [70000, 70000, 3, None, 5])]


@pytest.mark.parametrize("dtype,values", NARROW)
@pytest.mark.parametrize("func", ["sum", "prod"])
def test_narrow_integer_sum_and_prod(dtype, values, func):
    df = pd.DataFrame({"k": [1, 1, 2, 2, 3], "v": pd.array(values, dtype=dtype)})
    expected = getattr(df.groupby("k")["v"], func)()
    ours = ph.run_op("groupby_select_agg", df, ["k"], [func], [], [], "v", as_index=True,
                     dropna=True, sort=True)
    _like(_series(ours).rename("v"), expected)
    expected = df.groupby("k")["v"].transform(func)
    _like(_series(ph.run_op("groupby_select_transform", df, ["k"], [func], [], [], "v"))
          .rename("v"), expected)


# A frame's sum or product by name: pandas reduces the columns of one NumPy
# dtype together, and they stay narrow only where all of them fit; the engine
# decides column by column, as pandas does for a list of functions or a
# function per column (the pass pipeline reads only the columns a program
# uses).
_TWO_NARROW = pd.DataFrame({"k": [0, 0, 1], "a": np.array([200, 207, 1], "uint8"),
                            "b": np.array([1, 2, 3], "uint8"), "c": np.array([1, 2, 3], "int8"),
                            "d": np.array([100, 100, 3], "int8"),
                            "e": pd.array([1, 2, 3], dtype="UInt8")})


@pytest.mark.parametrize("how", ["sum", "prod", "list", "per column", "transform"])
def test_narrow_integer_columns_keep_their_kinds_column_by_column(how):
    df = _TWO_NARROW
    one_by_one = {c: str(getattr(df.groupby("k")[c], "prod" if how == "prod" else "sum")().dtype)
                  for c in "abcde"}
    if how in ("sum", "prod"):
        ours = ph.run_op("groupby_agg", df, ["k"], [how], [], [], as_index=True, dropna=True,
                         sort=True)
        together = getattr(df.groupby("k"), how)()
    elif how == "list":
        ours = ph.run_op("groupby_agg", df, ["k"], [["sum"]], [], [], as_index=True,
                         dropna=True, sort=True)
        _like(ours, df.groupby("k").agg(["sum"]))
        return
    elif how == "per column":
        ours = ph.run_op("groupby_agg", df, ["k"], ["sum"] * 5, list("abcde"), [],
                         as_index=True, dropna=True, sort=True)
        _like(ours, df.groupby("k").agg({c: "sum" for c in "abcde"}))
        return
    else:
        ours = ph.run_op("groupby_transform", df, ["k"], ["sum"], [], [])
        together = df.groupby("k").transform("sum")
    assert {c: str(ours[c].dtype) for c in "abcde"} == one_by_one
    assert [str(together[c].dtype) for c in "bc"] == ["uint64", "int64"]
    _like(ours.astype(together.dtypes), together)


def _periods():
    rng = np.random.default_rng(8)
    n = 60
    p = pd.Series(pd.period_range("2020-01", periods=n, freq="M")[rng.permutation(n)])
    return pd.DataFrame({
        "k": rng.integers(0, 4, n),
        # A key category no row holds: its group has no period.
        "kc": pd.Categorical(rng.integers(0, 3, n), categories=[0, 1, 2, 3]),
        "p": p.where(rng.random(n) > 0.2),
    })


@pytest.mark.parametrize("key", ["k", "kc"])
@pytest.mark.parametrize("func", ["min", "max", "first", "last", "count", "nunique"])
def test_period_columns_aggregate_and_transform_as_pandas(key, func):
    # Periods reduce by their ordinals and come back as periods.
    df = _periods()[[key, "p"]]
    ours = ph.run_op("groupby_agg", df, [key], [func], ["p"], [], as_index=True, dropna=True,
                     sort=True)
    ph.assert_like_pandas(ours, df.groupby(key, observed=False)[["p"]].agg(func))
    if func in ("min", "max", "first", "last") and key == "k":
        ours = ph.run_op("groupby_transform", df, [key], [func], [], [])
        ph.assert_like_pandas(ours, df.groupby(key).transform(func))


@pytest.mark.parametrize("func", ["sum", "prod", "var", "std", "sem"])
def test_period_columns_refuse_sums_and_moments_as_pandas(func):
    df = _periods()[["k", "p"]]
    ph.assert_error_like(
        lambda: ph.run_op("groupby_agg", df, ["k"], [func], ["p"], [], as_index=True,
                          dropna=True, sort=True),
        TypeError, lambda: df.groupby("k")[["p"]].agg(func))


@pytest.mark.parametrize("func", ["mean", "median"])
def test_period_columns_without_rows_keep_their_dtype(func):
    # No groups, no means nor medians: periods of no rows, as pandas answers.
    df = _periods()[["k", "p"]].iloc[:0]
    ours = ph.run_op("groupby_agg", df, ["k"], [func], ["p"], [], as_index=True, dropna=True,
                     sort=True)
    ph.assert_like_pandas(ours, df.groupby("k")[["p"]].agg(func))


def _intervals():
    rng = np.random.default_rng(9)
    n = 60
    # Bounds that repeat on the left: intervals order by the left bound, then
    # the right.
    left = rng.integers(0, 6, n).astype(float)
    iv = pd.Series(pd.arrays.IntervalArray.from_arrays(left, left + rng.integers(1, 4, n),
                                                       closed="left"))
    return pd.DataFrame({
        "k": rng.integers(0, 4, n),
        "iv": iv.where(rng.random(n) > 0.2),
        "ii": pd.interval_range(0, n)[rng.permutation(n)],
    })


@pytest.mark.parametrize("column", ["iv", "ii"])
@pytest.mark.parametrize("func", ["min", "max", "first", "last", "count", "nunique"])
def test_interval_columns_aggregate_and_transform_as_pandas(column, func):
    # Intervals reduce as the codes of their distinct values in pandas' order
    # and come back as intervals.
    df = _intervals()[["k", column]]
    ours = ph.run_op("groupby_agg", df, ["k"], [func], [column], [], as_index=True, dropna=True,
                     sort=True)
    ph.assert_like_pandas(ours, df.groupby("k")[[column]].agg(func))
    if func in ("min", "max", "first", "last"):
        ours = ph.run_op("groupby_transform", df, ["k"], [func], [], [])
        ph.assert_like_pandas(ours, df.groupby("k").transform(func))


@pytest.mark.parametrize("func", ["sum", "mean", "median", "var", "std", "any", "quantile"])
def test_interval_columns_refuse_as_pandas(func):
    df = _intervals()[["k", "iv"]]
    with pytest.raises((TypeError, NotImplementedError)) as raised:
        df.groupby("k")[["iv"]].agg(func)
    exc = TypeError if isinstance(raised.value, TypeError) else v.NotImplementedError
    ph.assert_error_like(
        lambda: ph.run_op("groupby_agg", df, ["k"], [func], ["iv"], [], as_index=True,
                          dropna=True, sort=True),
        exc, str(raised.value))


# Integers a group-by gave missing values (the maxima of unused categories)
# are pandas' float64: as keys of a later group-by they stay float64, with
# their missing keys dropped, as an index and as columns.
_UNUSED = pd.DataFrame({"k": [0, 1, 0], "a": pd.Categorical([1.5, None, 1.5],
                                                            categories=[0.5, 1.5, 2.0])})


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("func", ["first", "size"])
def test_keys_of_integers_beside_missing_values_are_floats(as_index, func):
    b = ph.Body()
    maxima = b.op("groupby_select_agg", b.table(_UNUSED), ["a"], ["max"], [], [], "k",
                  as_index=False, dropna=True, sort=True)
    b.output(b.op("groupby_agg", maxima, ["k"], [func], [], [], as_index=as_index, dropna=True,
                  sort=True))
    ours = b.run()
    expected = getattr(quiet(lambda: _UNUSED.groupby("a", as_index=False)["k"].max())
                       .groupby("k", as_index=as_index), func)()
    if isinstance(expected, pd.Series):
        ours = _series(ours).rename(expected.name)
    _like(ours, expected)
    keys = expected.index if as_index else expected["k"]
    assert str((ours.index if as_index else ours["k"]).dtype) == str(keys.dtype) == "float64"


# As values, their sums, extremes, firsts and lasts are float64 too (counts
# stay integers), by group and every row's (transform), where every group
# holds a value.
_UNUSED_PAIRS = pd.DataFrame({"k": [0, 1, 0], "g": [1, 1, 2],
                              "a": pd.Categorical([1.5, 0.5, 1.5], categories=[0.5, 1.5, 2.0])})


@pytest.mark.parametrize("func", ["first", "last", "sum", "min", "max", "count"])
@pytest.mark.parametrize("transform", [False, True])
def test_values_of_integers_beside_missing_values_are_floats(func, transform):
    b = ph.Body()
    maxima = b.op("groupby_select_agg", b.table(_UNUSED_PAIRS), ["a", "g"], ["max"], [], [], "k",
                  as_index=False, dropna=True, sort=True)
    if transform:
        b.output(b.op("groupby_select_transform", maxima, ["g"], [func], [], [], "k"))
    else:
        b.output(b.op("groupby_select_agg", maxima, ["g"], [func], [], [], "k", as_index=True,
                      dropna=True, sort=True))
    ours = _series(b.run())
    grouped = quiet(lambda: _UNUSED_PAIRS.groupby(["a", "g"], as_index=False)["k"].max()
                    ).groupby("g")["k"]
    expected = quiet(lambda: grouped.transform(func) if transform else getattr(grouped, func)())
    _like(ours.rename(expected.name), expected)
    assert str(ours.dtype) == str(expected.dtype)


@pytest.mark.parametrize("selection", ["B", ["B"], ["B", "C"]])
@pytest.mark.parametrize("funcs", [["sum"], [["sum", "max"]]], ids=["sum", "list"])
def test_the_column_axis_name_under_a_selection(selection, funcs):
    # One selected column is pandas' SeriesGroupBy: its frame under
    # as_index=False names no column axis; a list keeps the frame's name.
    df = pd.DataFrame({"A": [1, 1, 2], "B": [2, 3, 4], "C": [4, 5, 6]})
    df.columns.name = "alpha"
    ours = ph.run_op("groupby_select_agg", df, ["A"], funcs, [], [], selection, as_index=False,
                     dropna=True, sort=True)
    expected = df.groupby("A", as_index=False)[selection].agg(funcs[0])
    assert list(ours.columns.names) == list(expected.columns.names)
    ph.assert_like_pandas(ours, expected)
    if funcs != ["sum"]:
        return
    # A label of a two-level axis selects the columns under it.
    two = df.set_axis(pd.MultiIndex.from_tuples([("A", ""), ("B", 1), ("B", 2)],
                                                names=["x", "y"]), axis=1)
    ours = ph.run_op("groupby_select_agg", two, [("A", "")], funcs, [], [], "B", as_index=True,
                     dropna=True, sort=True)
    expected = two.groupby([("A", "")])["B"].agg(funcs[0])
    assert list(ours.columns.names) == list(expected.columns.names)
    assert ours.columns.nlevels == expected.columns.nlevels


_TIME_OBJECTS = pd.DataFrame({
    "k": ["x", "y", "x"],
    "t": pd.Series([datetime.datetime(2005, 1, 1), datetime.datetime(3005, 1, 1),
                    datetime.datetime(2007, 1, 1)], dtype=object),
    "d": pd.Series([datetime.timedelta(1), datetime.timedelta(2), datetime.timedelta(3)],
                   dtype=object)})


@pytest.mark.parametrize("selection", ["t", ["t"], "d", ["d"], "big", ["big"]])
@pytest.mark.parametrize("func", ["min", "max", "first", "last", "mean", "median", "std", "sem"])
def test_group_reductions_of_times_held_as_objects(selection, func):
    # pandas reduces datetimes and durations held as objects to objects; its
    # spreads convert each to a float and fail, and so do its means and
    # medians of a frame's columns, and of a selected column of datetimes
    # beyond the nanoseconds' range.
    df = _TIME_OBJECTS.assign(big=_TIME_OBJECTS["t"].where(_TIME_OBJECTS["k"] == "x",
                                                           datetime.datetime(3005, 1, 1)))
    ours = lambda: ph.run_op("groupby_select_agg", df, ["k"], [func], [], [], selection,
                             as_index=True, dropna=True, sort=True)
    try:
        expected = df.groupby("k")[selection].agg(func)
    except TypeError as e:
        with pytest.raises(TypeError, match=re.escape(str(e)[:20])):
            ours()
        return
    result = ours()
    if isinstance(selection, str):
        result = result.iloc[:, 0]
    assert list(np.atleast_1d(result.dtypes)) == list(np.atleast_1d(expected.dtypes)) == [object]
    assert np.asarray(result).tolist() == np.asarray(expected).tolist()
