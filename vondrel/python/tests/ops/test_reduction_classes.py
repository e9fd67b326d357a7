"""Reductions, membership and explode as pandas answers them, through `execute`
(the pipeline and -O0): moments of too few values, sums of objects without a
value and of durations beyond their range, integers beyond 2^53 in medians
and describe, isin of numbers of several types and of pandas' NA, explode of
lists of Python objects, the truth of texts; and the refusals that name what the engine lacks.
Every expectation is pandas' own answer (values, dtypes, the kind of a
scalar) or its exception class and text."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

AGG = dict(as_index=True, dropna=True, sort=True)


def _kind(x):
    for kind, types in (("bool", (bool, np.bool_)), ("int", (int, np.integer)),
                        ("float", (float, np.floating)), ("timedelta", (pd.Timedelta,))):
        if isinstance(x, types):
            return kind
    return type(x).__name__


def like_pandas(ours, theirs):
    """The same values and dtypes (a scalar of the same kind: an integer stays
    an integer), or an exception of pandas' class and text."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = theirs()
        except Exception as e:  # noqa: BLE001
            base = next(c for c in (NotImplementedError, ValueError, TypeError, KeyError)
                        if isinstance(e, c))
            ph.assert_error_like(ours, base, lambda: theirs())
            return
    result = ours()
    if isinstance(expected, (pd.Series, pd.DataFrame)):
        ph.assert_like_pandas(result, expected, check_exact=False, rtol=1e-12)
        return
    assert _kind(result) == _kind(expected), f"{result!r} is not of the kind of {expected!r}"
    if isinstance(expected, float) and np.isnan(expected):
        assert np.isnan(result)
    else:
        assert result == pytest.approx(expected, rel=1e-12), f"{result!r} != {expected!r}"


def scalar(s, func):
    return ph.run_op("aggregate_column.scalar", s.to_frame(), func, v.AggregateOptions())


def frame(df, func):
    return ph.run_op("aggregate", df, func, v.AggregateOptions(), axis=0, series=True)


def group(df, func, column="v"):
    return ph.run_op("groupby_select_agg", df, ["k"], [func], [], [], column, **AGG)


def group_series(df, func, column="v"):
    out = group(df, func, column)
    return out.iloc[:, 0].rename(column) if isinstance(out, pd.DataFrame) else out


_BIG = [2**60 + 1, 2, 7, 2**53 + 1]
_BIG_FRAME = pd.DataFrame({"k": [1, 1, 2, 2], "v": np.array(_BIG, dtype="uint64"),
                           "i": np.array(_BIG, dtype="int64")})
_HOURS = pd.Series(pd.date_range("20130101", periods=100000, freq="h"))
_DURATIONS = _HOURS - _HOURS.min()
_NO_OBJECTS = pd.DataFrame({"k": pd.Series([], dtype=object), "v": pd.Series([], dtype=object)})



def _objects_frame(beside):
    df = pd.DataFrame({"a": [1, 2, 3, 4], "b": [1.5, 2.5, -3.5, 0.0]}, dtype=object)
    return df.assign(c=[1.0, 2.0, 3.0, 5.0]) if beside else df


_GROUPED_OBJECTS = pd.DataFrame({"k": [1, 1, 2, 2],
                                 "i": pd.Series([1, 2, 3, None], dtype=object),
                                 "f": pd.Series([1.5, 2, 3, 4], dtype=object),
                                 "b": pd.Series([True, False, True, True], dtype=object)})


_NONE_OBJECTS = pd.DataFrame({"k": [1, 1, 2], "s": [None] * 3, "i": [4, 5, 6]})


def _float32_frame(dtype):
    return pd.DataFrame({"k": [1, 1, 2, 3], "v": pd.array([0.2, 0.5, None, 3.0], dtype=dtype)})


# (ours, pandas) per case.
CASES = {
    # Moments of fewer values than they need are missing, constant or not.
    **{f"{f} of {values}": (lambda f=f, s=pd.Series(values): scalar(s, f),
                            lambda f=f, s=pd.Series(values): getattr(s, f)())
       for f in ("skew", "kurt")
       for values in ([2.5], [2.5, 2.5], [2.5, 2.5, 2.5], [2, 2], [1.0, 2.0, 4.0])},
    "frame skew and kurt of one row": (
        lambda: frame(pd.DataFrame({"a": [1.0], "b": [3]}), "kurt"),
        lambda: pd.DataFrame({"a": [1.0], "b": [3]}).kurt()),
    # Objects without a value: pandas' integer 0 and 1.
    **{f"{f} of {len(s)} objects without a value": (
        lambda f=f, s=s: scalar(s, f), lambda f=f, s=s: getattr(s, f)())
       for f in ("sum", "prod") for s in (pd.Series([], dtype=object), pd.Series([None, None]))},
    **{f"group {f} of no objects": (lambda f=f: group_series(_NO_OBJECTS, f),
                                    lambda f=f: getattr(_NO_OBJECTS.groupby("k")["v"], f)())
       for f in ("sum", "prod")},
    # Durations add up within int64 nanoseconds, as pandas checks.
    "sum of durations beyond int64": (lambda: scalar(_DURATIONS, "sum"),
                                      lambda: _DURATIONS.sum()),
    "frame sum of durations beyond int64": (lambda: frame(_DURATIONS.to_frame("d"), "sum"),
                                            lambda: _DURATIONS.to_frame("d").sum()),
    # The truth of texts: pandas' string dtype refuses it, object text answers.
    **{f"{f} of {dtype} text{' in a frame' if in_frame else ''}": (
        lambda f=f, s=pd.Series(["a", "", None], dtype=dtype), in_frame=in_frame:
            frame(s.to_frame("s").assign(n=[1, 0, 1]), f) if in_frame else scalar(s, f),
        lambda f=f, s=pd.Series(["a", "", None], dtype=dtype), in_frame=in_frame:
            getattr(s.to_frame("s").assign(n=[1, 0, 1]), f)() if in_frame else getattr(s, f)())
       for f in ("any", "all") for dtype in ("string[python]", "string[pyarrow]", object)
       for in_frame in (False, True)},
    # A frame's reductions of numbers held as objects are objects, but counts
    # and truths.
    **{f"frame {f} of objects{' beside float64' if beside else ''}": (
        lambda f=f, df=_objects_frame(beside): frame(df, f),
        lambda f=f, df=_objects_frame(beside): getattr(df, f)())
       for f in ("sum", "prod", "mean", "max", "var", "skew", "count", "nunique", "any")
       for beside in (False, True)},
    # A group's reductions of them likewise, but counts, truths and the
    # spreads pandas computes in floats.
    **{f"group {f} of objects in {column}": (
        lambda f=f, column=column: group_series(_GROUPED_OBJECTS, f, column),
        lambda f=f, column=column: getattr(_GROUPED_OBJECTS.groupby("k")[column], f)())
       for f in ("sum", "mean", "max", "first", "median", "var", "std", "sem", "count", "nunique",
                 "any")
       for column in ("i", "f", "b")},
    # Row-wise sums and means of a frame with an object column are objects.
    **{f"row-wise {f} of {name}": (
        lambda f=f, df=df: ph.run_op("aggregate", df, f, v.AggregateOptions(), axis=1,
                                     series=True),
        lambda f=f, df=df: getattr(df, f)(axis=1))
       for f in ("sum", "mean", "count", "any")
       for name, df in (("objects", _objects_frame(False)),
                        ("objects beside float64", _objects_frame(True)),
                        ("None objects", _NONE_OBJECTS[["s", "i"]]))},
    # An object column of None reduces to objects too.
    **{f"{'group ' if grouped else ''}{f} of None objects": (
        (lambda f=f: group_series(_NONE_OBJECTS, f, "s")) if grouped else
        (lambda f=f: frame(_NONE_OBJECTS[["s", "i"]], f)),
        (lambda f=f: getattr(_NONE_OBJECTS.groupby("k")["s"], f)()) if grouped else
        (lambda f=f: getattr(_NONE_OBJECTS[["s", "i"]], f)()))
       for f in ("sum", "mean", "max", "count") for grouped in (False, True)},
    # A group's quantile of pandas' Float32 keeps it; of NumPy's float32 it is float64.
    **{f"group quantile of {dtype}": (
        lambda df=_float32_frame(dtype): group_series(df, "quantile"),
        lambda df=_float32_frame(dtype): df.groupby("k")["v"].quantile())
       for dtype in ("Float32", "float32")},
    # Integers beyond 2^53 become their nearest floats, as in NumPy.
    "group median of uint64": (lambda: group_series(_BIG_FRAME, "median"),
                               lambda: _BIG_FRAME.groupby("k")["v"].median()),
    "group median of int64 by agg": (
        lambda: ph.run_op("groupby_agg", _BIG_FRAME, ["k"], ["median"], ["i"], [], **AGG),
        lambda: _BIG_FRAME.groupby("k").agg({"i": "median"})),
    "describe of int64": (lambda: ph.run_op("describe", _BIG_FRAME[["i", "v"]]),
                          lambda: _BIG_FRAME[["i", "v"]].describe()),
}


@pytest.mark.parametrize("case", list(CASES))
def test_like_pandas(case):
    ours, theirs = CASES[case]
    like_pandas(ours, theirs)


_ISIN_COLUMNS = {
    "int64": pd.Series([1, 2, -9]),
    "float64": pd.Series([1.0, np.nan, -0.5]),
    "Int64": pd.Series([1, None, 0], dtype="Int64"),
    "boolean": pd.Series([True, None, False], dtype="boolean"),
    "Float64": pd.Series([1.0, None, 2.5], dtype="Float64"),
    "object text": pd.Series(["a", None, np.nan, pd.NA], dtype=object),
    "string": pd.Series(["a", None], dtype="string"),
    "string[pyarrow]": pd.Series(["a", None], dtype="string[pyarrow]"),
    "datetime": pd.Series(pd.to_datetime(["2020", None])),
    "object of None": pd.Series([None, None]),
}


@pytest.mark.parametrize("values", [[-9, -0.5], [1, 2.5], [True, 2], [1, pd.NA], [pd.NA],
                                    ["a", pd.NA], [None, pd.NA]], ids=repr)
@pytest.mark.parametrize("column", list(_ISIN_COLUMNS))
def test_isin_like_pandas(column, values):
    # Numbers of several types compare in their common type; pandas' NA
    # matches the missing values of its nullable kinds and text dtypes and NA
    # objects, never NaN, NaT or None.
    s = _ISIN_COLUMNS[column]
    scalars = [vf.scalar(x) if x is pd.NA else x for x in values]
    ph.assert_like_pandas(ph.run_op("isin", s, scalars), s.isin(values))


def test_isin_of_text_among_numbers_refused():
    s = pd.Series([1, 2])
    ph.assert_error_like(lambda: ph.run_op("isin", s, [1, "a"]), v.NotImplementedError,
                         "isin of values of several kinds (int64 and string) is not supported")


def test_pandas_na_scalar():
    na = vf.scalar(pd.NA)
    assert na.to_pandas() is pd.NA
    assert v.Scalar(None).to_pandas() is not pd.NA
    with pytest.raises(TypeError):
        v.Scalar(np.nan)


def test_explode_like_pandas():
    df = pd.DataFrame({"a": pd.Series([[0, 1, 2], np.nan, [], (3, 4)], index=list("abcd")),
                       "b": 1, "f": [[0.5], [1.5, 2.5], [np.nan], [4.0]]})
    for column in ("a", "f"):
        # The elements of lists of objects stay objects.
        ph.assert_like_pandas(ph.run_op("explode", df, [column], ignore_index=False),
                              df.explode(column))
        ph.assert_like_pandas(ph.run_op("explode", df, [column], ignore_index=True),
                              df.explode(column, ignore_index=True))
    ph.assert_error_like(lambda: ph.run_op("explode", df, ["a", "a"], ignore_index=False),
                         ValueError, lambda: df.explode(["a", "a"]))
    # A frame's explode of no column: pandas' class.
    with pytest.raises(ValueError):
        df.explode([])
    with pytest.raises(ValueError, match="Invalid Series with 3 columns"):
        ph.run_op("explode", df, [], ignore_index=False)


@pytest.mark.parametrize("case", ["str.casefold", "integers beyond int64"])
def test_refusals_name_what_the_engine_lacks(case):
    # pandas answers both; the engine refuses them in words of the user's
    # operation and values, never with an internal function's name.
    if case == "str.casefold":
        ph.assert_error_like(lambda: ph.run_op("str_unary_method", pd.Series(["A", None]),
                                               "casefold"),
                             v.NotImplementedError, "'str.casefold' is not supported")
    else:
        df = pd.DataFrame({"k": [1, 2], "v": [2**63, 2**63 + 5]}, dtype=object)
        ph.assert_error_like(lambda: group(df, "sum"), v.NotImplementedError,
                             "a column of Python integers beyond the int64 range is not supported")


# Booleans a shift gave missing values are pandas' object column of True,
# False and NaN: a group's reductions of them are objects, so are the keys
# they give as columns (as an index, pandas infers bool from the keys found,
# objects when none is), and so are the values a Series' counts find.
_BOOLS = pd.DataFrame({"k": [1, 1, 2, 2, 2], "b": [True, False, True, True, False]})


def _shifted(body, frame, periods=1):
    return body.op("shift", body.table(frame), periods)


def _shifted_group(frame, keys, func, column=None, periods=1, **kw):
    b = ph.Body()
    shifted = _shifted(b, frame, periods)
    flags = dict(as_index=kw.get("as_index", True), dropna=True, sort=True)
    if column is None:
        b.output(b.op("groupby_agg", shifted, keys, [func], [], [], **flags))
    else:
        b.output(b.op("groupby_select_agg", shifted, keys, [func], [], [], column, **flags))
    return b.run()


def _shifted_counts(frame, column, periods=1, dropna=True):
    b = ph.Body()
    shifted = b.op("project", _shifted(b, frame, periods), [column])
    b.output(b.op("value_counts", shifted, sort=True, ascending=False, dropna=dropna,
                  normalize=False, is_series=True))
    out = b.run()
    return out.iloc[:, 0] if isinstance(out, pd.DataFrame) else out


SHIFTED_BOOLS = {
    **{f"group {f} of shifted booleans": (
        lambda f=f: _shifted_group(_BOOLS, ["k"], f),
        lambda f=f: getattr(_BOOLS.shift(1).groupby("k"), f)())
       for f in ("sum", "mean", "min", "max", "first", "last", "median", "count")},
    "keys of shifted booleans as columns": (
        lambda: _shifted_group(_BOOLS, ["b"], "sum", as_index=False),
        lambda: _BOOLS.shift(1).groupby("b", as_index=False).sum()),
    "keys of shifted booleans as an index": (
        lambda: _shifted_group(_BOOLS, ["b"], "sum"),
        lambda: _BOOLS.shift(1).groupby("b").sum()),
    "sizes by keys of shifted booleans as columns": (
        lambda: _shifted_group(_BOOLS, ["b"], "size", as_index=False),
        lambda: _BOOLS.shift(1).groupby("b", as_index=False).size()),
    "no key left of shifted booleans": (
        lambda: _shifted_group(_BOOLS.head(2), ["b"], "sum", periods=2),
        lambda: _BOOLS.head(2).shift(2).groupby("b").sum()),
    "counts of shifted booleans": (
        lambda: _shifted_counts(_BOOLS, "b"),
        lambda: _BOOLS.shift(1)["b"].value_counts()),
    "counts of shifted booleans with their missing value": (
        lambda: _shifted_counts(_BOOLS, "b", dropna=False),
        lambda: _BOOLS.shift(1)["b"].value_counts(dropna=False)),
}


@pytest.mark.parametrize("case", SHIFTED_BOOLS)
def test_booleans_beside_missing_values_stay_objects(case):
    ours, theirs = SHIFTED_BOOLS[case]
    result, expected = ours(), theirs()
    ph.assert_like_pandas(result, expected)
    # (pandas' assertion takes objects and booleans or integers alike)
    dtypes = (lambda x: [str(d) for d in x.dtypes] if isinstance(x, pd.DataFrame)
              else [str(x.dtype)])
    assert dtypes(result) == dtypes(expected)
    assert str(result.index.dtype) == str(expected.index.dtype)


# pandas fills the missing values of an object column of text with NaN before
# it compares: min and max of text beside a missing value are its TypeError,
# as a column, in a frame's reductions and in a list of them; without a
# missing value, or in pandas' string dtypes, they answer.
_TEXT_MISSING = pd.DataFrame({"s": pd.Series(["b", None, "a"], dtype=object),
                              "n": pd.Series(["b", np.nan, "a"], dtype=object),
                              "t": pd.Series(["b", "c", "a"], dtype=object),
                              "p": pd.Series(["b", None, "a"], dtype="string"),
                              "q": pd.Series(["b", None, "a"], dtype="string[pyarrow]")})
EXTREMES_OF_TEXT = {
    **{f"Series.{f} of {c}": (
        lambda f=f, c=c: ph.run_op("aggregate_column.scalar", _TEXT_MISSING[[c]], f,
                                   v.AggregateOptions()),
        lambda f=f, c=c: getattr(_TEXT_MISSING[c], f)())
       for f in ("min", "max") for c in ("s", "n", "t", "p", "q")},
    "a frame's min": (
        lambda: ph.run_op("aggregate", _TEXT_MISSING[["t", "s"]], "min", v.AggregateOptions(),
                          axis=0),
        lambda: _TEXT_MISSING[["t", "s"]].min()),
    "a list with max": (
        lambda: ph.run_op("aggregate", _TEXT_MISSING[["n"]], ["count", "max"],
                          v.AggregateOptions(), axis=0),
        lambda: _TEXT_MISSING[["n"]].agg(["count", "max"])),
}


@pytest.mark.parametrize("case", EXTREMES_OF_TEXT)
def test_extremes_of_text_beside_missing_values_like_pandas(case):
    ours, theirs = EXTREMES_OF_TEXT[case]
    try:
        expected = theirs()
    except TypeError:
        ph.assert_error_like(ours, TypeError, theirs)
        return
    ph.assert_like_pandas(ours(), expected)


@pytest.mark.parametrize("func", ["min", "max"])
@pytest.mark.parametrize("rows", ["no rows", "missing only"])
def test_extremes_of_text_without_a_value_are_nan(func, rows):
    # Text a program left without a value (no rows, or only missing ones):
    # pandas' NaN, not None.
    text = pd.DataFrame({"s": pd.Series(["a", None, "b"], dtype=object)})
    b = ph.Body()
    t = b.table(text)
    kept = (b.op("slice", t, 0, 0, 1) if rows == "no rows" else
            b.op("slice", t, 1, 2, 1))
    b.output(b.op("aggregate_column.scalar", kept, func, v.AggregateOptions()))
    ours = b.run()
    expected = getattr(text["s"].iloc[0:0] if rows == "no rows" else text["s"].iloc[1:2], func)()
    assert isinstance(ours, float) and ours != ours and expected != expected
