"""Columns of no rows through the reductions, value counts, the datetime
accessor and casts, compared with pandas and at -O0: boolean, integer,
float, datetime and timedelta columns of an empty query result; datetimes
and timedeltas with NaT cast to int64."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

FULL = pd.DataFrame({
    "b": [True, False, True],
    "i": [1, 5, 200],
    "f": [1.5, np.nan, 2.0],
    "t": pd.to_datetime(["2020-01-01", None, "2021-03-04"]),
    "d": pd.to_timedelta([1, None, 4], unit="h"),
    "s": ["a", "b", "a"],
})
EMPTY = FULL[FULL.i > 1000]

REDUCTIONS = ["min", "max", "sum", "mean", "median", "std", "var", "count", "nunique", "skew",
              "kurt", "any", "all"]
# Refused for columns of any length (not a matter of rows): pandas answers.
REFUSED = {("std", "t"): "the spread of datetimes is not computed"}


def _same_scalar(ours, expected):
    if pd.isna(expected):
        assert pd.isna(ours) and type(ours) is type(expected), f"{ours!r} against {expected!r}"
    else:
        assert ours == expected and np.asarray(ours).dtype == np.asarray(expected).dtype, (
            f"{ours!r} against {expected!r}")


def _reduction_cases():
    for func in REDUCTIONS:
        for col in FULL.columns.drop("s"):
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", FutureWarning)
                    getattr(EMPTY[col], func)()
            except TypeError:
                continue  # pandas refuses it: not a case of no rows
            if (func, col) not in REFUSED:
                yield func, col


@pytest.mark.filterwarnings("ignore::FutureWarning")
@pytest.mark.parametrize("func, col", list(_reduction_cases()))
def test_reductions_of_no_rows(func, col):
    frame = EMPTY[[col]]
    ours = ph.run_op("aggregate", frame, func, v.AggregateOptions(), axis=0, series=True)
    ph.assert_like_pandas(ours, getattr(frame, func)())
    scalar = ph.run_op("aggregate_column.scalar", frame, func, v.AggregateOptions())
    _same_scalar(scalar, getattr(frame[col], func)())


def test_boolean_reductions_of_no_rows_beside_numbers():
    frame = EMPTY[["b", "i", "f"]]
    for func in ("min", "max", "std", "var", "median", "mean"):
        ours = ph.run_op("aggregate", frame, func, v.AggregateOptions(), axis=0, series=True)
        ph.assert_like_pandas(ours, getattr(frame, func)())


# ---------------------------------------------------------------------------
# DataFrame.value_counts of no rows: an empty MultiIndex of the columns

@pytest.mark.parametrize("rows", ["no rows", "rows"])
@pytest.mark.parametrize("columns", [["i"], ["i", "s"], ["t", "f", "b"], list(FULL.columns)])
@pytest.mark.parametrize("normalize", [False, True])
def test_frame_value_counts_index_of_every_column(rows, columns, normalize):
    # One level per column, also for a single column (pandas' MultiIndex).
    frame = (EMPTY if rows == "no rows" else FULL)[columns]
    ours = ph.run_op("value_counts", frame, ascending=False, dropna=True, is_series=False,
                     normalize=normalize, sort=True, series=True)
    ph.assert_like_pandas(ours, frame.value_counts(normalize=normalize))


@pytest.mark.parametrize("normalize", [False, True])
def test_series_value_counts_of_no_rows(normalize):
    # A flat index; a categorical counts each of its categories (0 times).
    cat = pd.Series(pd.Categorical(["x"], categories=["y", "x", "z"]), name="c").iloc[:0]
    for s in (EMPTY["i"], EMPTY["s"], cat):
        ours = ph.run_op("value_counts", s, ascending=False, dropna=True, is_series=True,
                         normalize=normalize, sort=True)
        ph.assert_like_pandas(ours, s.value_counts(normalize=normalize))


# ---------------------------------------------------------------------------
# The datetime accessor on no rows

DT_FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond",
             "quarter", "days_in_month", "date", "time"]


@pytest.mark.parametrize("field", DT_FIELDS)
def test_datetime_fields_of_no_rows(field):
    s = EMPTY["t"]
    ph.assert_like_pandas(ph.run_op("datetime_extract", s, field), getattr(s.dt, field))


def test_datetime_fields_of_a_zoned_column_of_no_rows():
    s = EMPTY["t"].dt.tz_localize("UTC")
    for field in ("year", "month", "day"):
        ph.assert_like_pandas(ph.run_op("datetime_extract", s, field), getattr(s.dt, field))


# ---------------------------------------------------------------------------
# astype int64 of datetimes and timedeltas: NaT is -2**63

NAT_FRAMES = {
    "some NaT": FULL[["t", "d", "i"]],
    "all NaT": pd.DataFrame({"t": pd.to_datetime([None, None]), "d": pd.to_timedelta([None, None]),
                             "i": [1, 2]}),
    "no NaT": FULL[["t", "d", "i"]].dropna(),
    "no rows": EMPTY[["t", "d", "i"]],
    "seconds": pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None]).astype("datetime64[s]"),
                             "d": pd.to_timedelta([None, 3], unit="s").astype("timedelta64[s]"),
                             "i": [1, 2]}),
}


@pytest.mark.parametrize("frame", sorted(NAT_FRAMES))
@pytest.mark.parametrize("columns", [["t"], ["d"], ["t", "d"]])
def test_astype_int64_of_datetimes_and_timedeltas(frame, columns):
    df = NAT_FRAMES[frame]
    ours = ph.run_op("cast", df, columns, ["int64"] * len(columns))
    ph.assert_like_pandas(ours, df.astype({c: "int64" for c in columns}))


@pytest.mark.parametrize("frame", ["some NaT", "all NaT", "no rows"])
def test_astype_bool_of_datetimes_and_timedeltas(frame):
    # NaT is a count like any other, and not 0: True.
    df = NAT_FRAMES[frame]
    ours = ph.run_op("cast", df, ["t", "d"], ["bool", "bool"])
    ph.assert_like_pandas(ours, df.astype({"t": "bool", "d": "bool"}))


@pytest.mark.parametrize("column", ["t", "d"])
@pytest.mark.parametrize("dtype", ["int32", "int8", "uint8", "float64", "float32"])
def test_astype_of_datetimes_and_timedeltas_refused_like_pandas(column, dtype):
    df = NAT_FRAMES["some NaT"]
    ph.assert_error_like(lambda: ph.run_op("cast", df, [column], [dtype]), TypeError,
                         lambda: df.astype({column: dtype}))
