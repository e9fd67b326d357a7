"""Results shaped as pandas shapes them, through `execute` (the pipeline and
-O0 agreeing): the column axis of a Series made a frame, the dtypes of a
concat whose pieces hold no values, value counts in pandas' order, a frame of
no rows taking a column, the index's frequency after dropna, columns a program
does not read, labels that several columns carry, and the types of a group-by
of no rows."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v


def _quiet(fn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn()


def _counts(data, **flags):
    options = dict(sort=True, ascending=False, dropna=True, normalize=False)
    options.update(flags)
    return ph.run_op("value_counts", data, is_series=isinstance(data, pd.Series), series=True,
                     **options)


def _labels(b, labels):
    return b.value("!vondrel.vector_or_scalar_of_column_name", labels)


def _to_frame(s):
    b = ph.Body()
    b.force_series = False
    b.output(b.op("to_frame", b.table(s), None, to_rename=False))
    return b.run()


def _setitem(frame, label, value):
    b = ph.Body()
    b.output(b.op("setitem", b.table(frame), _labels(b, [label]), b.table(value),
                  ignore_index=False))
    return b.run()


def _pandas_setitem(frame, label, value):
    out = frame.copy()
    out[label] = value[label]
    return out


def _concat_then_project(frames, labels):
    b = ph.Body()
    stacked = b.op("concat", frames, ignore_index=False, no_align=False)
    b.output(b.op("project", stacked, _labels(b, labels)))
    return b.run()


def _concat_series(parts):
    return ph.run_op("concat", parts, ignore_index=True, no_align=True)


def _dropna(data):
    frame = data.to_frame() if isinstance(data, pd.Series) else data
    return ph.run_op("dropna", frame, [], 0, ignore_index=False, is_any=True, thresh=0,
                     series=isinstance(data, pd.Series))


EMPTY_FLOAT64 = pd.DataFrame({"v": pd.array([], dtype="Float64")})
MISSING_FLOAT64 = pd.DataFrame({"v": pd.array([None, None], dtype="Float64")})
NAN = pd.DataFrame({"v": [np.nan, np.nan]})
INT64 = pd.DataFrame({"v": pd.array([1, 2], dtype="Int64")})
BOOLEAN = pd.DataFrame({"v": pd.array([True, False], dtype="boolean")})
TIMES = pd.DataFrame({"v": pd.to_datetime(["2020-01-01", "2021-06-30"])})
TEXT = pd.DataFrame({"v": ["a", "b"]})

DAYS = pd.date_range("2000-01-03", periods=12, freq="B")
GAPS = pd.DataFrame({"x": [np.nan, np.nan] + list(np.arange(9.0)) + [np.nan],
                     "y": np.arange(12.0)}, index=DAYS)
EMPTY_TIMED = pd.DataFrame({"a": pd.Series([], dtype="int64")},
                           index=pd.DatetimeIndex([], name="t"))
EMPTY_KEYED = pd.DataFrame({"a": pd.Series([], dtype="int64")},
                           index=pd.Index([], dtype="int64", name="k"))

UNREAD_LEFT = pd.DataFrame({"v": [1, 2], "w": pd.array([1, 2], dtype="Int32")})
UNREAD_RIGHT = pd.DataFrame({"v": [3], "w": pd.array([True], dtype="boolean")})
MIXED = pd.DataFrame({"A": [1, 1, 2, 2, 3], "B": [1, "foo", 2, "bar", False],
                      "C": ["a", "b", "c", "d", "e"]})
REPEATED = pd.DataFrame([[1, 2.5, "x"], [3, 4.5, "y"]], columns=["a", "a", "b"])

RNG = np.random.default_rng(5)
WIDE = pd.Series(RNG.integers(0, 1000, 200_000))
TIES = pd.Series(pd.array([None, 3, 1, 2, None, 1, 2, 3] * 40 + [4, 5, 6, None, 7] * 9,
                          dtype="Int64"))
PAIRS = pd.DataFrame({"a": RNG.integers(0, 30, 600), "b": RNG.integers(0, 3, 600)})
ARROW_TEXT = pd.Series([f"s{x}" for x in RNG.integers(0, 40, 400)], dtype="string[pyarrow]")
PYTHON_TEXT = pd.Series([f"s{x}" for x in RNG.integers(0, 40, 400)], dtype="string[python]")

CASES = {
    "a Series made a frame has an int64 column axis":
        (lambda: _to_frame(pd.Series([1, 2, 3])), lambda: pd.Series([1, 2, 3]).to_frame()),
    "concat: Int64 beside Float64 of no rows stays Int64":
        (lambda: ph.run_op("concat", [INT64, EMPTY_FLOAT64], ignore_index=False, no_align=False),
         lambda: pd.concat([INT64, EMPTY_FLOAT64])),
    "concat: Int64 beside Float64 of missing values stays Int64":
        (lambda: ph.run_op("concat", [INT64, MISSING_FLOAT64], ignore_index=True,
                           no_align=False),
         lambda: pd.concat([INT64, MISSING_FLOAT64], ignore_index=True)),
    "concat: Float64 of missing values before Int64 is Float64":
        (lambda: ph.run_op("concat", [MISSING_FLOAT64, INT64], ignore_index=True,
                           no_align=False),
         lambda: pd.concat([MISSING_FLOAT64, INT64], ignore_index=True)),
    "concat: boolean beside NaN stays boolean":
        (lambda: ph.run_op("concat", [BOOLEAN, NAN], ignore_index=True, no_align=False),
         lambda: pd.concat([BOOLEAN, NAN], ignore_index=True)),
    "concat: NaN before times gives times":
        (lambda: ph.run_op("concat", [NAN, TIMES], ignore_index=True, no_align=False),
         lambda: pd.concat([NAN, TIMES], ignore_index=True)),
    "concat: text beside NaN stays text":
        (lambda: ph.run_op("concat", [TEXT, NAN], ignore_index=True, no_align=False),
         lambda: pd.concat([TEXT, NAN], ignore_index=True)),
    "concat: float64 beside Int64 of missing values is float64":
        (lambda: ph.run_op("concat", [NAN, MISSING_FLOAT64.astype("Int64")], ignore_index=True,
                           no_align=False),
         lambda: pd.concat([NAN, MISSING_FLOAT64.astype("Int64")], ignore_index=True)),
    "concat of Series leaves a Series of no rows out":
        (lambda: _concat_series([pd.Series([1, 2, 3]), pd.Series([], dtype="float64")]),
         lambda: pd.concat([pd.Series([1, 2, 3]), pd.Series([], dtype="float64")],
                           ignore_index=True)),
    "concat of Series keeps the categorical beside one of no rows":
        (lambda: _concat_series([pd.Series([], dtype="category"),
                                 pd.Series([1, 2], dtype="category")]),
         lambda: pd.concat([pd.Series([], dtype="category"), pd.Series([1, 2], dtype="category")],
                           ignore_index=True)),
    "concat of Series: missing values take part":
        (lambda: _concat_series([INT64["v"], MISSING_FLOAT64["v"]]),
         lambda: pd.concat([INT64["v"], MISSING_FLOAT64["v"]], ignore_index=True)),
    "value_counts of UInt32 without rows":
        (lambda: _counts(pd.Series([], dtype="UInt32")),
         lambda: pd.Series([], dtype="UInt32").value_counts()),
    "value_counts of UInt32 without rows, normalized":
        (lambda: _counts(pd.Series([], dtype="UInt32"), normalize=True),
         lambda: pd.Series([], dtype="UInt32").value_counts(normalize=True)),
    "value_counts of Int64 keeps <NA> where pandas' sort puts it":
        (lambda: _counts(TIES, dropna=False),
         lambda: TIES.value_counts(dropna=False)),
    "value_counts of Int64, ascending":
        (lambda: _counts(TIES, dropna=False, ascending=True),
         lambda: TIES.value_counts(dropna=False, ascending=True)),
    "value_counts of many integers in pandas' order":
        (lambda: _counts(WIDE), lambda: WIDE.value_counts()),
    "value_counts of many integers, normalized":
        (lambda: _counts(WIDE, normalize=True), lambda: WIDE.value_counts(normalize=True)),
    # (counts of Arrow-backed values come back in NumPy's dtypes)
    "value_counts of Arrow-backed text, sorted stably":
        (lambda: _counts(ARROW_TEXT), lambda: ARROW_TEXT.value_counts().astype("int64")),
    "value_counts of string[python] text in NumPy's order":
        (lambda: _counts(PYTHON_TEXT), lambda: PYTHON_TEXT.value_counts().rename_axis(None)),
    "value_counts of a frame's rows":
        (lambda: _counts(PAIRS), lambda: PAIRS.value_counts()),
    "value_counts of a frame's rows, ascending":
        (lambda: _counts(PAIRS, ascending=True), lambda: PAIRS.value_counts(ascending=True)),
    "a frame of no rows keeps its index for a value of no rows":
        (lambda: _setitem(EMPTY_TIMED, "b", pd.DataFrame({"b": pd.Series([], dtype="float64")})),
         lambda: _pandas_setitem(EMPTY_TIMED, "b",
                                 pd.DataFrame({"b": pd.Series([], dtype="float64")}))),
    "a frame of no rows names the value's index as its own":
        (lambda: _setitem(EMPTY_KEYED, "b", pd.DataFrame({"b": [1.5, 2.5]})),
         lambda: _pandas_setitem(EMPTY_KEYED, "b", pd.DataFrame({"b": [1.5, 2.5]}))),
    "dropna keeping one run of rows keeps the index's frequency":
        (lambda: _dropna(GAPS), lambda: GAPS.dropna()),
    "dropna of a Series keeping one run of rows keeps the index's frequency":
        (lambda: _dropna(GAPS["x"]), lambda: GAPS["x"].dropna()),
    "concat then a column: an unread column of no common type":
        (lambda: _concat_then_project([UNREAD_LEFT, UNREAD_RIGHT], ["v"]),
         lambda: pd.concat([UNREAD_LEFT, UNREAD_RIGHT])[["v"]]),
    "group-by of selected columns: an unread column of objects of several kinds":
        (lambda: ph.run_op("groupby_select_agg", MIXED, ["A"], ["max"], [], [], ["C"],
                           as_index=True, dropna=True, sort=True),
         lambda: MIXED.groupby("A")[["C"]].max()),
    "labels that several columns carry, concatenated":
        (lambda: ph.run_op("concat", [REPEATED, REPEATED], ignore_index=True, no_align=False),
         lambda: pd.concat([REPEATED, REPEATED], ignore_index=True)),
    "a label that several columns carry, selected":
        (lambda: ph.run_op("project", REPEATED, ["a"]), lambda: REPEATED[["a"]]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_results_shaped_as_pandas(name):
    ours, theirs = CASES[name]
    ph.assert_like_pandas(ours(), _quiet(theirs))


def test_an_unread_column_still_fails_where_it_is_read():
    # The column of no common type and the objects of several kinds fail
    # alike at both optimisations once the program reads them.
    ph.assert_error_like(
        lambda: ph.run_op("concat", [UNREAD_LEFT, UNREAD_RIGHT], ignore_index=False,
                          no_align=False),
        v.NotImplementedError, "can not concatenate int32 and bool")
    ph.assert_error_like(
        lambda: ph.run_op("groupby_agg", MIXED, ["A"], ["max"], [], [], as_index=True,
                          dropna=True, sort=True),
        v.NotImplementedError, "a column of objects of several kinds is not supported (Could "
        "not convert 'foo' with type str: tried to convert to int64)")


def test_suffixes_repeating_a_label_of_their_side_are_refused():
    # pandas 2.3 warns and answers with the label twice; the merge plan
    # refuses it (pandas' coming MergeError).
    left = pd.DataFrame({"x": [1, 2], "x_x": [3, 4]}, index=[0, 1])
    right = pd.DataFrame({"x": [5, 6]}, index=[0, 1])
    ph.assert_error_like(
        lambda: ph.run_op("join", left, right, "inner", [], [], [], "_x", "_y", leftIndex=True,
                          rightIndex=True),
        v.MergeError, "Passing 'suffixes' which cause duplicate columns {'x_x'} is not allowed.")


# A group-by of no rows: pandas' types where they differ from those of a
# group-by with rows (the engines' results of no rows keep the column's type).
NO_ROWS = [
    ("int64", "skew"), ("bool", "skew"), ("uint8", "skew"), ("Int64", "skew"),
    ("boolean", "skew"), ("int64", "any"), ("float64", "all"), ("Int64", "any"),
    ("float64", "idxmax"), ("bool", "idxmin"), ("boolean", "std"), ("boolean", "var"),
    ("bool", "sem"), ("float32", "quantile"),
]


@pytest.mark.parametrize("dtype, func", NO_ROWS, ids=[f"{d}-{f}" for d, f in NO_ROWS])
def test_groupby_of_no_rows_has_pandas_types(dtype, func):
    df = pd.DataFrame({"A": pd.Series([], dtype=dtype), "C": pd.Series([], dtype=dtype)})
    ours = ph.run_op("groupby_select_agg", df, ["A"], [func], [], [], "C", as_index=True,
                     dropna=True, sort=True, series=True)
    ph.assert_like_pandas(ours, _quiet(lambda: df.groupby("A")["C"].agg(func)))


def test_quantiles_of_float32_groups_are_float64():
    df = pd.DataFrame({"A": [1, 2, 1, 2], "C": np.array([1, 2, 3, 5], dtype="float32")})
    ours = ph.run_op("groupby_select_agg", df, ["A"], ["quantile"], [], [], "C", as_index=True,
                     dropna=True, sort=True, series=True)
    ph.assert_like_pandas(ours, df.groupby("A")["C"].quantile())
