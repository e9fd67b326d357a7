"""What is missing is what pandas counts as missing, through `execute` on "zelk".

pandas decides "missing" by dtype: a NumPy float's NaN is missing wherever it
comes from (a division 0 / 0, the log of a negative, the spread of one value),
pandas' nullable kinds and string dtypes are missing at NA alone and follow
three-valued logic. Each program below makes values with one kernel and asks
"is it missing" with another; every case runs optimised and at -O0 and is
compared with pandas itself, values and dtypes."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

AO = v.AggregateOptions()

# Keys with groups of two, one and no values; x holds 0, a negative, a NaN.
BASE = pd.DataFrame({"k": [1, 1, 2, 2, 3, 4], "x": [0.0, 2.0, -1.0, 0.0, 4.0, np.nan]})
# A constant column beside one with an infinity: correlations of NaN.
CORR = pd.DataFrame({"x": [1.0, 2.0, np.inf, 4.0], "c": [3.0] * 4, "y": [1.0, 5.0, 2.0, 0.0]})


def quiet(fn):
    def run(*args):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            return fn(*args)
    return run


def xs(b, t):
    return b.op("project", t, ["x"])


def by_key(func):
    return (lambda b, t: b.op("groupby_transform", t, ["k"], [func], [], []),
            lambda d: d.groupby("k")[["x"]].transform(func))


# Kernels that make NaN: (program on the table of BASE, pandas), each giving
# a frame of one float column "x".
PRODUCERS = {
    "division": (lambda b, t: b.op("truediv.table.scalar", xs(b, t), 0.0),
                 lambda d: d[["x"]] / 0.0),
    "log": (lambda b, t: b.op("unary_op", xs(b, t), "ln"), lambda d: np.log(d[["x"]])),
    "sqrt": (lambda b, t: b.op("unary_op", xs(b, t), "sqrt"), lambda d: np.sqrt(d[["x"]])),
    "power": (lambda b, t: b.op("pow.table.scalar", xs(b, t), 0.5), lambda d: d[["x"]] ** 0.5),
    "inf - inf": (lambda b, t: b.op("sub.table.table", b.op("truediv.table.scalar", xs(b, t), 0.0),
                                    b.op("truediv.table.scalar", xs(b, t), 0.0)),
                  lambda d: d[["x"]] / 0.0 - d[["x"]] / 0.0),
    "mean of no values": by_key("mean"),
    "std of one value": by_key("std"),
    "var of one value": by_key("var"),
    "rolling": (lambda b, t: b.op("rolling_aggregate", b.op("truediv.table.scalar", xs(b, t), 0.0),
                                  2, -1, "sum"),
                lambda d: (d[["x"]] / 0.0).rolling(2).sum()),
    "pct_change": (lambda b, t: b.op("sub.table.scalar",
                                     b.op("truediv.table.table", xs(b, t),
                                          b.op("shift", xs(b, t), 1)), 1),
                   lambda d: d[["x"]] / d[["x"]].shift(1) - 1),
    "corr": (lambda b, t: b.op("project", b.op("table_corr", b.table(CORR), "pearson",
                                               min_periods=1, numeric_only=False), ["x"]),
             lambda d: CORR.corr()[["x"]]),
    "describe of one row": (lambda b, t: b.op("describe", b.table(BASE[["x"]].iloc[:1])),
                            lambda d: d[["x"]].iloc[:1].describe()),
    "describe of no rows": (lambda b, t: b.op("describe", b.table(BASE[["x"]].iloc[:0])),
                            lambda d: d[["x"]].iloc[:0].describe()),
}

RIGHT = pd.DataFrame({"x": [np.nan, np.inf, 0.0], "y": [1, 2, 3]})
# Infinities without NaN, whose sums and products make NaN.
INF = pd.DataFrame({"x": [np.inf, 1.0, -np.inf, 2.0, 0.0]})
PRODUCERS["inf times zero"] = (lambda b, t: b.op("mul.table.scalar", b.table(INF), 0.0),
                               lambda d: INF * 0.0)
PRODUCERS["inf plus -inf"] = (
    lambda b, t: b.op("add.table.table", b.table(INF), b.op("mul.table.scalar", b.table(INF), -1.0)),
    lambda d: INF + INF * -1.0)


def group_value(b, t):
    g = b.op("assign.scalar", t, "g", 1)
    return b.op("groupby_agg", g, ["g"], [["count", "sum", "mean", "min"]], ["x"], [],
                as_index=True, dropna=True, sort=True)


def rank(option):
    return (lambda b, t: b.op("groupby_rank", b.op("assign.scalar", t, "g", 1), ["g"], "min",
                              option, ascending=True, dropna=True),
            lambda d: d.assign(g=1).groupby("g").rank(method="min", na_option=option))


# Kernels that ask "is it missing": (program, pandas) on a frame with "x".
CONSUMERS = {
    "isna": (lambda b, t: b.op("isnull", t), lambda d: d.isna()),
    "fillna": (lambda b, t: b.op("fillna_scalar", t, -9.0, [], []), lambda d: d.fillna(-9.0)),
    "dropna": (lambda b, t: b.op("dropna", t, [], 0, ignore_index=False, is_any=True, thresh=-1),
               lambda d: d.dropna()),
    "count": (lambda b, t: b.op("aggregate", t, "count", AO, axis=0), lambda d: d.count()),
    "sum": (lambda b, t: b.op("aggregate", t, "sum", AO, axis=0), lambda d: d.sum()),
    "mean": (lambda b, t: b.op("aggregate", t, "mean", AO, axis=0), lambda d: d.mean()),
    "group key": (lambda b, t: b.op("groupby_agg", t, ["x"], ["size"], [], [], as_index=True,
                                    dropna=True, sort=True),
                  lambda d: d.groupby("x").size()),
    "group key kept": (lambda b, t: b.op("groupby_agg", t, ["x"], ["size"], [], [],
                                         as_index=True, dropna=False, sort=True),
                       lambda d: d.groupby("x", dropna=False).size()),
    "group value": (group_value,
                    lambda d: d.assign(g=1).groupby("g").agg({"x": ["count", "sum", "mean",
                                                                    "min"]})),
    "merge key": (lambda b, t: b.op("join", t, b.table(RIGHT), "left", ["x"], [], [], "_x", "_y",
                                    leftIndex=False, rightIndex=False),
                  lambda d: d.merge(RIGHT, on="x", how="left")),
    "duplicated": (lambda b, t: b.op("duplicated", t, [], "first"), lambda d: d.duplicated()),
    "rank": rank("keep"),
    "rank missing first": rank("top"),
    "sort missing first": (lambda b, t: b.op("sort_values", t, ["x"], [True], ignore_index=False,
                                             is_series=False, na_pos=False, stable=True),
                           lambda d: d.sort_values("x", na_position="first", kind="stable")),
    "where": (lambda b, t: b.op("where.scalar", t, b.op("gt.table.scalar", t, 0.5), -1.0, 0,
                                cond_is_series=False),
              lambda d: d.where(d > 0.5, -1.0)),
}
# Counts of equal frequency come in an order of their own (the engine's and
# pandas' sorts of ties differ): the counts are compared by value.
COUNTS = (lambda b, t: b.op("value_counts", t, ascending=False, dropna=False, is_series=False,
                            normalize=False, sort=True),
          lambda d: d.value_counts(dropna=False))


def one_column(result, expected):
    if isinstance(expected, pd.Series) and isinstance(result, pd.DataFrame) and result.shape[1] == 1:
        return result.iloc[:, 0]
    return result


@pytest.mark.parametrize("consumer", [*CONSUMERS, "value_counts"])
@pytest.mark.parametrize("producer", PRODUCERS)
def test_nan_made_inside_is_missing_afterwards(producer, consumer):
    make, make_expected = PRODUCERS[producer]
    ask, ask_expected = COUNTS if consumer == "value_counts" else CONSUMERS[consumer]
    b = ph.Body()
    b.output(ask(b, make(b, b.table(BASE))))
    expected = quiet(ask_expected)(quiet(make_expected)(BASE))
    result = one_column(b.run(), expected)
    if consumer == "value_counts":
        result, expected = result.sort_index(), expected.sort_index()
    ph.assert_like_pandas(result, expected)


# A NaN of pandas' nullable kinds (0 / 0 of Float64, Int64 / 0.0) is a value.
NULLABLE = pd.DataFrame({"x": pd.array([0.0, 1.0, None], dtype="Float64"),
                         "i": pd.array([0, 2, None], dtype="Int64")})


@pytest.mark.parametrize("consumer", ["isna", "fillna", "dropna", "count", "duplicated"])
def test_nan_of_nullable_kinds_is_a_value(consumer):
    ask, ask_expected = CONSUMERS[consumer]
    b = ph.Body()
    b.output(ask(b, b.op("truediv.table.scalar", b.table(NULLABLE), 0.0)))
    expected = ask_expected(quiet(lambda d: d / 0.0)(NULLABLE))
    ph.assert_like_pandas(one_column(b.run(), expected), expected)


def _few_then_many(nan_at):
    # Few distinct values (a dictionary without NaN), then many (the writer's
    # dictionary fills and the chunk goes on in plain pages), NaN at `nan_at`.
    values = [1.0, 2.0, None, 4.0] * 10000 + [None if i % 10 == 0 else i / 7
                                              for i in range(160000)]
    for i in nan_at:
        values[i] = float("nan")
    return values


# Where a file's NaN lie, which the reader must find wherever its pages take
# their values from: a dictionary that holds NaN, plain pages (uncompressed,
# so not decompressed in place) after a dictionary without, one row group's
# dictionary of several.
NAN_FILES = {
    "dictionary with NaN": ([1.0, float("nan"), None, 4.0] * 40000, {}),
    "plain pages after a dictionary without NaN": (
        _few_then_many([199990]), {"dictionary_pagesize_limit": 4096, "compression": "none"}),
    "one row group's dictionary": ([1.0, 2.0, None, 4.0] * 30000 + [1.0, float("nan")] * 20000,
                                   {}),
    "no dictionary": ([1.0, float("nan"), None, 4.0] * 40000, {"use_dictionary": False}),
}


@pytest.mark.parametrize("case", list(NAN_FILES))
def test_nan_of_a_parquet_file_is_missing(tmp_path, case):
    # A file that holds NaN as a value (pandas' own writer makes nulls of it).
    import pyarrow as pa
    import pyarrow.parquet as pq
    path = tmp_path / "nan.parquet"
    values, options = NAN_FILES[case]
    pq.write_table(pa.table({"x": pa.array(values, from_pandas=False),
                             "y": pa.array(values, pa.float32(), from_pandas=False)}),
                   path, row_group_size=50000, **options)
    read = pd.read_parquet(path)
    for ask in ("count", "dropna"):
        program, expected = CONSUMERS[ask]
        b = ph.Body()
        b.output(program(b, b.op("read_parquet", str(path), [])))
        ph.assert_like_pandas(one_column(b.run(), pd.Series()), expected(read))


# ---------------------------------------------------------------------------
# NaN as a scalar: what the front end sends for np.nan.

FLOATS = pd.DataFrame({"f": [1.0, np.nan, 3.0],
                       "g": np.array([np.nan, 2.0, 3.0], dtype="float32")})
NULLABLE_FLOATS = pd.DataFrame({"f": pd.array([1.0, None, 3.0], dtype="Float64")})


@pytest.mark.parametrize("frame", ["numpy", "nullable"])
@pytest.mark.parametrize("like", [False, True])
def test_nan_scalar_stands_for_missing(frame, like):
    df = FLOATS[["f"]] if frame == "numpy" else NULLABLE_FLOATS
    dtype = df["f"].dtype if like else None
    nan = vf.scalar(np.nan, like=dtype)
    ph.assert_like_pandas(
        ph.run_op("replace.scalar", df, nan, vf.scalar(7.0, like=dtype), regex=False),
        df.replace(np.nan, 7.0))
    ph.assert_like_pandas(ph.run_op("isin", df, [nan]), df.isin([np.nan]))


def test_nan_scalar_replaces_float32():
    df = FLOATS[["g"]]
    ph.assert_like_pandas(
        ph.run_op("replace.scalar", df, vf.scalar(np.nan, like=df["g"].dtype),
                  vf.scalar(7.0, like=df["g"].dtype), regex=False),
        df.replace(np.nan, 7.0))


@pytest.mark.parametrize("value", [1.5, -2.0, 0.1, 1e300, 7, np.float32(0.1)])
def test_fill_of_float32_keeps_its_width(value):
    # pandas fills float32 (NumPy's and its nullable Float32) with the value
    # as float32: rounded, and beyond float32's range infinite.
    df = pd.DataFrame({"g": np.array([1.0, np.nan, 3.0], dtype="float32"),
                       "n": pd.array([1.0, None, 3.0], dtype="Float32"),
                       "d": [1.0, np.nan, 3.0]})
    for columns in (["g"], ["n"], ["g", "d"]):
        frame = df[columns]
        ph.assert_like_pandas(ph.run_op("fillna_scalar", frame, value, [], []),
                              frame.fillna(value))


@pytest.mark.parametrize("values,value", [
    (pd.array([True, None], dtype="boolean"), 5.0),
    (pd.array([True, None], dtype="boolean"), "a"),
    (pd.array([1, None], dtype="Int64"), "a"),
    (pd.array([1, None], dtype="UInt32"), True),
    (pd.array([1.5, None], dtype="Float64"), pd.Timedelta("1h")),
])
def test_fill_of_a_nullable_kind_by_another_kind_is_pandas_type_error(values, value):
    # pandas' nullable arrays refuse the value themselves (no object column).
    frame = pd.DataFrame({"a": values})
    with pytest.raises(TypeError):
        frame.fillna(value)
    ph.assert_error_like(lambda: ph.run_op("fillna_scalar", frame, value, [], []), TypeError,
                         re.compile(f"^Invalid value '.*' for dtype '{values.dtype}'$"))


def _fill_after(build, value):
    """fillna(value) of the table `build(body)` makes, run in one program."""
    body = ph.Body()
    body.output(body.op("fillna_scalar", build(body), value, [], []))
    return body.run()


UNOBSERVED = pd.DataFrame({"kc": pd.Categorical([0, 0, 2], categories=[0, 1, 2]),
                           "v": [3, 1, 2]})
NARROW = pd.DataFrame({"i": pd.Series([1, 0, 1], dtype="int8"),
                       "n": pd.array([1, 0, 1], dtype="Int8"),
                       "u": pd.Series([1, 0, 1], dtype="uint16"),
                       "f": pd.Series([1.5, 0.0, 1.0], dtype="float32"),
                       "b": [True, False, True]})


# Columns a program made, filled: the dtype pandas gives the filled column,
# not the width or kind the table held it in.
FILLS_OF_MADE_COLUMNS = {
    # a group of an unused category has no minimum: float64 with NaN, which
    # a fill of an integer leaves float64
    "integers made missing by unused categories": (
        lambda b: b.op("groupby_agg", b.table(UNOBSERVED), ["kc"], ["min"], ["v"], [],
                       as_index=True, dropna=True, sort=True),
        lambda: UNOBSERVED.groupby("kc", observed=False)[["v"]].min(), 2),
    # objects of numbers: pandas infers int64 and float64 after the fill
    "narrow numbers held as objects": (
        lambda b: b.op("cast", b.table(NARROW), [], ["object"]),
        lambda: NARROW.astype(object), 2.0),
    "objects of no rows": (
        lambda b: b.op("cast", b.table(NARROW.iloc[:0]), [], ["object"]),
        lambda: NARROW.iloc[:0].astype(object), 5.0),
}


@pytest.mark.parametrize("case", FILLS_OF_MADE_COLUMNS)
def test_fill_of_made_columns_takes_pandas_dtype(case):
    build, made, value = FILLS_OF_MADE_COLUMNS[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        expected = made().fillna(value)
    ph.assert_like_pandas(_fill_after(build, value), expected)


def test_pandas_error_of_one_column_wins_over_a_refusal_of_another():
    # pandas fills the object booleans (objects of mixed kinds, which the
    # engine refuses) and fails at the nullable booleans with its TypeError.
    frame = pd.DataFrame({"o": pd.Series([True, None], dtype=object),
                          "a": pd.array([True, None], dtype="boolean")})
    with pytest.raises(TypeError, match="Invalid value '0' for dtype 'boolean'"):
        frame.fillna(0)
    ph.assert_error_like(lambda: ph.run_op("fillna_scalar", frame, 0, [], []), TypeError,
                         re.compile("^Invalid value '0' for dtype 'boolean'$"))
    # alone, the object booleans are still refused
    with pytest.raises(v.NotImplementedError, match="fillna: a column of booleans cannot take"):
        ph.run_op("fillna_scalar", frame[["o"]], 0, [], [])


MASKED = pd.DataFrame({"f": pd.array([1.0, None, 3.0], dtype="Float64"),
                       "i": pd.array([1, None, 3], dtype="Int64")})


def loc_set(d, value):
    out = d.copy()
    out.loc[d["i"] == 1, "f"] = value
    out.loc[d["i"] == 1, "i"] = value
    return out


NAN_WRITES = {
    "where": (lambda b, t: b.op("where.scalar", t, b.op("gt.table.scalar", t, 1.5),
                                vf.scalar(np.nan), 0, cond_is_series=False),
              lambda d: d.where(d > 1.5, np.nan)),
    "replace": (lambda b, t: b.op("replace.scalar", t, 1, vf.scalar(np.nan), regex=False),
                lambda d: d.replace(1, np.nan)),
    "fillna": (lambda b, t: b.op("fillna_scalar", t, vf.scalar(np.nan), [], []),
               lambda d: d.fillna(np.nan)),
    "loc set": (lambda b, t: b.op("loc_setter_with_scalar",
                                  b.op("loc_setter_with_scalar", t, b.table(MASKED["i"] == 1),
                                       vf.scalar(np.nan), "f", from_non_indexed_arraylike=False,
                                       is_series=False),
                                  b.table(MASKED["i"] == 1), vf.scalar(np.nan), "i",
                                  from_non_indexed_arraylike=False, is_series=False),
                lambda d: loc_set(d, np.nan)),
}


@pytest.mark.parametrize("case", NAN_WRITES)
def test_nan_written_into_nullable_kinds_is_na(case):
    # pandas writes NA there (a NaN from arithmetic stays a value).
    program, expected = NAN_WRITES[case]
    b = ph.Body()
    b.output(program(b, b.table(MASKED)))
    ph.assert_like_pandas(b.run(), expected(MASKED))


def test_nan_written_by_a_scalar_is_missing():
    # fillna, where and assignment of NaN write NaN, which later kernels miss.
    b = ph.Body()
    t = b.table(FLOATS[["f"]])
    w = b.op("where.scalar", t, b.op("lt.table.scalar", t, 2.0), vf.scalar(np.nan), 0,
             cond_is_series=False)
    b.output(b.op("aggregate", w, "count", AO, axis=0))
    ph.assert_like_pandas(one_column(b.run(), pd.Series([0])),
                          FLOATS[["f"]].where(FLOATS[["f"]] < 2.0, np.nan).count())


def test_numbers_replaced_by_none_are_refused():
    # pandas gives an object column holding None beside the numbers.
    df = pd.DataFrame({"x": [1.0, 3.0]})
    ph.assert_error_like(lambda: ph.run_op("replace.scalar", df, 3, None, regex=False),
                         v.NotImplementedError, re.compile("^replace of numbers by None"))
    # Nothing to replace, or a nullable column: None is NA there.
    ph.assert_like_pandas(ph.run_op("replace.scalar", df, 5, None, regex=False),
                          df.replace(5, None))
    nullable = pd.DataFrame({"x": pd.array([1.0, 3.0], dtype="Float64")})
    ph.assert_like_pandas(ph.run_op("replace.scalar", nullable, 3, None, regex=False),
                          nullable.replace(3, None))
    # pandas' NA replaced by None makes objects of a nullable column with a
    # missing value; NaN or None to replace leave it nullable.
    gaps = pd.DataFrame({"i": pd.array([42, None], dtype="Int64"),
                         "f": pd.array([1.5, None], dtype="Float64")})
    for column in ("i", "f"):
        frame = gaps[[column]]
        assert (frame.replace({pd.NA: None}).dtypes == object).all()
        ph.assert_error_like(lambda: ph.run_op("replace.scalar", frame, pd.NA, None, regex=False),
                             v.NotImplementedError, re.compile("^replace of numbers by None"))
        ph.assert_like_pandas(ph.run_op("replace.scalar", frame, np.nan, None, regex=False),
                              frame.replace(np.nan, None))


# ---------------------------------------------------------------------------
# Three-valued logic of pandas' nullable booleans.

BOOLS = pd.Series(pd.array([True, False, None], dtype="boolean"), name="b")
OTHER_BOOLS = pd.Series(pd.array([None, None, None], dtype="boolean"), name="b")
LOGIC = {"and": lambda a, b: a & b, "or": lambda a, b: a | b, "xor": lambda a, b: a ^ b}


@pytest.mark.parametrize("name", LOGIC)
def test_kleene_logic_against_a_scalar_and_a_column(name):
    for value in (True, False):
        ph.assert_like_pandas(ph.run_op(f"{name}.vector.scalar", BOOLS, value),
                              LOGIC[name](BOOLS, value))
    ph.assert_like_pandas(ph.run_op(f"{name}.vector.vector", BOOLS, OTHER_BOOLS),
                          LOGIC[name](BOOLS, OTHER_BOOLS))


# ---------------------------------------------------------------------------
# Results whose pandas answer is NA carry NA; those whose answer is NaN, NaN.

def group(frame, func):
    return (lambda: ph.run_op("groupby_agg", frame, ["k"], [func], [], [], as_index=True,
                              dropna=True, sort=True),
            lambda: frame.groupby("k").agg(func))


KEYED = pd.DataFrame({"k": [1.0, np.nan, 1.0], "v": [3, 1, 2]})
KEYED_INT64 = pd.DataFrame({"k": [1.0, np.nan, 1.0], "v": pd.array([3, 1, None], dtype="Int64")})


def only_na(dtype):
    return pd.DataFrame({"k": [1, 1, 2], "v": pd.array([None, None, 1], dtype=dtype)})


NA_CASES = {
    **{f"group {f} of NA only, {dt}": group(only_na(dt), f)
       for f in ("any", "all") for dt in ("Int8", "UInt16", "Float32", "boolean", "Int64")},
    **{f"group {f} of no rows, {dt}": group(only_na(dt).iloc[:0], f)
       for f in ("any", "all") for dt in ("Int8", "Int64", "boolean")},
    **{f"group {f} of NA only, Float32": group(only_na("Float32"), f)
       for f in ("median", "std")},
    "group rank with a missing key": (
        lambda: ph.run_op("groupby_rank", KEYED_INT64, ["k"], "average", "keep", ascending=True,
                          dropna=True),
        lambda: KEYED_INT64.groupby("k").rank()),
    **{f"transform count with a missing key, {name}": (
        lambda frame=frame: ph.run_op("groupby_transform", frame, ["k"], ["count"], [], []),
        lambda frame=frame: frame.groupby("k").transform("count"))
       for name, frame in (("int64", KEYED), ("Int64", KEYED_INT64))},
}


@pytest.mark.parametrize("case", NA_CASES)
def test_missing_of_pandas_kind(case):
    ours, theirs = NA_CASES[case]
    ph.assert_like_pandas(ours(), quiet(theirs)())


def test_transform_count_with_a_missing_key_is_float_inside():
    # The row of the missing key has no count: NaN of float64 to every later
    # kernel, not a null integer (isin([None]) is False there).
    b = ph.Body()
    counts = b.op("groupby_transform", b.table(KEYED), ["k"], ["count"], [], [])
    b.output(b.op("isin", counts, [None]))
    b.output(b.op("value_counts", counts, ascending=False, dropna=False, is_series=False,
                  normalize=False, sort=True))
    member, counted = b.run()
    counts = KEYED.groupby("k").transform("count")
    ph.assert_like_pandas(member, counts.isin([None]))
    ph.assert_like_pandas(one_column(counted, pd.Series()), counts.value_counts(dropna=False))


@pytest.mark.parametrize("case", [
    ("max", pd.array([None, None], dtype="Int64")),
    ("mean", pd.array([], dtype="Float64")),
    ("std", pd.array([1.5], dtype="Float64")),
    ("min", pd.array([None], dtype="boolean")),
])
def test_reduction_of_nullable_kind_without_values_is_na(case):
    func, values = case
    df = pd.DataFrame({"v": values})
    assert getattr(df["v"], func)() is pd.NA
    assert ph.run_op("aggregate_column.scalar", df, func, AO) is pd.NA
    if df["v"].dtype != "boolean" and df["v"].count() == 0:
        # (NA where the rows are all NA, NaN where there are none)
        ours, theirs = ph.run_op("quantile_scalar", df, 0.5, "linear"), df["v"].quantile(0.5)
        assert ours is theirs if theirs is pd.NA else np.isnan(ours) and np.isnan(theirs)
    # NumPy floats keep NaN.
    plain = pd.DataFrame({"v": np.array(values, dtype="float64")})
    ours = ph.run_op("aggregate_column.scalar", plain, func, AO)
    assert isinstance(ours, float) and np.isnan(ours) and np.isnan(getattr(plain["v"], func)())


# ---------------------------------------------------------------------------
# pandas' string dtypes compare to NA where a text is missing.

@pytest.mark.parametrize("dtype", ["string[python]", "string[pyarrow]"])
def test_string_dtype_comparisons_are_na_where_missing(dtype):
    df = pd.DataFrame({"s": pd.array(["a", None, "b"], dtype=dtype)})
    # beside object text too, which keeps its own rule (None != "b" is True)
    both = df.assign(o=pd.Series(["a", None, "b"], dtype=object))

    def selected(b):
        t = b.table(both)
        ne = b.op("ne.table.scalar", b.op("project", t, ["s"]), "b")
        one = b.op("ne.table.scalar", b.op("project", t, ["o"]), "b")
        return [b.op("filter", t, ne, no_align=False), b.op("filter", t, one, no_align=False)]

    def replaced(b, compare, invert):
        t = b.table(df)
        cond = b.op(compare, t, "b")
        if invert:
            cond = b.op("invert", cond)
        return [b.op("where.scalar", t, cond, "z", 0, cond_is_series=False)]

    programs = {
        "filter": (selected, lambda: [both[both.s != "b"], both[both.o != "b"]]),
        "where": (lambda b: replaced(b, "ne.table.scalar", False),
                  lambda: [df.where(df != "b", "z")]),
        "mask": (lambda b: replaced(b, "lt.table.scalar", True),
                 lambda: [df.mask(df < "b", "z")]),
        "astype str": (lambda b: [b.op("cast", b.table(df), ["s"], ["str"])],
                       lambda: [df.astype({"s": "str"})]),
    }
    for name, (program, expected) in programs.items():
        b = ph.Body()
        for r in program(b):
            b.output(r)
        got = b.run()
        got = list(got) if isinstance(got, tuple) else [got]
        for ours, theirs in zip(got, expected()):
            # Text goes back as object, None where missing (README), but a
            # call's string dtype text when the call read no other text.
            if name == "filter":
                theirs = as_object_text(theirs)
            ph.assert_like_pandas(ours, theirs, obj=name)


def as_object_text(frame):
    out = frame.copy()
    for c in out.columns:
        if isinstance(out[c].dtype, pd.StringDtype):
            out[c] = pd.Series([None if x is pd.NA else x for x in out[c]], index=out.index,
                               dtype=object)
    return out
