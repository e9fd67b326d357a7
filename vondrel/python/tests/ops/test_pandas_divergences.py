"""The calls where the engine's answer is knowingly not pandas': the cases of
the README's "What it does not do" tables that no family's own tests pin.
Every case runs pandas too, so that a case whose pandas answer changed, or
whose difference was mended, fails here and its row is looked at again."""
import zoneinfo

import dateutil.tz
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import io_programs as io
import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

# pandas' own warnings of the calls it answers (deprecated settings, the
# grouping left out under as_index=False) are part of its answer here.
pytestmark = pytest.mark.filterwarnings("ignore::FutureWarning")


def _csv(tmp, name, text, **options):
    path = tmp / f"{name}.csv"
    path.write_text(text)
    return lambda: io.read_csv(path, io.csv_options(**options), road=None), path


def _parquet(tmp, df, name):
    """The file the engine writes of `df` and the one pandas writes, each
    read back by pyarrow (their stored types) and pandas."""
    ours, theirs = tmp / f"{name}.ours.parquet", tmp / f"{name}.pandas.parquet"
    return ((lambda: (io.write_parquet(df, ours), pd.read_parquet(ours))[1]),
            (lambda: (df.to_parquet(theirs), pd.read_parquet(theirs))[1]))


def _parquet_twice(tmp, df, name):
    """`df` written, read back, written again and read back: by the engine in
    one program, and by pandas."""
    first, second = tmp / f"{name}.1.parquet", tmp / f"{name}.2.parquet"

    def ours():
        body = ph.Body()
        body.op("write_parquet", body.table(df), str(first), v.WriteParquetOptions())
        again = body.op("read_parquet", str(first), [])
        body.op("write_parquet", again, str(second), v.WriteParquetOptions())
        body.output(body.op("read_parquet", str(second), []))
        return body.run()

    def theirs():
        df.to_parquet(first)
        pd.read_parquet(first).to_parquet(second)
        return pd.read_parquet(second)
    return ours, theirs


def _join(left, right, how, on):
    return ph.run_op("join", left, right, how, on, [], [], "_x", "_y", leftIndex=False,
                     rightIndex=False)


def _group(df, keys, funcs, **kw):
    return ph.run_op("groupby_agg", df, keys, funcs, [], [], as_index=kw.get("as_index", True),
                     dropna=kw.get("dropna", True), sort=True)


# ---------------------------------------------------------------------------
# Refused where pandas answers: (our call, pandas' call, our class, our text).

NONE_ONLY = pd.DataFrame({"k": [1, 1, 2], "o": pd.Series([None] * 3, dtype=object)})
NO_CATEGORIES = pd.Series(pd.Categorical([], categories=[]))
TEN_GROUPS = pd.Series(["a1b2c3d4e5f6"]), "(a)(1)(b)(2)(c)(3)(d)(4)(e)(5)"
LISTS_OF_TEXT = pd.Series([["a"], ["b"]])
NAMED_BY_INTERVAL = pd.Series([2, 1], name=pd.Interval(0, 1))
PERIODS = pd.DataFrame({"k": [1, 1, 2], "p": pd.period_range("2021-01", periods=3, freq="M")})
CROSS_LEFT, CROSS_RIGHT = pd.DataFrame({"x": [1, 2]}), pd.DataFrame({"y": [3, 4]})
FRAME = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
FRAME_MASK = pd.DataFrame({"a": [True, False], "b": [True, True]})
WIDER_MASK = FRAME_MASK.assign(c=[False, True])
TWO_LEVELS = pd.DataFrame({("a", "x"): ["u", "v"], ("b", "y"): [1, 2]})
NUMBERS = pd.DataFrame({"x": [1, 2, 3]})
FLOATS = pd.DataFrame({"x": [1.0, np.nan, 3.0]})
TEXTS = pd.DataFrame({"s": ["ab", "c"]})
NO_STRING_VALUE = pd.DataFrame({"a": pd.Series([None, None], dtype="string[python]")})
OBJECTS_BESIDE_NONE = pd.DataFrame({"k": [1, 1, 2], "s": ["b", None, "c"]})
INTERVALS = pd.DataFrame({"i": pd.interval_range(0, 3)})
ONE_LEVEL = pd.DataFrame({"x": [1, 2]})
INTEGER_CATEGORIES = pd.DataFrame({"c": pd.Categorical([1, 2, 1])})
TWO_LEVEL_INDEX = pd.DataFrame({"x": [3]}, index=pd.MultiIndex.from_tuples([(1, 2)]))
INTERVALS_BY_CATEGORY = pd.DataFrame({
    "k": pd.Categorical(["a", "a", "b"], categories=["a", "b", "c"]),
    "iv": pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3])})
TIME_INTERVALS = pd.DataFrame({"i": pd.arrays.IntervalArray.from_breaks(
    pd.to_datetime(["2021-01-01", "2021-01-02", "2021-01-03"]))})
FIRST_ROW = pd.Series([True, False, False])
TWO_UNITS = pd.DataFrame({"a": pd.to_datetime(["2021-01-01"]),
                          "b": pd.to_datetime(["2021-01-03"]).astype("datetime64[us]")})
LISTS_OF_NUMBERS = pd.Series([[1], [1], [2]])


def _set_text_into_numbers():
    expected = NUMBERS.copy()
    expected.loc[FIRST_ROW, "x"] = "t"
    return expected

BOOL_SERIES = pd.Series([True, False, True])
BOOL_CHANGES = pd.DataFrame({"b": [True, False, True, True]}).diff()
DIGITS = pd.DataFrame({"s": ["0", "1"]})


def _by_category(func):
    return (lambda: ph.run_op("groupby_agg", INTERVALS_BY_CATEGORY, ["k"], [func], ["iv"], [],
                              as_index=True, dropna=True, sort=True),
            lambda: INTERVALS_BY_CATEGORY.groupby("k", observed=False)[["iv"]].agg(func),
            v.NotImplementedError, "interval")


BIG_UNSIGNED = pd.DataFrame({"a": np.array([2**64 - 1, 1], dtype=np.uint64)})


def _negated_as_objects(frame):
    b = ph.Body()
    b.output(b.op("negate", b.op("cast", frame, [], ["object"])))
    return b.run()


NO_TEXT = pd.Series([], dtype=object)
ZONED_INTERVALS = pd.DataFrame({"i": pd.IntervalIndex.from_breaks(
    pd.date_range("2020-01-01", periods=3, tz="US/Eastern"))})
REFUSED = {
    "str.cat of another length": (
        lambda: ph.run_op("str_concat", NO_TEXT, LEFT_TEXT, ","),
        lambda: NO_TEXT.str.cat(LEFT_TEXT, sep=",", join="left"), ValueError,
        r"Length of values \(2\) does not match length of index \(0\)"),
    "intervals of zoned times": (
        lambda: ph.run_op("project", ZONED_INTERVALS, ["i"]), lambda: ZONED_INTERVALS[["i"]],
        TypeError, r"Conversion to arrow with subtype 'datetime64\[ns, US/Eastern\]'"),
    "negation of integers above int64 held as objects": (
        lambda: _negated_as_objects(BIG_UNSIGNED), lambda: -BIG_UNSIGNED.astype(object),
        v.NotImplementedError, r"negation of integers above 2\*\*63 - 1 held as objects"),
    "pow of two boolean Series": (
        lambda: ph.run_op("pow.vector.vector", BOOL_SERIES, BOOL_SERIES),
        lambda: BOOL_SERIES.pow(BOOL_SERIES), v.NotImplementedError,
        "operator 'pow' not implemented for bool dtypes"),
    "difference of the differences of booleans": (
        lambda: ph.run_op("sub.table.table", BOOL_CHANGES, BOOL_CHANGES),
        lambda: BOOL_CHANGES - BOOL_CHANGES, TypeError, "numpy boolean subtract"),
    "text minus a Timedelta": (
        lambda: ph.run_op("sub.table.scalar", DIGITS, vf.scalar(pd.Timedelta(0))),
        lambda: DIGITS - pd.Timedelta(0), TypeError,
        "subtract: not supported between instances of 'str' and others"),
    "str.slice of bytes": (
        lambda: ph.run_op("str_slice", pd.Series([b"abc", b"de"]), 0, 2, 1, as_element=False),
        lambda: pd.Series([b"abc", b"de"]).str.slice(0, 2),
        v.NotImplementedError, "str.slice of bytes is not supported"),
    "str of a categorical without categories": (
        lambda: ph.run_op("str_unary_method", NO_CATEGORIES, "upper"),
        lambda: NO_CATEGORIES.str.upper(), AttributeError, "Can only use .str accessor"),
    "quantile of no booleans": (
        lambda: ph.run_op("quantile", pd.DataFrame({"b": pd.Series([], dtype=bool)}), 0.5,
                          "linear"),
        lambda: pd.DataFrame({"b": pd.Series([], dtype=bool)}).quantile(0.5), TypeError,
        "numpy boolean subtract"),
    "group rank of None only": (
        lambda: ph.run_op("groupby_rank", NONE_ONLY, ["k"], "average", "keep", ascending=True,
                          dropna=True),
        lambda: NONE_ONLY.groupby("k").rank(), v.NotImplementedError, "no kernel matching"),
    "replacement naming group 10": (
        lambda: ph.run_op("str_replace", TEN_GROUPS[0], TEN_GROUPS[1], r"\g<10>", -1, regex=True),
        lambda: TEN_GROUPS[0].str.replace(TEN_GROUPS[1], r"\g<10>", regex=True),
        v.NotImplementedError, "a replacement naming group 10"),
    "str.replace of lists": (
        lambda: ph.run_op("str_replace", LISTS_OF_TEXT, "a", "b", -1, regex=False),
        lambda: LISTS_OF_TEXT.str.replace("a", "b", regex=False), v.NotImplementedError,
        "replace_substring: is not supported for list-like columns"),
    "a Series named by an Interval": (
        lambda: ph.run_op("sort_values", NAMED_BY_INTERVAL.to_frame(), [pd.Interval(0, 1)], [True],
                          ignore_index=False, is_series=True, na_pos=False, stable=True),
        lambda: NAMED_BY_INTERVAL.sort_values(), TypeError, "no scalar for a value of type Interval"),
    "group mean of periods": (
        lambda: _group(PERIODS, ["k"], ["mean"]), lambda: PERIODS.groupby("k").mean(),
        v.NotImplementedError, "hash_mean"),
    "group median of periods": (
        lambda: _group(PERIODS, ["k"], ["median"]), lambda: PERIODS.groupby("k").median(),
        v.NotImplementedError, "no kernel matching"),
    "group sum of objects beside a missing value": (
        lambda: _group(OBJECTS_BESIDE_NONE, ["k"], ["sum"]),
        lambda: OBJECTS_BESIDE_NONE.groupby("k").sum(), TypeError,
        r"agg function failed \[how->sum,dtype->object\]"),
    "abs of string[python] without a value": (
        lambda: ph.run_op("unary_op", NO_STRING_VALUE, "abs"), lambda: NO_STRING_VALUE.abs(),
        TypeError, r"bad operand type for abs\(\): 'str'"),
    "astype str of intervals": (
        lambda: ph.run_op("cast", INTERVALS, [], ["str"]), lambda: INTERVALS.astype(str),
        ValueError, "Unsupported cast from struct<left: int64, right: int64> to utf8"),
    "cross join with a mask": (
        lambda: ph.run_op("join_with_mask", CROSS_LEFT, CROSS_RIGHT, "cross", [], [], [], "_x", "_y",
                          None, pd.DataFrame({"m": [True, False]}), leftIndex=False,
                          leftNoAlign=False, rightIndex=False, rightNoAlign=True),
        lambda: CROSS_LEFT.merge(CROSS_RIGHT[[True, False]], how="cross"), v.NotImplementedError,
        "join: a cross join with masks is not supported"),
    "a frame of booleans as a row mask": (
        lambda: ph.run_op("filter", FRAME, FRAME_MASK, no_align=False), lambda: FRAME[FRAME_MASK],
        v.NotImplementedError, "a frame of booleans as a row mask"),
    "a frame of booleans of other columns as a row mask": (
        lambda: ph.run_op("filter", FRAME, WIDER_MASK, no_align=False), lambda: FRAME[WIDER_MASK],
        v.NotImplementedError, "reindexColumn is not fully implemented yet"),
    "melt of two-level labels": (
        lambda: ph.run_op("melt", TWO_LEVELS, [], None, None, "value", ignore_index=True),
        lambda: TWO_LEVELS.melt(), v.NotImplementedError,
        "melt supports only single-level ColumnName"),
    "melt to a two-level value name": (
        lambda: ph.run_op("melt", FRAME, [], None, None, ("v", "w"), ignore_index=True),
        lambda: FRAME.melt(value_name=("v", "w")), v.NotImplementedError,
        "melt supports only single-level scalar column name"),
    "replace of NaN by None": (
        lambda: ph.run_op("replace.scalar", FLOATS, vf.scalar(np.nan), None, regex=False),
        lambda: FLOATS.replace(np.nan, None), v.NotImplementedError,
        "replace of numbers by None is not supported"),
    "replace of a number by a boolean": (
        lambda: ph.run_op("replace.scalar", NUMBERS, 2, True, regex=False),
        lambda: NUMBERS.replace(2, True), v.NotImplementedError,
        "replace of a numeric column by a boolean is not supported"),
    "sum of text": (
        lambda: ph.run_op("aggregate", TEXTS, ["sum"], v.AggregateOptions(), axis=0),
        lambda: TEXTS.agg(["sum"]), TypeError, "does not support reduction 'sum'"),
    "text set into integers": (
        lambda: ph.run_op("loc_setter_with_scalar", NUMBERS, FIRST_ROW, vf.scalar("t"), "x",
                          from_non_indexed_arraylike=False, is_series=False),
        _set_text_into_numbers, v.NotImplementedError,
        "setting a value of type string into a column of type int64"),
    "row-wise mean of times of two units": (
        lambda: ph.run_op("aggregate", TWO_UNITS, ["mean"], v.AggregateOptions(), axis=1),
        lambda: TWO_UNITS.agg(["mean"], axis=1), v.NotImplementedError,
        "a row-wise mean of times of several types is not supported"),
    "value_counts of lists": (
        lambda: ph.run_op("value_counts", LISTS_OF_NUMBERS, ascending=False, dropna=True,
                          is_series=True, normalize=False, sort=True),
        lambda: LISTS_OF_NUMBERS.value_counts(), v.NotImplementedError,
        "value_counts of a column of lists is not supported"),
    "concat of indexes of two depths": (
        lambda: ph.run_op("concat", [ONE_LEVEL, TWO_LEVEL_INDEX], ignore_index=False,
                          no_align=False),
        lambda: pd.concat([ONE_LEVEL, TWO_LEVEL_INDEX]), v.NotImplementedError,
        "concat does not support different level of index"),
    "intervals' min under a categorical key": _by_category("min"),
    "intervals' max under a categorical key": _by_category("max"),
    "intervals' first under a categorical key": _by_category("first"),
    "intervals' last under a categorical key": _by_category("last"),
    "intervals' nunique under a categorical key": _by_category("nunique"),
    "replace of a category by text": (
        lambda: ph.run_op("replace.scalar", INTEGER_CATEGORIES, 1, "x", regex=False),
        lambda: INTEGER_CATEGORIES.replace(1, "x"), v.NotImplementedError,
        "replace of a category of int64 by a value of string"),
    "to_csv of intervals of times": (
        lambda: io.to_csv(TIME_INTERVALS), lambda: TIME_INTERVALS.to_csv(), v.NotImplementedError,
        "to_csv of columns of type extension<pandas.interval"),
    "get_dummies of two-level labels": (
        lambda: ph.run_op("get_dummies", TWO_LEVELS, [("a", "x")], None, "_", "bool",
                          drop_first=False),
        lambda: pd.get_dummies(TWO_LEVELS, columns=[("a", "x")], dtype=bool),
        v.NotImplementedError, "MultiLevel column is not yet implemented"),
}

# Pieces of a concat that pandas puts together as objects of both kinds,
# which a column does not hold (a frame's column fails where it is read).
_PIECES = {
    "booleans": pd.Series([True, False]),
    "integers": pd.Series([1, 2]),
    "floats": pd.Series([0.5, 1.5]),
    "times": pd.Series(pd.to_datetime(["2011-01-01", "2011-01-02"])),
    "zoned times": pd.Series(pd.to_datetime(["2011-01-01", "2011-01-02"]).tz_localize("UTC")),
    "durations": pd.Series(pd.to_timedelta(["1D", "2D"])),
    "monthly periods": pd.Series(pd.period_range("2011-01", periods=2, freq="M")),
    "daily periods": pd.Series(pd.period_range("2011-01-01", periods=2, freq="D")),
    "text": pd.Series(["a", "b"]),
}
for _case, _a, _b, _text in [
        ("concat of booleans beside floats", "booleans", "floats",
         "can not concatenate bool and double"),
        ("concat of booleans beside integers", "booleans", "integers",
         "can not concatenate bool and int64"),
        ("concat of times beside floats", "times", "floats",
         r"can not concatenate timestamp\[ns\] and double"),
        ("concat of times beside durations", "times", "durations",
         r"can not concatenate timestamp\[ns\] and duration"),
        ("concat of zoned times beside text", "zoned times", "text",
         r"can not concatenate timestamp\[ns, tz=UTC\] and string"),
        ("concat of durations beside monthly periods", "durations", "monthly periods",
         r"can not concatenate duration\[ns\] and extension"),
        ("concat of monthly periods beside daily periods", "monthly periods", "daily periods",
         "can not concatenate extension<pandas.period<ArrowPeriodType>> and extension"),
        ("concat of text beside integers", "text", "integers",
         "can not concatenate string and int64"),
        ("concat of integers beside text", "integers", "text",
         "can not concatenate int64 and string")]:
    REFUSED[_case] = (
        lambda a=_PIECES[_a], b=_PIECES[_b]: ph.run_op("concat", [a, b], ignore_index=False,
                                                       no_align=True),
        lambda a=_PIECES[_a], b=_PIECES[_b]: pd.concat([a, b]), v.NotImplementedError, _text)


def test_refused_where_pandas_answers_chunks_of_other_categories(tmp_path):
    # A file read in row groups gives a categorical whose chunks carry
    # dictionaries of their own; pandas replaces in it, the engine refuses.
    import pyarrow.parquet as pq
    path = tmp_path / "chunks.parquet"
    first = pa.table({"c": pa.array(["b", "a", "b", None]).dictionary_encode(), "v": [1, 2, 3, 4]})
    second = pa.table({"c": pa.DictionaryArray.from_arrays(pa.array([0, 1, 0], pa.int32()),
                                                           pa.array(["d", "a"])),
                       "v": [5, 6, 7]})
    with pq.ParquetWriter(path, first.schema) as writer:
        writer.write_table(first)
        writer.write_table(second.cast(first.schema))
    pq.read_table(path).to_pandas().replace("a", "z")  # pandas answers
    body = ph.Body()
    body.output(body.op("replace.scalar", body.op("read_parquet", str(path), []), "a", "z",
                        regex=False))
    with pytest.raises(v.NotImplementedError,
                       match="replace in a categorical whose chunks differ in categories"):
        body.run()


@pytest.mark.parametrize("case", REFUSED)
def test_refused_where_pandas_answers(case):
    ours, theirs, error, text = REFUSED[case]
    theirs()  # pandas answers
    with pytest.raises(error, match=text):
        ours()


# ---------------------------------------------------------------------------
# Refused where pandas refuses, with another class or text: (our call,
# pandas' call, pandas' class, our class, our text).

BOOLS = pd.DataFrame({"b": [True, True, False, True]})
TEXT_BESIDE_NUMBERS = pd.DataFrame({"s": ["a", "b", "c"], "u": [1.0, 2.0, 4.0]})

REFUSED_OTHERWISE = {
    "booleans divided by themselves shifted": (
        lambda: ph.run_op("truediv.table.table", BOOLS, ph.run_op("shift", BOOLS, 1)),
        lambda: BOOLS / BOOLS.shift(), ZeroDivisionError, v.NotImplementedError,
        "operator 'truediv' not implemented for bool dtypes"),
    "corr of text": (
        lambda: ph.run_op("table_corr", TEXT_BESIDE_NUMBERS, "pearson", min_periods=1,
                          numeric_only=False),
        lambda: TEXT_BESIDE_NUMBERS.corr(), ValueError, ValueError,
        "Failed to parse string: 'a' as a scalar of type double"),
    "astype int64 of the differences of booleans": (
        lambda: ph.run_op("cast", BOOL_CHANGES, [], ["int64"]),
        lambda: BOOL_CHANGES.astype("int64"), ValueError, TypeError,
        "int\\(\\) argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
}


def test_refused_otherwise_period_categoricals_to_parquet(tmp_path):
    # pandas' writer fails with pyarrow's ArrowInvalid; the engine raises its
    # base class, ValueError, with a text of its own, before the file is
    # touched.
    frame = pd.DataFrame({"c": pd.Categorical(pd.period_range("2021-01", periods=2, freq="M"))})
    with pytest.raises(pa.ArrowInvalid):
        frame.to_parquet(tmp_path / "pandas.parquet")
    with pytest.raises(ValueError, match="write_parquet: categorical columns with "
                       "categories of type extension<pandas.period") as raised:
        io.write_parquet(frame, tmp_path / "ours.parquet")
    assert not isinstance(raised.value, pa.ArrowInvalid)
    assert not (tmp_path / "ours.parquet").exists()


@pytest.mark.parametrize("case", REFUSED_OTHERWISE)
def test_refused_otherwise(case):
    ours, theirs, pandas_error, error, text = REFUSED_OTHERWISE[case]
    with pytest.raises(pandas_error) as raised:
        theirs()
    with pytest.raises(error, match=text) as ours_raised:
        ours()
    assert str(ours_raised.value) != str(raised.value)


# ---------------------------------------------------------------------------
# Answered otherwise: (our call, pandas' call, what ours gives as a test of
# an answer). Ours passes the test and pandas' answer does not (some of the
# differences, None beside NaN, are below what assert_like_pandas compares).

NULLABLE = pd.DataFrame({"x": pd.array([1, None, 3, 5], dtype="Int64")})
DAYS_TWO = pd.Series(pd.to_datetime(["2021-01-01", "2021-01-02"]))
DAYS_TWO_AS_OBJECTS = DAYS_TWO.astype(object)
COUNTS = pd.Series([0, 1, 2, 3], name="n")
BOOL_DIFFERENCES = pd.DataFrame({"b": [True, False, True, True]}).diff()
NO_INTEGERS = pd.Series([], dtype="int64")
SMALL_COUNTS = pd.Series(pd.array([5, 0, None], dtype="UInt16"))
ONE_DAY = pd.Series(pd.to_timedelta([1, None], unit="D"))
PACIFIC_NOON = pd.Timestamp("2021-01-01 12:00", tz=zoneinfo.ZoneInfo("US/Pacific"))
TWO = pd.DataFrame({"x": pd.array([1.0, 2.0], dtype="Float64")})
DATES = pd.Series(pd.to_datetime(["2021-01-01", None]))
ARROW_NAN = pd.DataFrame({"x": pd.arrays.ArrowExtensionArray(
    pa.array([1.0, float("nan")], from_pandas=False))})
MISSING_KEY = pd.DataFrame({"k": [1.0, np.nan, 1.0], "v": [1.0, 2.0, 3.0]})
OBJECT_NUMBERS = pd.DataFrame({"x": pd.Series([1.0, None, np.nan], dtype=object)})
LEFT_TEXT, RIGHT_TEXT = pd.Series(["a", "b"], index=[0, 1]), pd.Series(["x", "y"], index=[1, 0])
WITH_NAT = pd.DataFrame({"t": pd.to_datetime(["2021-01-01", None, "2021-01-03"]),
                         "u": [1.0, 2.0, 4.0]})
BOOLS_PIECE = pd.DataFrame({"a": [1], "b": [True]})
NO_ROWS = pd.DataFrame({"a": pd.Series([], dtype=np.int64)})
LEVEL_KEY = pd.DataFrame({"k": [1, 1, 2], "v": [1, 2, 3]}).set_index("k")
ORDERED = pd.DataFrame({"k": pd.Categorical(["b", None, "a"], categories=["b", "a"], ordered=True),
                        "v": [1, 2, 3]})
ZONED = pd.DataFrame({"v": pd.to_datetime(["2021-01-01", "2021-01-02"]).tz_localize("UTC")})
NAIVE = pd.Timestamp("2021-06-01 12:00")
MICROSECONDS = pd.Series(pd.to_datetime(["2021-01-01"]).astype("datetime64[us]"))
LISTS = pd.DataFrame({"a": pd.Series([[1, 2], [], np.nan], dtype=object)})
WITH_NA = pd.DataFrame({"o": pd.Series(["a", pd.NA, None], dtype=object)})
NA_ALONE = pd.DataFrame({"o": pd.Series(["a", "b", pd.NA], dtype=object)})
ARROW_INTS_WITH_NA = pd.DataFrame({"i": pd.Series([12, None], dtype="int64[pyarrow]")})
OBJECT_BLOCK = pd.DataFrame({"m": pd.Series([2.0, None], dtype=object),
                             "n": pd.Series([1, 2], dtype=object)})
BOOLS_BESIDE_INTS = pd.DataFrame({"b": [True, False, True], "i": [1, 2, 3]})
TEXT_AND_BOOL = pd.DataFrame({"b": pd.Series([], dtype=bool), "s": pd.Series([], dtype=object)})
ARROW_TEXT = pd.DataFrame({"s": pd.Series(["a", None, "c"], dtype="string[pyarrow]")})
MISSING_TEXTS = pd.DataFrame({"s": pd.Series(["b", None, "a", np.nan], dtype=object)})
MISSING_OBJECT = pd.DataFrame({"o": pd.Series(["a", None], dtype=object)})
FIXED_BYTES = pd.Series(np.array([b"1", b"0", b"1"], dtype="S1"), name="b")
TEXT_WITH_NA = pd.DataFrame({"s": pd.Series(["foo", pd.NA], dtype=object)})
OBJECTS_WITH_NAT = pd.DataFrame({"o": pd.Series([pd.NaT, "a"], dtype=object), "k": [1, 2]})
UNSIGNED_LABELS = pd.DataFrame([[1, 2]], columns=pd.Index([100, 200], dtype="uint64"))
STRING_LABELS = pd.DataFrame([["a", 1]], columns=pd.Index(["A", "B"], dtype="string"))
PYTHON_DIGITS = pd.Series(["3", "\u00bc"], dtype="string[python]")
NUMBERS_WITH_NA = pd.DataFrame({"o": pd.Series([0, 1, pd.NA], dtype=object)})
SHORT_TEXTS = pd.Series(["ab", "c"], dtype=object)
STRING_KEYS = pd.DataFrame({"s": pd.Series(["a", "b", "a"], dtype="string")})
OBJECT_INTEGERS = pd.DataFrame({"a": pd.Series([1, 2, 4], dtype=object)})
OBJECT_BOOLS = pd.DataFrame({"k": pd.Series([True, False], dtype=object), "x": [1, 2]})
SPLIT_TEXT = pd.Series(pd.array(["a_b", None, "c"], dtype="string[python]"))
DURATIONS_AS_OBJECTS = pd.DataFrame(
    {"k": [1, 1, 2], "d": pd.to_timedelta(["1h", "2h", None])}).astype({"d": object})
MIDNIGHT_BESIDE_HOURS = pd.DataFrame({"d": pd.to_datetime(["1999-12-31"]),
                                      "h": pd.to_datetime(["2020-01-02 03:00"])})


def _set_zoned():
    expected = ZONED.copy()
    expected.loc[pd.Series([True, False]), "v"] = NAIVE
    return expected


def _assigned_to_no_rows():
    expected = TEXT_AND_BOOL.copy()
    expected["n"] = pd.Series([1, 2])
    return expected


def _dtype(column, dtype):
    return lambda answer: answer[column].dtype == dtype


def _same(a, b):
    if b is None:
        return a is None
    if isinstance(b, float) and b != b:
        return isinstance(a, float) and a != a
    return a is not None and not (isinstance(a, float) and a != a) and a == b


def _values(column, values):
    def check(answer):
        if column is not None and column not in answer:
            return False
        got = list(answer[column]) if column is not None else list(answer)
        return len(got) == len(values) and all(_same(a, b) for a, b in zip(got, values))
    return check


ANSWERED = {
    # Missing values and dtypes
    "quantile of Int64": (
        lambda: ph.run_op("quantile", NULLABLE, 0.5, "linear", series=True),
        lambda: NULLABLE.quantile(0.5),
        lambda a: str(a.dtype) == "Float64"),
    "skew of two Float64 values": (
        lambda: ph.run_op("aggregate", TWO, ["skew"], v.AggregateOptions(), axis=0),
        lambda: TWO.agg(["skew"]), _dtype("x", np.float64)),
    "dt.date beside a missing date": (
        lambda: ph.run_op("datetime_extract", DATES, "date"), lambda: DATES.dt.date,
        _values(None, [DATES.dt.date[0], None])),
    "NaN of double[pyarrow]": (
        lambda: ph.run_op("isnull", ARROW_NAN), lambda: ARROW_NAN.isna(),
        _values("x", [False, True])),
    "transform of a missing key": (
        lambda: ph.run_op("groupby_transform", MISSING_KEY, ["k"], ["sum"], ["v"], []),
        lambda: MISSING_KEY.groupby("k", dropna=False)[["v"]].transform("sum"),
        _values("v", [4.0, np.nan, 4.0])),
    "duplicated of object numbers with None and NaN": (
        lambda: ph.run_op("duplicated", OBJECT_NUMBERS, [], "first", series=True),
        lambda: OBJECT_NUMBERS.duplicated(),
        _values(None, [False, False, True])),
    "value_counts of string[pyarrow]": (
        lambda: ph.run_op("value_counts", ARROW_TEXT["s"], is_series=True, sort=True,
                          ascending=False, dropna=True, normalize=False),
        lambda: ARROW_TEXT["s"].value_counts(), lambda a: a.dtype == np.int64),
    "fillna of objects by NA": (
        lambda: ph.run_op("fillna_scalar", MISSING_OBJECT, vf.scalar(pd.NA), [], []),
        lambda: MISSING_OBJECT.fillna(pd.NA), _values("o", ["a", None])),
    "comparison of string[pyarrow]": (
        lambda: ph.run_op("eq.table.scalar", ARROW_TEXT, "a"), lambda: ARROW_TEXT == "a",
        lambda a: str(a["s"].dtype) == "boolean"),
    # Object columns and text
    "sort of text with None and NaN": (
        lambda: ph.run_op("sort_values", MISSING_TEXTS, ["s"], [True], ignore_index=True,
                          is_series=False, na_pos=True, stable=True),
        lambda: MISSING_TEXTS.sort_values("s", kind="stable", ignore_index=True),
        _values("s", ["a", "b", np.nan, np.nan])),
    "str.split of pandas' strings with a missing value": (
        lambda: ph.run_op("str_split", SPLIT_TEXT, "_", -1, expand=False, regex=False,
                          reverse=False),
        lambda: SPLIT_TEXT.str.split("_"), lambda a: a[1] is None),
    "str.cat by position": (
        lambda: ph.run_op("str_concat", LEFT_TEXT, RIGHT_TEXT, "-"),
        lambda: LEFT_TEXT.str.cat(RIGHT_TEXT, sep="-"),
        _values(None, ["a-x", "b-y"])),
    "explode of empty and missing lists": (
        lambda: ph.run_op("explode", LISTS, ["a"], ignore_index=False), lambda: LISTS.explode("a"),
        _values("a", [1, 2, None, None])),
    "astype str of pd.NA among None": (
        lambda: ph.run_op("cast", WITH_NA, ["o"], ["str"]), lambda: WITH_NA.astype({"o": str}),
        _values("o", ["a", "nan", "nan"])),
    "astype str of pd.NA alone": (
        lambda: ph.run_op("cast", NA_ALONE, ["o"], ["str"]), lambda: NA_ALONE.astype({"o": str}),
        _values("o", ["a", "b", "nan"])),
    "astype string of int64[pyarrow] with NA": (
        lambda: ph.run_op("cast", ARROW_INTS_WITH_NA, ["i"], ["string"]),
        lambda: ARROW_INTS_WITH_NA.astype({"i": "string"}),
        lambda a: list(a["i"])[0] == "12.0" and a["i"].isna().tolist() == [False, True]),
    "fillna of a frame's object columns": (
        lambda: ph.run_op("fillna_scalar", OBJECT_BLOCK, vf.scalar(np.nan), [], []),
        lambda: OBJECT_BLOCK.fillna(np.nan),
        lambda a: str(a["m"].dtype) == "float64" and str(a["n"].dtype) == "object"),
    "arithmetic of numbers held as objects": (
        lambda: ph.run_op("add.table.scalar", OBJECT_INTEGERS, 1), lambda: OBJECT_INTEGERS + 1,
        _dtype("a", np.int64)),
    "arithmetic of times held as objects": (
        lambda: ph.run_op("sub.vector.vector", DAYS_TWO, DAYS_TWO_AS_OBJECTS),
        lambda: DAYS_TWO - DAYS_TWO_AS_OBJECTS, lambda a: a.dtype == "timedelta64[ns]"),
    # Operators
    "floordiv by a list": (
        lambda: ph.run_op("floordiv.vector.vector", COUNTS, pd.Series(list(COUNTS))),
        lambda: COUNTS.floordiv(list(COUNTS)), lambda a: a.dtype == np.float64),
    "and of a list of integers": (
        lambda: ph.run_op("and.vector.vector", COUNTS, pd.Series(list(COUNTS))),
        lambda: COUNTS & list(COUNTS), lambda a: a.dtype == np.int64),
    "astype bool of the differences of booleans": (
        lambda: ph.run_op("cast", BOOL_DIFFERENCES, [], ["bool"]),
        lambda: BOOL_DIFFERENCES.astype(bool), _values("b", [False, True, True, False])),
    "replace of a number in the differences of booleans": (
        lambda: ph.run_op("replace.scalar", BOOL_DIFFERENCES, 0, 0, regex=False),
        lambda: BOOL_DIFFERENCES.replace(0, 0),
        lambda a: isinstance(a["b"][3], (bool, np.bool_))),
    "remainder of the differences of booleans": (
        lambda: ph.run_op("mod.table.scalar", BOOL_DIFFERENCES, 1.0),
        lambda: BOOL_DIFFERENCES % 1.0, _dtype("b", np.float64)),
    "shift of a Series of no integers": (
        lambda: ph.run_op("shift", NO_INTEGERS, 1), lambda: NO_INTEGERS.shift(1),
        lambda a: a.dtype == np.int64),
    "durations plus a Timestamp of a zoneinfo zone": (
        lambda: ph.run_op("radd.vector.scalar", ONE_DAY, vf.scalar(PACIFIC_NOON)),
        lambda: PACIFIC_NOON + ONE_DAY,
        lambda a: str(a.dtype) == "datetime64[ns, US/Pacific]" and
        not isinstance(a.dtype.tz, zoneinfo.ZoneInfo)),
    "nullable integers floor-divided by zero": (
        lambda: ph.run_op("floordiv.vector.scalar", SMALL_COUNTS, vf.scalar(0)),
        lambda: SMALL_COUNTS // 0, lambda a: str(a.dtype) == "Float64"),
    # Numbers, times and conversions
    "row-wise sum of booleans beside integers": (
        lambda: ph.run_op("aggregate", BOOLS_BESIDE_INTS, ["sum"], v.AggregateOptions(), axis=1),
        lambda: BOOLS_BESIDE_INTS.agg(["sum"], axis=1), _dtype("sum", np.float64)),
    "astype str of datetime columns of two formats": (
        lambda: ph.run_op("cast", MIDNIGHT_BESIDE_HOURS, [], ["str"]),
        lambda: MIDNIGHT_BESIDE_HOURS.astype(str), _values("d", ["1999-12-31"])),
    "to_datetime of microseconds": (
        lambda: ph.run_op("to_datetime", MICROSECONDS, None, "raise"),
        lambda: pd.to_datetime(MICROSECONDS),
        lambda a: a.dtype == "datetime64[ns]"),
    "zoned column set to a naive time": (
        lambda: ph.run_op("loc_setter_with_scalar", ZONED, pd.Series([True, False]),
                          vf.scalar(NAIVE), "v", from_non_indexed_arraylike=False,
                          is_series=False),
        _set_zoned, _values("v", [NAIVE.tz_localize("UTC"), ZONED["v"][1]])),
    "corr of NaT": (
        lambda: ph.run_op("table_corr", WITH_NAT, "pearson", min_periods=1, numeric_only=False),
        lambda: WITH_NAT.corr(numeric_only=False), _values("t", [1.0, 1.0])),
    "shift of no integers": (
        lambda: ph.run_op("shift", NO_ROWS["a"], 1), lambda: NO_ROWS["a"].shift(1),
        lambda a: a.dtype == np.int64),
    "a frame of no rows takes a column": (
        lambda: ph.run_op("setitem", TEXT_AND_BOOL, ["n"], pd.DataFrame({"n": [1, 2]}),
                          ignore_index=False, series=False),
        _assigned_to_no_rows, _values("s", [None, None])),
    "concat beside a piece without the boolean column": (
        lambda: ph.run_op("concat", [BOOLS_PIECE, NO_ROWS], ignore_index=True, no_align=False),
        lambda: pd.concat([BOOLS_PIECE, NO_ROWS], ignore_index=True), _dtype("b", bool)),
    # Group-by
    "group sum of durations held as objects": (
        lambda: _group(DURATIONS_AS_OBJECTS, ["k"], ["sum"]),
        lambda: DURATIONS_AS_OBJECTS.groupby("k").sum(),
        lambda a: a["d"].dtype.kind == "m" and list(a["d"]) == [pd.Timedelta("3h"),
                                                                 pd.Timedelta(0)]),
    "index level key under as_index=False": (
        lambda: _group(LEVEL_KEY, ["k"], ["sum"], as_index=False),
        lambda: LEVEL_KEY.groupby("k", as_index=False).sum(), _values("k", [1, 2])),
    "ordered key with missing keys under dropna=False": (
        lambda: _group(ORDERED, ["k"], ["sum"], dropna=False),
        lambda: ORDERED.groupby("k", dropna=False, observed=False).sum(),
        lambda a: a.index.dtype.ordered),
    # Merge and join
    "object booleans merged with a bool key": (
        lambda: _join(OBJECT_BOOLS, pd.DataFrame({"k": [True], "y": [3]}), "inner", ["k"]),
        lambda: OBJECT_BOOLS.merge(pd.DataFrame({"k": [True], "y": [3]}), on="k"),
        _dtype("k", bool)),
    # Fixed-width bytes, text tests of NA, get_dummies of pandas' strings
    "fixed-width bytes": (
        lambda: ph.run_op("drop_duplicates", FIXED_BYTES, [], "first", ignore_index=False,
                          keep_org_index_when_no_dup=False),
        lambda: FIXED_BYTES.drop_duplicates(), lambda a: a.dtype == object),
    "startswith of object text holding NA": (
        lambda: ph.run_op("str_startswith", TEXT_WITH_NA["s"], "f", na=-1),
        lambda: TEXT_WITH_NA["s"].str.startswith("f"), _values(None, [True, np.nan])),
    "drop_duplicates of objects holding NaT": (
        lambda: ph.run_op("drop_duplicates", OBJECTS_WITH_NAT, [], "first", ignore_index=False,
                          keep_org_index_when_no_dup=False),
        lambda: OBJECTS_WITH_NAT.drop_duplicates(), _values("o", [np.nan, "a"])),
    "column labels of uint64": (
        lambda: ph.run_op("project", UNSIGNED_LABELS, [100]),
        lambda: UNSIGNED_LABELS[[100]], lambda a: a.columns.dtype == np.int64),
    "melt of column labels of pandas' string dtype": (
        lambda: ph.run_op("melt", STRING_LABELS, ["A"], ["B"], None, "value", ignore_index=True),
        lambda: STRING_LABELS.melt(id_vars=["A"], value_vars=["B"]), _dtype("variable", object)),
    "str.get past every text": (
        lambda: ph.run_op("str_slice", SHORT_TEXTS, 5, 6, 1, as_element=True),
        lambda: SHORT_TEXTS.str.get(5), lambda a: a.dtype == object),
    "isdigit of string[python]": (
        lambda: ph.run_op("str_unary_bool_returning_method", PYTHON_DIGITS, "isdigit"),
        lambda: PYTHON_DIGITS.str.isdigit(), _values(None, [True, True])),
    "replace in numbers held as objects beside NA": (
        lambda: ph.run_op("replace.scalar", NUMBERS_WITH_NA, 1, 2, regex=False),
        lambda: NUMBERS_WITH_NA.replace(1, 2), _dtype("o", np.float64)),
    "get_dummies of a string column": (
        lambda: ph.run_op("get_dummies", STRING_KEYS, None, None, "_", "bool", drop_first=False),
        lambda: pd.get_dummies(STRING_KEYS), lambda a: (a.dtypes == bool).all()),
}


# ---------------------------------------------------------------------------
# Answered where pandas fails: (our call, pandas' call, pandas' class, the
# test of our answer). Each is a failure of pandas' own making, not a refusal
# of the call: an assertion of its own, a check the engine's pipeline does not
# reach.

INT8 = pd.DataFrame({"x": pd.Series([1, 2], dtype="int8")})


UNOBSERVED_PAIRS = pd.DataFrame({"a1": pd.Categorical([0, 0, 1], categories=[0, 1]),
                                 "a2": pd.Categorical([1, 2, 1], categories=[1, 2]),
                                 "b": [1, 2, 3]})


@pytest.mark.parametrize("case", ["int8 replaced by 128", "a datetime type for a column left out",
                                  "nunique of unobserved key pairs as columns"])
def test_answered_where_pandas_fails(case, tmp_path):
    if case == "int8 replaced by 128":
        ours, theirs = (lambda: ph.run_op("replace.scalar", INT8, 1, 128, regex=False),
                        lambda: INT8.replace(1, 128))
        error, answer = AssertionError, _values("x", [128, 2])
    elif case == "nunique of unobserved key pairs as columns":
        ours = lambda: _group(UNOBSERVED_PAIRS, ["a1", "a2"], ["nunique"],  # noqa: E731
                              as_index=False)
        theirs = lambda: UNOBSERVED_PAIRS.groupby(  # noqa: E731
            ["a1", "a2"], as_index=False, observed=False).nunique()
        error, answer = ValueError, _values("b", [1, 1, 1, 0])
    else:
        path = tmp_path / "t.csv"
        path.write_text("a,t\n1,2021-01-01\n2,2021-01-02\n")
        ours = lambda: io.read_csv(path, io.csv_options(  # noqa: E731
            include_columns=["a"], column_types={"t": "datetime64[ns]"}), road=None)
        theirs = lambda: pd.read_csv(path, usecols=["a"], parse_dates=["t"])  # noqa: E731
        error, answer = ValueError, lambda a: list(a.columns) == ["a"]
    with pytest.raises(error):
        theirs()
    assert answer(ours())


BOOL_AND_NAN_KEYS = pd.DataFrame({"k": pd.Series([True, np.nan, False, True], dtype=object),
                                  "v": [1, 2, 3, 4]})
# pandas' string dtype in a call that also reads object text (here the index)
# comes back as object text: the kind of the text results is the program's.
STRINGS_BY_TEXT_LABELS = pd.DataFrame(
    {"s": pd.array(["a", None, "b"], dtype="string[pyarrow]")},
    index=pd.Index(["r0", "r1", "r2"], dtype=object))
ANSWERED["string[pyarrow] beside an object index"] = (
    lambda: ph.run_op("shift", STRINGS_BY_TEXT_LABELS, 1),
    lambda: STRINGS_BY_TEXT_LABELS.shift(1),
    lambda a: a["s"].dtype == object and list(a["s"]) == [None, "a", None])
ANSWERED["group order of booleans and NaN"] = (
    lambda: list(_group(BOOL_AND_NAN_KEYS, ["k"], ["sum"], dropna=False).index),
    lambda: list(BOOL_AND_NAN_KEYS.groupby("k", dropna=False).sum().index),
    _values(None, [False, True, np.nan]))
# pandas' group-wise median of times and durations counts a NaT among the
# values as the smallest time there is; the engine's is the median of the
# present values, as pandas' own Series.median and group-wise quantile.
_TIMES = pd.Series([pd.NaT, pd.Timestamp("2020-01-02 03:00"), pd.Timestamp("2020-01-01"),
                    pd.Timestamp("2021-03-28 04:30"), pd.NaT, pd.Timestamp("2020-01-05")])
TIMES_WITH_NAT = pd.DataFrame({"k": [1, 1, 1, 1, 1, 2], "t": _TIMES,
                               "z": _TIMES.dt.tz_localize("Europe/Berlin"),
                               "d": _TIMES - pd.Timestamp("2020-01-01")})


def _medians_of_present_values(answer):
    expected = TIMES_WITH_NAT.groupby("k").agg(lambda s: s.dropna().median())
    return all(list(answer[c]) == list(expected[c]) and answer[c].dtype == expected[c].dtype
               for c in ("t", "z", "d"))


ANSWERED["group median of times with NaT"] = (
    lambda: _group(TIMES_WITH_NAT, ["k"], ["median"]),
    lambda: TIMES_WITH_NAT.groupby("k").median(),
    _medians_of_present_values)
# Keys of pyarrow-backed times come back as a DatetimeIndex (pandas: an Index
# of timestamp[ns][pyarrow]), as the other pyarrow-backed dtypes come back as
# NumPy's.
ARROW_TIME_KEYS = pd.DataFrame({"k": pd.array(pd.to_datetime(["2020-01-01", "2020-01-02",
                                                              "2020-01-01"]),
                                              dtype="timestamp[ns][pyarrow]"),
                                "v": [1, 2, 3]})
ANSWERED["group keys of timestamp[ns][pyarrow]"] = (
    lambda: _group(ARROW_TIME_KEYS, ["k"], ["sum"]),
    lambda: ARROW_TIME_KEYS.groupby("k").sum(),
    lambda a: isinstance(a.index, pd.DatetimeIndex) and list(a["v"]) == [4, 2])
# Group keys of several levels with a missing key under dropna=False (and a
# frame's value counts with dropna=False): pandas holds NaN among the level's
# values; the engine's MultiIndex has the same labels with the missing one as
# a missing code, as pandas builds it from arrays.
TWO_KEYS = pd.DataFrame({"a": ["A", "A", "B", "A"], "b": ["B", None, "A", "B"], "v": [1, 2, 3, 4]})


def _missing_code_same_labels(expected_labels):
    def check(answer):
        index = answer.index
        return (list(map(str, index)) == list(map(str, expected_labels)) and
                not index.levels[1].isna().any() and -1 in index.codes[1])
    return check


ANSWERED["group keys of two levels with a missing key"] = (
    lambda: _group(TWO_KEYS, ["a", "b"], ["sum"], dropna=False),
    lambda: TWO_KEYS.groupby(["a", "b"], dropna=False).sum(),
    _missing_code_same_labels([("A", "B"), ("A", np.nan), ("B", "A")]))
ANSWERED["value counts of two columns with a missing value"] = (
    lambda: ph.run_op("value_counts", TWO_KEYS[["a", "b"]], sort=True, ascending=False,
                      dropna=False, normalize=False, is_series=False).iloc[:, 0],
    lambda: TWO_KEYS[["a", "b"]].value_counts(dropna=False),
    _missing_code_same_labels([("A", "B"), ("A", np.nan), ("B", "A")]))
# A Series' reduction of times in a zone object pandas keeps (dateutil's
# tzutc()) is a Timestamp in the zone of its name (a column keeps the object).
_DATEUTIL_TIMES = pd.DataFrame({"t": pd.date_range("2001-01-01", periods=3,
                                                  tz=dateutil.tz.tzutc())})
ANSWERED["mean of times in dateutil's UTC"] = (
    lambda: ph.run_op("aggregate_column.scalar", _DATEUTIL_TIMES, "mean", v.AggregateOptions()),
    lambda: _DATEUTIL_TIMES["t"].mean(),
    lambda a: a == _DATEUTIL_TIMES["t"].mean() and str(a.tz) == "UTC")
# A join of frames without rows over a MultiIndex: pandas' index keeps its
# levels' values (none of them used); the engine's has none.
_NO_ROWS_TWO_LEVELS = pd.DataFrame([], index=pd.MultiIndex.from_product(
    [["foo", "bar"], [1, 2]], names=["a", "b"])[:0])
ANSWERED["join of frames without rows over a MultiIndex"] = (
    lambda: ph.run_op("join", _NO_ROWS_TWO_LEVELS, _NO_ROWS_TWO_LEVELS, "inner", [], [], [], "",
                      "", leftIndex=True, rightIndex=True),
    lambda: _NO_ROWS_TWO_LEVELS.join(_NO_ROWS_TWO_LEVELS, how="inner"),
    lambda a: len(a) == 0 and list(a.index.names) == ["a", "b"] and
    all(len(level) == 0 for level in a.index.levels))
ZONED_TIME = pd.to_datetime(["1900-01-01 12:00"]).tz_localize("Europe/Amsterdam")
ANSWERED["to_csv of a zoneinfo zone"] = (
    lambda: io.to_csv(pd.DataFrame({"t": ZONED_TIME.tz_convert(zoneinfo.ZoneInfo("Europe/Amsterdam"))})),
    lambda: pd.DataFrame({"t": ZONED_TIME.tz_convert(zoneinfo.ZoneInfo("Europe/Amsterdam"))}).to_csv(),
    lambda text: "+00:18\n" in text)
# Slices of no rows over a MultiIndex: as for joins, pandas' levels keep their
# values; the engine's have none.
_TWO_LEVELS = pd.DataFrame({"v": [1.5, 2.5]}, index=pd.MultiIndex.from_tuples(
    [("foo", 1), ("bar", 2)], names=["a", "b"]))
ANSWERED["a slice of no rows over a MultiIndex"] = (
    lambda: ph.run_op("slice", _TWO_LEVELS, 0, 0, 1),
    lambda: _TWO_LEVELS.head(0),
    lambda a: len(a) == 0 and list(a.index.names) == ["a", "b"] and
    all(len(level) == 0 for level in a.index.levels))
# A level of integers with a missing label: pandas keeps int64 levels (the
# label a missing code); the engine's level holds floats (the same labels).
_MISSING_LEVEL = pd.DataFrame({"v": [1, 2, 3]}, index=pd.MultiIndex(
    levels=[[1, 12], [2, 3]], codes=[[1, -1, 0], [0, 1, 1]]))
ANSWERED["a level of integers with a missing label"] = (
    lambda: ph.run_op("sort_index", _MISSING_LEVEL, [True], ignore_index=False,
                      is_series=False, na_pos=True, stable=True),
    lambda: _MISSING_LEVEL.sort_index(),
    lambda a: a.index.levels[0].dtype == np.float64 and
    list(a.index.get_level_values(0))[:2] == [1.0, 12.0])
# Times of one zone's name in zoneinfo's and pytz's zone objects: two zones to
# pandas (an object column); one zone, by its name, to the engine.
_PACIFIC = [pd.Series(pd.to_datetime(["2011-01-01"]).tz_localize(zoneinfo.ZoneInfo("US/Pacific"))),
            pd.Series(pd.to_datetime(["2012-01-01"]).tz_localize("US/Pacific"))]
ANSWERED["concat of one zone's name in two zone libraries"] = (
    lambda: ph.run_op("concat", _PACIFIC, ignore_index=False, no_align=True),
    lambda: pd.concat(_PACIFIC),
    lambda a: str(a.dtype) == "datetime64[ns, US/Pacific]")
# A frame's object column without values (no rows, or None only) beside
# numbers: pandas' object column; the numbers' dtype in the engine.
_NO_VALUES = [pd.DataFrame({"a": pd.Series([], dtype=object)}), pd.DataFrame({"a": [3, 4]})]
ANSWERED["concat of an object column without values beside numbers"] = (
    lambda: ph.run_op("concat", _NO_VALUES, ignore_index=False, no_align=False),
    lambda: pd.concat(_NO_VALUES),
    lambda a: a["a"].dtype == np.int64)
# A right join of a MultiIndex with a MultiIndex of one level: pandas puts
# the right's level first, as for two MultiIndexes; the engine keeps the
# left's order, as for a plain index.
_ONE_LEVEL_MULTI = [
    pd.DataFrame({"c": [3]}, index=pd.MultiIndex.from_tuples([(1, 2)], names=["a", "b"])),
    pd.DataFrame({"d": [4]}, index=pd.MultiIndex.from_arrays([[2]], names=["b"]))]
ANSWERED["a right join with a MultiIndex of one level"] = (
    lambda: ph.run_op("join", *_ONE_LEVEL_MULTI, "right", [], [], [], "", "", leftIndex=True,
                      rightIndex=True),
    lambda: _ONE_LEVEL_MULTI[0].join(_ONE_LEVEL_MULTI[1], how="right"),
    lambda a: list(a.index.names) == ["a", "b"])


def _files(tmp):
    """Cases over files: (our call, pandas' call, the test of our answer)."""
    floats, floats_path = _csv(tmp, "floats", "x\n8.821430949949298e-23\n3.14159265358979323846\n"
                          "000000000000000000001.5\n0e400\n10E-999999999999999999\n")
    spaces, spaces_path = _csv(tmp, "spaces", "x\n1\n   \n3\n")
    offsets, offsets_path = _csv(tmp, "offsets", "t\n2021-01-01 00:00+01:00\n2021-01-02 00:00+02:00\n",
                                 column_types={"t": "datetime64[ns]"})
    numbers, numbers_path = _csv(tmp, "numbers", "x\n0.\n-0\n1\n", column_types={"x": "category"})
    text = pd.DataFrame({"s": pd.array(["a", None], dtype="string[python]")})
    zoned = pd.DataFrame({"c": pd.Categorical(
        pd.to_datetime(["2021-01-01 10:00"]).tz_localize("Europe/Paris"))})
    no_rows = pd.DataFrame({"k": pd.Series([], dtype="int64"),
                            "c": pd.Categorical([], categories=["a", "b"])})
    labels = pd.DataFrame({pd.Timestamp("2011-01-01"): ["a", "b"],
                           pd.Timestamp("2011-01-01 01:01"): [1, 2]})
    return {
        "float texts read correctly rounded": (
            floats, lambda: pd.read_csv(floats_path),
            _values("x", [8.821430949949298e-23, 3.141592653589793, 1.5, 0.0, 0.0])),
        "a line of spaces in a file of one column": (
            spaces, lambda: pd.read_csv(spaces_path), _values("x", ["1", "   ", "3"])),
        "texts of several UTC offsets": (
            offsets, lambda: pd.read_csv(offsets_path, parse_dates=["t"]),
            lambda a: all(isinstance(t, str) for t in a["t"])),
        "categories of numbers": (
            numbers, lambda: pd.read_csv(numbers_path, dtype={"x": "category"}),
            lambda a: list(a["x"].cat.categories) == [0.0, 1.0]),
        "Parquet of string[python]": (
            *_parquet(tmp, text, "text"), _dtype("s", object)),
        "Parquet of zoned categories": (
            *_parquet(tmp, zoned, "zoned"), lambda a: str(a["c"].dtype) == "datetime64[ns, UTC]"),
        "Parquet twice of a categorical of no rows": (
            *_parquet_twice(tmp, no_rows, "no_rows"), lambda a: a["c"].dtype == "category"),
        "Parquet of labels of times": (
            *_parquet(tmp, labels, "labels"),
            lambda a: all(isinstance(c, str) for c in a.columns) and
            not isinstance(a.columns, pd.DatetimeIndex)),
    }


FILE_CASES = ["float texts read correctly rounded", "a line of spaces in a file of one column",
              "texts of several UTC offsets", "categories of numbers", "Parquet of string[python]",
              "Parquet of zoned categories", "Parquet twice of a categorical of no rows",
              "Parquet of labels of times"]


@pytest.mark.parametrize("case", FILE_CASES)
def test_answered_otherwise_in_files(case, tmp_path):
    cases = _files(tmp_path)
    assert sorted(cases) == sorted(FILE_CASES)
    ours, theirs, answer = cases[case]
    result = ours()
    expected = theirs()
    assert answer(result), result
    assert not answer(expected), expected


@pytest.mark.parametrize("case", ANSWERED)
def test_answered_otherwise(case):
    ours, theirs, answer = ANSWERED[case]
    expected, result = theirs(), ours()
    assert answer(result), result
    assert not answer(expected), expected


# ---------------------------------------------------------------------------
# A Series given a frame's answer: the operations do not tell a Series from a
# frame of one column, and pandas' frame answers where its Series refuses.

def test_round_of_a_series_of_objects_is_a_frames_round():
    objects = pd.Series([1.5, None], dtype=object)
    with pytest.raises(TypeError, match="Expected numeric dtype"):
        objects.round(0)
    ph.assert_like_pandas(ph.run_op("round", objects, 0), objects.to_frame().round(0)[0].rename(None))
