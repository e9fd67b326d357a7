"""Times, zones, periods and intervals through `execute` (the pipeline and
-O0) against pandas: arithmetic of datetimes and durations within the
nanosecond range, periods shifted by durations, integers and offsets of
their frequency and compared with texts, period indexes of two frequencies
refused, the zone pandas gives a result (UTC for two zones, tzlocal kept),
an index's freq where pandas keeps it, to_datetime of objects of several
zones or units, reductions over two units, extension types read from a
file's metadata whatever the process did before, and plain interval
columns as keys. Each case compares values, dtypes with their zones and the
index with its freq, or pandas' exception class where pandas raises."""
import os
import pickle
import subprocess
import sys
import warnings

import dateutil.tz
import numpy as np
import pandas as pd
import pytest
from pandas._libs.tslibs.period import IncompatibleFrequency

import program_helper as ph
import vondrel_frames as vf
import vondrel_ext as v

# pandas' subclasses of ValueError that we raise as ValueError itself.
_VALUE_ERROR_SUBCLASSES = (pd.errors.OutOfBoundsDatetime,)


def like_pandas(ours, theirs):
    """The same values, dtypes and index (freq included) as pandas, or an
    exception of pandas' own class."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = theirs()
        except Exception as e:  # noqa: BLE001
            with pytest.raises(Exception) as raised:
                ours()
            wanted = ValueError if isinstance(e, _VALUE_ERROR_SUBCLASSES) else type(e)
            assert isinstance(raised.value, wanted), (
                f"{type(raised.value).__name__}: {raised.value} where pandas raises "
                f"{type(e).__name__}: {e}")
            return
    result = ours()
    if isinstance(expected, (pd.Series, pd.DataFrame)):
        ph.assert_like_pandas(result, expected, check_freq=True)
        # A zone by its text too: tzlocal() and UTC compare equal where the
        # machine's zone is UTC.
        assert _dtype_texts(result) == _dtype_texts(expected)
    else:
        assert result == expected, f"{result!r} != {expected!r}"


def _dtype_texts(x):
    dtypes = x.dtypes if isinstance(x, pd.DataFrame) else [x.dtype]
    return [str(d) for d in dtypes] + [str(x.index.dtype)]


def binop(name, left, right):
    kind = lambda x: ("vector" if isinstance(x, pd.Series) else "table") \
        if isinstance(x, (pd.Series, pd.DataFrame)) else "scalar"  # noqa: E731
    return ph.run_op(f"{name}.{kind(left)}.{kind(right)}", left, right)


def sort_values(df, by, ascending=True):
    series = isinstance(df, pd.Series)
    return ph.run_op("sort_values", df, [] if series else [by], [ascending], ignore_index=False,
                     is_series=series, na_pos=True, stable=False)


# ---------------------------------------------------------------------------
# Inputs

LATE = pd.Series(pd.to_datetime(["2249-12-31", "2000-01-01", None]))
EARLY = pd.Series(pd.to_datetime(["1680-01-01", "2000-01-01"]))
LONG = pd.Series(pd.to_timedelta([60000, None, 1], unit="D"))
DAYS = pd.Series(pd.period_range("2000-01-01", periods=3, freq="D"))
HOURS = pd.Series(pd.period_range("2000-01-01", periods=3, freq="h"))
MONTHS = pd.Series(pd.PeriodIndex(["2000-01", None, "2000-03"], freq="M"))
ONE_DAY_AND_NAT = pd.Series(pd.to_timedelta(["1 day", None, "2 days"]))
YEARS = pd.Series(pd.PeriodIndex(["2017", "2017", "2018", None], freq="Y"))
BY_DAY = pd.Series([1, 2, 3], index=pd.period_range("2000-01-01", periods=3, freq="D"))
BY_MONTH = pd.Series([1, 2, 3], index=pd.period_range("2000-01", periods=3, freq="M"))
EASTERN = pd.date_range("2011-01-01", periods=3, freq="h", tz="US/Eastern")
ZONED_TWO = pd.Series([pd.Timestamp("2013-01-01 13:00", tz="US/Pacific"),
                       pd.Timestamp("2013-01-02 14:00", tz="US/Eastern")], dtype=object)
ZONED_ONE = pd.Series([pd.Timestamp("2013-01-01 13:00", tz="US/Pacific"), None,
                       pd.Timestamp("2013-01-02 14:00", tz="US/Pacific")], dtype=object)
DT64_TWO_UNITS = pd.Series([np.datetime64("2000-01-01", "s"), np.datetime64("2000-01-02", "D"),
                            np.datetime64("9999-01-01", "D")], dtype=object)
TWO_UNITS = pd.DataFrame({"s": pd.Series(pd.to_datetime(["2020-01-01", "2020-03-01"])).astype(
    "M8[s]"), "ns": pd.to_datetime(["2020-01-02 00:00:00.000000001", None])})
BREAKS = pd.IntervalIndex.from_breaks([0, 1, 2, 4])
INTERVAL_KEYS = pd.DataFrame({"k": pd.arrays.IntervalArray([BREAKS[1], BREAKS[0], None, BREAKS[1],
                                                             BREAKS[2]]),
                              "v": [1, 2, 3, 4, 5]})

_INSTANTS = pd.to_datetime(["2021-01-01 00:00", None, "2021-01-02 00:00", "2020-12-31 23:00"])
ZONED = pd.DataFrame({"utc": _INSTANTS.tz_localize("UTC"),
                      "berlin": _INSTANTS.tz_localize("UTC").tz_convert("Europe/Berlin"),
                      "naive": _INSTANTS, "n": [1, 2, 3, 4]})


def _local_series():
    return [pd.Series([pd.Timestamp(t, tz=dateutil.tz.tzlocal()) for t in times])
            for times in (["2011-01-01", "2011-02-01"], ["2012-01-01", "2012-02-01"])]


def _frame_on(index, values=(0.0, 1.0, 2.0)):
    return pd.DataFrame({"x": list(values)}, index=index)


def _by_day(values):
    return pd.DataFrame({"a": values, "b": list("xyzw")[:len(values)]},
                        index=pd.date_range("2013-01-01", periods=len(values), freq="D"))


# (ours, pandas) per case.
CASES = {
    # Datetimes and durations within the nanosecond range.
    "datetime + days beyond the range": (
        lambda: binop("add", LATE, pd.Timedelta(days=20000)),
        lambda: LATE + pd.Timedelta(days=20000)),
    "days + datetime beyond the range": (
        lambda: binop("radd", LATE, pd.Timedelta(days=20000)),
        lambda: pd.Timedelta(days=20000) + LATE),
    "datetime - days beyond the range": (
        lambda: binop("sub", EARLY, pd.Timedelta(days=20000)),
        lambda: EARLY - pd.Timedelta(days=20000)),
    "datetime - datetime beyond the range": (
        lambda: binop("sub", LATE.iloc[:2], EARLY), lambda: LATE.iloc[:2] - EARLY),
    "durations + durations beyond the range": (
        lambda: binop("add", LONG, LONG), lambda: LONG + LONG),
    "diff of datetimes beyond the range": (
        lambda: ph.run_op("diff", pd.concat([EARLY, LATE], ignore_index=True), 1),
        lambda: pd.concat([EARLY, LATE], ignore_index=True).diff()),
    "datetime + days within the range": (
        lambda: binop("add", LATE, pd.Timedelta(days=3)), lambda: LATE + pd.Timedelta(days=3)),
    "zoned datetime + hours beyond the range": (
        lambda: binop("add", LATE.dt.tz_localize("UTC"), pd.Timedelta(days=20000)),
        lambda: LATE.dt.tz_localize("UTC") + pd.Timedelta(days=20000)),
    # Periods shifted by durations, integers and offsets of their frequency.
    "period[D] + Timedelta of days": (
        lambda: binop("add", DAYS, pd.Timedelta(days=2)), lambda: DAYS + pd.Timedelta(days=2)),
    "period[D] - Timedelta of days": (
        lambda: binop("sub", DAYS, pd.Timedelta(days=2)), lambda: DAYS - pd.Timedelta(days=2)),
    "Timedelta + period[h]": (
        lambda: binop("radd", HOURS, pd.Timedelta(minutes=180)),
        lambda: pd.Timedelta(minutes=180) + HOURS),
    "period[D] + Timedelta of hours": (
        lambda: binop("add", DAYS, pd.Timedelta(hours=1)), lambda: DAYS + pd.Timedelta(hours=1)),
    "period[M] + Timedelta": (
        lambda: binop("add", MONTHS, pd.Timedelta(days=1)), lambda: MONTHS + pd.Timedelta(days=1)),
    "period[M] + int": (lambda: binop("add", MONTHS, 2), lambda: MONTHS + 2),
    "int + period[Y]": (lambda: binop("radd", YEARS, 3), lambda: 3 + YEARS),
    "period[D] - int": (lambda: binop("sub", DAYS, 40), lambda: DAYS - 40),
    "int - period[D]": (lambda: binop("rsub", DAYS, 1), lambda: 1 - DAYS),
    "period[M] + float": (lambda: binop("add", MONTHS, 1.5), lambda: MONTHS + 1.5),
    "period[M] * int": (lambda: binop("mul", MONTHS, 2), lambda: MONTHS * 2),
    "period[D] + int column": (
        lambda: binop("add", DAYS, pd.Series([1, -1, 5])), lambda: DAYS + pd.Series([1, -1, 5])),
    "period[D] + duration column": (
        lambda: binop("add", DAYS, pd.Series(pd.to_timedelta(["1D", None, "-3D"]))),
        lambda: DAYS + pd.Series(pd.to_timedelta(["1D", None, "-3D"]))),
    "period[D] + int beyond the range": (
        lambda: binop("add", DAYS, 2**62), lambda: DAYS + 2**62),
    # Periods compared with texts.
    "period[Y] == text": (lambda: binop("eq", YEARS, "2017"), lambda: YEARS == "2017"),
    "period[Y] != text": (lambda: binop("ne", YEARS, "2017"), lambda: YEARS != "2017"),
    "period[Y] < text": (lambda: binop("lt", YEARS, "2018"), lambda: YEARS < "2018"),
    "period[M] >= text of a day": (
        lambda: binop("ge", MONTHS, "2000-03-15"), lambda: MONTHS >= "2000-03-15"),
    "period[M] == text of no date": (
        lambda: binop("eq", MONTHS, "foo"), lambda: MONTHS == "foo"),
    "period[M] < text of no date": (
        lambda: binop("lt", MONTHS, "foo"), lambda: MONTHS < "foo"),
    # Period indexes of two frequencies.
    "period[D] index + period[M] index": (
        lambda: binop("add", BY_DAY, BY_MONTH), lambda: BY_DAY + BY_MONTH),
    "frames on period indexes of two frequencies": (
        lambda: binop("add", BY_DAY.to_frame("x"), BY_MONTH.to_frame("x")),
        lambda: BY_DAY.to_frame("x") + BY_MONTH.to_frame("x")),
    "period[D] index == period[M] index": (
        lambda: binop("eq", BY_DAY.to_frame("x"), BY_MONTH.to_frame("x")),
        lambda: BY_DAY.to_frame("x") == BY_MONTH.to_frame("x")),
    # Zones as pandas gives them.
    "frames on two zones": (
        lambda: binop("add", _frame_on(EASTERN), _frame_on(EASTERN.tz_convert("Europe/Berlin"))),
        lambda: _frame_on(EASTERN) + _frame_on(EASTERN.tz_convert("Europe/Berlin"))),
    # Two period columns of two frequencies: pandas checks the frequencies first.
    "period[D] - period[h] columns": (
        lambda: binop("sub", DAYS, HOURS), lambda: DAYS - HOURS),
    "period[h] - period[D] columns": (
        lambda: binop("sub", HOURS, DAYS), lambda: HOURS - DAYS),
    # Durations against a text of no duration: unequal, not ordered.
    **{f"duration {op} text of no duration": (
        lambda op=op: binop(op, ONE_DAY_AND_NAT, "a"),
        lambda op=op: getattr(ONE_DAY_AND_NAT, f"__{op}__")("a"))
       for op in ("eq", "ne", "lt")},
    "duration == text of a duration": (
        lambda: binop("eq", ONE_DAY_AND_NAT, "1 day"), lambda: ONE_DAY_AND_NAT == "1 day"),
    # The same instants out of order in two zones: two indexes, the sorted union.
    "series on two zones in one order": (
        lambda: binop("add", _frame_on(EASTERN[[2, 0, 1]])["x"],
                      _frame_on(EASTERN.tz_convert("Europe/Berlin")[[2, 0, 1]])["x"]),
        lambda: _frame_on(EASTERN[[2, 0, 1]])["x"] +
        _frame_on(EASTERN.tz_convert("Europe/Berlin")[[2, 0, 1]])["x"]),
    "frames on two zones in one order": (
        lambda: binop("mul", _frame_on(EASTERN[[1, 2, 0]]),
                      _frame_on(EASTERN.tz_convert("Asia/Tokyo")[[1, 2, 0]])),
        lambda: _frame_on(EASTERN[[1, 2, 0]]) *
        _frame_on(EASTERN.tz_convert("Asia/Tokyo")[[1, 2, 0]])),
    "series on two zones": (
        lambda: binop("sub", _frame_on(EASTERN)["x"],
                      _frame_on(EASTERN.tz_convert("Asia/Tokyo")[::-1])["x"]),
        lambda: _frame_on(EASTERN)["x"] - _frame_on(EASTERN.tz_convert("Asia/Tokyo")[::-1])["x"]),
    # Each value its own tzlocal() object, as pandas' Timestamps have them.
    "join on indexes of two zones": (
        lambda: ph.run_op("join", _frame_on(EASTERN), _frame_on(EASTERN.tz_convert("Asia/Tokyo"),
                                                                  (5.0, 6.0, 7.0)).add_prefix("y"),
                          "left", [], [], [], "_x", "_y", leftIndex=True, rightIndex=True),
        lambda: _frame_on(EASTERN).join(_frame_on(EASTERN.tz_convert("Asia/Tokyo"),
                                                  (5.0, 6.0, 7.0)).add_prefix("y"))),
    "concat of tzlocal series": (
        lambda: ph.run_op("concat", _local_series(), ignore_index=True, no_align=False),
        lambda: pd.concat(_local_series(), ignore_index=True)),
    "to_datetime of Timestamps of one zone": (
        lambda: ph.run_op("to_datetime", ZONED_ONE, None, "raise"),
        lambda: pd.to_datetime(ZONED_ONE)),
    # Zoned columns with zoned Timestamps: compared and subtracted as
    # instants, whatever the two zones; a naive column is unequal to a zoned
    # Timestamp and not ordered against it.
    **{f"{name} {op} {ts}": (
        lambda column=column, op=op, ts=ts: binop(op, ZONED[column], vf.scalar(ts)),
        lambda column=column, op=op, ts=ts: getattr(ZONED[column], f"__{op}__")(ts))
       for name, column in [("UTC column", "utc"), ("Berlin column", "berlin")]
       for op in ["eq", "ne", "lt", "le", "gt", "ge", "sub", "rsub"]
       for ts in [pd.Timestamp("2021-01-01 01:00", tz="Europe/Berlin")]},
    "UTC column == Tokyo Timestamp": (
        lambda: binop("eq", ZONED["utc"], vf.scalar(pd.Timestamp("2021-01-01 09:00", tz="Asia/Tokyo"))),
        lambda: ZONED["utc"] == pd.Timestamp("2021-01-01 09:00", tz="Asia/Tokyo")),
    "frame of zoned and integer columns == zoned Timestamp": (
        lambda: binop("eq", ZONED, vf.scalar(pd.Timestamp("2021-01-01", tz="UTC"))),
        lambda: ZONED == pd.Timestamp("2021-01-01", tz="UTC")),
    "frame of zoned columns - zoned Timestamp": (
        lambda: binop("sub", ZONED[["utc", "berlin"]], vf.scalar(pd.Timestamp("2021-01-01", tz="UTC"))),
        lambda: ZONED[["utc", "berlin"]] - pd.Timestamp("2021-01-01", tz="UTC")),
    "naive column == zoned Timestamp": (
        lambda: binop("eq", ZONED["naive"], vf.scalar(pd.Timestamp("2021-01-01", tz="UTC"))),
        lambda: ZONED["naive"] == pd.Timestamp("2021-01-01", tz="UTC")),
    "naive column < zoned Timestamp": (
        lambda: binop("lt", ZONED["naive"], vf.scalar(pd.Timestamp("2021-01-01", tz="UTC"))),
        lambda: ZONED["naive"] < pd.Timestamp("2021-01-01", tz="UTC")),
    "naive column - zoned Timestamp": (
        lambda: binop("sub", ZONED["naive"], vf.scalar(pd.Timestamp("2021-01-01", tz="UTC"))),
        lambda: ZONED["naive"] - pd.Timestamp("2021-01-01", tz="UTC")),
    "zoned column == naive Timestamp": (
        lambda: binop("eq", ZONED["utc"], vf.scalar(pd.Timestamp("2021-01-01"))),
        lambda: ZONED["utc"] == pd.Timestamp("2021-01-01")),
    # A DatetimeIndex's freq kept where the rows keep a step.
    **{f"sort_values of a frame {name}": (
        lambda values=values, asc=asc: sort_values(_by_day(values), "a", asc),
        lambda values=values, asc=asc: _by_day(values).sort_values("a", ascending=asc))
       for name, values, asc in [("already sorted", [1, 2, 3, 4], True),
                                 ("reversed", [1, 2, 3, 4], False),
                                 ("reordered", [1, 3, 2, 4], True),
                                 ("of one row", [1], True)]},
    **{f"sort_values of a series {name}": (
        lambda values=values, asc=asc: sort_values(_by_day(values)["a"], "a", asc),
        lambda values=values, asc=asc: _by_day(values)["a"].sort_values(ascending=asc))
       for name, values, asc in [("already sorted", [1, 2, 3], True),
                                 ("reversed", [1, 2, 3], False)]},
    # to_datetime of datetime64 objects of two units.
    "to_datetime of datetime64[s] and [D] objects, coerced": (
        lambda: ph.run_op("to_datetime", DT64_TWO_UNITS, None, "coerce"),
        lambda: pd.to_datetime(DT64_TWO_UNITS, errors="coerce")),
    "to_datetime of datetime64[s] and [D] objects, raised": (
        lambda: ph.run_op("to_datetime", DT64_TWO_UNITS, None, "raise"),
        lambda: pd.to_datetime(DT64_TWO_UNITS)),
    # Reductions over times of two units.
    **{f"{f} of datetime64[s] and [ns]": (
        lambda f=f: ph.run_op("aggregate", TWO_UNITS, f, v.AggregateOptions(), axis=0,
                              series=True),
        lambda f=f: getattr(TWO_UNITS, f)())
       for f in ["max", "min"]},
    "max of timedelta64[s] and [ns]": (
        lambda: ph.run_op("aggregate", TWO_UNITS - TWO_UNITS.iloc[0], "max", v.AggregateOptions(),
                          axis=0, series=True),
        lambda: (TWO_UNITS - TWO_UNITS.iloc[0]).max()),
    # Plain interval columns as keys.
    **{f"groupby sum by intervals, dropna={dropna}": (
        lambda dropna=dropna: ph.run_op("groupby_agg", INTERVAL_KEYS, ["k"], ["sum"], ["v"], [],
                                        as_index=True, dropna=dropna, sort=True),
        lambda dropna=dropna: INTERVAL_KEYS.groupby("k", dropna=dropna).sum())
       for dropna in (True, False)},
    "drop_duplicates by intervals": (
        lambda: ph.run_op("drop_duplicates", INTERVAL_KEYS, ["k"], "first", ignore_index=False,
                          keep_org_index_when_no_dup=False),
        lambda: INTERVAL_KEYS.drop_duplicates("k")),
    "duplicated by intervals": (
        lambda: ph.run_op("duplicated", INTERVAL_KEYS, ["k"], "first", series=True),
        lambda: INTERVAL_KEYS.duplicated("k")),
    "value_counts of intervals": (
        lambda: ph.run_op("value_counts", INTERVAL_KEYS["k"], is_series=True, sort=True,
                          ascending=False, dropna=False, normalize=False),
        lambda: INTERVAL_KEYS["k"].value_counts(dropna=False)),
}


@pytest.mark.parametrize("case", list(CASES))
def test_like_pandas(case):
    ours, theirs = CASES[case]
    like_pandas(ours, theirs)


def test_objects_of_several_zones_are_refused():
    # pandas holds them as objects (to_datetime raises ValueError, or gives
    # NaT for the other zones under "coerce"); no table column holds them.
    for errors in ("raise", "coerce"):
        with pytest.raises(v.NotImplementedError, match="datetimes of several time zones"):
            ph.run_op("to_datetime", ZONED_TWO, None, errors)
    with pytest.raises(v.NotImplementedError, match="datetimes of several time zones"):
        ph.run_op("project", ZONED_TWO.to_frame("t"), ["t"])
    # A concat of two zones: pandas' objects again (never a RuntimeError).
    parts = [pd.Series(EASTERN), pd.Series(EASTERN.tz_convert("Europe/Berlin"))]
    assert pd.concat(parts, ignore_index=True).dtype == object
    with pytest.raises(v.NotImplementedError, match="datetimes of several time zones"):
        ph.run_op("concat", parts, ignore_index=True, no_align=False)


def test_difference_of_periods_is_refused():
    # pandas gives objects of offsets (<2 * Days>), which no table column holds.
    assert (DAYS - DAYS.iloc[::-1].reset_index(drop=True)).dtype == object
    with pytest.raises(v.NotImplementedError, match="difference of two period columns"):
        binop("sub", DAYS, DAYS.iloc[::-1].reset_index(drop=True))


def test_incompatible_frequency_is_pandas_class():
    # pandas' own class, so that `except IncompatibleFrequency` catches ours.
    with pytest.raises(IncompatibleFrequency):
        binop("add", BY_DAY, BY_MONTH)
    with pytest.raises(IncompatibleFrequency):
        binop("add", DAYS, pd.Timedelta(hours=1))


# ---------------------------------------------------------------------------
# Extension types read from a file: a fresh interpreter that has converted
# no interval or period yet reads them as one that has.

_READ_FRESH = r"""
import pickle, sys
sys.path.insert(0, sys.argv[2])
import program_helper as ph
sys.stdout.buffer.write(pickle.dumps(ph.run_op("read_parquet", sys.argv[1], [])))
"""


def test_parquet_extension_types_whatever_ran_before(tmp_path):
    df = pd.DataFrame({"c": pd.arrays.IntervalArray.from_breaks([0, 1, 2, 4]),
                       "p": pd.period_range("2020-01", periods=3, freq="M")})
    path = tmp_path / "extension.parquet"
    df.to_parquet(path)
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(v.__file__), tests]))
    fresh = subprocess.run([sys.executable, "-c", _READ_FRESH, str(path), tests],
                           capture_output=True, env=env, check=False)
    assert fresh.returncode == 0, fresh.stderr.decode()[-2000:]
    expected = pd.read_parquet(path)
    ph.assert_like_pandas(pickle.loads(fresh.stdout), expected)
    ph.assert_like_pandas(ph.run_op("read_parquet", str(path), []), expected)


# The machine's own zone (dateutil's tzlocal()) away from UTC: pyarrow names
# it by an abbreviation pandas does not read ("JST").
_LOCAL_ZONE = r"""
import pickle, sys
import dateutil.tz
import pandas as pd
sys.path.insert(0, sys.argv[1])
import program_helper as ph
import vondrel_frames as vf
days = pd.Series(pd.to_timedelta(["1 day", None, "2 days"]))
noon = pd.Timestamp("2012-01-01 12:00", tz=dateutil.tz.tzlocal())
sys.stdout.buffer.write(pickle.dumps((ph.run_op("add.vector.scalar", days, vf.scalar(noon)),
                                      days + noon)))
"""


def test_a_timestamp_of_the_local_zone_keeps_its_wall_times():
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, TZ="Asia/Tokyo",
               PYTHONPATH=os.pathsep.join([os.path.dirname(v.__file__), tests]))
    run = subprocess.run([sys.executable, "-c", _LOCAL_ZONE, tests], capture_output=True,
                         env=env, check=False)
    assert run.returncode == 0, run.stderr.decode()[-2000:]
    ours, theirs = pickle.loads(run.stdout)
    # Its offset there (+09:00): pandas' instants and wall times (a zone of
    # another object, as for every zone a scalar carries by name).
    assert str(ours.dtype) == "datetime64[ns, UTC+09:00]"
    assert ours.dt.tz_convert("UTC").tolist() == theirs.dt.tz_convert("UTC").tolist()
    assert ours.astype(str).tolist() == theirs.astype(str).tolist()
