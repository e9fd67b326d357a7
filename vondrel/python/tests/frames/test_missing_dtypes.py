"""Dtypes of columns that gain missing values, through `execute` on "zelk".

NumPy integers hold no NaN: pandas turns an int64 column float64 at the step
that gives it a missing value (shift, where, a merge's unmatched rows, a
concatenation's absent column, alignment), and a later fill, sum or text
keeps float64. pandas' nullable kinds (Int64, boolean) keep their kind.
Every case runs optimised and at -O0 and compares values and dtypes with
pandas itself."""
import io
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
from io_programs import took_pandas_road

INTS = pd.DataFrame({"a": [1, 2, 3, 4], "k": [1, 1, 2, 2], "f": [0.5, 1.5, 2.5, 3.5]})
SMALL = pd.DataFrame({"a": np.array([1, 2, 3, 4], dtype="int8"),
                      "u": np.array([5, 6, 7, 8], dtype="uint32")})
NULLABLE = pd.DataFrame({"a": pd.array([1, 2, 3, 4], dtype="Int64"),
                         "k": [1, 1, 2, 2]})
BOOLS = pd.DataFrame({"b": [True, False, True, True]})
NULLABLE_BOOLS = pd.DataFrame({"b": pd.array([True, False, True, True], dtype="boolean")})
LEFT = pd.DataFrame({"key": [1, 2, 3], "x": [10, 20, 30]})
RIGHT = pd.DataFrame({"key": [1, 2], "y": [5, 6]})
RIGHT_NULLABLE = pd.DataFrame({"key": [1, 2], "y": pd.array([5, 6], dtype="Int64")})
TOP = pd.DataFrame({"x": [1, 2], "y": [3, 4]})
BOTTOM = pd.DataFrame({"x": [5, 6]})
TOP_NULLABLE = pd.DataFrame({"x": [1, 2], "y": pd.array([3, 4], dtype="Int64")})
TEXT = pd.DataFrame({"s": ["ab", None, "cde"]})
TIMES = pd.DataFrame({"t": pd.to_datetime(["2020-01-02", None, "2021-03-04"])})
SERIES_A = pd.DataFrame({"a": [1, 2, 3]}, index=[0, 1, 2])
SERIES_A_NULLABLE = pd.DataFrame({"a": pd.array([1, 2, 3], dtype="Int64")})
SERIES_C = pd.DataFrame({"c": [7, 8]}, index=[1, 5])
KEYS = pd.DataFrame({"v": [1, 2, 9]})
MAPPING = pd.DataFrame({"val": [10, 20]}, index=[1, 2])
MAPPING_NULLABLE = pd.DataFrame({"val": pd.array([10, 20], dtype="Int64")}, index=[1, 2])


def fill(b, t, value):
    return b.op("fillna_scalar", t, value, [], [])


def where(b, frame, threshold):
    t = b.table(frame)
    return b.op("where.scalar", t, b.op("gt.table.scalar", t, threshold), None, 0,
                cond_is_series=False)


def where_rows(b, frame, mask):
    t = b.table(frame)
    return b.op("where.scalar", t, b.table(mask), None, 0, cond_is_series=True)


def merge(b, left, right, how):
    return b.op("join", left, right, how, ["key"], [], [], None, None, leftIndex=False,
                rightIndex=False)


def concat(b, *tables):
    return b.op("concat", list(tables), ignore_index=False, no_align=False)


def group_sum(b, t):
    return b.op("groupby_agg", t, ["k"], ["sum"], [], [], as_index=True, dropna=True, sort=True)


def with_column(frame, name, values):
    out = frame.copy()
    out[name] = values
    return out


INTENDED = {
    "string lengths with a missing text": "string lengths stay int64 (float64 in pandas)",
    "date fields with NaT": "date fields keep their integer type (float64 in pandas)",
}

# (case, program builder, pandas' own result)
CASES = [
    ("shift then fill", lambda b: fill(b, b.op("shift", b.table(INTS), 1), 0),
     lambda: INTS.shift(1).fillna(0)),
    ("shift back then fill", lambda b: fill(b, b.op("shift", b.table(INTS), -3), 0),
     lambda: INTS.shift(-3).fillna(0)),
    ("shift past the end", lambda b: fill(b, b.op("shift", b.table(INTS), 9), 7),
     lambda: INTS.shift(9).fillna(7)),
    ("shift by zero keeps int", lambda b: b.op("shift", b.table(INTS), 0),
     lambda: INTS.shift(0)),
    ("shift of no rows keeps int", lambda b: b.op("shift", b.table(INTS.iloc[:0]), 1),
     lambda: INTS.iloc[:0].shift(1)),
    ("shift narrow integers", lambda b: fill(b, b.op("shift", b.table(SMALL), 1), 0),
     lambda: SMALL.shift(1).fillna(0)),
    ("shift nullable keeps Int64", lambda b: fill(b, b.op("shift", b.table(NULLABLE), 1), 0),
     lambda: NULLABLE.shift(1).fillna(0)),
    ("shift nullable keeps boolean",
     lambda b: fill(b, b.op("shift", b.table(NULLABLE_BOOLS), 1), False),
     lambda: NULLABLE_BOOLS.shift(1).fillna(False)),
    ("diff then fill", lambda b: fill(b, b.op("diff", b.table(INTS), 1), 0),
     lambda: INTS.diff(1).fillna(0)),
    ("diff back then fill", lambda b: fill(b, b.op("diff", b.table(SMALL), -2), 0),
     lambda: SMALL.diff(-2).fillna(0)),
    ("group shift then fill",
     lambda b: fill(b, b.op("groupby_shift", b.table(INTS), ["k"], ["a"], 1, dropna=True,
                            with_selector=True), 0),
     lambda: INTS.groupby("k")[["a"]].shift(1).fillna(0)),
    ("group shift nullable keeps Int64",
     lambda b: b.op("groupby_shift", b.table(NULLABLE), ["k"], ["a"], 1, dropna=True,
                    with_selector=True),
     lambda: NULLABLE.groupby("k")[["a"]].shift(1)),
    ("where then fill", lambda b: fill(b, where(b, INTS, 2), -1),
     lambda: INTS.where(INTS > 2).fillna(-1)),
    ("where keeping every row keeps int", lambda b: fill(b, where(b, INTS, 0), -1),
     lambda: INTS.where(INTS > 0).fillna(-1)),
    ("where nullable keeps Int64", lambda b: fill(b, where(b, NULLABLE, 2), -1),
     lambda: NULLABLE.where(NULLABLE > 2).fillna(-1)),
    ("where by rows then group sum",
     lambda b: group_sum(b, where_rows(b, INTS, INTS["a"] != 2)),
     lambda: INTS.where(INTS["a"] != 2, axis=0).groupby("k").sum()),
    ("left merge then fill", lambda b: fill(b, merge(b, LEFT, RIGHT, "left"), 0),
     lambda: pd.merge(LEFT, RIGHT, how="left").fillna(0)),
    ("outer merge then fill", lambda b: fill(b, merge(b, LEFT, RIGHT, "outer"), 0),
     lambda: pd.merge(LEFT, RIGHT, how="outer").fillna(0)),
    ("right merge keeps int", lambda b: fill(b, merge(b, LEFT, RIGHT, "right"), 0),
     lambda: pd.merge(LEFT, RIGHT, how="right").fillna(0)),
    ("inner merge keeps int", lambda b: merge(b, LEFT, RIGHT, "inner"),
     lambda: pd.merge(LEFT, RIGHT, how="inner")),
    ("left merge nullable keeps Int64",
     lambda b: fill(b, merge(b, LEFT, RIGHT_NULLABLE, "left"), 0),
     lambda: pd.merge(LEFT, RIGHT_NULLABLE, how="left").fillna(0)),
    ("concat without a column then fill",
     lambda b: fill(b, concat(b, b.table(TOP), b.table(BOTTOM)), 0),
     lambda: pd.concat([TOP, BOTTOM]).fillna(0)),
    ("concat nullable without a column keeps Int64",
     lambda b: fill(b, concat(b, b.table(TOP_NULLABLE), b.table(BOTTOM)), 0),
     lambda: pd.concat([TOP_NULLABLE, BOTTOM]).fillna(0)),
    ("unaligned sum then fill",
     lambda b: fill(b, b.op("add.table.table", b.table(INTS), b.table(INTS.iloc[:2])), 0),
     lambda: (INTS + INTS.iloc[:2]).fillna(0)),
    ("unaligned setitem then fill",
     lambda b: fill(b, b.op("setitem", b.table(INTS), "n",
                            b.table(INTS[["a"]].iloc[1:3].rename(columns={"a": "n"})),
                            ignore_index=False), 0),
     lambda: with_column(INTS, "n", INTS["a"].iloc[1:3]).fillna(0)),
    # Both keep their integer type with a missing value (NaN in pandas).
    ("string lengths with a missing text",
     lambda b: fill(b, b.op("str_unary_method", b.table(TEXT), "len"), 0),
     lambda: TEXT["s"].str.len().fillna(0).to_frame()),
    ("date fields with NaT", lambda b: fill(b, b.op("datetime_extract", b.table(TIMES), "year"), 0),
     lambda: TIMES["t"].dt.year.fillna(0).to_frame()),
    ("frame of unaligned series",
     lambda b: fill(b, b.op("create_table.from_columns",
                            [b.table(SERIES_A), b.table(SERIES_C)], ["a", "c"]), 0),
     lambda: pd.DataFrame({"a": SERIES_A["a"], "c": SERIES_C["c"]}).fillna(0)),
    ("frame of unaligned series keeps Int64",
     lambda b: fill(b, b.op("create_table.from_columns",
                            [b.table(SERIES_A_NULLABLE), b.table(SERIES_C)], ["a", "c"]), 0),
     lambda: pd.DataFrame({"a": SERIES_A_NULLABLE["a"], "c": SERIES_C["c"]}).fillna(0)),
    ("map with missing keys",
     lambda b: fill(b, b.op("column_dict_map", b.table(KEYS), b.table(MAPPING),
                            map_as_take=False), 0),
     lambda: KEYS["v"].map(MAPPING["val"]).fillna(0).to_frame()),
    ("map to nullable keeps Int64",
     lambda b: fill(b, b.op("column_dict_map", b.table(KEYS), b.table(MAPPING_NULLABLE),
                            map_as_take=False), 0),
     lambda: KEYS["v"].map(MAPPING_NULLABLE["val"]).fillna(0).to_frame()),
    # Chains: the float64 a missing value made stays through the next steps.
    ("shift, fill, group sum",
     lambda b: group_sum(b, fill(b, b.op("shift", b.table(INTS[["k", "a"]]), 1), 0)),
     lambda: INTS[["k", "a"]].shift(1).fillna(0).groupby("k").sum()),
    ("fill, then concat with int",
     lambda b: concat(b, fill(b, b.op("shift", b.table(INTS), 1), 0), b.table(INTS)),
     lambda: pd.concat([INTS.shift(1).fillna(0), INTS])),
    ("left merge, fill, group sum",
     lambda b: b.op("groupby_agg", fill(b, merge(b, LEFT.assign(k=[1, 1, 2]), RIGHT, "left"), 0),
                    ["k"], ["sum"], [], [], as_index=True, dropna=True, sort=True),
     lambda: pd.merge(LEFT.assign(k=[1, 1, 2]), RIGHT, how="left").fillna(0)
     .groupby("k").sum()),
    ("bool shift then fill False", lambda b: fill(b, b.op("shift", b.table(BOOLS), 1), False),
     lambda: BOOLS.shift(1).fillna(False)),
]


@pytest.mark.parametrize("case,build,expected", CASES, ids=[c[0] for c in CASES])
def test_dtype_after_missing_values_like_pandas(case, build, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # pandas' downcasting notices
        want = expected()
    b = ph.Body()
    b.output(build(b))
    ph.assert_like_pandas(b.run(), want, intended=INTENDED, case=case)


def test_missing_values_without_a_fill_like_pandas():
    ph.assert_like_pandas(ph.run_op("shift", SMALL, 2), SMALL.shift(2))
    b = ph.Body()
    b.output(where(b, INTS, 2))
    ph.assert_like_pandas(b.run(), INTS.where(INTS > 2))
    # Booleans that gain a missing value are pandas' object column.
    assert ph.run_op("shift", BOOLS, 1)["b"].dtype == object


def test_integers_read_with_missing_values_fill_as_float(tmp_path):
    path = tmp_path / "in.csv"
    path.write_text("a,b\n1,2\n,3\n4,5\n")
    b = ph.Body()
    b.output(fill(b, b.op("read_csv", str(path), v.ReadCSVOptions()), 0))
    result, by_pandas = took_pandas_road(b.run)
    assert not by_pandas
    ph.assert_like_pandas(result, pd.read_csv(path).fillna(0))


def test_csv_text_after_a_fill_is_float_text():
    b = ph.Body()
    filled = fill(b, where(b, INTS, 2), -1)
    b.output(b.op("to_csv", filled, ",", "", header=True, index=False, quoting_style=0))
    text = b.run()
    expected = INTS.where(INTS > 2).fillna(-1)
    # Read back, the text gives pandas' dtypes: "-1.0", not "-1".
    pd.testing.assert_frame_equal(pd.read_csv(io.StringIO(text)),
                                  pd.read_csv(io.StringIO(expected.to_csv(index=False))))
