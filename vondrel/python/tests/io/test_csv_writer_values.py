"""Values and header labels that the CSV writer of the backend "zelk" spells as
pandas does: times and durations of coarse units beyond the nanosecond range,
zoned times with the offsets of pandas' zone objects, periods, narrow floats
under each quoting style and labels of every kind. Each frame is written
through `execute` (`to_csv` and `write_csv`, with the pass pipeline and with
-O0); the text must be pandas' own `to_csv` text and read back as it does."""
import datetime
import warnings

import numpy as np
import pandas as pd
import pytest

from io_programs import to_csv, write_csv

T = pd.Timestamp


def _times(unit, values, tz=None):
    s = pd.Series(np.array(values, dtype=f"M8[{unit}]"))
    return s.dt.tz_localize("UTC").dt.tz_convert(tz) if tz is not None else s


def _durations(unit, values):
    return pd.Series(np.array(values, dtype=f"m8[{unit}]"))


def _periods(freq, ordinals):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # business-day periods
        return pd.Series(pd.PeriodIndex.from_ordinals(ordinals, freq=freq))


def _floats(dtype):
    with np.errstate(over="ignore"):  # float16 overflows to inf
        return np.array(FLOAT_VALUES, dtype=dtype)


def _frame(column, name="v"):
    return pd.DataFrame({name: column, "n": range(len(column))})


FAR_TIMES = ["2500-01-01 00:00:00", "2021-01-01 10:00:00", None, "1500-06-01 12:00:00",
             "3000-01-01 00:00:00"]
PERIOD_ORDINALS = [612, 613, -1, 0, -5000]
BYTES_VALUES = [b"a", None, b"it's", b'say "hi"', b"both ' and \"", b"x,y", b"",
                b"\x00\x7f\xff\n\t\r\\"]
FLOAT_VALUES = [0.1, 1.0, 1e-5, 0.3333333, 65504.0, 1e7, -2.5, 1e-8, 123456789.0]

# name -> (frame, writer options); the index is written unless told.
CASES = {
    # Times without a zone: every value in its own unit, the column's finest
    # part shown (none, 3, 6 digits), dates of midnights alone, short years.
    "datetime64[s] beyond ns": (_frame(_times("s", FAR_TIMES)), {}),
    "datetime64[ms] with a fraction": (
        _frame(_times("ms", FAR_TIMES + ["2021-01-01 00:00:00.5"])), {}),
    "datetime64[us] with a fraction": (
        _frame(_times("us", FAR_TIMES + ["2021-01-01 00:00:00.000001"])), {}),
    "datetime64[s] dates only": (
        _frame(_times("s", ["2500-01-01", None, "0900-01-01", "-0100-03-01", "12000-01-01"])), {}),
    "datetime64[ns] in range": (
        _frame(_times("ns", ["2021-01-01 00:00:00.000000001", "1677-09-22"])), {}),
    # Zoned times: each value's own finest part, pytz's offsets (no DST
    # after 2037, minutes for local mean time), as pandas gives them.
    "datetime64[s, Europe/Paris] beyond ns": (
        _frame(_times("s", FAR_TIMES + ["1850-06-01 12:00", "2500-07-01 12:00"],
                      "Europe/Paris")), {}),
    "datetime64[ms, America/New_York]": (
        _frame(_times("ms", FAR_TIMES + ["2021-07-01 12:00:00.5", "1850-06-01"],
                      "America/New_York")), {}),
    "datetime64[us, Asia/Kolkata]": (
        _frame(_times("us", FAR_TIMES + ["1900-01-01 00:00:00.000001"], "Asia/Kolkata")), {}),
    "datetime64[ns, Europe/Paris] local mean time": (
        _frame(pd.Series(pd.to_datetime(["1850-01-01 12:00", "2021-03-28 03:30", None])
                         .tz_localize("Europe/Paris"))), {}),
    "datetime64[ns, UTC]": (_frame(_times("ns", ["2021-01-01", None], "UTC")), {}),
    "fixed offsets": (
        _frame(pd.Series(pd.to_datetime(["2021-01-01 10:00", None]).tz_localize(
            datetime.timezone(datetime.timedelta(hours=-3, minutes=-30))))), {}),
    "datetime64[s, +01:00]": (_frame(_times("s", FAR_TIMES, "+01:00")), {}),
    # Durations: whole days alone, otherwise every value's own fraction.
    "timedelta64[s] of 300 years": (
        _frame(_durations("s", [300 * 365 * 86400, -300 * 365 * 86400 - 1, 1, "NaT"])), {}),
    "timedelta64[ms] of 300 years": (
        _frame(_durations("ms", [300 * 365 * 86400 * 1000 + 500, "NaT", -1])), {}),
    "timedelta64[s] whole days": (_frame(_durations("s", [300 * 365 * 86400, -86400])), {}),
    # Periods by their frequency, also as the index.
    **{f"period[{freq}]": (_frame(_periods(freq, PERIOD_ORDINALS)), {})
       for freq in ["M", "2M", "D", "Q-DEC", "Q-NOV", "Y-DEC", "Y-JUN", "W-SUN", "W-WED", "B",
                    "h", "min", "s", "ms", "us", "ns"]},
    "period index": (
        pd.DataFrame({"n": [1, 2]}, index=pd.PeriodIndex(["2021-01", "2021-02"], freq="M")), {}),
    # Narrow floats: their own width under quoting 0, the float64 they widen
    # to under the others (4 is pandas' quoting 1, every value quoted).
    **{f"{dtype} quoting {q}": (
        pd.DataFrame({"f": _floats(dtype), "s": "a"}), {"quoting": q})
       for dtype in ["float16", "float32", "float64"] for q in [0, 2, 3, 4]},
    "categorical float32": (
        pd.DataFrame({"c": pd.Categorical(np.array([0.1, 1.0, 0.1], np.float32))}), {}),
    # Quoting style 2 quotes all but numbers and booleans, missing values
    # too; 4 (pandas' 1) quotes every value.
    **{f"kinds under quoting {q}": (pd.DataFrame({
        "f": [0.1, np.nan], "i": pd.array([1, None], dtype="Int64"), "b": [True, False],
        "h": np.array([np.nan, 0.1], np.float16), "s": ["x", None],
        "c": pd.Categorical(["u", None]), "t": _times("s", ["2500-01-01", None]),
        "z": _times("ms", ["1850-01-01", "2021-07-01"], "Europe/Paris"),
        "d": _durations("s", [86400, "NaT"]), "p": _periods("M", [612, -1])}),
        {"quoting": q, "na_rep": "NA"}) for q in (2, 4)},
    "float16 every value": (
        pd.DataFrame({"h": np.arange(0, 65536, 7, dtype=np.uint16).view(np.float16)}),
        {"index": False}),
    # Bytes as Python spells them (b'a'), with its choice of quote and escapes;
    # under quoting 2 also those whose text holds a quote or a delimiter.
    "bytes": (_frame([b"a", None, b"", b"\x00\x7f\xff\n\t\r\\"]), {}),
    "bytes under quoting 2": (_frame(BYTES_VALUES), {"quoting": 2}),
    # Column labels as pandas' header spells them.
    "float labels": (pd.DataFrame([[1, 2, 3]], columns=[1.5, 2.0, 1e16]), {}),
    "float labels under quoting 2": (pd.DataFrame([[1, 2]], columns=[1.5, 2.0]), {"quoting": 2}),
    "missing labels": (pd.DataFrame([[1, 2, 3]], columns=["a", None, np.nan]), {"na_rep": "NA"}),
    "missing float label": (pd.DataFrame([[1, 2]], columns=[1.5, np.nan]), {"na_rep": "-"}),
    "integer and boolean labels": (pd.DataFrame([[1, 2, 3]], columns=[5, True, "x"]), {}),
    "integer labels under quoting 2": (pd.DataFrame([[1, 2]], columns=[1, 2]), {"quoting": 2}),
    "mixed labels": (pd.DataFrame([[1, 2, 3, 4]], columns=["a", 1.5, 2, T("2021-01-01")]),
                     {"quoting": 2}),
    "date labels": (pd.DataFrame([[1, 2]], columns=[T("2021-01-01"), T("2021-01-02")]), {}),
    "date labels beyond ns": (
        pd.DataFrame([[1, 2]], columns=pd.DatetimeIndex(np.array(["2500-01-01", "1500-01-01"],
                                                                 "M8[s]"))), {}),
    "time labels": (pd.DataFrame([[1, 2]], columns=[T("2021-01-01"), T("2021-01-02 10:00")]), {}),
    "time labels with a fraction": (
        pd.DataFrame([[1, 2, 3]], columns=pd.DatetimeIndex(["2021-01-01", "2021-01-02 10:00:00.5",
                                                            None])), {}),
    "duration labels": (
        pd.DataFrame([[1, 2]], columns=[pd.Timedelta("1D"), pd.Timedelta("2h")]), {}),
    "index names": (
        pd.DataFrame({"a": [1, 2]}, index=pd.Index([5, 6], name=1.5)), {"quoting": 2}),
    "timestamp index name": (
        pd.DataFrame({"a": [1, 2]}, index=pd.Index([5, 6], name=T("2021-01-01"))), {}),
    "index level names": (
        pd.DataFrame({"a": [1, 2]}, index=pd.MultiIndex.from_arrays([[5, 6], [7, 8]],
                                                                     names=[0, None])), {}),
}


def _pandas_text(df, options):
    kwargs = dict(options)
    if kwargs.get("quoting") == 4:
        kwargs["quoting"] = 1
    return df.to_csv(**kwargs)


@pytest.mark.parametrize("flags", ["", "-O0"])
@pytest.mark.parametrize("name", list(CASES))
def test_csv_text_is_pandas_text(tmp_path, name, flags):
    df, options = CASES[name]
    expected = _pandas_text(df, options)
    text = to_csv(df, flags=flags, **options)
    path = tmp_path / "out.csv"
    write_csv(df, path, flags=flags, **options)
    theirs = tmp_path / "pandas.csv"
    theirs.write_text(expected)
    pd.testing.assert_frame_equal(pd.read_csv(path), pd.read_csv(theirs))
    assert text == expected
    assert path.read_text() == expected
