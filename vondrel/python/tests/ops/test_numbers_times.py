"""Numbers and times as pandas gives them, through `execute` (the pipeline and
-O0): sums and means that do not wrap, casts that check what pandas checks,
to_datetime within the nanosecond range, reductions in pandas' result types
and refused as pandas refuses them, and Python's text rules for object
columns. Every expectation is pandas' own answer or exception; the casts
between numbers, booleans and times run as one cross of source dtypes,
target dtypes and values at and beyond each target's range."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

# pandas' own exception classes beside the base class we raise for them.
_BASES = (pd.errors.OutOfBoundsDatetime, pd.errors.IntCastingNaNError)


def _accepts(ours, theirs):
    if isinstance(theirs, _BASES):
        return isinstance(ours, ValueError)
    if isinstance(theirs, NotImplementedError):
        return isinstance(ours, (NotImplementedError, v.NotImplementedError))
    return isinstance(ours, type(theirs))


def like_pandas(ours, theirs, rtol=1e-6):
    """Runs pandas' call and ours: the same values and dtypes, or an exception
    of pandas' class (its base class for pandas' subclasses of ValueError)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = theirs()
        except Exception as e:  # noqa: BLE001
            with pytest.raises(Exception) as raised:
                ours()
            assert _accepts(raised.value, e), (
                f"{type(raised.value).__name__}: {raised.value} where pandas raises "
                f"{type(e).__name__}: {e}")
            return
    result = ours()
    if isinstance(expected, (pd.Series, pd.DataFrame)):
        ph.assert_like_pandas(result, expected, check_exact=False, rtol=rtol)
    elif isinstance(expected, float) and np.isnan(expected):
        assert np.isnan(result)
    else:
        assert result == pytest.approx(expected, rel=rtol), f"{result!r} != {expected!r}"


def aggregate(df, funcs, axis=0):
    options = v.AggregateOptions()
    options.ddof = 1
    return ph.run_op("aggregate", df, funcs, options, axis=axis, series=isinstance(funcs, str))


def reduce_series(s, func):
    return ph.run_op("aggregate_column.scalar", s.to_frame(), func, v.AggregateOptions())


def _float_string_frame():
    df = pd.DataFrame(np.random.default_rng(2).standard_normal((6, 4)), columns=list("ABCD"))
    df["foo"] = "bar"
    return df


_INT64_EDGE = pd.DataFrame({"a": [2**63 - 1, 1], "b": [1, 1]})
_UINT64_EDGE = pd.DataFrame({"a": np.array([2**64 - 1, 1], dtype="uint64"),
                             "b": np.array([1, 1], dtype="uint64")})
_TD = pd.Series([pd.Timestamp("20130101") + pd.Timedelta(seconds=i * i) for i in range(6)]).diff()
_DT = pd.Series(pd.to_datetime(["2020-01-01", "2020-01-03", None, "2020-01-08"]))
_UNUSED = pd.DataFrame({"k": pd.Categorical(["a", "a", "b"], categories=["a", "b", "c"]),
                        "v": [1, 2, 3], "b": [True, False, True]})
_INT8 = pd.DataFrame({"a": pd.array([1, 2, 4], dtype="Int8")})
_UINT8_ROWS = pd.DataFrame({"a": pd.array([1, 0, None], dtype="UInt8"),
                            "b": pd.array([1, 1, 1], dtype="UInt8")})

# (ours, pandas) per case.
CASES = {
    # Row-wise sums and means of integers.
    "mean axis=1 of int64 at its maximum": (
        lambda: aggregate(_INT64_EDGE, "mean", 1), lambda: _INT64_EDGE.mean(axis=1)),
    "mean axis=1 of Int64 at its maximum": (
        lambda: aggregate(_INT64_EDGE.astype("Int64"), "mean", 1),
        lambda: _INT64_EDGE.astype("Int64").mean(axis=1)),
    "mean axis=1 of uint64 at its maximum": (
        lambda: aggregate(_UINT64_EDGE, "mean", 1), lambda: _UINT64_EDGE.mean(axis=1)),
    "sum axis=1 of uint64 stays uint64": (
        lambda: aggregate(_UINT64_EDGE, "sum", 1), lambda: _UINT64_EDGE.sum(axis=1)),
    "sum axis=1 beside a text column": (
        lambda: aggregate(pd.DataFrame({"i": [1, 2], "s": ["a", "b"]}), "sum", 1),
        lambda: pd.DataFrame({"i": [1, 2], "s": ["a", "b"]}).sum(axis=1)),
    "all axis=1 of UInt8": (lambda: aggregate(_UINT8_ROWS, "all", 1),
                            lambda: _UINT8_ROWS.all(axis=1)),
    "any axis=1 of UInt8": (lambda: aggregate(_UINT8_ROWS, "any", 1),
                            lambda: _UINT8_ROWS.any(axis=1)),
    # to_datetime within the nanosecond range.
    "to_datetime of a text beyond the range, coerced": (
        lambda: ph.run_op("to_datetime", pd.Series(["March 1, 2018", "January 1, 9999"]),
                          "%B %d, %Y", "coerce"),
        lambda: pd.to_datetime(pd.Series(["March 1, 2018", "January 1, 9999"]),
                               format="%B %d, %Y", errors="coerce")),
    "to_datetime of a text beyond the range, raised": (
        lambda: ph.run_op("to_datetime", pd.Series(["March 1, 2018", "January 1, 9999"]),
                          "%B %d, %Y", "raise"),
        lambda: pd.to_datetime(pd.Series(["March 1, 2018", "January 1, 9999"]),
                               format="%B %d, %Y")),
    "to_datetime of floats as nanoseconds": (
        lambda: ph.run_op("to_datetime", pd.Series([1.434692e18, np.nan, 1e19]), None, "coerce"),
        lambda: pd.to_datetime(pd.Series([1.434692e18, np.nan, 1e19]), errors="coerce")),
    "to_datetime of uint64 beyond int64": (
        lambda: ph.run_op("to_datetime", pd.Series([2**64 - 1, 3], dtype="uint64"), None, "raise"),
        lambda: pd.to_datetime(pd.Series([2**64 - 1, 3], dtype="uint64"))),
    "to_datetime of booleans, coerced": (
        lambda: ph.run_op("to_datetime", pd.Series([True, False]), None, "coerce"),
        lambda: pd.to_datetime(pd.Series([True, False]), errors="coerce")),
    "to_datetime of NumPy datetime64[D] objects": (
        lambda: ph.run_op("to_datetime", pd.Series([np.datetime64("2018-01-01", "D"), None],
                                                   dtype=object), None, "raise"),
        lambda: pd.to_datetime(pd.Series([np.datetime64("2018-01-01", "D"), None],
                                         dtype=object))),
    "to_datetime of NumPy datetime64[D] objects beyond the range": (
        lambda: ph.run_op("to_datetime", pd.Series([np.datetime64("3000-01-01", "D")],
                                                   dtype=object), None, "coerce"),
        lambda: pd.to_datetime(pd.Series([np.datetime64("3000-01-01", "D")], dtype=object),
                               errors="coerce")),
    # Reductions pandas refuses for a dtype.
    **{f"{f} of durations": (lambda f=f: reduce_series(_TD, f), lambda f=f: getattr(_TD, f)())
       for f in ["prod", "var", "sem", "skew", "kurt", "std", "sum", "mean"]},
    **{f"frame {f} of durations": (lambda f=f: aggregate(_TD.to_frame(), f),
                                   lambda f=f: getattr(_TD.to_frame(), f)(numeric_only=False))
       for f in ["prod", "var", "sem", "skew", "kurt"]},
    **{f"{f} of a categorical": (
        lambda f=f: reduce_series(pd.Series([0, 1], dtype="category"), f),
        lambda f=f: getattr(pd.Series([0, 1], dtype="category"), f)())
       for f in ["any", "all", "prod", "sem"]},
    **{f"frame {f} of a categorical": (
        lambda f=f: aggregate(pd.DataFrame({"A": pd.Series([0, 1], dtype="category")}), f),
        lambda f=f: getattr(pd.DataFrame({"A": pd.Series([0, 1], dtype="category")}), f)())
       for f in ["any", "all"]},
    **{f"{f} axis={axis} of floats and text": (
        lambda f=f, axis=axis: aggregate(_float_string_frame(), f, axis),
        lambda f=f, axis=axis: getattr(_float_string_frame(), f)(axis=axis))
       for f in ["mean", "prod", "median", "var", "std", "sem", "skew", "kurt"]
       for axis in (0, 1)},
    "std of datetimes": (lambda: reduce_series(_DT, "std"), lambda: _DT.std()),
    "frame std of datetimes": (lambda: aggregate(_DT.to_frame(), "std"),
                               lambda: _DT.to_frame().std()),
    # Reductions in pandas' result types.
    "prod of int64": (lambda: aggregate(pd.DataFrame({"a": [1, 2, 3]}), "prod"),
                      lambda: pd.DataFrame({"a": [1, 2, 3]}).prod()),
    "agg of sum and prod": (lambda: aggregate(pd.DataFrame({"a": [1, 2, 3]}), ["sum", "prod"]),
                            lambda: pd.DataFrame({"a": [1, 2, 3]}).agg(["sum", "prod"])),
    "sum of no uint8": (lambda: aggregate(pd.DataFrame({"a": np.array([], dtype="uint8")}), "sum"),
                        lambda: pd.DataFrame({"a": np.array([], dtype="uint8")}).sum()),
    "prod of no int64": (lambda: aggregate(pd.DataFrame({"a": np.array([], dtype="int64")}), "prod"),
                         lambda: pd.DataFrame({"a": np.array([], dtype="int64")}).prod()),
    **{f"{f} of Int64": (lambda f=f: aggregate(pd.DataFrame({"a": pd.array([1, 2, None], dtype="Int64")}), f),
                         lambda f=f: getattr(pd.DataFrame({"a": pd.array([1, 2, None], dtype="Int64")}), f)())
       for f in ["sum", "max", "mean", "count"]},
    "mean of Float64": (
        lambda: aggregate(pd.DataFrame({"a": pd.array([1.5, 2, None], dtype="Float64")}), "mean"),
        lambda: pd.DataFrame({"a": pd.array([1.5, 2, None], dtype="Float64")}).mean()),
    "median of Int8": (lambda: aggregate(_INT8, "median"), lambda: _INT8.median()),
    "agg min of Int8": (lambda: aggregate(_INT8, ["min"]), lambda: _INT8.agg(["min"])),
    "quantile of Float32": (
        lambda: aggregate(_INT8.astype("Float32"), "quantile"),
        lambda: _INT8.astype("Float32").agg("quantile").rename(None)),
    "mean of float32": (lambda: aggregate(_INT8.astype("float32"), "mean"),
                        lambda: _INT8.astype("float32").mean()),
    "sum of float16": (lambda: aggregate(_INT8.astype("float16"), "sum"),
                       lambda: _INT8.astype("float16").sum()),
    "Int64 beside float64": (
        lambda: aggregate(pd.DataFrame({"a": pd.array([1, None], dtype="Int64"), "b": [0.5, 1]}), "sum"),
        lambda: pd.DataFrame({"a": pd.array([1, None], dtype="Int64"), "b": [0.5, 1]}).sum()),
    # Group-by results.
    **{f"transform {f} of {c} under unused categories": (
        lambda f=f, c=c: ph.run_op("groupby_transform", _UNUSED, ["k"], [f], [c], []),
        lambda f=f, c=c: _UNUSED.groupby("k", observed=False)[[c]].transform(f))
       for f in ["first", "last", "min", "max", "sum"] for c in ["v", "b"]},
    "rank of float16": (
        lambda: ph.run_op("groupby_rank", pd.DataFrame({"a": np.array([3, 1, 2], dtype="float16"),
                                                        "k": 1}), ["k"], "average", "keep",
                          ascending=True, dropna=True),
        lambda: pd.DataFrame({"a": np.array([3, 1, 2], dtype="float16"), "k": 1}).groupby("k").rank()),
    # Operators and replacements.
    "bool ** 2": (lambda: ph.run_op("pow.table.scalar", pd.DataFrame({"b": [True, False]}), 2),
                  lambda: pd.DataFrame({"b": [True, False]}) ** 2),
    "boolean ** 2": (
        lambda: ph.run_op("pow.table.scalar", pd.DataFrame({"b": [True, None]}, dtype="boolean"), 2),
        lambda: pd.DataFrame({"b": [True, None]}, dtype="boolean") ** 2),
    "bool ** 3": (lambda: ph.run_op("pow.table.scalar", pd.DataFrame({"b": [True, False]}), 3),
                  lambda: pd.DataFrame({"b": [True, False]}) ** 3),
    **{f"{dtype} replace(1, {value!r})": (
        lambda dtype=dtype, value=value: ph.run_op(
            "replace.scalar", pd.DataFrame({"a": pd.array([1, 2, 3], dtype=dtype)}), 1, value,
            regex=False),
        lambda dtype=dtype, value=value: pd.DataFrame(
            {"a": pd.array([1, 2, 3], dtype=dtype)}).replace(1, value))
       for dtype in ["int64", "uint8", "int8", "float32", "Int8"]
       for value in [5.0, 5.5, 300, -1]},
    # Object text follows Python.
    **{f"str.replace with {repl!r}": (
        lambda repl=repl: ph.run_op("str_replace", pd.Series(["One", "Two", None]), "(T)wo", repl,
                                    -1, regex=True),
        lambda repl=repl: pd.Series(["One", "Two", None]).str.replace("(T)wo", repl, regex=True))
       for repl in [r"\20", r"\2", r"\g<1>\1", r"\g<0>!", r"\101\n", r"\q", r"\g<x>", "a\\\\b"]},
    # pandas' Arrow-backed text runs Python's re for a replacement naming a group.
    **{f"string[pyarrow] str.replace with {repl!r}": (
        lambda repl=repl: ph.run_op("str_replace", pd.Series(["One", "Two", None],
                                                              dtype="string[pyarrow]"),
                                    "(T)wo", repl, -1, regex=True),
        lambda repl=repl: pd.Series(["One", "Two", None], dtype="string[pyarrow]").str.replace(
            "(T)wo", repl, regex=True))
       for repl in [r"\20", r"\1x", r"\g<1>!", "[$1]"]},
    "isdigit of fractions and superscripts": (
        lambda: ph.run_op("str_unary_bool_returning_method",
                          pd.Series(["¼", "1", "²", "٣", "", None]), "isdigit"),
        lambda: pd.Series(["¼", "1", "²", "٣", "", None]).str.isdigit()),
}


@pytest.mark.parametrize("case", list(CASES))
def test_like_pandas(case):
    ours, theirs = CASES[case]
    like_pandas(ours, theirs)


def test_refusals_the_readme_lists():
    # Times among numbers in an object column: no table column holds them.
    mixed = pd.Series([pd.Timestamp("2015-06-19"), 1.434692e18], dtype=object)
    with pytest.raises(v.NotImplementedError, match="objects of several kinds"):
        ph.run_op("to_datetime", mixed, None, "coerce")
    # astype takes NumPy's dtype names of its table, object, pandas' nullable
    # kinds and its string dtype only.
    for name in ["float16", "timedelta64[ns]"]:
        with pytest.raises(TypeError, match=re.escape(f"data type '{name}' not understood")):
            ph.run_op("cast", pd.DataFrame({"a": [1, 2]}), [], [name])


# ---------------------------------------------------------------------------
# The cast cross: every NumPy and nullable number, bool, datetime64 and
# timedelta64 dtype to every number, bool and datetime64 dtype astype takes,
# with values at and beyond the target's range.

NUMPY_INTEGERS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
NULLABLE = ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
            "Float32", "Float64", "boolean"]
SOURCES = NUMPY_INTEGERS + ["float32", "float64", "bool", "datetime64[ns]",
                            "timedelta64[ns]"] + NULLABLE
TARGETS = ["uint8", "int8", "int32", "int64", "bool", "float32", "float64",
           "datetime64[ns]", "datetime64[us]", "datetime64[ms]", "datetime64[s]"]


def _edges(target):
    """Values at and beyond the target's range (and the signs around 0)."""
    if target in ("uint8", "int8", "int32", "int64"):
        info = np.iinfo(target)
        edges = [int(info.min), int(info.max), int(info.min) - 1, int(info.max) + 1]
    elif target.startswith("float"):
        info = np.finfo(target)
        edges = [float(info.max), -float(info.max), float(info.max) * 2 if target == "float32" else 0]
    elif target == "bool":
        edges = [0, 1, 2]
    else:  # times: counts of a unit at the ends of int64 and of nanoseconds
        edges = [2**63 - 1, -(2**63) + 1, 10**18, 1.5e18, 1e19]
    return edges + [0, -1, 1]


def _values(source, target):
    """Lists of values of `source` to cast, each its own case: every value is
    one that `source` holds (NumPy's conversion of it), with fractions and
    non-finite values for floats."""
    base = "bool" if source == "boolean" else source.lower()
    if base == "bool":
        return [[True, False]]
    if base.startswith("datetime"):
        return [[pd.Timestamp("2020-01-01 00:00:00.123456789"), pd.Timestamp("1677-09-22")],
                [pd.Timestamp("1960-01-01 00:00:00.5")]]
    if base.startswith("timedelta"):
        return [[pd.Timedelta(1, "s"), pd.Timedelta(-1, "ns")]]
    out = []
    for value in _edges(target):
        if base.startswith("float"):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                out.append(np.array([value], dtype=base)[0].item())
        elif np.iinfo(base).min <= value <= np.iinfo(base).max and float(value).is_integer():
            out.append(int(value))
    if base.startswith("float"):
        out += [0.5, -0.5, 255.9, 1e20, -1e20, float("nan"), float("inf")]
    unique = []
    for x in out:
        if not any(x == y or (x != x and y != y) for y in unique):
            unique.append(x)
    return [[x] for x in unique]


def _frame(source, values, missing):
    values = list(values) + ([None] if missing else [])
    if source.startswith("datetime"):
        return pd.DataFrame({"x": pd.to_datetime(values)})
    if source.startswith("timedelta"):
        return pd.DataFrame({"x": pd.to_timedelta(values)})
    if missing and source.startswith("float"):
        values = [np.nan if x is None else x for x in values]
    return pd.DataFrame({"x": pd.Series(values, dtype=source)})


def _cast_cases():
    for source in SOURCES:
        # NumPy's integers and booleans hold no missing value.
        holds_missing = source not in NUMPY_INTEGERS + ["bool"]
        for target in TARGETS:
            yield pytest.param(source, target, holds_missing, id=f"{source}->{target}")


@pytest.mark.parametrize("source,target,holds_missing", list(_cast_cases()))
def test_cast_cross(source, target, holds_missing):
    for values in _values(source, target):
        for missing in (False, True) if holds_missing else (False,):
            df = _frame(source, values, missing)
            like_pandas(lambda: ph.run_op("cast", df, [], [target]), lambda: df.astype(target),
                        rtol=0)
