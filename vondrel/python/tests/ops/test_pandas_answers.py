"""Answers where pandas answers on missing, empty and zoned inputs, through
`execute` (optimised and -O0) against pandas: values and dtypes.

- a zoned column given a time by `loc[mask, "v"] = ts` (the time reaches the
  backend as its UTC value, as fillna and where take it), and its unique()
  values as a zoned array;
- `dt.date` and `dt.time` of a column of NaT only (pandas' datetime64[ns]);
- concat of tables where one lacks a column, with or without rows (NumPy
  integers become float64 as soon as a table lacks the column);
- corr() keeps and drops columns as pandas does, and correlates datetimes and
  durations as numbers;
- `str.rsplit(expand=True)` of categories whose rows are all missing (float64).
"""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_frames as vf

# ---------------------------------------------------------------------------
# loc[mask, "v"] = ts on a zoned column

_TIME = pd.Timestamp("2021-05-01 06:30", tz="UTC")


def _zoned(zone, unit):
    times = pd.Series(pd.to_datetime(["2020-01-01 10:00", None, "2020-01-03 23:59"]))
    return pd.DataFrame({"k": [1, 2, 3], "v": times.astype(f"datetime64[{unit}]")
                         .dt.tz_localize(zone)})


ZONED = {
    "UTC, ns": (_zoned("UTC", "ns"), [True, False, True]),
    "Paris, us": (_zoned("Europe/Paris", "us"), [False, True, True]),
    "Tokyo, s, every row": (_zoned("Asia/Tokyo", "s"), [True, True, True]),
    "all NaT": (pd.DataFrame({"v": pd.Series([pd.NaT] * 3, dtype="datetime64[ns, UTC]")}),
                [True, False, False]),
}


@pytest.mark.parametrize("case", sorted(ZONED))
def test_loc_mask_sets_a_zoned_time_in_a_zoned_column(case):
    df, rows = ZONED[case]
    mask = pd.Series(rows, index=df.index)
    expected = df.copy()
    expected.loc[mask, "v"] = _TIME
    ours = ph.run_op("loc_setter_with_scalar", df, mask, vf.scalar(_TIME), "v",
                     from_non_indexed_arraylike=False, is_series=False)
    ph.assert_like_pandas(ours, expected)
    series = df["v"].copy()
    series.loc[mask] = _TIME
    ours = ph.run_op("loc_setter_with_scalar", df["v"], mask, vf.scalar(_TIME), "unused",
                     from_non_indexed_arraylike=False, is_series=True)
    ph.assert_like_pandas(ours, series)


UNIQUE_ZONED = {
    "UTC": pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-01", "2020-01-03"]))
    .dt.tz_localize("UTC"),
    "Paris, us": pd.Series(pd.to_datetime(["2020-06-01 12:00", "2020-06-01 13:00", None]))
    .astype("datetime64[us]").dt.tz_localize("Europe/Paris"),
    "all NaT": pd.Series([pd.NaT] * 3, dtype="datetime64[ns, UTC]"),
    "no rows": pd.Series([], dtype="datetime64[ns, Asia/Tokyo]"),
}


@pytest.mark.parametrize("case", sorted(UNIQUE_ZONED))
def test_unique_of_zoned_times_is_a_zoned_array(case):
    s = UNIQUE_ZONED[case].rename("v")
    ours = ph.run_op("unique", s)
    expected = s.unique()
    assert type(ours) is type(expected) and ours.dtype == expected.dtype, repr(ours)
    pd.testing.assert_extension_array_equal(ours, expected)


# ---------------------------------------------------------------------------
# dt.date and dt.time of NaT only

NAT = {
    "naive ns": pd.Series([pd.NaT] * 3, dtype="datetime64[ns]"),
    "seconds": pd.Series([pd.NaT] * 2, dtype="datetime64[s]"),
    "zoned": pd.Series([pd.NaT] * 2, dtype="datetime64[ns, Europe/Paris]"),
    "no rows": pd.Series([], dtype="datetime64[ns]"),
    "NaT beside a time": pd.Series([pd.NaT, pd.Timestamp("2020-02-03 04:05")]),
}


@pytest.mark.parametrize("field", ["date", "time"])
@pytest.mark.parametrize("case", sorted(NAT))
def test_date_and_time_of_missing_times_like_pandas(case, field):
    s = NAT[case].rename("v")
    ours = ph.run_op("datetime_extract", s, field)
    ph.assert_like_pandas(ours, getattr(s.dt, field))


# ---------------------------------------------------------------------------
# concat where a table lacks a column

CONCAT_DTYPES = ["int64", "int32", "uint8", "float32", "Int64", "boolean",
                 "datetime64[ns]", "object", "category"]


def _with_y(dtype, rows):
    values = ["p", "q", "p"] if dtype in ("object", "category") else [1, 0, 1]
    return pd.DataFrame({"x": pd.Series(range(rows), dtype="int64"),
                         "y": pd.Series(values[:rows]).astype(dtype)})


def _without_y(rows):
    return pd.DataFrame({"x": pd.Series(range(10, 10 + rows), dtype="int64")})


@pytest.mark.parametrize("dtype", CONCAT_DTYPES)
def test_concat_with_a_table_lacking_a_column_like_pandas(dtype):
    layouts = {"no rows": [_with_y(dtype, 0), _without_y(0)],
               "lacking first, no rows": [_without_y(0), _with_y(dtype, 0)],
               "rows beside a lacking table of none": [_with_y(dtype, 3), _without_y(0)],
               "no rows beside a lacking table of rows": [_with_y(dtype, 0), _without_y(2)],
               "rows on both sides": [_with_y(dtype, 3), _without_y(2)]}
    for name, pieces in layouts.items():
        for ignore_index in (False, True):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", FutureWarning)  # empty entries' dtypes
                expected = pd.concat(pieces, ignore_index=ignore_index)
            ours = ph.run_op("concat", pieces, ignore_index=ignore_index, no_align=False)
            ph.assert_like_pandas(ours, expected)


# ---------------------------------------------------------------------------
# corr(): which columns take part, and datetimes and durations as numbers

_F = [1.0, 2.0, 3.0, 5.0]
CORR_COLUMNS = {
    # (pandas reads NaT among datetimes and durations as the smallest int64;
    # ours as a missing value)
    "datetime": pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03",
                                          "2020-01-09"])),
    "zoned": pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-05", "2020-01-09"]))
    .dt.tz_localize("Europe/Paris"),
    "timedelta": pd.Series(pd.to_timedelta([1, 2, 3, 9], unit="s")),
    "boolean with NA": pd.Series([True, None, False, True], dtype="boolean"),
    "object bool with None": pd.Series([True, None, False, True], dtype=object),
    "all None": pd.Series([None] * 4, dtype=object),
    "text": pd.Series(["a", "b", None, "c"]),
    "Int64 with NA": pd.Series([1, None, 3, 4], dtype="Int64"),
    "category": pd.Series([1, 2, 1, 2], dtype="category"),
}


@pytest.mark.parametrize("numeric_only", [False, True])
@pytest.mark.parametrize("case", sorted(CORR_COLUMNS))
def test_corr_keeps_the_columns_pandas_keeps(case, numeric_only):
    for rows in (4, 0):
        df = pd.DataFrame({"f": _F, "c": CORR_COLUMNS[case]}).iloc[:rows]
        if case == "text" and rows and not numeric_only:
            ph.assert_error_like(lambda: ph.run_op("table_corr", df, "pearson", min_periods=1,
                                                   numeric_only=False), ValueError)
            continue
        ours = ph.run_op("table_corr", df, "pearson", min_periods=1, numeric_only=numeric_only)
        ph.assert_like_pandas(ours, df.corr(numeric_only=numeric_only))


# ---------------------------------------------------------------------------
# str.split / str.rsplit with expand of categories whose rows are all missing

SPLIT = {
    "categories, all missing": pd.Series(["a b", None], dtype="category")[1:],
    "categories, one row of text": pd.Series(["a b", None], dtype="category"),
    "object text, all missing": pd.Series(["a b", None, np.nan])[1:],
}


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("case", sorted(SPLIT))
def test_split_with_expand_of_missing_categories_like_pandas(case, reverse):
    s = SPLIT[case].rename("v")
    ours = ph.run_op("str_split", s, " ", -1, expand=True, regex=False, reverse=reverse,
                     series=False)
    theirs = s.str.rsplit(" ", expand=True) if reverse else s.str.split(" ", expand=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # None against NaN in object columns
        ph.assert_like_pandas(ours, theirs)
