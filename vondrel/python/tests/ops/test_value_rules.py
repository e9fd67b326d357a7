"""Values as pandas gives them, through `execute` (optimised and -O0) against
pandas: values, dtypes and pandas' exception class.

- times and durations keep their unit through fillna, where and replace, and
  to_datetime keeps the unit and zone of times;
- a zoned result has the zone object its input had (zoneinfo, a fixed offset,
  tzlocal), and a parsed offset pandas' own `datetime.timezone`;
- replace leaves a column that cannot hold the value to replace as it is,
  and a pattern touches text only;
- fillna of a value of another kind is refused with a text that says so, and
  a missing fill leaves the column as it is;
- str.replace takes Python's replacement templates and refuses what the
  engine cannot run with a text of its own; rolling functions without a
  window kernel are refused so;
- quantiles of datetimes, durations and periods, pandas' refusals of
  intervals and of units it does not hold;
- pandas' nullable text answers its tests in boolean, which selects rows;
- dtypes no table holds are refused by name.
"""
import datetime
import re
import warnings
import zoneinfo

import dateutil.tz
import numpy as np
import pandas as pd
import pytest
import pytz

import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

# ---------------------------------------------------------------------------
# Units

def _durations(unit):
    return pd.DataFrame({"d": pd.to_timedelta([1, None, 3, -2], unit="s").astype(f"m8[{unit}]")})


def _times(unit):
    times = pd.to_datetime(["2020-01-01 10:00:00", None, "2021-06-30 00:00:00",
                            "1969-12-31 23:59:59"])
    return pd.DataFrame({"t": pd.Series(times).astype(f"M8[{unit}]")})


_COND = pd.DataFrame({"d": [True, False, False, True]})

UNITS = {
    **{f"fillna durations [{u}]": (_durations(u), lambda d: ph.run_op(
        "fillna_scalar", d, pd.Timedelta(1500, "ms"), [], []),
        lambda d: d.fillna(pd.Timedelta(1500, "ms"))) for u in ("s", "ms", "us")},
    "fillna durations [s], a negative fraction": (_durations("s"), lambda d: ph.run_op(
        "fillna_scalar", d, pd.Timedelta(-1500, "ms"), [], []),
        lambda d: d.fillna(pd.Timedelta(-1500, "ms"))),
    **{f"where durations [{u}]": (_durations(u), lambda d: ph.run_op(
        "where.scalar", d, _COND, pd.Timedelta(2, "s"), None, cond_is_series=False),
        lambda d: d.where(_COND, pd.Timedelta(2, "s"))) for u in ("s", "ms")},
    **{f"replace durations [{u}]": (_durations(u), lambda d: ph.run_op(
        "replace.scalar", d, pd.Timedelta(3, "s"), pd.Timedelta(7, "s"), regex=False),
        lambda d: d.replace(pd.Timedelta(3, "s"), pd.Timedelta(7, "s"))) for u in ("s", "us")},
    "replace missing durations [ms]": (_durations("ms"), lambda d: ph.run_op(
        "replace.scalar", d, ph.null("duration_ns"), pd.Timedelta(7, "s"), regex=False),
        lambda d: d.replace(pd.NaT, pd.Timedelta(7, "s"))),
    **{f"fillna times [{u}]": (_times(u), lambda d: ph.run_op(
        "fillna_scalar", d, pd.Timestamp("2022-02-02 02:02:02.5"), [], []),
        lambda d: d.fillna(pd.Timestamp("2022-02-02 02:02:02.5"))) for u in ("s", "ms")},
    **{f"to_datetime of times [{u}]": (_times(u)["t"], lambda d: ph.run_op(
        "to_datetime", d, None, "raise"), lambda d: pd.to_datetime(d)) for u in ("s", "ms")},
}


@pytest.mark.parametrize("case", sorted(UNITS))
def test_units_stay_where_pandas_keeps_them(case):
    frame, ours, theirs = UNITS[case]
    ph.assert_like_pandas(ours(frame), theirs(frame))


# ---------------------------------------------------------------------------
# Time zones

def _zoned_frame(tz):
    return pd.DataFrame({"a": pd.date_range("2020-03-07", periods=4, freq="12h", tz=tz),
                         "v": [1, 2, 3, 4]})


ZONES = {
    "zoneinfo": zoneinfo.ZoneInfo("US/Pacific"),
    "datetime.timezone offset": datetime.timezone(datetime.timedelta(minutes=75)),
    "pytz offset": pytz.FixedOffset(75),
    "tzlocal": dateutil.tz.tzlocal(),
    "UTC": datetime.timezone.utc,
    "pytz name": "Europe/Paris",
}


def _same_zone(ours, expected):
    """The zone objects themselves agree (pandas' dtype equality does not
    tell zoneinfo from pytz)."""
    for o, e in zip(ours.dtypes, expected.dtypes):
        assert str(o) == str(e), (o, e)
        if isinstance(e, pd.DatetimeTZDtype):
            assert type(o.tz) is type(e.tz) and repr(o.tz) == repr(e.tz), (o.tz, e.tz)


@pytest.mark.parametrize("zone", sorted(ZONES))
@pytest.mark.parametrize("how", ["shift", "where", "reset_index"])
def test_a_zoned_result_keeps_the_zone_object_of_its_input(zone, how):
    df = _zoned_frame(ZONES[zone])
    if how == "shift":
        ours, expected = ph.run_op("shift", df, 1), df.shift(1)
    elif how == "where":
        other = df.copy()
        other["a"] = other["a"] + pd.Timedelta(1, "D")
        cond = pd.DataFrame({"a": [True, False, True, False], "v": [True] * 4})
        ours = ph.run_op("where.table", df, cond, other, None, cond_is_series=False)
        expected = df.where(cond, other)
    else:
        indexed = df.set_index("a")
        ours = ph.run_op("reset_index", indexed, allow_duplicates=False, drop=False,
                         is_series=False)
        expected = indexed.reset_index()
    ph.assert_like_pandas(ours, expected)
    _same_zone(ours, expected)


TO_DATETIME_ZONES = {
    "one offset": pd.Series(["2013-01-01 00:00:00-08:00", "2013-01-02 00:00:00-08:00"]),
    "one offset, missing": pd.Series(["2013-01-01 00:00:00+01:15", None]),
    "Z": pd.Series(["2013-01-01 00:00:00Z", "2013-01-01 01:00:00Z"]),
    "zoned Timestamps": pd.Series([pd.Timestamp("2013-01-01 13:00", tz="US/Pacific"),
                                   pd.Timestamp("2013-06-02 14:00", tz="US/Pacific")],
                                  dtype=object),
    "zoned times": pd.Series(pd.date_range("2013-01-01", periods=2, tz="Asia/Tokyo")),
}


@pytest.mark.parametrize("case", sorted(TO_DATETIME_ZONES))
def test_to_datetime_gives_pandas_zone(case):
    s = TO_DATETIME_ZONES[case].rename("s")
    ours = ph.run_op("to_datetime", s, None, "raise")
    expected = pd.to_datetime(s)
    ph.assert_like_pandas(ours, expected)
    _same_zone(ours.to_frame(), expected.to_frame())


def test_to_datetime_of_several_offsets_is_refused():
    # pandas gives an object column of times of two fixed zones.
    s = pd.Series(["2018-03-01 12:00:00+0400", "2018-03-01 12:00:00+0500"], name="s")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        assert pd.to_datetime(s).dtype == object
    ph.assert_error_like(lambda: ph.run_op("to_datetime", s, None, "raise"),
                         v.NotImplementedError, re.compile("several UTC offsets"))


# ---------------------------------------------------------------------------
# replace

_MIXED = pd.DataFrame({"i": [0, 1, 2, 0], "f": [0.0, 1.5, np.nan, 2.0],
                       "b": [True, False, True, True], "s": ["0", "a", None, "b.c"],
                       "t": pd.to_datetime(["2020-01-01", None, "2020-01-02", "2020-01-03"])})

REPLACE = {
    "a number beside text": ("i", "f", "s", 0, 5, False),
    "a number beside booleans and times": ("i", "f", "b", "t", 0, 5, False),
    "a text beside numbers": ("i", "f", "b", "s", "a", "z", False),
    "a boolean beside numbers": ("i", "f", "b", True, False, False),
    "a fraction beside integers": ("i", "f", 1.5, 9.0, False),
    "missing beside integers": ("f", "i", np.nan, -1.0, False),
    "a pattern beside numbers": ("i", "f", "s", r"\.", "-", True),
    "a pattern by missing": ("i", "s", r"^[ab]", np.nan, True),
    "a text by a number in every row": (pd.DataFrame({"A": ["0"], "B": ["0"]}), "0", 1, False),
    "a pattern by a number in every row": (pd.DataFrame({"A": ["0"], "B": ["0"]}), "0", 1, True),
    "a pattern with a group template": ("i", "s", r"(\w)\.(\w)", r"\g<2>\1", True),
    "a whole number into integers": ("i", 1, 5.0, False),
    "a number float32 holds": (pd.DataFrame({"A": np.array([np.nan, 1, 2], "float32")}),
                               np.nan, -1e8, False),
    "a fraction into integers": ("i", 1, 2.5, False),
    "a number into nullable integers": (pd.DataFrame({"n": pd.array([1, None, 3], "Int64")}),
                                        3, 7.0, False),
    # A column where no value is replaced stays as it is: no wider type (the
    # other integer column of the frame), no refusal of a value its kind
    # cannot take (nullable integers, a fraction), also with no rows.
    "a fraction where one column matches": (pd.DataFrame({"k": [1, 2], "f": [1, 3]}), 2.0, 2.5,
                                            False),
    "a fraction into nullable integers without a match": (
        pd.DataFrame({"n": pd.array([1, None, 3], "Int64"), "f": [0.0, 1.0, 2.0]}), 0.0, 2.5,
        False),
    "a fraction into integers of no rows": (pd.DataFrame({"k": pd.Series([], dtype="int64"),
                                                          "u": pd.array([], dtype="UInt8")}),
                                            1.0, 2.5, False),
}


def _replace_case(case):
    *cols, to_replace, value, regex = REPLACE[case]
    frame = cols[0] if isinstance(cols[0], pd.DataFrame) else _MIXED[cols]
    return frame, to_replace, value, regex


def _replace_scalar(x):
    if isinstance(x, float) and np.isnan(x):
        return ph.null("f64")
    return x


@pytest.mark.parametrize("case", sorted(REPLACE))
def test_replace_leaves_columns_that_cannot_hold_the_value(case):
    frame, to_replace, value, regex = _replace_case(case)
    ours = ph.run_op("replace.scalar", frame, _replace_scalar(to_replace), _replace_scalar(value),
                     regex=regex)
    ph.assert_like_pandas(ours, frame.replace(to_replace, value, regex=regex))


def test_replace_by_a_number_nullable_integers_cannot_hold():
    s = pd.Series([1, None, 3], dtype="Int64", name="n")
    ph.assert_error_like(lambda: ph.run_op("replace.scalar", s, 1, 9.5, regex=False), TypeError,
                         lambda: s.replace(1, 9.5))


REPLACE_REFUSED = {
    # pandas makes an object column of texts beside numbers.
    "a number into some texts": (_MIXED[["i", "s"]], "a", 5, False),
    "a pattern's number into some texts": (_MIXED[["i", "s"]], "^a", 5, True),
    "a text into some numbers": (_MIXED[["i"]], 1, "x", False),
}


@pytest.mark.parametrize("case", sorted(REPLACE_REFUSED))
def test_replace_into_a_column_of_another_kind_is_refused(case):
    frame, to_replace, value, regex = REPLACE_REFUSED[case]
    expected = frame.replace(to_replace, value, regex=regex)
    assert (expected.dtypes == object).any()
    ph.assert_error_like(
        lambda: ph.run_op("replace.scalar", frame, to_replace, value, regex=regex),
        v.NotImplementedError, re.compile(r"^replace: a column of \w+ cannot take .* as its new "
                                          r"value \(pandas makes an object column"))


# ---------------------------------------------------------------------------
# fillna

FILL_REFUSED = {
    "durations by a number": (_durations("s"), 5, "durations", "a number"),
    "times by a duration": (_times("ms"), pd.Timedelta(1, "s"), "datetimes", "a duration"),
    "numbers by a text": (pd.DataFrame({"f": [1.0, None]}), "x", "numbers", "a text"),
    "booleans by a number": (pd.DataFrame({"b": pd.Series([True, None], dtype=object)}), 0,
                             "booleans", "a number"),
    "zoned times by a naive time": (
        pd.DataFrame({"t": pd.to_datetime(["2011-01-01 10:00", None]).tz_localize("US/Eastern")}),
        pd.Timestamp("2011-01-02 10:00"), "zoned datetimes", "a datetime without a time zone"),
    "naive times by a zoned time": (
        pd.DataFrame({"t": pd.to_datetime(["2011-01-01 10:00", None]).as_unit("s")}),
        pd.Timestamp("2011-01-02 10:00", tz="Asia/Tokyo"), "datetimes without a time zone",
        "a zoned datetime"),
}


@pytest.mark.parametrize("case", sorted(FILL_REFUSED))
def test_fillna_of_another_kind_is_refused_with_its_kinds(case):
    frame, value, kind, fill = FILL_REFUSED[case]
    assert (frame.fillna(value).dtypes == object).all()
    operand = vf.scalar(value) if isinstance(value, pd.Timestamp) else value
    ph.assert_error_like(
        lambda: ph.run_op("fillna_scalar", frame, operand, [], []), v.NotImplementedError,
        f"fillna: a column of {kind} cannot take {fill} as its fill value (pandas makes an "
        "object column of mixed values, which a table column cannot hold)")


# pandas' nullable numbers and booleans take no fill of another kind: its
# TypeError, where a NumPy column would become objects. Without a missing
# value nothing is filled and the column stays.
NULLABLE_FILLS = {
    "boolean by a number": (pd.array([True, None], dtype="boolean"), 1.0),
    "boolean by a text": (pd.array([True, None], dtype="boolean"), ""),
    "Int32 by a text": (pd.array([1, None], dtype="Int32"), "x"),
    "UInt8 by a text": (pd.array([1, None], dtype="UInt8"), "x"),
    "Float32 by a text": (pd.array([1.5, None], dtype="Float32"), "x"),
    "Int64 by a boolean": (pd.array([1, None], dtype="Int64"), True),
    "Int64 without missing values by a text": (pd.array([1, 2], dtype="Int64"), "x"),
}


@pytest.mark.parametrize("case", sorted(NULLABLE_FILLS))
def test_fill_of_a_nullable_column_by_another_kind_like_pandas(case):
    values, fill = NULLABLE_FILLS[case]
    frame = pd.DataFrame({"a": values, "k": [1, 2]})
    try:
        expected = frame.fillna(fill)
    except TypeError as e:
        assert str(e).startswith("Invalid value")
        ph.assert_error_like(lambda: ph.run_op("fillna_scalar", frame, fill, [], []), TypeError,
                             re.compile(r"^Invalid value '.*' for dtype '" + str(values.dtype)))
        return
    ph.assert_like_pandas(ph.run_op("fillna_scalar", frame, fill, [], []), expected)


def test_fill_of_times_by_a_time_of_another_zone_or_without_missing_values_like_pandas():
    # A time of another zone is read in the column's zone; without a missing
    # value nothing is filled, whatever the fill.
    zoned = pd.DataFrame({"t": pd.to_datetime(["2011-01-01 10:00", None]).tz_localize("US/Eastern")})
    full = zoned.dropna()
    for frame, fill in ((zoned, pd.Timestamp("2011-01-02 10:00", tz="Asia/Tokyo")),
                        (full, pd.Timestamp("2011-01-02 10:00"))):
        ph.assert_like_pandas(ph.run_op("fillna_scalar", frame, vf.scalar(fill), [], []),
                              frame.fillna(fill))


def test_fillna_by_a_missing_value_leaves_the_column():
    tuples = pd.DataFrame({"t": pd.Series([(1, 2), None, (3, 4)], dtype=object)})
    ours = ph.run_op("fillna_scalar", tuples, np.nan, [], [])
    expected = tuples.fillna(np.nan)
    assert ours.shape == expected.shape and ours["t"].isna().tolist() == [False, True, False]
    assert [tuple(x) for x in ours["t"][[0, 2]]] == [(1, 2), (3, 4)]
    durations = _durations("ms")
    ph.assert_like_pandas(ph.run_op("fillna_scalar", durations, np.nan, [], []),
                          durations.fillna(np.nan))
    # Without a missing value nothing is filled, whatever the fill's kind.
    full = _durations("s").dropna()
    ph.assert_like_pandas(ph.run_op("fillna_scalar", full, 5, [], []), full.fillna(5))


# ---------------------------------------------------------------------------
# str.replace: Python's templates and patterns

_WORDS = pd.Series(["One Two Three", "Foo Bar Baz", None, "a.b c"], name="s")

STR_REPLACE = {
    "named groups": (r"(?P<one>\w+) (?P<two>\w+) (?P<three>\w+)", r"\g<three> \g<two> \g<one>", 0),
    "numbered \\g<n>": (r"(\w+) (\w+)", r"\g<2>-\g<1>", 0),
    "\\n groups and a literal backslash": (r"(\w+) (\w+)", r"\2\\\1", 1),
    "escapes": (r"(\w+) ", r"\1\t", 0),
    "an escape left alone": (r"\.", r"\&", 0),
}


@pytest.mark.parametrize("dtype", [object, "string[python]"])
@pytest.mark.parametrize("case", sorted(STR_REPLACE))
def test_str_replace_takes_python_templates(case, dtype):
    pattern, repl, n = STR_REPLACE[case]
    words = _WORDS.astype(dtype)
    ours = ph.run_op("str_replace", words, pattern, repl, n, regex=True)
    expected = words.str.replace(pattern, repl, n=n or -1, regex=True)
    ph.assert_like_pandas(ours, expected)


STR_REPLACE_REFUSED = {
    "a group past the pattern's": (r"(\w+) (\w+)", r"\g<3>", re.error),
    "a two-digit group past the pattern's": (r"(\w+) (\w+)", r"\20", re.error),
    "an unknown group name": (r"(?P<a>\w+)", r"\g<b>", IndexError),
    "an unknown letter escape": (r"(\w+)", r"\q", re.error),
    "an invalid pattern": (r"(\w+", "x", re.error),
}


@pytest.mark.parametrize("case", sorted(STR_REPLACE_REFUSED))
def test_str_replace_refuses_as_python_does(case):
    pattern, repl, error = STR_REPLACE_REFUSED[case]
    ph.assert_error_like(lambda: ph.run_op("str_replace", _WORDS, pattern, repl, 0, regex=True),
                         error, lambda: _WORDS.str.replace(pattern, repl, regex=True))


@pytest.mark.parametrize("pattern", [r"(?<=One )Two", r"(?<!x)Two", r"Two(?= )", r"(\w)\1"])
def test_patterns_the_engine_cannot_run_are_refused_so(pattern):
    _WORDS.str.replace(pattern, "X", regex=True)  # pandas answers
    for run in (lambda: ph.run_op("str_replace", _WORDS, pattern, "X", 0, regex=True),
                lambda: ph.run_op("str_contains", _WORDS, pattern, ignore_case=False, na=-1,
                                  regex=True)):
        ph.assert_error_like(run, v.NotImplementedError,
                             re.compile("^the regular expression engine cannot run this pattern"))


# ---------------------------------------------------------------------------
# Rolling functions without a window kernel

@pytest.mark.parametrize("fn", ["skew", "kurt"])
def test_rolling_moments_are_refused_by_name(fn):
    df = pd.DataFrame({"v": np.arange(10.0) ** 2})
    getattr(df.rolling(4), fn)()  # pandas answers
    ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", df, 4, -1, fn),
                         v.NotImplementedError, f"rolling function '{fn}' is not supported")


# ---------------------------------------------------------------------------
# Quantiles

_DT = pd.Series(pd.to_datetime(["2018-01-01", "2018-01-03 05:00:00.000000123", None,
                                "2018-01-05", "2017-12-30 12:00"], format="mixed"))
QUANTILE_COLUMNS = {
    "datetimes [ns]": _DT,
    "datetimes [s]": _DT.dt.floor("s").astype("M8[s]"),
    "zoned datetimes": _DT.dt.tz_localize("US/Eastern"),
    "durations [ms]": (_DT - _DT[0]).dt.floor("ms").astype("m8[ms]"),
    "periods": pd.Series(pd.period_range("2020-01", periods=5, freq="M")).where(
        lambda p: p.index != 2),
    "no valid value": pd.Series([None, None], dtype="M8[ns]"),
}


@pytest.mark.parametrize("how", ["linear", "lower", "higher", "nearest", "midpoint"])
@pytest.mark.parametrize("case", sorted(QUANTILE_COLUMNS))
def test_quantiles_of_times_durations_and_periods(case, how):
    df = QUANTILE_COLUMNS[case].rename("a").to_frame()
    qs = [0.0, 0.3, 0.5, 0.95, 1.0]
    ph.assert_like_pandas(ph.run_op("quantile", df, qs, how),
                          df.quantile(qs, interpolation=how, numeric_only=False))
    ours = ph.run_op("quantile", df, 0.3, how)
    expected = df.quantile(0.3, interpolation=how, numeric_only=False)
    ph.assert_like_pandas(ours.iloc[:, 0].rename(expected.name), expected)


def test_quantile_of_a_series_of_times_is_a_time():
    for s in (_DT, _DT.dt.tz_localize("Asia/Tokyo"), _DT - _DT[0]):
        ours = ph.run_op("quantile_scalar", s.to_frame("a"), 0.37, "linear")
        assert ours == s.quantile(0.37), (ours, s.quantile(0.37))


QUANTILE_REFUSED = {
    "intervals": (pd.DataFrame({"a": pd.interval_range(0, 4)}), TypeError,
                  lambda d: d.quantile([0.5], numeric_only=False)),
    "a categorical": (pd.DataFrame({"a": pd.Categorical([1, 2, 3])}), v.NotImplementedError,
                      re.compile("^quantile of a categorical column is not supported")),
}


def test_quantile_of_a_series_of_periods_is_refused():
    p = QUANTILE_COLUMNS["periods"].rename("a")
    p.quantile(0.5)  # pandas answers a Period
    ph.assert_error_like(lambda: ph.run_op("quantile_scalar", p.to_frame(), 0.5, "linear"),
                         v.NotImplementedError,
                         re.compile("^quantile: the quantile of a Series of periods is a Period"))


@pytest.mark.parametrize("case", sorted(QUANTILE_REFUSED))
def test_quantile_refusals(case):
    df, error, text = QUANTILE_REFUSED[case]
    ph.assert_error_like(lambda: ph.run_op("quantile", df, [0.5], "linear"), error,
                         (lambda: text(df)) if callable(text) else text)


def test_quantile_of_times_beside_numbers():
    df = pd.DataFrame({"a": _DT, "b": [1, 2, 3, 4, 5]})
    ph.assert_like_pandas(ph.run_op("quantile", df, [0.5, 0.25], "linear"),
                          df.quantile([0.5, 0.25], numeric_only=False))
    # One position: pandas' Series of objects, which no table column holds.
    ph.assert_error_like(lambda: ph.run_op("quantile", df, 0.5, "linear"), v.NotImplementedError,
                         re.compile("^quantile: the quantiles of datetime, duration or period"))


# ---------------------------------------------------------------------------
# astype to units pandas does not hold, and of intervals to numbers

ASTYPE_REFUSED = {
    "text to years": (pd.Series(["2020-01-01"], dtype=object), "datetime64[Y]"),
    "text to days": (pd.Series(["2020-01-01"], dtype=object), "datetime64[D]"),
    "durations to hours": (pd.Series(pd.to_timedelta(["1h"])).astype("m8[s]"), "timedelta64[h]"),
    "durations to days": (pd.Series(pd.to_timedelta(["1h"])), "timedelta64[D]"),
    "times to days": (_DT, "datetime64[D]"),
    "durations to months": (_DT - _DT[0], "datetime64[M]"),
    "intervals to floats": (pd.Series(pd.interval_range(0, 3)), "float64"),
    "intervals to integers": (pd.Series(pd.interval_range(0, 3)), "int64"),
}


@pytest.mark.parametrize("case", sorted(ASTYPE_REFUSED))
def test_astype_refusals_of_pandas(case):
    s, dtype = ASTYPE_REFUSED[case]
    try:
        s.astype(dtype)
    except (TypeError, ValueError) as e:
        error = type(e)
    ph.assert_error_like(lambda: ph.run_op("cast", s.rename("a").to_frame(), [], [dtype]),
                         error, lambda: s.astype(dtype))


# ---------------------------------------------------------------------------
# pandas' nullable text

_TEXT = pd.Series(["foo", pd.NA, "bar", "fab"], name="a", dtype="string")


@pytest.mark.parametrize("storage", ["python", "pyarrow"])
@pytest.mark.parametrize("test", ["startswith", "contains", "isalpha", "len"])
def test_nullable_text_answers_in_nullable_kinds_and_selects(storage, test):
    s = _TEXT.astype(f"string[{storage}]")
    mixed = pd.DataFrame({"a": s, "o": pd.Series(["x", None, "y", "z"], dtype=object)})
    b = ph.Body()
    t = b.table(mixed[["a"]])
    if test == "startswith":
        m, expected = b.op("str_startswith", t, "f", na=-1), s.str.startswith("f")
    elif test == "contains":
        m = b.op("str_contains", t, "a", ignore_case=False, na=-1, regex=True)
        expected = s.str.contains("a")
    elif test == "isalpha":
        m, expected = b.op("str_unary_bool_returning_method", t, "isalpha"), s.str.isalpha()
    else:
        m, expected = b.op("str_unary_method", t, "len"), s.str.len()
    b.output(m)
    if test != "len":
        b.output(b.op("filter", b.table(mixed), m, no_align=False))
    out = b.run()
    answer = out[0] if isinstance(out, tuple) else out
    ph.assert_like_pandas(answer.iloc[:, 0] if isinstance(answer, pd.DataFrame) else answer,
                          expected)
    if test != "len":
        ph.assert_like_pandas(out[1], mixed[expected.fillna(False).astype(bool)].astype(
            {"a": object}), check_dtype=False)


@pytest.mark.parametrize("storage", ["python", "pyarrow"])
def test_nullable_text_as_str_writes_its_missing_value_as_pandas(storage):
    df = pd.DataFrame({"a": _TEXT.astype(f"string[{storage}]"),
                       "o": pd.Series(["x", None, "y", "z"], dtype=object)})
    ph.assert_like_pandas(ph.run_op("cast", df, [], ["str"]), df.astype(str))


# ---------------------------------------------------------------------------
# dtypes no table holds

UNHELD = {
    "complex values": (pd.DataFrame({"c": [1 + 2j, 3j]}), "a column of dtype complex128"),
    "a complex index": (pd.DataFrame({"v": [1, 2]}, index=np.array([1 + 2j, 3j], "complex64")),
                        "an index of dtype complex64"),
    "sparse values": (pd.DataFrame({"s": pd.arrays.SparseArray([1.0, np.nan, 2.0])}),
                      "a column of dtype Sparse[float64, nan]"),
}


@pytest.mark.parametrize("case", sorted(UNHELD))
def test_dtypes_no_table_holds_are_refused_by_name(case):
    df, what = UNHELD[case]
    ph.assert_error_like(lambda: ph.run_op("shift", df, 1), v.NotImplementedError,
                         re.compile("^" + re.escape(what) + " is not supported: a table holds no"))
