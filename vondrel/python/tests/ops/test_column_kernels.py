"""The string accessor, the datetime accessor and the missing-value operations on
the backend "zelk" against pandas, on random frames: object and string dtypes
with missing, non-ASCII and empty strings; timestamps with and without a time
zone; durations; nulls, NaN and infinities. Intended differences are listed
where they are tested."""
import datetime

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v

from column_programs import I64, TCN, Frame, Sc, Str, TStr, run_op

WORDS = ["", "a", "abc", "Abc Def", "x-y-z", "ÄÖü straße", "日本語 テキスト", "  pad  ", "a.b.c", "123",
         "٣٤", "Title Case", "UPPER", "mixed Case 9", "tab\there", "ωmega", "a  b", "ab ab ab", "e\u0301"]



def random_strings(seed, n=60, dtype=object):
    rng = np.random.default_rng(seed)
    values = [None if rng.random() < 0.15 else WORDS[rng.integers(len(WORDS))] for _ in range(n)]
    return pd.Series(values, dtype=dtype, name="s")


STRING_DTYPES = [object, "string"]


def values(series):
    """Values with every kind of missing as None and lists as lists."""
    out = []
    for x in series.tolist():
        if isinstance(x, (list, tuple, np.ndarray)):
            out.append([None if (y is None or y is pd.NA) else y for y in list(x)])
        elif x is None or x is pd.NA or x is pd.NaT or (isinstance(x, float) and np.isnan(x)):
            out.append(None)
        else:
            out.append(x)
    return out


def assert_series_like(ours, expected):
    assert values(ours) == values(expected), f"\nours:\n{ours}\nexpected:\n{expected}"


def str_op(op, s, operands=(), attrs=None, **kw):
    return run_op(op, s.to_frame(), operands, attrs, **kw)["s"]


# ---------------------------------------------------------------------------
# Strings

UNARY = ["len", "upper", "lower", "isalpha", "isdigit", "isspace", "isupper", "islower",
         "isalnum", "isnumeric", "isdecimal", "swapcase", "title", "capitalize"]
BOOL_METHODS = {m for m in UNARY if m.startswith("is")}
CASE_MAPPINGS = {"upper", "lower", "swapcase", "title", "capitalize"}


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("method", UNARY)
def test_unary_methods(dtype, method):
    s = random_strings(1, dtype=dtype)
    if method in CASE_MAPPINGS:
        s = s.str.replace("ß", "ss")  # see test_full_case_mappings_intended_difference
    op = "str_unary_bool_returning_method" if method in BOOL_METHODS else "str_unary_method"
    ours = str_op(op, s, [Str(method)])
    assert_series_like(ours, getattr(s.str, method)())
    if method == "len" and dtype == "string":
        assert ours.dtype == "Int64"  # pandas' nullable text counts in its nullable kind
    elif method == "len":
        assert ours.dtype in (np.int64, np.float64)  # float64 only for missing values


def test_full_case_mappings_intended_difference():
    # Intended: letters whose upper case is several letters (Python's full case
    # mapping: "ß" -> "SS") take Unicode's single-letter mapping.
    s = pd.Series(["straße", None], name="s")
    assert str_op("str_unary_method", s, [Str("upper")]).tolist() == ["STRAẞE", None]


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("start,stop,step", [(0, 3, 1), (1, 2**62, 2), (-3, -1, 1), (5, 1, -1), (0, 0, 1),
                                             (-100, 100, 3)])
def test_slice(dtype, start, stop, step):
    s = random_strings(2, dtype=dtype)
    ours = str_op("str_slice", s, [I64(start), I64(stop), I64(step)], {"as_element": False})
    expected = s.str.slice(start, None if stop == 2**62 else stop, step)
    assert_series_like(ours, expected)


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("i", [0, 2, -1, -2, 40])
def test_element(dtype, i):
    # s.str[i]: the character at i, missing where the string is too short.
    s = random_strings(3, dtype=dtype)
    ours = str_op("str_slice", s, [I64(i), I64(i + 1), I64(1)], {"as_element": True})
    assert_series_like(ours, s.str[i])


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("width,side,fill", [(6, "left", "*"), (7, "right", "é"), (6, "both", "-"),
                                             (7, "both", "."), (2, "both", "x"), (0, "left", " ")])
def test_pad(dtype, width, side, fill):
    s = random_strings(4, dtype=dtype)
    ours = str_op("str_pad", s, [I64(width), Str(side), Str(fill)])
    assert_series_like(ours, s.str.pad(width, side=side, fillchar=fill))


# A fill of other than one character is pandas' TypeError before anything
# else the padding checks (a width too large to pad, an unknown side), for
# pad, center, ljust and rjust alike; a column without text is refused first.
@pytest.mark.parametrize("fill", ["", "ab", "éé", "日本"])
@pytest.mark.parametrize("width", [5, 0, -1, 2**31])
@pytest.mark.parametrize("side", ["left", "right", "both", "middle"])
def test_pad_refuses_a_fill_of_other_than_one_character(fill, width, side):
    for s in (random_strings(4), random_strings(4, dtype="string"),
              random_strings(4, dtype="string").iloc[:0]):
        with pytest.raises(TypeError, match="^fillchar must be a character, not str$"):
            s.str.pad(width, side=side, fillchar=fill)
        with pytest.raises(TypeError, match="^fillchar must be a character, not str$"):
            str_op("str_pad", s, [I64(width), Str(side), Str(fill)])
    numbers = pd.Series([1, 2], name="s")
    with pytest.raises(AttributeError, match="Can only use .str accessor with string values"):
        str_op("str_pad", numbers, [I64(width), Str(side), Str(fill)])


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("chars,side", [("a ", "both"), (" .", "left"), ("ez", "right"), ("", "both")])
def test_strip_chars(dtype, chars, side):
    s = random_strings(5, dtype=dtype)
    method = {"both": "strip", "left": "lstrip", "right": "rstrip"}[side]
    ours = str_op("str_trim", s, [Str(chars), Str(side)])
    assert_series_like(ours, getattr(s.str, method)(chars))


@pytest.mark.parametrize("side", ["both", "left", "right"])
def test_strip_whitespace(side):
    s = random_strings(6)
    method = {"both": "strip", "left": "lstrip", "right": "rstrip"}[side]
    assert_series_like(str_op("str_trim_wsp", s, [Str(side)]), getattr(s.str, method)())


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("pat,repl,n,regex", [("a", "XY", -1, False), ("ab", "", 1, False), (".", "!", -1, False),
                                              (r"[a-c]+", "_", -1, True), (r"([a-z])([a-z])", r"\2\1", 2, True),
                                              ("ß", "ss", -1, False), ("", "-", -1, False), ("", "<>", 2, False)])
def test_replace(dtype, pat, repl, n, regex):
    # Regular expressions are RE2's: \w, \d and \s match ASCII only, where
    # Python's match any letter, digit or space (an intended difference).
    s = random_strings(7, dtype=dtype)
    ours = str_op("str_replace", s, [Str(pat), Str(repl), I64(n)], {"regex": regex})
    assert_series_like(ours, s.str.replace(pat, repl, n=n, regex=regex))


NA_CODE = {None: -1, False: 0, True: 1}


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("pat,case,na,regex", [("a", True, None, False), ("A", False, None, False),
                                               ("a.c", True, False, False), ("a.c", True, True, True),
                                               ("^[a-z]+$", True, None, True), ("STRASSE|ß", False, False, True),
                                               ("", True, None, False)])
def test_contains(dtype, pat, case, na, regex):
    s = random_strings(8, dtype=dtype)
    ours = str_op("str_contains", s, [Str(pat)], {"ignore_case": not case, "na": NA_CODE[na], "regex": regex})
    assert_series_like(ours, s.str.contains(pat, case=case, na=na, regex=regex))


@pytest.mark.parametrize("dtype", STRING_DTYPES + ["string[pyarrow]"])
@pytest.mark.parametrize("pat", ["green", "é g", "", "a very long pattern beyond any text"])
def test_contains_of_many_rows(dtype, pat):
    # A plain pattern over more rows than one task tests: texts that hold it
    # at their start, end or not at all, shorter than it, and missing.
    rng = np.random.default_rng(4)
    words = ["green", "forest greenery", "é green", "blue", "gree", "", "ivory é gold", None]
    s = pd.Series([words[i] for i in rng.integers(0, len(words), 70_000)], dtype=dtype, name="s")
    ours = str_op("str_contains", s, [Str(pat)], {"ignore_case": False, "na": -1, "regex": False})
    assert_series_like(ours, s.str.contains(pat, regex=False))


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("op", ["startswith", "endswith"])
@pytest.mark.parametrize("pat,na", [("a", None), ("a.", False), ("c", True), ("", None), ("テキスト", False)])
def test_starts_ends(dtype, op, pat, na):
    s = random_strings(9, dtype=dtype)
    ours = str_op("str_" + op, s, [Str(pat)], {"na": NA_CODE[na]})
    assert_series_like(ours, getattr(s.str, op)(pat, na=na))


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("pat,n,regex", [(" ", -1, False), ("-", 1, False), (r"\s+", -1, True), ("b", 2, False)])
def test_split(dtype, pat, n, regex):
    s = random_strings(10, dtype=dtype)
    attrs = {"expand": False, "regex": regex, "reverse": False}
    lists = str_op("str_split", s, [Str(pat), I64(n)], attrs)
    assert_series_like(lists, s.str.split(pat, n=n, regex=regex))
    attrs["expand"] = True
    wide = run_op("str_split", s.to_frame(), [Str(pat), I64(n)], attrs)
    expected = s.str.split(pat, n=n, expand=True, regex=regex)
    assert list(wide.columns) == list(expected.columns)
    for c in expected.columns:
        assert_series_like(wide[c], expected[c])


@pytest.mark.parametrize("dtype", STRING_DTYPES + ["category"])
@pytest.mark.parametrize("n", [65, 2**62])
def test_rsplit_with_a_count_beyond_every_value(dtype, n):
    # A count larger than any value has bytes makes every split, categoricals
    # (whose values are their categories') included.
    s = pd.Series(["a b c d", None, "x", "日 本 語 テ キ ス ト", ""] * 3, dtype=dtype, name="s")
    attrs = {"expand": False, "regex": False, "reverse": True}
    ours = str_op("str_split", s, [Str(" "), I64(n)], attrs)
    assert_series_like(ours, s.str.rsplit(" ", n=n))


def test_split_of_missing_values_only():
    s = pd.Series([None, None], dtype="string", name="s")
    wide = run_op("str_split", s.to_frame(), [Str(" "), I64(-1)], {"expand": True, "regex": False, "reverse": False})
    # pandas gives one column of the missing values.
    assert wide.shape == s.str.split(" ", expand=True).shape == (2, 1)
    assert wide.iloc[:, 0].isna().all()


@pytest.mark.parametrize("dtype", STRING_DTYPES)
@pytest.mark.parametrize("sep", ["", ", ", "→"])
def test_cat(dtype, sep):
    s = random_strings(11, dtype=dtype)
    o = random_strings(12, dtype=dtype).rename("o")
    ours = run_op("str_concat", s.to_frame(), [Frame(o.to_frame()), Str(sep)])["s"]
    assert_series_like(ours, s.str.cat(o, sep=sep))


def test_categorical_strings_and_refusals():
    s = random_strings(13).str.replace("ß", "ss")
    cat = s.astype("category")
    assert_series_like(str_op("str_unary_method", cat, [Str("upper")]), s.str.upper())
    with pytest.raises(AttributeError, match="Can only use .str accessor with string values!"):
        str_op("str_unary_method", pd.Series([1, 2], name="s"), [Str("upper")])


# ---------------------------------------------------------------------------
# Datetimes

def random_timestamps(seed, n=80, tz=None, unit="ns"):
    rng = np.random.default_rng(seed)
    ns = rng.integers(-2 * 10**18, 4 * 10**18, n)
    ts = pd.Series(pd.to_datetime(ns, unit="ns"), name="s")
    ts[rng.random(n) < 0.15] = pd.NaT
    ts = ts.astype(f"datetime64[{unit}]")
    return ts.dt.tz_localize(tz) if tz else ts


FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond",
          "quarter", "day_of_year", "days_in_month", "is_leap_year", "date"]


@pytest.mark.parametrize("tz", [None, "UTC", "America/New_York", "Asia/Kolkata"])
@pytest.mark.parametrize("field", FIELDS)
def test_datetime_fields(tz, field):
    s = random_timestamps(20, tz=tz)
    ours = str_op("datetime_extract", s, [Str(field)])
    expected = getattr(s.dt, field)
    if field == "is_leap_year":
        # Intended: a missing timestamp is not a leap year (pandas: False too).
        expected = expected.fillna(False)
    if field == "date":
        ours = ours.map(lambda d: d if d is None or isinstance(d, datetime.date) else pd.Timestamp(d).date())
    assert_series_like(ours, expected)
    if field not in ("is_leap_year", "date") and ours.notna().all():
        assert ours.dtype == np.int32


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
@pytest.mark.parametrize("tz", [None, "UTC", "Europe/Berlin"])
def test_calendar_fields_by_unit(unit, tz):
    s = random_timestamps(22, tz=tz, unit=unit)
    for field in ["year", "month", "day", "hour"]:
        assert_series_like(str_op("datetime_extract", s, [Str(field)]), getattr(s.dt, field))


def test_datetime_older_pandas_flag_gives_int64():
    s = random_timestamps(21).dropna()
    assert str_op("datetime_extract", s, [Str("hour")]).dtype == np.int32
    assert str_op("datetime_extract", s, [Str("hour")], under2=True).dtype == np.int64
    assert str_op("datetime_extract", s, [Str("days_in_month")], under2=True).dtype == np.int64
    assert str_op("datetime_extract", s, [Str("year")], under2=True).tolist() == s.dt.year.tolist()


def test_datetime_refusals():
    with pytest.raises(AttributeError, match="Can only use .dt accessor with datetimelike values!"):
        str_op("datetime_extract", pd.Series(pd.to_timedelta([1, 2], unit="s"), name="s"), [Str("year")])
    with pytest.raises(RuntimeError, match="DatatimeExtract with multiple columns"):
        run_op("datetime_extract", pd.DataFrame({"a": random_timestamps(1, 3), "b": random_timestamps(2, 3)}),
               [Str("year")])
    with pytest.raises(AttributeError, match="has no attribute 'total_seconds'"):
        str_op("datetime_total_seconds", random_timestamps(3, 3))


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_total_seconds(unit):
    rng = np.random.default_rng(30)
    s = pd.Series(pd.to_timedelta(rng.integers(-10**12, 10**12, 50), unit="us"), name="s")
    s[rng.random(50) < 0.2] = pd.NaT
    s = s.astype(f"timedelta64[{unit}]")
    assert_series_like(str_op("datetime_total_seconds", s), s.dt.total_seconds())


# ---------------------------------------------------------------------------
# Missing values

def mixed_frame(seed, n=50):
    rng = np.random.default_rng(seed)
    f = rng.normal(size=n)
    f[rng.random(n) < 0.2] = np.nan
    f[rng.random(n) < 0.05] = np.inf
    f[rng.random(n) < 0.05] = -np.inf
    i = pd.Series(rng.integers(-5, 5, n), dtype="Int64")
    i[rng.random(n) < 0.2] = pd.NA
    return pd.DataFrame({"f": f, "i": i.astype("float64"), "n": rng.integers(0, 4, n),
                         "s": random_strings(seed, n).values,
                         "t": random_timestamps(seed, n).values})


def test_isnull():
    df = mixed_frame(40)
    ours = run_op("isnull", df)
    pd.testing.assert_frame_equal(ours, df.isnull())


@pytest.mark.parametrize("value", [0, 2.5, -1])
def test_fillna_numeric(value):
    df = mixed_frame(41)[["f", "i", "n"]]
    ours = run_op("fillna_scalar", df, [Sc(value), TCN([]), TStr([])])
    pd.testing.assert_frame_equal(ours, df.fillna(value), check_dtype=False)


def test_fillna_converting_named_columns():
    df = mixed_frame(41)[["i", "n"]]
    ours = run_op("fillna_scalar", df, [Sc(7), TCN(["i"]), TStr(["float32"])])
    assert ours["i"].dtype == np.float32
    pd.testing.assert_frame_equal(ours, df.fillna(7).astype({"i": "float32"}), check_dtype=False)


def test_fillna_strings():
    df = mixed_frame(42)[["s"]]
    ours = run_op("fillna_scalar", df, [Sc("?"), TCN([]), TStr([])])
    assert_series_like(ours["s"], df["s"].fillna("?"))


@pytest.mark.parametrize("a,b", [(1.0, 100.0), (0, -1), (np.inf, 0.0)])
def test_replace_numbers(a, b):
    df = mixed_frame(43)[["f", "n"]]
    ours = run_op("replace.scalar", df, [Sc(a), Sc(b)], {"regex": False})
    pd.testing.assert_frame_equal(ours, df.replace(a, b), check_dtype=False)


def test_replace_strings_and_regex():
    df = mixed_frame(44)[["s"]]
    ours = run_op("replace.scalar", df, [Sc("abc"), Sc("ABC")], {"regex": False})
    assert_series_like(ours["s"], df.replace("abc", "ABC")["s"])
    ours = run_op("replace.scalar", df, [Sc("b+"), Sc("_")], {"regex": True})
    assert_series_like(ours["s"], df.replace("b+", "_", regex=True)["s"])


def test_replace_missing_fills():
    df = mixed_frame(45)[["f"]]
    ours = run_op("replace.scalar", df, [Sc(None), Sc(0.5)], {"regex": False})
    pd.testing.assert_frame_equal(ours, df.replace(np.nan, 0.5))


def test_replace_by_regex_with_a_number_is_refused():
    # pandas would give an object column mixing strings and numbers; a
    # replacement that silently did nothing would be worse than a refusal.
    df = mixed_frame(46)[["s"]]
    with pytest.raises(v.NotImplementedError, match="cannot take a number as its new value"):
        run_op("replace.scalar", df, [Sc("a.*"), Sc(1)], {"regex": True})
