"""to_datetime, astype and dt.strftime through `execute`, compared with pandas."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v


def _texts(values):
    return pd.Series(values, dtype=object)


ISO = ["2024-01-01", "2023-12-31", None, "1969-07-20", "2000-02-29"]
ISO_TIME = ["2024-01-01 10:00:00", "1960-05-05 23:59:59", None, "2024-03-01 00:00:01"]
FRACTION = ["2024-01-01 10:00:00.123", "2024-01-02 11:30:00.5", None, "1965-01-01 00:00:00.000001"]
TZ = ["2024-01-01 10:00:00+01:00", "2024-06-01 12:00:00+01:00", None]
BAD = ["2024-01-01", "not a date", None, "2024-02-30"]

# (case, values, format, errors)
TO_DATETIME = [
    ("iso", ISO, None, "raise"),
    ("iso coerce", ISO, None, "coerce"),
    ("iso format", ISO, "%Y-%m-%d", "raise"),
    ("time", ISO_TIME, None, "raise"),
    ("time format", ISO_TIME, "%Y-%m-%d %H:%M:%S", "coerce"),
    ("fraction", FRACTION, None, "raise"),
    ("fraction coerce", FRACTION, None, "coerce"),
    ("fraction format coerce", FRACTION, "%Y-%m-%d %H:%M:%S.%f", "coerce"),
    ("time zone", TZ, None, "raise"),
    ("time zone coerce", TZ, None, "coerce"),
    ("unparseable coerce", BAD, None, "coerce"),
    ("unparseable format coerce", BAD, "%Y-%m-%d", "coerce"),
    ("day past month end coerce", ["2024-02-30", "2023-02-29", "2024-02-29", "2024-04-31",
                                   "2024-12-31", None], "%Y-%m-%d", "coerce"),
    ("loose fields coerce", ["2024-1-05", "2024-01-05 ", "2024-13-01", "2024-01-01 24:00:00",
                             "2024-01-01 10:00:60", "99999-01-01", "2024-01-01"],
     "%Y-%m-%d", "coerce"),
    ("out of range coerce", ["1677-09-21 00:12:43", "1677-09-21 00:12:44", "2262-04-11 23:47:16",
                             "2262-04-11 23:47:17", "0001-01-01 00:00:00"],
     "%Y-%m-%d %H:%M:%S", "coerce"),
    ("fraction digits", ["2024-01-01 10:00:00.1", "2024-01-01 10:00:00.123456789",
                         "1969-12-31 23:59:59.999999999", None], "%Y-%m-%d %H:%M:%S.%f", "raise"),
    ("packed", ["20240131", "19691231", "20240230"], "%Y%m%d", "coerce"),
    ("other format", ["01/02/2024", "12/31/1999", None], "%m/%d/%Y", "raise"),
    ("all null", [None, None], None, "raise"),
    ("empty", [], None, "raise"),
    ("eleventh differs coerce", ["2024-01-%02d" % d for d in range(1, 11)] + ["2024/01/11"],
     None, "coerce"),
]


@pytest.mark.parametrize("case,values,fmt,errors", TO_DATETIME, ids=[c[0] if isinstance(c, tuple) else c.id for c in TO_DATETIME])
def test_to_datetime_like_pandas(case, values, fmt, errors):
    s = _texts(values)
    out = ph.run_op("to_datetime", s, fmt, errors)
    expected = pd.to_datetime(s, format=fmt, errors=errors)
    if case.startswith("time zone"):
        # The same offset, named by pytz on the way out of the backend.
        assert out.dt.tz.utcoffset(None) == expected.dt.tz.utcoffset(None)
        out, expected = out.dt.tz_convert("UTC"), expected.dt.tz_convert("UTC")
    ph.assert_like_pandas(out, expected)


@pytest.mark.parametrize("values,fmt", [
    (["2024-01-01", "2024-02-30"], "%Y-%m-%d"),   # a day past the month's end
    (["2024-01-01", "2024-1-5"], "%Y-%m-%d"),     # pandas reads one-digit fields
    (["2024-01-01 10:00:00", "2024-01-01 25:00:00"], "%Y-%m-%d %H:%M:%S"),
])
def test_to_datetime_raise_like_pandas(values, fmt):
    s = _texts(values)
    try:
        expected = pd.to_datetime(s, format=fmt, errors="raise")
    except ValueError:
        ph.assert_error_like(lambda: ph.run_op("to_datetime", s, fmt, "raise"), ValueError,
                             lambda: pd.to_datetime(s, format=fmt, errors="raise"))
    else:
        ph.assert_like_pandas(ph.run_op("to_datetime", s, fmt, "raise"), expected)


def test_to_datetime_many_chunks_like_pandas():
    # Slices of the parallel parse, refused values spread over them.
    days = pd.date_range("1960-01-01", periods=20000, freq="13h").strftime("%Y-%m-%d %H:%M:%S")
    values = list(days)
    for i in range(7, len(values), 997):
        values[i] = values[i][:8] + "31" + values[i][10:]
    s = _texts(values)
    for fmt in ("%Y-%m-%d %H:%M:%S", None):
        ph.assert_like_pandas(ph.run_op("to_datetime", s, fmt, "coerce"),
                              pd.to_datetime(s, format=fmt, errors="coerce"))


def test_to_datetime_coerce_keeps_fractions():
    # A format Arrow's parser cannot read must not turn parseable values into nulls.
    s = _texts(["2024-01-01 10:00:00.123", "2024-01-01 10:00:01.5"])
    out = ph.run_op("to_datetime", s, None, "coerce")
    assert out.notna().all()
    ph.assert_like_pandas(out, pd.to_datetime(s, errors="coerce"))


def test_to_datetime_errors():
    bad = _texts(["2024-01-01", "garbage"])
    ph.assert_error_like(lambda: ph.run_op("to_datetime", bad, "%Y-%m-%d", "raise"), ValueError,
                         lambda: pd.to_datetime(bad, format="%Y-%m-%d", errors="raise"))
    two = pd.DataFrame({"a": ["2024-01-01"], "b": ["2024-01-02"]})
    ph.assert_error_like(lambda: ph.run_op("to_datetime", two, None, "raise"),
                         v.NotImplementedError, "to_datetime: input must be Series")
    ph.assert_error_like(lambda: ph.run_op("to_datetime", _texts(["2024-01-01"]), 3, "raise"),
                         v.NotImplementedError,
                         "to_datetime: Only None or a string-type format is supported")


def test_to_datetime_operands_are_named_for_what_they_hold():
    # The format (a scalar: None or text) and the errors mode (a string), as
    # pd.to_datetime names them; the program's generic form names no operand.
    _, sig = ph.signature("to_datetime")
    assert [(n, t) for n, t, _ in sig["operands"]] == [
        ("table", "!vondrel.table"), ("format", "!vondrel.scalar"), ("errors", "!tfrt.string"),
        ("inChain", "!tfrt.chain")]
    s = _texts(["2024-01-02", "nope"])
    ph.assert_like_pandas(ph.run_op("to_datetime", s, "%Y-%m-%d", "coerce"),
                          pd.to_datetime(s, format="%Y-%m-%d", errors="coerce"))


def test_to_datetime_numbers_cast_without_parsing():
    s = pd.Series([0, 10**18, 5])
    ph.assert_like_pandas(ph.run_op("to_datetime", s, None, "raise"), pd.to_datetime(s))


# ---------------------------------------------------------------------------
# astype

def _frame():
    return pd.DataFrame({
        "a": [1, 2, 3, 4],
        "b": ["x", "y", None, "x"],
        "c": ["2024-01-01 00:00:00", "2024-01-02 10:00:00", None, "1969-12-31 23:59:59"],
        "d": [1.0, 2.5, np.nan, -0.125],
        "e": pd.to_datetime(["2024-01-01", "2024-01-01 10:00:00.5", None, "1950-01-01"],
                            format="ISO8601"),
    })


def test_astype_keyed_like_pandas():
    df = _frame()
    dtypes = {"a": "float32", "b": "category", "c": "datetime64[ns]", "d": "str"}
    out = ph.run_op("cast", df, list(dtypes), list(dtypes.values()))
    ph.assert_like_pandas(out, df.astype(dtypes))


@pytest.mark.parametrize("column", ["a", "d", "e"])
def test_astype_str_prints_like_pandas(column):
    df = _frame()[[column]]
    ph.assert_like_pandas(ph.run_op("cast", df, [], ["str"]), df.astype("str"))


def _periods(freq, ordinals):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # business-day periods
        return pd.PeriodIndex.from_ordinals(ordinals, freq=freq)


# Columns whose text pandas spells by their kind: periods by their frequency
# (NaT for a missing one), an object column's missing text as str() gives it,
# pandas' nullable kinds NA as "<NA>".
TEXT_CASES = {
    **{f"period[{freq}]": _periods(freq, [612, 613, -1, 0, -5000])
       for freq in ["M", "Q-DEC", "Q-NOV", "Y-DEC", "W-SUN", "D", "B", "h", "min", "s", "ms"]},
    "period[M] without NaT": pd.period_range("2021-01", periods=3, freq="M"),
    "text with None": ["a", None, "b"],
    "text with NaN": ["a", np.nan, "b"],
    "text without a missing value": ["a", "", "b"],
    "Int64 with NA": pd.array([1, None, -3], dtype="Int64"),
    "Int8 with NA": pd.array([None, 2, None], dtype="Int8"),
    "boolean with NA": pd.array([True, None, False], dtype="boolean"),
}


@pytest.mark.parametrize("name", list(TEXT_CASES))
def test_astype_str_of_periods_and_object_text_like_pandas(name):
    df = pd.DataFrame({"x": TEXT_CASES[name], "i": [3, 1, 2, 4, 5][:len(TEXT_CASES[name])]})
    ph.assert_like_pandas(ph.run_op("cast", df, ["x"], ["str"]), df.astype({"x": "str"}))
    ph.assert_like_pandas(ph.run_op("cast", df, [], ["str"]), df.astype("str"))


@pytest.mark.parametrize("dtype", ["int64", "int32", "float64", "float32", "bool"])
def test_astype_all_columns_like_pandas(dtype):
    df = pd.DataFrame({f"c{i}": np.arange(i, i + 50) * 1.0 for i in range(70)})
    ph.assert_like_pandas(ph.run_op("cast", df, [], [dtype]), df.astype(dtype))


@pytest.mark.parametrize("dtype", ["int16", "uint16", "uint32", "uint64"])
def test_astype_to_every_numpy_integer_width_like_pandas(dtype):
    # Out-of-range integers wrap as NumPy's cast wraps them; booleans and
    # nullable integers go by the rules of the other widths, and floats that
    # the width does not hold are refused with pandas' error.
    df = pd.DataFrame({"i": [0, 1, -5, 70000, 2**40], "b": [True, False, True, True, False],
                       "n": pd.array([1, 2, 3, 4, 5], dtype="Int64"),
                       "f": [0.5, 1.0, 3.9, 100.0, 7.0]})
    ph.assert_like_pandas(ph.run_op("cast", df, [], [dtype]), df.astype(dtype))
    ph.assert_like_pandas(ph.run_op("cast", df, ["i"], [dtype]), df.astype({"i": dtype}))
    for values in ([1.0, np.nan], [-1.0, 2.0], [1e20]):
        floats = pd.DataFrame({"f": values})
        try:
            expected = floats.astype(dtype)
        except ValueError:
            ph.assert_error_like(lambda: ph.run_op("cast", floats, [], [dtype]), ValueError)
        else:
            ph.assert_like_pandas(ph.run_op("cast", floats, [], [dtype]), expected)


def test_astype_refuses_what_pandas_refuses():
    for values in ([1.0, np.nan], [1.0, np.inf]):
        df = pd.DataFrame({"a": values})
        # pandas' class and words (pandas ends the sentence without a full stop)
        ph.assert_error_like(lambda: ph.run_op("cast", df, [], ["int64"]), ValueError,
                             re.compile(r"^Cannot convert non-finite values \(NA or inf\) to integer"))
    df = pd.DataFrame({"a": [1.0]})
    ph.assert_error_like(lambda: ph.run_op("cast", df, ["zz"], ["int64"]), KeyError)
    ph.assert_error_like(lambda: ph.run_op("cast", df, [], ["int64", "int8"]), ValueError,
                         "astype: 0 column labels for 2 dtypes")
    ph.assert_error_like(lambda: ph.run_op("cast", df, [], ["datetime64[D]"]), TypeError,
                         "data type 'datetime64[D]' not understood")


@pytest.mark.parametrize("dtype", ["boolean", "bool"])
@pytest.mark.parametrize("values", [["True", None, "False"], ["a", "b"], [None, None]])
@pytest.mark.parametrize("kind", [object, "string", "string[pyarrow]"])
def test_astype_of_text_to_booleans_like_pandas(kind, values, dtype):
    # No text is bool-like to pandas' nullable booleans ("True" included);
    # NumPy's bool takes any text as True.
    df = pd.DataFrame({"s": pd.Series(values, dtype=kind)})
    try:
        expected = df.astype(dtype)
    except (TypeError, ValueError) as error:
        ph.assert_error_like(lambda: ph.run_op("cast", df, [], [dtype]), type(error), str(error))
        return
    ph.assert_like_pandas(ph.run_op("cast", df, [], [dtype]), expected)


def test_astype_many_columns_parallel_first_failure():
    df = pd.DataFrame({f"c{i}": [1.0, 2.0] for i in range(80)})
    df["c3"] = [np.nan, 1.0]
    ph.assert_error_like(lambda: ph.run_op("cast", df, [], ["int64"]), ValueError,
                         "Cannot convert non-finite values (NA or inf) to integer.")


# ---------------------------------------------------------------------------
# strftime

_TIMES = pd.Series(pd.to_datetime([
    "2024-01-01 10:00:00.123456789", "1969-12-31 23:59:59.5", None, "1960-03-07 01:02:03.000005",
    "2020-06-15 12:00:00", "2021-01-01 00:00:00", "1999-12-31 23:59:59.999999",
    "1970-01-01 00:00:00",
], format="ISO8601"))
FORMATS = ["%Y-%m-%d", "%H:%M:%S", "%S.%f", "%H:%M:%S.%f", "%T", "%f", ".%f", "%W", "%U", "%j",
           "%y", "%Y-%m-%d %H:%M:%S", "%Y/%m", "%T.%f", "%S %S.%f", "%d%%S", "%f%m", "%%%Y%%",
           "T%dT%HT", ""]
SERIES = {
    "ns": _TIMES,
    "us": _TIMES.astype("datetime64[us]"),
    "tz": _TIMES.dt.tz_localize("UTC").dt.tz_convert("America/New_York"),
    "ms": _TIMES.astype("datetime64[ms]"),
    "s": _TIMES.astype("datetime64[s]"),
}


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("kind", ["ns", "us", "ms", "s", "tz"])
def test_strftime_like_pandas(kind, fmt):
    s = SERIES[kind]
    ph.assert_like_pandas(ph.run_op("strftime", s, fmt, "C"), s.dt.strftime(fmt))


def test_strftime_week_numbers_over_years():
    s = pd.Series(pd.date_range("2018-12-20", "2022-01-10", freq="D"))
    for fmt in ("%W", "%U", "%j"):
        ph.assert_like_pandas(ph.run_op("strftime", s, fmt, "C"), s.dt.strftime(fmt))


def test_strftime_then_int():
    s = pd.Series(pd.date_range("1960-01-01", periods=30, freq="37D"))
    body = ph.run_op("strftime", s, "%Y%m%d", "C")
    ph.assert_like_pandas(ph.run_op("cast", body, [], ["int64"]),
                          s.dt.strftime("%Y%m%d").astype(int))


def test_strftime_errors():
    ph.assert_error_like(lambda: ph.run_op("strftime", pd.Series([1, 2]), "%Y", "C"),
                         AttributeError, "Can only use .dt accessor with datetimelike values.")
    two = pd.DataFrame({"a": _TIMES, "b": _TIMES})
    ph.assert_error_like(lambda: ph.run_op("strftime", two, "%Y", "C"), v.NotImplementedError,
                         "strftime: input must be Series")


# ---------------------------------------------------------------------------
# JSON (one record per line) and Feather readers

def test_read_json_lines_like_pandas(tmp_path):
    path = tmp_path / "records.json"
    path.write_text(
        '{"created_at": 1600000000, "date": 1600000000000, "x_at_y_at": 1600000000, '
        '"value": 1.5, "name": "a", "count": 1, "modified": 5}\n'
        '{"created_at": null, "date": 1600000001000, "x_at_y_at": 2, '
        '"value": 2.0, "name": null, "count": 2, "modified": 6}\n'
        '{"created_at": 1600000500, "date": null, "x_at_y_at": 3, '
        '"value": null, "name": "c", "count": 3, "modified": 7}\n')
    out = ph.run_op("read_json", str(path))
    expected = pd.read_json(path, lines=True)
    ph.assert_like_pandas(out, expected)


def test_read_json_refuses_a_document_that_is_not_lines(tmp_path):
    # pandas reads the array as one row of objects, which no table holds
    path = tmp_path / "array.json"
    path.write_text('[{"a": 1}, {"a": 2}]')
    ph.assert_error_like(lambda: ph.run_op("read_json", str(path)), v.NotImplementedError,
                         re.compile("^read_json reads one JSON object per line "))


def test_infer_datetime_unit_thresholds(tmp_path):
    # The first valid value decides: 365 days after the epoch in the finest unit.
    path = tmp_path / "units.json"
    rows = [31535999, 31536000, 31536000000, 31536000000000, 31536000000000000]
    lines = [f'{{"a_time": {v}}}' for v in rows]
    units = []
    for i, line in enumerate(lines):
        path.write_text(line + "\n")
        units.append(str(ph.run_op("read_json", str(path))["a_time"].dtype))
    assert units == ["int64"] + ["datetime64[ns]"] * 4
    path.write_text('{"a_time": 31536000}\n')
    assert ph.run_op("read_json", str(path))["a_time"][0] == pd.Timestamp("1971-01-01")


@pytest.mark.parametrize("columns", [None, ["b", "a"], ["c"]])
def test_read_feather_like_pandas(tmp_path, columns):
    path = tmp_path / "frame.feather"
    frame = pd.DataFrame({"a": [1, 2, 3], "b": ["x", None, "z"],
                          "c": pd.to_datetime(["2024-01-01", None, "1960-01-01"])})
    frame.to_feather(path)
    out = ph.run_op("read_feather", str(path), columns or [])
    ph.assert_like_pandas(out, pd.read_feather(path, columns=columns))
    meta = ph.run_op("read_feather_metadata", str(path), columns or [])
    assert meta is not None


def test_read_feather_missing_file(tmp_path):
    path = str(tmp_path / "nope.feather")
    ph.assert_error_like(lambda: ph.run_op("read_feather", path, []), FileNotFoundError,
                         lambda: pd.read_feather(path))


# ---------------------------------------------------------------------------
# extract_as_formatted: what dt.strftime(format).astype(dtype) gives

_EXTRACT_FORMATS = ["%Y", "%m", "%d", "%H", "%M", "%S", "%j", "%f", ".%f", "%y", "%Y%m%d",
                    "%y%m%d", "%H%M%S", "%S.%f", "%W", "%U", "%Y-%m"]
_NO_NAT = _TIMES.dropna().reset_index(drop=True)
_EXTRACT_SERIES = {
    "ns": _NO_NAT,
    "us": _NO_NAT.astype("datetime64[us]"),
    "tz": _NO_NAT.dt.tz_localize("UTC").dt.tz_convert("Asia/Kolkata"),
}


def _expected_extract(s, fmt, dtype):
    return s.dt.strftime(fmt).astype(dtype)


@pytest.mark.parametrize("fmt", _EXTRACT_FORMATS)
@pytest.mark.parametrize("kind", ["ns", "us", "tz"])
def test_extract_as_formatted_like_pandas(kind, fmt):
    s = _EXTRACT_SERIES[kind]
    for dtype in ("int64", "int32", "float64"):
        try:
            expected = _expected_extract(s, fmt, dtype)
        except ValueError:
            continue  # "%Y-%m" is not a number
        ph.assert_like_pandas(ph.run_op("extract_as_formatted", s, fmt, "C", [dtype]), expected)


@pytest.mark.parametrize("dtype", ["str", "category", "float64"])
def test_extract_as_formatted_with_missing_times(dtype):
    for fmt in ("%Y", "%Y-%m-%d", ".%f"):
        if (dtype == "category" and fmt == ".%f") or (dtype == "float64" and fmt == "%Y-%m-%d"):
            continue
        ph.assert_like_pandas(ph.run_op("extract_as_formatted", _TIMES, fmt, "C", [dtype]),
                              _expected_extract(_TIMES, fmt, dtype))


def test_extract_as_formatted_errors():
    ph.assert_error_like(lambda: ph.run_op("extract_as_formatted", _TIMES, "%Y", "C", ["int64"]),
                         ValueError, lambda: _expected_extract(_TIMES, "%Y", "int64"))
    ph.assert_error_like(lambda: ph.run_op("extract_as_formatted", pd.Series([1]), "%Y", "C",
                                           ["int64"]),
                         AttributeError, "Can only use .dt accessor with datetimelike values.")
    two = pd.DataFrame({"a": _TIMES, "b": _TIMES})
    ph.assert_error_like(lambda: ph.run_op("extract_as_formatted", two, "%Y", "C", ["int64"]),
                         RuntimeError, "strftime: input must be Series")
    ph.assert_error_like(lambda: ph.run_op("extract_as_formatted", _NO_NAT, "%Y", "C",
                                           ["int64", "int32"]),
                         RuntimeError, "dtype: must be a scalar")
    # A text that is not a number: pandas' class.
    ph.assert_error_like(lambda: ph.run_op("extract_as_formatted", _NO_NAT, "%Y-%m", "C",
                                           ["float64"]), ValueError)


def test_read_feather_refuses_a_damaged_file(tmp_path):
    # Arrow's Feather reader hands over arrays whose offsets point past their
    # buffers; the backend checks them before any kernel reads them.
    import struct
    import pyarrow as pa
    import pyarrow.feather as feather
    path = tmp_path / "damaged.feather"
    feather.write_feather(pa.table({"s": ["abc", "defgh", "ij"] * 4}), path,
                          compression="uncompressed")
    data = bytearray(path.read_bytes())
    at = data.find(struct.pack("<4i", 0, 3, 8, 10))
    assert at > 0
    data[at + 8:at + 12] = struct.pack("<i", 100000)
    path.write_bytes(bytes(data))
    for columns in ([], ["s"]):
        ph.assert_error_like(lambda: ph.run_op("read_feather", str(path), columns), ValueError,
                             re.compile(r"^read_feather: the file is damaged: .*out of bounds"))


# A damaged legacy (version 1) Feather file on which Arrow's reader crashes the
# process (found by the Feather fuzz target).
_DAMAGED_V1 = bytes.fromhex(
    "4645413100000000010000000000000002000000000000000000000001000000020000000000000078790000"
    "0000000014000000000000000c00140000000c00040008000c00000010000000020000000200000000000000"
    "020000005800000004000000b8ffffff080000001c0000000100000073000000100024000700000008001000"
    "00001800100000000000000b1800000000000000020000000000000018000000000000000000000008000c00"
    "1800100000000000000b1800000000000000020000000000000018000000000000000000000008000c000400"
    "080008000000080000001c000000010000006100000010002000070000000800100000001800100000000000"
    "00040800000000000000020000000000000400080008000000080000001c0000000100000061000000100020"
    "0007000000080010000000180010000000000000040800000000000000020000000000000010000000000000"
    "00c800000046454131")


def test_read_feather_refuses_version_1_files(tmp_path):
    import pyarrow as pa
    import pyarrow.feather as feather
    good = tmp_path / "v1.feather"
    feather.write_feather(pa.table({"a": [1, 2]}), good, version=1)
    damaged = tmp_path / "damaged_v1.feather"
    damaged.write_bytes(_DAMAGED_V1)
    for path in (good, damaged):
        for op in ("read_feather", "read_feather_metadata"):
            ph.assert_error_like(lambda: ph.run_op(op, str(path), []), ValueError,
                                 re.compile(r"^read_feather: the file is in the legacy Feather "
                                            r"version 1 format"))


def test_strftime_many_slices_with_missing_times():
    # The parallel formatter's slices, with missing times spread over them.
    s = pd.Series(pd.date_range("1900-01-01", periods=50000, freq="1234567891ns"))
    s[::997] = pd.NaT
    for fmt in ("%Y-%m-%d %H:%M:%S.%f", "%T"):
        ph.assert_like_pandas(ph.run_op("strftime", s, fmt, "C"), s.dt.strftime(fmt))


# Columns of every kind for astype to object, to pandas' string dtype and to
# its nullable kinds, compared with pandas (its answer or its exception class).
# A frame that holds no text of the caller's gives its strings back in the
# storage named.
KIND_CASES = {
    "int64": [1, 2, 3],
    "float64 with NaN": [1.5, np.nan, 2.0],
    "float32": np.array([0.1, np.nan, 1.0], dtype="float32"),
    "bool": [True, False, True],
    "Int8 with NA": pd.array([1, None, 3], dtype="Int8"),
    "Int64 without NA": pd.array([1, 2, 3], dtype="Int64"),
    "Float64 with NA": pd.array([1.5, None, 2], dtype="Float64"),
    "boolean with NA": pd.array([True, None, False], dtype="boolean"),
    "datetime64[ns]": pd.to_datetime(["2020-01-01", None, "2020-01-02 03:00"], format="ISO8601"),
    "zoned": pd.to_datetime(["2020-01-01", None, "2020-01-03"]).tz_localize("Europe/Berlin"),
    "timedelta64[ns]": pd.to_timedelta(["1h", None, "1D"]),
    "category of int": pd.Categorical([1, 2, 1]),
    "category of int with NaN": pd.Categorical([1, None, 2]),
    "category of float with NaN": pd.Categorical([1.5, None, 2.0]),
    "category of bool with NaN": pd.Categorical([True, None, False]),
    "category of text numbers": pd.Categorical(["1", "2", "1"]),
    "category of Int64 with NA": pd.Categorical([1, None, 2],
                                                categories=pd.Index([1, 2], dtype="Int64")),
    "category of times": pd.Categorical(pd.to_datetime(["2020-01-01", None, "2020-01-01"])),
}


HOLD_TEXT = {"category of text numbers"}


@pytest.mark.parametrize("dtype", ["object", "string", "string[python]", "string[pyarrow]",
                                   "Int64", "UInt8", "Float64", "boolean"])
@pytest.mark.parametrize("name", list(KIND_CASES))
def test_astype_to_objects_strings_and_nullable_kinds_like_pandas(name, dtype):
    df = pd.DataFrame({"a": KIND_CASES[name], "k": [3, 1, 2]})
    try:
        expected = df.astype(dtype)
    except (TypeError, ValueError) as error:
        base = TypeError if isinstance(error, TypeError) else ValueError
        ph.assert_error_like(lambda: ph.run_op("cast", df, [], [dtype]), base)
        return
    try:
        out = ph.run_op("cast", df, [], [dtype])
    except NotImplementedError as refusal:
        # What no column holds: objects of times or NA among objects.
        assert dtype == "object" or "string" in dtype, refusal
        assert re.search(r"astype(\(object\) is not supported for| to pandas' string dtype of)",
                         str(refusal)), refusal
        return
    if "string" in dtype and name in HOLD_TEXT:
        # The kind of text results is the execution's: one that read
        # text of other kinds gives its strings back as object.
        expected = expected.astype(object)
    ph.assert_like_pandas(out, expected)
    keyed = df.astype({"a": dtype})
    ph.assert_like_pandas(ph.run_op("cast", df, ["a"], [dtype]),
                          keyed.astype({"a": expected["a"].dtype}))


def test_astype_to_objects_and_strings_refuses_what_no_column_holds():
    # pandas' objects of periods and intervals, and NA among objects: refused
    # by name rather than answered in another kind.
    for values, dtype, words in [
            (pd.arrays.IntervalArray.from_breaks([0, 1]), "object",
             "astype(object) is not supported for interval[int64, right]"),
            (pd.period_range("2020-01", periods=1, freq="M"), "object",
             "astype(object) is not supported for period[M]"),
            (pd.array([1, None], dtype="Int64"), "object",
             "astype(object) is not supported for Int64 with missing values"),
            (pd.array(["a", None], dtype="string"), "object",
             "astype(object) is not supported for pandas' string dtype with missing values"),
            (pd.Categorical([1, None]), "object",
             "astype(object) is not supported for a categorical with missing values of categories of type int64"),
            (pd.Categorical(pd.to_datetime(["2020-01-01"])), "string",
             "astype to pandas' string dtype of a categorical of categories of type timestamp")]:
        df = pd.DataFrame({"a": values})
        ph.assert_error_like(lambda: ph.run_op("cast", df, [], [dtype]), NotImplementedError,
                             re.compile("^" + re.escape(words)))


def test_astype_to_objects_gives_python_numbers_and_pandas_times():
    # (pandas' objects: Python's int and bool, not NumPy's nor floats;
    # Timestamp and Timedelta of the column's unit and zone, NaT kept)
    df = pd.DataFrame({"a": [3, 1, 2], "b": [True, False, True],
                       "t": pd.to_datetime(["2020-01-01", None, "2020-01-02"]).as_unit("us"),
                       "z": pd.to_datetime(["2020-01-01", "2020-03-01", None]).tz_localize(
                           "Europe/Berlin"),
                       "d": pd.to_timedelta(["1h", None, "2s"])})
    out = ph.run_op("cast", df, [], ["object"])
    ph.assert_like_pandas(out, df.astype(object))
    assert [type(x) for x in out["a"]] == [int, int, int]
    assert [type(x) for x in out["b"]] == [bool, bool, bool]
    assert out["t"][0].unit == "us" and out["t"][1] is pd.NaT
    assert str(out["z"][1].tz) == "Europe/Berlin" and out["d"][1] is pd.NaT
    # They stay objects through the operations that move rows.
    moved = ph.run_op("sort_values", out, ["a"], [True], ignore_index=False, is_series=False,
                      na_pos=True, stable=True)
    ph.assert_like_pandas(moved, df.astype(object).sort_values("a"))


@pytest.mark.parametrize("steps", [
    [("DataFrame.__getitem__", ["k"]), ("DataFrame.astype", "object"),
     ("DataFrame.astype", "int64")],
    [("DataFrame.__getitem__", ["k"]), ("DataFrame.astype", "object"),
     ("DataFrame.astype", "float64")],
    [("DataFrame.astype", "object"), ("DataFrame.astype", "int64")],
    [("DataFrame.astype", "object"), ("DataFrame.astype", "float32")],
    [("DataFrame.__getitem__", "t"), ("Series.astype", "object"), ("dt.year",)],
    [("DataFrame.__getitem__", "t"), ("Series.astype", "object"), ("Series.sort_values",)],
], ids=["objects to int64", "objects to float64", "Timestamp objects to int64",
        "Timestamp objects to float32", "dt of Timestamp objects", "sorted objects"])
def test_objects_made_by_astype_then_like_pandas(steps):
    # Objects cast back to a NumPy dtype are of it, Timestamp objects no
    # number (int()'s and float()'s TypeError); pandas' dt accessor takes no
    # Timestamp objects (AttributeError).
    import os
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "..", "..", "testing", "chains"))
    import chains
    import compare
    df = pd.DataFrame({"k": [3, 1, 2], "t": pd.to_datetime(["2020-01-01", "2021-05-01", None])})
    chain = {"seed": 0, "number": 0, "kind": "datetime64[ns]", "frame": df,
             "steps": [chains._m(op, *args) for op, *args in steps]}
    reply = chains.run_chain(chain)
    assert reply["class"] == compare.AGREE, reply


@pytest.mark.parametrize("values", [
    pd.PeriodIndex(["2020-01", None, "2021-03"], freq="M"),
    pd.Categorical(pd.period_range("2020-01", periods=3, freq="M")),
    pd.Categorical(pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3])),
    pd.Categorical(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-01"])),
    pd.Categorical(pd.to_datetime(["2020-01-01", None, "2020-01-01"])),
    pd.Categorical([], categories=pd.period_range("2020-01", periods=2, freq="M")),
    pd.arrays.IntervalArray.from_breaks([0.5, 1.5])[:0],
    pd.arrays.IntervalArray.from_breaks([0.5, 1.5]),
    pd.period_range("2020-01", periods=1, freq="M")[:0],
    pd.Categorical(pd.to_datetime(["2020-01-01"]))[:0],
    pd.Categorical(pd.to_timedelta(["1D"]))[:0],
    pd.Categorical(pd.date_range("2020-01-01", periods=1, tz="UTC"))[:0],
], ids=["periods with NaT", "category of periods", "category of intervals", "category of times",
        "category of times with NaT", "category of periods without rows",
        "intervals without rows", "intervals", "periods without rows",
        "category of times without rows", "category of durations without rows",
        "category of zoned times without rows"])
@pytest.mark.parametrize("dtype", ["int64", "int32", "float64", "Int64", "Float64"])
def test_astype_of_periods_and_their_categoricals_to_numbers_like_pandas(values, dtype):
    # Periods are their ordinals (NaT the smallest int64); a categorical of
    # times, periods or intervals takes no NumPy number (pandas' ValueError);
    # intervals of no rows are numbers of no rows. (pandas' nullable kinds
    # refuse in words of their own, naive times and durations also without
    # rows.)
    df = pd.DataFrame({"a": values})
    try:
        expected = df.astype(dtype)
    except (TypeError, ValueError) as error:
        text = str(error) if dtype[0].islower() else None
        ph.assert_error_like(lambda: ph.run_op("cast", df, [], [dtype]), type(error), text)
        return
    ph.assert_like_pandas(ph.run_op("cast", df, [], [dtype]), expected)


def test_astype_of_arrow_backed_columns_follows_numpy_rules():
    # An Arrow-backed column is the Arrow type of its NumPy dtype in the
    # table: astype follows the NumPy dtype's rules, where pandas follows
    # pyarrow's (times to floats answer there; NA to integers is int()'s
    # TypeError).
    times = pd.DataFrame({"a": pd.Series(pd.to_datetime(["2020-01-01", None]),
                                         dtype="timestamp[ns][pyarrow]")})
    assert times.astype("float64")["a"].notna().sum() == 1
    ph.assert_error_like(lambda: ph.run_op("cast", times, [], ["float64"]), TypeError,
                         "Cannot cast DatetimeArray to dtype float64")
    numbers = pd.DataFrame({"a": pd.Series([1, None], dtype="int64[pyarrow]")})
    with pytest.raises(TypeError):
        numbers.astype("int64")
    ph.assert_error_like(lambda: ph.run_op("cast", numbers, [], ["int64"]), ValueError,
                         re.compile("^Cannot convert non-finite values"))
    # (objects of the times: NaT where pandas gives its NA)
    assert times.astype(object)["a"][1] is pd.NA
    assert ph.run_op("cast", times, [], ["object"])["a"][1] is pd.NaT


UNUSED_CATEGORY = pd.DataFrame({"kc": pd.Categorical([0, 0, 2], categories=[0, 1, 2]),
                                "v": [3, 1, 2]})


@pytest.mark.parametrize("dtype", ["str", "category", "Int64", "float32", "bool", "int64"])
def test_astype_of_integers_made_missing_is_that_of_floats(dtype):
    # A group of an unused category has no minimum: pandas' column is
    # float64 with NaN, and converts as floats do ("1.0" and "nan", float
    # categories, NaN true as a bool, no integer of NaN).
    def program():
        b = ph.Body()
        t = b.op("groupby_agg", b.table(UNUSED_CATEGORY), ["kc"], ["min"], ["v"], [],
                 as_index=True, dropna=True, sort=True)
        b.output(b.op("cast", t, [], [dtype]))
        return b.run()

    made = UNUSED_CATEGORY.groupby("kc", observed=False)[["v"]].min()
    try:
        expected = made.astype(dtype)
    except ValueError as error:
        ph.assert_error_like(program, ValueError, str(error).rstrip(".") + ".")
        return
    ph.assert_like_pandas(program(), expected)


@pytest.mark.parametrize("dtype", ["Int64", "UInt8", "Float64", "boolean"])
def test_astype_of_intervals_all_missing_to_nullable_kinds(dtype):
    # Intervals that are all missing (shifted out) are NA; with a value
    # pandas refuses them.
    df = pd.DataFrame({"i": pd.arrays.IntervalArray.from_breaks([0.5, 1.5, 2.5])})
    shifted = df.shift(2)
    ph.assert_like_pandas(ph.run_op("cast", shifted, [], [dtype]), shifted.astype(dtype))
    with pytest.raises(TypeError):
        df.astype(dtype)
    ph.assert_error_like(lambda: ph.run_op("cast", df, [], [dtype]), TypeError)


@pytest.mark.parametrize("rows", [1, 3])
def test_category_of_booleans_shifted_out_has_object_categories(rows):
    # Shifted past their end, booleans are objects that are all missing:
    # their categorical has no categories, of objects.
    df = pd.DataFrame({"b": [True, False, True][:rows], "k": [1, 2, 3][:rows]})

    def program():
        b = ph.Body()
        b.output(b.op("cast", b.op("shift", b.table(df), 3), [], ["category"]))
        return b.run()

    ph.assert_like_pandas(program(), df.shift(3).astype("category"))
