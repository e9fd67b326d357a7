"""Where pandas refuses an operation for a column's dtype, the backend refuses
with pandas' exception class; where pandas answers (on missing or numeric-like
values of such dtypes among others), the backend gives its answer. Every
expectation is computed from pandas itself."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

_ts = pd.to_datetime(["2020-01-01", None, "2020-01-03", "2020-01-04"])
# Four rows in two groups (key "k"); the column under test is "v".
DTYPES = {
    "datetime": pd.Series(_ts),
    "zoned": pd.Series(_ts.tz_localize("Europe/Berlin")),
    "timedelta": pd.Series(pd.to_timedelta(["1d", None, "2d", "3d"])),
    "object": pd.Series(["a", None, "c", "d"], dtype=object),
    "string": pd.Series(["a", None, "c", "d"], dtype="string[pyarrow]"),
    "numeric string": pd.Series(["1", None, "0", "1"], dtype="string[pyarrow]"),
    "text category": pd.Series(["a", None, "c", "a"], dtype="category"),
    "int category": pd.Series([1, None, 3, 1], dtype="category"),
    "float category": pd.Series([1.5, None, 3.5, 1.5], dtype="category"),
    "Int64": pd.Series([1, None, 3, 4], dtype="Int64"),
    "boolean": pd.Series([True, None, False, True], dtype="boolean"),
    "bool": pd.Series([True, False, True, True]),
    "float": pd.Series([1.5, np.nan, -2.0, 4.0]),
}
# Kinds that only the rolling window is asked about here.
ROLLING_ONLY = {
    "period": pd.Series(pd.period_range("2020-01", periods=4, freq="M")),
    "interval": pd.Series(pd.interval_range(0, 4)),
}
KEYS = pd.Series([1, 1, 2, 2])


def _frame(values):
    return pd.DataFrame({"k": KEYS, "v": values})


def _groupby(fn):
    return (lambda d: ph.run_op("groupby_agg", d, ["k"], [fn], [], [], as_index=True,
                                dropna=True, sort=True),
            lambda d: d.groupby("k").agg(fn))


def _pct_change(d):
    b = ph.Body()
    b.force_series = True
    t = b.table(d["v"])
    ratio = b.op("truediv.vector.vector", t, b.op("shift", t, 1))
    b.output(b.op("sub.vector.scalar", ratio, 1))
    return b.run()


ROLLING = {f"rolling {fn}": (lambda d, fn=fn: ph.run_op("rolling_aggregate", d[["v"]], 2, -1, fn),
                             lambda d, fn=fn: getattr(d[["v"]].rolling(2), fn)())
           for fn in ["sum", "mean", "median", "std", "var", "min", "max"]}
# (ours, pandas) per operation; each takes the frame of _frame.
OPERATIONS = {
    **ROLLING,
    **{f"group-by {fn}": _groupby(fn) for fn in ["var", "prod", "std", "min", "max"]},
    "group-by agg list": _groupby(["min", "max", "count"]),
    **{f"transform {fn}": (lambda d, fn=fn: ph.run_op("groupby_transform", d, ["k"], [fn], [], []),
                           lambda d, fn=fn: d.groupby("k").transform(fn))
       for fn in ["min", "max"]},
    "negate": (lambda d: ph.run_op("negate", d[["v"]]), lambda d: -d[["v"]]),
    "abs": (lambda d: ph.run_op("unary_op", d[["v"]], "abs"), lambda d: abs(d[["v"]])),
    **{f"astype {t}": (lambda d, t=t: ph.run_op("cast", d[["v"]], ["v"], [t]),
                       lambda d, t=t: d[["v"]].astype({"v": t}))
       for t in ["bool", "datetime64[ns]", "int64", "int32", "float64"]},
    "pct change": (_pct_change, lambda d: d["v"] / d["v"].shift(1) - 1),
    "quantile": (lambda d: ph.run_op("quantile", d[["v"]], 0.5, "linear", series=True),
                 lambda d: d[["v"]].quantile(0.5)),
}
# Where the backend refuses otherwise than pandas (README, "What it does not
# do"): the exception class it raises instead, with the reason.
LISTED = {
    ("pct change", "bool"): (v.NotImplementedError,
                             "the shifted column stays boolean with missing values, whose "
                             "division is refused as pandas refuses bool division; pandas "
                             "shifts to objects and fails dividing by False"),
    ("astype datetime64[ns]", "float category"): (
        ValueError, "categories of floats are not read as times"),
    **{("quantile", dtype): (v.NotImplementedError, "no quantile of categories (pandas "
                             "interpolates their codes)") for dtype in
       ["text category", "int category", "float category"]},
}
# Where the backend answers with another dtype (README): the dtype, with the reason.
LISTED_DTYPES = {
    ("quantile", "Int64"): ("Float64", "a quantile of nullable integers with missing values "
                                       "is Float64, also when it is whole"),
}


def _accepts(ours, theirs):
    """Whether our exception stands for pandas' one: its class or a base of it
    that code catching pandas' exceptions would name."""
    if isinstance(theirs, NotImplementedError):  # pyarrow's, through pandas
        return isinstance(ours, (NotImplementedError, v.NotImplementedError))
    for base in (pd.errors.DataError, TypeError, ValueError):
        if isinstance(theirs, base):
            return isinstance(ours, base)
    return isinstance(ours, type(theirs))


def _cases():
    for name, (ours, theirs) in OPERATIONS.items():
        kinds = dict(DTYPES, **ROLLING_ONLY) if name in ROLLING else DTYPES
        for dtype, values in kinds.items():
            yield pytest.param(name, dtype, ours, theirs, values, id=f"{name}-{dtype}")


@pytest.mark.parametrize("name,dtype,ours,theirs,values", _cases())
def test_refuses_as_pandas_refuses_and_answers_as_it_answers(name, dtype, ours, theirs, values):
    frame = _frame(values)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected, refusal = theirs(frame), None
        except Exception as e:  # noqa: BLE001
            refusal = e
        if (name, dtype) in LISTED:
            with pytest.raises(LISTED[(name, dtype)][0]):
                ours(frame)
            return
        if refusal is None:
            result = ours(frame)
            if (name, dtype) in LISTED_DTYPES:
                assert str(result.dtype) == LISTED_DTYPES[(name, dtype)][0]
                ph.assert_like_pandas(result, expected, check_dtype=False)
            else:
                ph.assert_like_pandas(result, expected)
            return
        try:
            ours(frame)
        except Exception as e:  # noqa: BLE001
            assert _accepts(e, refusal), (f"{type(e).__name__}: {e} where pandas raises "
                                          f"{type(refusal).__name__}: {refusal}")
            return
        pytest.fail(f"an answer where pandas raises {type(refusal).__name__}: {refusal}")


# ---------------------------------------------------------------------------
# Rolling windows: numbers that hide in categories or text are aggregated,
# missing values of any kind give NaN.

ROLLING_ANSWERS = {
    "int category": pd.Series([1, None, 3, 1, 2], dtype="category"),
    "float category": pd.Series([1.5, 2.5, 3.5, 1.5, None], dtype="category"),
    "bool category": pd.Series([True, False, True, True, False], dtype="category"),
    "numeric text": pd.Series(["1", "2.5", None, "-4", "0"], dtype=object),
    "numeric string": pd.Series(["1", "2.5", None, "-4", "0"], dtype="string[pyarrow]"),
    "all None text": pd.Series([None] * 5, dtype=object),
    "all NA string": pd.Series([None] * 5, dtype="string[pyarrow]"),
    "all NaN category": pd.Series(pd.Categorical([None] * 5, categories=["a", "b"])),
    # (texts of NaN and infinities, as astype(str) of floats writes them)
    "text of nan and inf": pd.Series(["nan", "1.5", "inf", "-2.25", "nan"], dtype=object),
    "categories of nan text": pd.Series(["nan", "1.5", "nan", "0.5", "2"], dtype="category"),
}


@pytest.mark.parametrize("dtype", sorted(ROLLING_ANSWERS))
def test_rolling_of_numeric_like_and_missing_values_like_pandas(dtype):
    df = pd.DataFrame({"v": ROLLING_ANSWERS[dtype], "n": np.arange(5.0)})
    for fn in ["sum", "mean", "median", "std", "min", "max", "count"]:
        expected = getattr(df.rolling(2, min_periods=1), fn)()
        ph.assert_like_pandas(ph.run_op("rolling_aggregate", df, 2, 1, fn), expected)


def test_rolling_refuses_a_frame_before_any_column_is_aggregated():
    df = pd.DataFrame({"n": np.arange(4.0), "v": DTYPES["object"]})
    ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", df, 2, -1, "sum"),
                         pd.errors.DataError, lambda: df.rolling(2).sum())
    ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", _frame(DTYPES["zoned"])[["v"]],
                                           2, -1, "max"),
                         pd.errors.DataError, lambda: _frame(DTYPES["zoned"])[["v"]].rolling(2).max())


# ---------------------------------------------------------------------------
# astype where pandas answers on missing values and booleans

CASTS = [
    ("float with NaN", pd.Series([1.0, np.nan, 0.0]), "bool"),
    ("object with None", pd.Series(["a", None, ""], dtype=object), "bool"),
    ("bool", pd.Series([True, False, True]), "datetime64[ns]"),
    ("boolean with NA", pd.Series([True, None, False], dtype="boolean"), "datetime64[ns]"),
]


@pytest.mark.parametrize("name,values,dtype", CASTS, ids=[c[0] for c in CASTS])
def test_astype_of_missing_values_and_booleans_like_pandas(name, values, dtype):
    df = pd.DataFrame({"v": values})
    ph.assert_like_pandas(ph.run_op("cast", df, ["v"], [dtype]), df.astype({"v": dtype}))


def test_astype_to_integers_of_object_text_stops_where_python_int_stops():
    for values in (["a", None, "1"], ["1", None, "a"], [" 7 ", "x"]):
        df = pd.DataFrame({"v": pd.Series(values, dtype=object)})
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                df.astype({"v": "int64"})
            except Exception as e:  # noqa: BLE001
                expected = type(e)
        ph.assert_error_like(lambda: ph.run_op("cast", df, ["v"], ["int64"]), expected)


def test_object_min_max_refused_only_where_a_group_mixes_missing_and_text():
    answered = _frame(pd.Series([None, None, "c", "d"], dtype=object))
    for fn in ["min", "max"]:
        ph.assert_like_pandas(_groupby(fn)[0](answered), answered.groupby("k").agg(fn))
    refused = _frame(pd.Series(["a", "b", "c", None], dtype=object))
    ph.assert_error_like(lambda: _groupby("max")[0](refused), TypeError,
                         lambda: refused.groupby("k").agg("max"))


# ---------------------------------------------------------------------------
# Answers where pandas answers: zoned scalars, texts of missing values and
# results without rows keep pandas' values and dtypes.

_UTC = pd.Timestamp("2021-05-01 06:30", tz="UTC")
_ZONED = pd.DataFrame({"v": pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03"]))
                       .dt.tz_localize("UTC")})
_TOKYO = pd.Timestamp("2021-05-01 06:30", tz="Asia/Tokyo")  # of unit "s"
_ALL_NAT = pd.DataFrame({"v": pd.Series([pd.NaT] * 3, dtype="datetime64[ns, UTC]")})
_COND = pd.DataFrame({"v": [True, False, True]})
_NO_ROWS = pd.DataFrame({"k": pd.Series([], dtype="int64"), "a": pd.Series([], dtype="int64"),
                         "b": pd.Series([], dtype=bool)})


def _zoned(ts):
    import vondrel_frames as vf
    return vf.scalar(ts)


def _agg(d, fn):
    return ph.run_op("groupby_agg", d, ["k"], [fn], [], [], as_index=True, dropna=True, sort=True)


_ALL_NONE = pd.DataFrame({"k": [1, 1, 2], "v": pd.Series([None] * 3, dtype=object)})
ANSWERS = {
    **{f"group-by {fn} of all-None text": (lambda fn=fn: _agg(_ALL_NONE, fn),
                                            lambda fn=fn: _ALL_NONE.groupby("k").agg(fn))
       for fn in ["std", "sem"]},
    "where with a zoned other": (
        lambda: ph.run_op("where.scalar", _ZONED, _COND, _zoned(_UTC), None, cond_is_series=False),
        lambda: _ZONED.where(_COND, _UTC)),
    "replace by a zoned value": (
        lambda: ph.run_op("replace.scalar", _ZONED, _zoned(_ZONED.v[0]), _zoned(_UTC), regex=False),
        lambda: _ZONED.replace(_ZONED.v[0], _UTC)),
    # A value of another zone: its instant, in the column's zone (and unit).
    "where with an other of another zone": (
        lambda: ph.run_op("where.scalar", _ZONED, _COND, _zoned(_TOKYO), None,
                          cond_is_series=False),
        lambda: _ZONED.where(_COND, _TOKYO)),
    "replace by a value of another zone": (
        lambda: ph.run_op("replace.scalar", _ZONED, _zoned(_ZONED.v[0]), _zoned(_TOKYO),
                          regex=False),
        lambda: _ZONED.replace(_ZONED.v[0], _TOKYO)),
    "fillna by a value of another zone": (
        lambda: ph.run_op("fillna_scalar", _ZONED, _zoned(_TOKYO), [], []),
        lambda: _ZONED.fillna(_TOKYO)),
    "fillna of an all-NaT zoned column": (
        lambda: ph.run_op("fillna_scalar", _ALL_NAT, _zoned(_UTC), [], []),
        lambda: _ALL_NAT.fillna(_UTC)),
    "astype str of string NA": (
        lambda: ph.run_op("cast", DTYPES["string"].to_frame("v"), ["v"], ["str"]),
        lambda: DTYPES["string"].to_frame("v").astype({"v": str})),
    "concat of pieces without rows, one lacking a column": (
        lambda: ph.run_op("concat", [_NO_ROWS[["k", "a"]], _NO_ROWS[["k"]]], ignore_index=False,
                          no_align=False),
        lambda: pd.concat([_NO_ROWS[["k", "a"]], _NO_ROWS[["k"]]])),
    **{f"dt.{field} of all NaT": (
        lambda field=field: ph.run_op("datetime_extract", _ALL_NAT["v"], field),
        lambda field=field: getattr(_ALL_NAT["v"].dt, field)) for field in ["date", "time"]},
    "bool group-by std without rows": (lambda: _agg(_NO_ROWS[["k", "b"]], "std"),
                                       lambda: _NO_ROWS[["k", "b"]].groupby("k").agg("std")),
    "bool group-by var without rows": (lambda: _agg(_NO_ROWS[["k", "b"]], "var"),
                                       lambda: _NO_ROWS[["k", "b"]].groupby("k").agg("var")),
}


@pytest.mark.parametrize("case", sorted(ANSWERS))
def test_answers_like_pandas(case):
    ours, theirs = ANSWERS[case]
    ph.assert_like_pandas(ours(), theirs())
