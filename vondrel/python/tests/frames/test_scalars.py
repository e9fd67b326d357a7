"""Scalar: the factories (Python values to scalars) and to_pandas (scalars to
Python values), compared with pandas and numpy."""
import datetime as dt

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
from programs import make_scalar

S = v.Scalar


@pytest.mark.parametrize("factory, value, np_type", [
    (S.make_int64, -(2 ** 63), np.int64), (S.make_int64, 2 ** 63 - 1, np.int64),
    (S.make_int32, -(2 ** 31), np.int32), (S.make_int32, 2 ** 31 - 1, np.int32),
    (S.make_int16, -(2 ** 15), np.int16), (S.make_int16, 2 ** 15 - 1, np.int16),
    (S.make_int8, -128, np.int8), (S.make_int8, 127, np.int8),
    (S.make_uint64, 2 ** 64 - 1, np.uint64), (S.make_uint32, 2 ** 32 - 1, np.uint32),
    (S.make_uint16, 2 ** 16 - 1, np.uint16), (S.make_uint8, 255, np.uint8),
    (S.make_uint8, 0, np.uint8),
    (S.make_float64, 0.1, np.float64), (S.make_float32, 0.1, np.float32),
])
def test_number_factories_round_trip(factory, value, np_type):
    back = factory(value).to_pandas()
    assert type(back) is np_type
    assert back == np_type(value)


@pytest.mark.parametrize("factory, value", [
    (S.make_int8, 128), (S.make_int8, -129), (S.make_uint8, -1), (S.make_uint8, 256),
    (S.make_int16, 2 ** 15), (S.make_uint16, 2 ** 16), (S.make_int32, 2 ** 31),
    (S.make_uint32, -1), (S.make_int64, 2 ** 63), (S.make_uint64, -1), (S.make_uint64, 2 ** 64),
    (S.make_int64, 1.5), (S.make_int64, "1"), (S.make_float64, "x"), (S.make_bytes, "text"),
    (S.make_bytes, bytearray(b"x")), (S.make_string, 3), (S.make_bool, "x"),
])
def test_factory_argument_refused(factory, value):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        factory(value)


def test_null_constructor():
    n = S(None)
    assert n.to_pandas() is None and str(n) == "Null"
    assert S(None) is not n
    for bad in [(), (0,), (False,)]:
        with pytest.raises(TypeError):
            S(*bad)


def test_bool_string_and_bytes():
    assert S.make_bool(True).to_pandas() is True
    assert S.make_bool(False).to_pandas() is False
    e = S.make_string("")
    assert e.to_pandas() == "" and type(e.to_pandas()) is str
    assert S.make_string("é").to_pandas() == "é"
    b = S.make_bytes(b"a\x00b")
    assert b.to_pandas() == b"a\x00b" and type(b.to_pandas()) is bytes


def test_no_comparison_or_hash_beyond_identity():
    a, b = S.make_int64(1), S.make_int64(1)
    assert a != b and a == a


# --- datetimes ---------------------------------------------------------------

NS_2020 = pd.Timestamp("2020-01-01").value


def test_make_datetime_naive_and_utc_are_equal():
    naive = S.make_datetime(dt.datetime(2020, 1, 1))
    utc = S.make_datetime(dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc))
    assert naive.to_pandas() == utc.to_pandas() == pd.Timestamp(NS_2020, unit="ns")
    assert naive.to_pandas().tz is None
    ts = S.make_datetime(pd.Timestamp("2020-01-01 00:00:00.000000123"))
    assert ts.to_pandas().value == NS_2020 + 123


@pytest.mark.parametrize("tz", [
    dt.timezone(dt.timedelta(0), "UTC0"),  # zero offset, but not datetime.timezone.utc
    dt.timezone(dt.timedelta(hours=1)),
])
def test_make_datetime_other_zones_refused(tz):
    with pytest.raises(TypeError, match="datetime to scalar conversion is not supported for timezone-aware input"):
        S.make_datetime(dt.datetime(2020, 1, 1, tzinfo=tz))


@pytest.mark.parametrize("value", [dt.date(2020, 1, 1), "2020-01-01", None, 0])
def test_make_datetime_of_no_datetime(value):
    with pytest.raises(TypeError, match="obj is not datetime"):
        S.make_datetime(value)


def test_nat():
    n = S.make_datetime(pd.NaT)
    assert n.to_pandas() is pd.NaT


def test_make_timestamp_and_timedelta_refuse_other_types():
    with pytest.raises(TypeError, match="obj is not pandas.Timestamp"):
        S.make_timestamp(dt.datetime(2020, 1, 1))
    with pytest.raises(TypeError, match="obj is not pandas.Timestamp"):
        S.make_timestamp(pd.NaT)
    with pytest.raises(TypeError, match="obj is not pandas.Timedelta"):
        S.make_timedelta(dt.timedelta(seconds=1))


def test_times_beyond_the_nanosecond_range_keep_their_unit():
    # Read in their own unit: a nanosecond count would overflow.
    for value in (pd.Timestamp("2500-01-01").as_unit("s"),
                  pd.Timestamp("1500-06-01 12:00:00.5").as_unit("ms"),
                  pd.Timedelta(np.timedelta64(300 * 365 * 86400, "s"))):
        make = S.make_timestamp if isinstance(value, pd.Timestamp) else S.make_timedelta
        back = make(value).to_pandas()
        assert (back, back.unit) == (value, value.unit)


# Under pandas 2 the unit of the object is kept; under the stub's "pandas < 2"
# everything is nanoseconds. The flag is read once per process, so both runs
# are subprocesses.
TEMPORAL_CODE = """
import pandas as pd, vondrel_ext as v
S = v.Scalar
ts = pd.Timestamp("2020-01-01 00:00:01.5").as_unit("ms")
td = pd.Timedelta(milliseconds=1500).as_unit("ms")
aware = pd.Timestamp("2020-01-01 01:00", tz="Europe/Paris")
for s in [S.make_timestamp(ts), S.make_timedelta(td), S.make_timestamp(aware),
          S.make_timedelta(pd.Timedelta(seconds=3).as_unit("s"))]:
    p = s.to_pandas()
    print(repr(p), p.unit, p.value)
"""


def test_timestamp_and_timedelta_under_pandas_2(python_subprocess):
    proc = python_subprocess(TEMPORAL_CODE)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == f"Timestamp('2020-01-01 00:00:01.500000') ms {NS_2020 + 1_500_000_000}"
    assert lines[1] == "Timedelta('0 days 00:00:01.500000') ms 1500000000"
    # The zone is kept: the same instant, in its zone.
    assert lines[2] == f"Timestamp('2020-01-01 01:00:00+0100', tz='Europe/Paris') s {NS_2020}"
    assert lines[3] == "Timedelta('0 days 00:00:03') s 3000000000"


def test_timestamp_and_timedelta_under_older_pandas(python_subprocess):
    proc = python_subprocess(TEMPORAL_CODE, env={"VONDREL_TEST_PD_UNDER2": "1"})
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    # Nanoseconds throughout, and durations come back without as_unit.
    assert lines[0] == f"Timestamp('2020-01-01 00:00:01.500000') ns {NS_2020 + 1_500_000_000}"
    assert lines[1] == "Timedelta('0 days 00:00:01.500000') ns 1500000000"


def test_pandas_version_flag_is_read_once(python_subprocess):
    proc = python_subprocess("""
import pandas as pd, vondrel_ext as v, vondrel.pandas.utils as u
td = pd.Timedelta(milliseconds=1).as_unit("ms")
first = v.Scalar.make_timedelta(td).to_pandas().unit
u._pd_version_under2 = True
print(first, v.Scalar.make_timedelta(td).to_pandas().unit)
""")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["ms", "ms"]


def test_missing_host_package_falls_back_to_pandas_version(python_subprocess):
    proc = python_subprocess("""
import sys, pandas as pd, vondrel_ext as v
import vondrel_frames as vf
sys.modules["vondrel.pandas.utils"] = None   # the import now fails
td = pd.Timedelta(1)
print(v.Scalar.make_timedelta(td).to_pandas().unit,
      vf.scalar(pd.Timestamp("2020-01-01 00:00:01.5")).to_pandas())
del sys.modules["vondrel.pandas.utils"]
print(v.Scalar.make_timedelta(td).to_pandas().unit)
""")
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["ns 2020-01-01 00:00:01.500000", "ns"]


# --- every kind to Python, valid and invalid -----------------------------------

@pytest.mark.parametrize("description, expected", [
    ("string:1::é", "é"),
    ("i64:1::5", np.int64(5)), ("i32:1::-7", np.int32(-7)), ("i16:1::300", np.int16(300)),
    ("i8:1::-128", np.int8(-128)), ("ui64:1::18446744073709551615", np.uint64(2 ** 64 - 1)),
    ("ui32:1::4294967295", np.uint32(2 ** 32 - 1)), ("ui16:1::65535", np.uint16(65535)),
    ("ui8:1::255", np.uint8(255)), ("f32:1::0.25", np.float32(0.25)), ("f64:1::-1.5", np.float64(-1.5)),
    ("bool:1::1", True), ("bool:1::0", False),
    ("time64:1:us:3600000000", dt.time(1, 0)),
    ("time64:1:ns:1500", dt.time(0, 0, 0, 1)),
    ("timestamp:1:s:0", pd.Timestamp("1970-01-01 00:00:00")),
    ("timestamp:1:ms:1500", pd.Timestamp("1970-01-01 00:00:01.5")),
    ("duration:1:ms:1500", pd.Timedelta(milliseconds=1500)),
    ("binary:1::a", b"a"),
    ("date32:1::0", dt.date(1970, 1, 1)), ("date32:1::-1", dt.date(1969, 12, 31)),
    ("date32:1::19723", dt.date(2024, 1, 1)),
    ("null:0::", None), ("null:1::", None),
])
def test_valid_kinds_to_python(description, expected):
    got = make_scalar(description).to_pandas()
    assert type(got) is type(expected)
    assert got == expected
    if isinstance(expected, (pd.Timestamp, pd.Timedelta)):
        unit = description.split(":")[2]
        assert got.unit == unit


@pytest.mark.parametrize("kind", ["i8", "i16", "i32", "i64", "ui8", "ui16", "ui32", "ui64", "f32",
                                  "f64", "bool", "date32", "time64"])
def test_invalid_numbers_dates_and_times_give_nan(kind):
    got = make_scalar(f"{kind}:0::0").to_pandas()
    assert type(got) is float and np.isnan(got)


@pytest.mark.parametrize("kind, marker", [("timestamp", pd.NaT), ("duration", pd.NaT),
                                          ("string", None), ("binary", None), ("null", None)])
def test_invalid_others(kind, marker):
    assert make_scalar(f"{kind}:0:ns:0").to_pandas() is marker


def test_string_scalar_with_invalid_utf8():
    s = make_scalar(b"string:1::\xffa")
    with pytest.raises(UnicodeDecodeError):
        s.to_pandas()
    assert str(s)  # printing replaces the bad byte
    assert make_scalar(b"binary:1::\xff\x00").to_pandas() == b"\xff\x00"


def test_errors_of_pandas_propagate_unchanged():
    s = make_scalar("time64:1:s:9223372036854775807")
    with pytest.raises(pd.errors.OutOfBoundsTimedelta):
        s.to_pandas()
    assert str(s) == "9223372036854775807s"


class _OwnZone(dt.tzinfo):
    """A zone of the caller's own, which pandas cannot name back."""

    def utcoffset(self, when):
        return dt.timedelta(hours=1)

    def dst(self, when):
        return dt.timedelta(0)

    def tzname(self, when):
        return "own"


@pytest.mark.parametrize("zone, back", [
    ("US/Pacific", pd.Timestamp("2021-01-01 05:00", tz="US/Pacific")),
    (dt.timezone(dt.timedelta(hours=-3)), pd.Timestamp("2021-01-01 05:00", tz="-03:00")),
    # Its UTC offset at that instant: the same instant and wall time.
    (_OwnZone(), pd.Timestamp("2021-01-01 05:00", tz="+01:00")),
])
def test_zoned_timestamps_keep_a_zone_pandas_can_name(zone, back):
    ts = pd.Timestamp("2021-01-01 05:00").tz_localize(zone)
    got = S.make_timestamp(ts).to_pandas()
    assert got == back and str(got.tz) == str(back.tz)
