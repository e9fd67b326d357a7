"""Results that once differed from pandas 2.3, through `execute` on the backend
"zelk" (optimised and at -O0) and compared with pandas itself: the text of
to_csv (floats, durations, times, booleans, the header, rows of one empty
field),
read_csv of repeated header names, astype(str) of booleans, diff of
booleans, describe without numeric columns and row-wise lists of
aggregations."""
import io

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import program_helper as ph
from io_programs import read_csv

INTENDED = {
    "describe of text": "describe of a frame without numeric, datetime or timedelta columns is "
                        "refused (pandas gives count, unique, top and freq)",
}


def to_csv(df, sep=",", na_rep="", header=True, index=False, quoting=0):
    return ph.run_op("to_csv", df, sep, na_rep, header=header, index=index,
                     quoting_style=quoting)


# ---------------------------------------------------------------------------
# to_csv

FLOATS = [10.0, 1e-05, 1e-4, 0.1, 0.30000000000000004, 1e16, 9999999999999998.0,
          1.2345678901234568e+17, 123456789.125, -0.0, 0.0, 1e300, -1.5e-300, 5e-324,
          np.inf, -np.inf, np.nan, 2.5, -7.0, 1e15]
FLOAT32 = [10.0, 1e-05, 1e-4, 2e-4, 0.1, 123456.78, 999999.94, 1e6, 16777216.0, 3.4e38,
           np.nan, 65504.0, 1e-45, -2.5, 0.0, 1e5, 1.5e7, np.inf, 7.0, 1e-3]
DURATIONS_NS = [10**6, -10**6, 1000, -86400 * 10**9, 86401 * 10**9, -3 * 86400 * 10**9 - 1,
                25 * 3600 * 10**9, 1500000, -5 * 10**8, 0, 100 * 86400 * 10**9 + 10**9, -1, 3,
                None, 10**9 * 59 + 999, 86400 * 10**9 * 20000, -(2**62), 7200 * 10**9,
                12 * 10**9, 999999999]


def _durations(values):
    return pd.Series([pd.NaT if x is None else pd.Timedelta(x, unit="ns") for x in values],
                     dtype="m8[ns]")


def _times(values):
    return pd.Series(pd.to_datetime(values, format="ISO8601"))


def _zoned(zone):
    times = _times(["2021-03-28 00:30", None, "2021-10-31 01:30", "1960-06-01 00:00:00"])
    return times.dt.tz_localize("UTC").dt.tz_convert(zone)


CSV_FRAMES = {
    "floats": pd.DataFrame({"f": FLOATS, "g": np.array(FLOAT32, dtype=np.float32),
                            "i": range(len(FLOATS))}),
    "durations": pd.DataFrame({"t": _durations(DURATIONS_NS), "i": range(len(DURATIONS_NS))}),
    "whole days": pd.DataFrame({"t": _durations([86400 * 10**9, -2 * 86400 * 10**9, None, 0]),
                                "i": range(4)}),
    "booleans and integers": pd.DataFrame({"b": [True, False, True],
                                           "u": np.array([1, 2, 2**64 - 1], dtype=np.uint64),
                                           "k": np.array([-128, 0, 127], dtype=np.int8)}),
    "one float column with a missing value": pd.DataFrame({"a": [1.0, None, 3.0]}),
    "one text column with missing and empty values": pd.DataFrame({"s": ["x", None, "", "y"]}),
    "one all-missing column": pd.DataFrame({"a": [np.nan, np.nan]}),
    "text": pd.DataFrame({"s": ["plain", "two words", None], "n": [1, 2, 3]}),
    "times": pd.DataFrame({
        "d": _times(["2020-01-01", None, "1969-12-31", "2262-04-11"]),
        "s": _times(["2020-01-01 10:00:00", "1960-02-29 23:59:59", None, "2000-01-01"]),
        "m": _times(["2020-01-01 10:00:00.5", "2020-01-01", None, "1677-09-22 00:00:00.001"]),
        "u": _times(["2020-01-01 10:00:00.000001", "1969-12-31 23:59:59.5", None, "2020-01-01"]),
        "n": _times(["1969-12-31 23:59:59.999999999", "2020-01-01", None, "2020-01-01 00:00:01"]),
        "x": pd.Series(pd.to_datetime(["2020-01-01 10:00:00", None, "2020-01-02", "1999-12-31"],
                                      format="ISO8601")
                       .astype("datetime64[s]")),
        "y": pd.Series(pd.to_datetime(["2020-01-01 10:00:00.25", None, "2020-01-02", "1999-12-31"],
                                      format="ISO8601").astype("datetime64[ms]"))}),
    "times with zones": pd.DataFrame({
        "u": _zoned("UTC"), "b": _zoned("Europe/Berlin"), "n": _zoned("America/St_Johns"),
        "k": (_zoned("UTC") + pd.Timedelta("1ms")).dt.tz_convert("Asia/Kolkata"),
        "s": (_zoned("UTC") + pd.Timedelta("3ns")).dt.tz_convert("Europe/Berlin")}),
    "categories": pd.DataFrame({"c": pd.Categorical(["x", None, "y"]),
                                "d": pd.Categorical([1.5, 2.0, 1.5])}),
}


@pytest.mark.parametrize("index", [False, True])
@pytest.mark.parametrize("name", list(CSV_FRAMES))
def test_to_csv_text_like_pandas(name, index):
    df = CSV_FRAMES[name]
    assert to_csv(df, index=index) == df.to_csv(index=index)


@pytest.mark.parametrize("name", ["one float column with a missing value",
                                  "one text column with missing and empty values"])
def test_to_csv_rows_of_one_empty_field_read_back(name):
    df = CSV_FRAMES[name]
    back = pd.read_csv(io.StringIO(to_csv(df)), keep_default_na=False, na_values=[""])
    assert len(back) == len(df)


def test_to_csv_header_and_options_like_pandas():
    df = pd.DataFrame({"a": [1.5, 2.0], "b": ["x", "y"]},
                      index=pd.Index([3, 4], name=None))
    # The header is quoted only where pandas quotes it.
    assert to_csv(df, index=True) == df.to_csv() == ",a,b\n3,1.5,x\n4,2.0,y\n"
    assert to_csv(df, sep=";", index=True) == df.to_csv(sep=";")
    assert to_csv(df, header=False) == df.to_csv(header=False, index=False)
    named = df.rename_axis("k")
    assert to_csv(named, index=True) == named.to_csv()
    # Numbers unquoted, text and header quoted: pandas' QUOTE_NONNUMERIC.
    assert to_csv(df, index=True, quoting=2) == df.to_csv(quoting=2)
    # A text that holds the separator: pandas quotes that value alone (and
    # quoting 2 every text).
    comma = pd.DataFrame({"s": ["x,y", "z"], "f": [1.0, 2.5]})
    assert to_csv(comma) == comma.to_csv(index=False) == 's,f\n"x,y",1.0\nz,2.5\n'
    assert to_csv(comma, quoting=2) == '"s","f"\n"x,y",1.0\n"z",2.5\n'
    pd.testing.assert_frame_equal(pd.read_csv(io.StringIO(to_csv(comma))), comma)
    # A name that needs quotes.
    odd = pd.DataFrame({"a,b": [1]})
    pd.testing.assert_frame_equal(pd.read_csv(io.StringIO(to_csv(odd))), odd)
    # The missing-value text.
    missing = pd.DataFrame({"a": [1.0, np.nan], "t": _durations([None, 5])})
    assert to_csv(missing, na_rep="NA") == missing.to_csv(na_rep="NA", index=False)


def test_to_csv_floats_and_durations_read_back_with_their_dtypes():
    df = pd.DataFrame({"f": [10.0, 1e-05, np.nan, 3.0], "i": [1, 2, 3, 4]})
    back = pd.read_csv(io.StringIO(to_csv(df)))
    pd.testing.assert_frame_equal(back, df)
    t = CSV_FRAMES["durations"]
    back = pd.read_csv(io.StringIO(to_csv(t)))
    back["t"] = pd.to_timedelta(back["t"])
    pd.testing.assert_frame_equal(back, t)


def test_to_csv_of_many_rows_is_one_text():
    # Several slices formatted in parallel give the text of one.
    n = 30011
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"f": rng.standard_normal(n) * 10.0 ** rng.integers(-8, 20, n),
                       "t": _durations(list(rng.integers(-10**15, 10**15, n))),
                       "b": rng.integers(0, 2, n).astype(bool)})
    df.loc[::7, "f"] = np.nan
    assert to_csv(df, index=True) == df.to_csv()


# ---------------------------------------------------------------------------
# read_csv of repeated header names

@pytest.mark.parametrize("header", ["a,a,b", "a,a,a", "a,a,a.1", "a.1,a,a", "a,a.1,a,a",
                                    "a,a,a.1,a.1", "x,,", "1,1,2"])
def test_read_csv_repeated_names_like_pandas(tmp_path, header):
    path = tmp_path / "dup.csv"
    k = len(header.split(","))
    path.write_text(header + "\n" + ",".join(str(i) for i in range(k)) + "\n"
                    + ",".join(f"s{i}" for i in range(k)) + "\n")
    expected = pd.read_csv(path)
    pd.testing.assert_frame_equal(read_csv(path, v.ReadCSVOptions()), expected)


def test_read_csv_repeated_names_with_index_and_quoted_header(tmp_path):
    path = tmp_path / "dup.csv"
    path.write_text('k,"a\nb","a\nb",c\n1,2.5,x,True\n2,3.5,y,False\n')
    options = v.ReadCSVOptions()
    options.index_col = [0]
    pd.testing.assert_frame_equal(read_csv(path, options), pd.read_csv(path, index_col=[0]))


# ---------------------------------------------------------------------------
# astype(str), diff, describe, row-wise aggregation lists

def test_astype_str_of_booleans_like_pandas():
    df = pd.DataFrame({"b": [True, False, True], "i": [1, 2, 3]})
    ph.assert_like_pandas(ph.run_op("cast", df, [], ["str"]), df.astype(str))
    ph.assert_like_pandas(ph.run_op("cast", df, ["b"], ["str"]), df.astype({"b": str}))


@pytest.mark.parametrize("periods", [1, 2, -1, 0, 5])
def test_diff_of_booleans_like_pandas(periods):
    df = pd.DataFrame({"b": [True, False, False, True, True], "i": [1, 4, 9, 16, 25],
                       "c": [False, False, True, True, False]})
    ph.assert_like_pandas(ph.run_op("diff", df, periods), df.diff(periods))
    s = df["b"]
    ph.assert_like_pandas(ph.run_op("diff", s, periods), s.diff(periods))


def test_diff_of_booleans_gives_objects_and_nan():
    out = ph.run_op("diff", pd.Series([True, False, True]), 1)
    assert out.dtype == object
    assert np.isnan(out.iloc[0]) and out.iloc[1] is not None and bool(out.iloc[1])


def test_describe_without_numeric_columns():
    df = pd.DataFrame({"s": ["x", "y"], "b": [True, False]})
    ph.assert_error_like(lambda: ph.run_op("describe", df), v.NotImplementedError,
                         "describe is not supported for non-numeric columns!")
    ph.assert_like_pandas(None, df.describe(), intended=INTENDED, case="describe of text")
    # Numbers beside text are described as pandas describes them.
    mixed = pd.DataFrame({"s": ["x", "y", "z"], "n": [1.0, 2.0, 4.0]})
    ph.assert_like_pandas(ph.run_op("describe", mixed), mixed.describe())


AGG_FRAMES = {
    "integers": pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}),
    "floats with missing": pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": [2.0, 5.0, np.nan]}),
    "integers and floats": pd.DataFrame({"a": [1, 2, 3], "b": [0.5, np.nan, 2.5]}),
}


@pytest.mark.parametrize("funcs", [["count", "mean"], ["sum", "count"], ["count"],
                                   ["mean", "sum", "count"]])
@pytest.mark.parametrize("name", list(AGG_FRAMES))
def test_row_wise_aggregation_lists_like_pandas(name, funcs):
    df = AGG_FRAMES[name]
    out = ph.run_op("aggregate", df, funcs, v.AggregateOptions(), axis=1)
    ph.assert_like_pandas(out, df.agg(funcs, axis=1))
