"""Categoricals through the operations on one column, against pandas.

The ten category dtypes of frames/test_categorical_dtypes.py (ordered or not,
with missing values and an unused category), as one chunk or as two (a
concatenation of two frames inside the program), through shifts, duplicates,
conversions, replacements, ranks, group-wise transforms, reductions and the
datetime accessor. Each case runs optimised and at -O0 and compares values
and dtypes (the categories, their order and `ordered`) with pandas, or the
exception class where pandas raises.
"""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
from frames.test_categorical_dtypes import CATEGORIES, KINDS, NO_SCALAR, category, frame

AO = v.AggregateOptions()
KEYS = [1, 1, 2, 2, 1, 2]


def run(op, table, *args, chunks=1, flags=("", "-O0"), **attrs):
    """`op` over `table` (a frame or Series), given as one piece or as the
    concatenation of two."""
    if chunks == 1:
        return ph.run_op(op, table, *args, flags=flags, **attrs)
    b = ph.Body()
    joined = b.op("concat", [table.iloc[:3], table.iloc[3:]], ignore_index=False, no_align=False)
    b.output(b.op(op, joined, *args, **attrs))
    return b.run(flags=flags)


def run_each(op, table, *args, chunks=1, **attrs):
    """The results of the optimised and the -O0 runs (of values that do not
    compare with ==)."""
    return [run(op, table, *args, chunks=chunks, flags=(f,), **attrs) for f in ("", "-O0")]


def new_value(kind):
    """A value of the categories' kind that is none of them."""
    return {"int64": 99, "float64": 9.5, "object": "zz", "string[pyarrow]": "zz", "bool": None,
            "datetime64": pd.Timestamp("1999-01-01"),
            "timedelta64": pd.Timedelta("9 days"),
            "zoned": pd.Timestamp("1999-01-01", tz="Europe/Paris"),
            "period[M]": pd.Period("1999-01", freq="M"), "interval": pd.Interval(10, 11)}[kind]


def with_keys(df):
    return df.assign(k=KEYS)[["k", "c"]]


def set_seven(df):
    df = df.copy()
    df.loc[df["v"] > 3, "c"] = 7
    return df


def other_frame(df, value):
    """A frame of replacements for `where`: a categorical holding `value`."""
    return pd.DataFrame({"c": pd.Categorical([value] * len(df))}, index=df.index)


COND = [True, False, True, False, True, False]

# (name, ours(df, kind, chunks), pandas(df), the kinds it is meant for or None
# for all). The accessor is asked of every kind: of the datetime kinds it
# answers, of the others it is pandas' refusal (pandas reads the values of
# integer categories with a missing value as floats first, and fails there).
# Operations that take a category as a scalar are asked of the kinds a program
# can give as one: a scalar keeps no zone, and there are no period or interval
# scalars (NO_SCALAR); booleans have no new value to replace or set.
OPERATIONS = [
    ("shift 2", lambda d, k, n: run("shift", d, 2, chunks=n), lambda d, k: d.shift(2), None),
    ("shift -6", lambda d, k, n: run("shift", d, -6, chunks=n), lambda d, k: d.shift(-6), None),
    ("shift 9", lambda d, k, n: run("shift", d, 9, chunks=n), lambda d, k: d.shift(9), None),
    ("shift of one row", lambda d, k, n: ph.run_op("shift", d.iloc[:1], 1),
     lambda d, k: d.iloc[:1].shift(1), None),
    ("drop_duplicates keep=False to no rows",
     lambda d, k, n: run("drop_duplicates", d.iloc[[0, 3, 0, 3, 2, 2]], ["c"], "none", chunks=n,
                      ignore_index=False, keep_org_index_when_no_dup=False),
     lambda d, k: d.iloc[[0, 3, 0, 3, 2, 2]].drop_duplicates(["c"], keep=False), None),
    ("duplicated", lambda d, k, n: run("duplicated", d, ["c"], "last", chunks=n).iloc[:, 0],
     lambda d, k: d.duplicated(["c"], keep="last"), None),
    ("unique", lambda d, k, n: run_each("unique", d[["c"]], chunks=n),
     lambda d, k: d["c"].unique(), None),
    ("nunique", lambda d, k, n: run("aggregate", d[["c"]], "nunique", AO, chunks=n, axis=0)
     .iloc[:, 0].rename(None), lambda d, k: d[["c"]].nunique(), None),
    ("astype category", lambda d, k, n: run("cast", d, ["c"], ["category"], chunks=n),
     lambda d, k: d.astype({"c": "category"}), None),
    ("astype category, no rows", lambda d, k, n: ph.run_op("cast", d.iloc[:0], ["c"], ["category"]),
     lambda d, k: d.iloc[:0].astype({"c": "category"}), None),
    ("plain values astype category",
     lambda d, k, n: run("cast", d.astype({"c": d["c"].cat.categories.dtype}), ["c"], ["category"],
                      chunks=n),
     lambda d, k: d.astype({"c": d["c"].cat.categories.dtype}).astype({"c": "category"}),
     None),
    ("astype int64 with a missing value",
     lambda d, k, n: run("cast", d, ["c"], ["int64"], chunks=n), lambda d, k: d.astype({"c": "int64"}),
     ["int64", "float64", "bool", "datetime64", "zoned", "timedelta64", "period[M]"]),
    ("rank", lambda d, k, n: run("groupby_rank", with_keys(d), ["k"], "average", "keep", chunks=n,
                              ascending=True, dropna=True),
     lambda d, k: with_keys(d).groupby("k").rank(), None),
    *[(f"transform {f}", lambda d, k, n, f=f: run("groupby_transform", with_keys(d), ["k"], [f], [],
                                               [], chunks=n),
       lambda d, k, f=f: with_keys(d).groupby("k").transform(f), None)
      for f in ("first", "last", "min", "max")],
    ("frame min", lambda d, k, n: run("aggregate", d[["c"]], "min", AO, chunks=n, axis=0),
     lambda d, k: d[["c"]].min(), None),
    ("frame max", lambda d, k, n: run("aggregate", d[["c"]], "max", AO, chunks=n, axis=0),
     lambda d, k: d[["c"]].max(), None),
    ("frame agg", lambda d, k, n: run("aggregate", d[["c"]], ["min", "max"], AO, chunks=n, axis=0),
     lambda d, k: d[["c"]].agg(["min", "max"]), None),
    ("dt.year", lambda d, k, n: run("datetime_extract", d["c"], "year", chunks=n),
     lambda d, k: d["c"].dt.year, None),
    ("dt.hour", lambda d, k, n: run("datetime_extract", d["c"], "hour", chunks=n),
     lambda d, k: d["c"].dt.hour, None),
    ("dt.strftime", lambda d, k, n: run("strftime", d["c"], "%Y-%m-%d %H", "C", chunks=n),
     lambda d, k: d["c"].dt.strftime("%Y-%m-%d %H"), None),
    ("dt.total_seconds", lambda d, k, n: run("datetime_total_seconds", d["c"], chunks=n),
     lambda d, k: d["c"].dt.total_seconds(), None),
    ("where, other of a new category",
     lambda d, k, n: run("where.table", d[["c"]], pd.DataFrame({"c": COND}, index=d.index),
                      other_frame(d, new_value(k)), None, chunks=n,
                      cond_is_series=False),
     lambda d, k: d[["c"]].where(pd.DataFrame({"c": COND}, index=d.index),
                              other_frame(d, new_value(k))),
     [k for k in KINDS if k != "bool"]),
    ("where, other of a category",
     lambda d, k, n: run("where.table", d[["c"]], pd.DataFrame({"c": COND}, index=d.index),
                      other_frame(d, category(k, 1)), None, chunks=n,
                      cond_is_series=False),
     lambda d, k: d[["c"]].where(pd.DataFrame({"c": COND}, index=d.index),
                              other_frame(d, category(k, 1))),
     None),
    ("loc-set 7", lambda d, k, n: run("loc_setter_with_scalar", d, d["v"] > 3, 7, "c", chunks=n,
                                   from_non_indexed_arraylike=False, is_series=False),
     lambda d, k: set_seven(d), None),
    ("fillna with a category", lambda d, k, n: run("fillna_scalar", d, category(k, 2),
                                                [], [], chunks=n),
     lambda d, k: d.fillna(category(k, 2)), [k for k in KINDS if k not in NO_SCALAR]),
]

# replace(a, b): a category by another, by a new value, by NaN; a value that
# is no category (pandas keeps a categorical in every case).
REPLACEMENTS = {
    "a category by another": lambda kind: (category(kind, 0), category(kind, 1)),
    "a category by a new value": lambda kind: (category(kind, 0), new_value(kind)),
    "a category by NaN": lambda kind: (category(kind, 2), None),
    "an unused category by another": lambda kind: (category(kind, 3), category(kind, 0)),
    "a value that is no category": lambda kind: (new_value(kind), category(kind, 0)),
}
for _name, _pair in REPLACEMENTS.items():
    OPERATIONS.append((
        f"replace {_name}",
        lambda d, k, n, pair=_pair: run("replace.scalar", d[["c"]], *pair(k), chunks=n,
                                     regex=False),
        lambda d, k, pair=_pair: d[["c"]].replace(*pair(k)),
        [k for k in KINDS if k not in NO_SCALAR and k != "bool"]))

# Refused with a NotImplementedError where pandas answers: the results of
# several reductions of period or interval categories are values of those
# types, which a result column of several functions does not hold.
REFUSED = {("frame agg", "period[M]"), ("frame agg", "interval")}
# Refused with an AttributeError where pandas answers: the datetime accessor of
# period categoricals, as that of plain period columns.
NO_PERIOD_ACCESSOR = {(name, "period[M]") for name in ("dt.year", "dt.hour", "dt.strftime")}

# Kept apart on purpose: a call whose input text is all Arrow-backed returns
# its text as string[pyarrow], also where pandas' reductions of several
# functions give the categories' values back as objects.
ARROW_TEXT_KEPT = {("frame agg", "string[pyarrow]")}
# Likewise a call whose input text is all of pandas' python storage.
PYTHON_TEXT_KEPT = {("frame agg", "string[python]")}


def _cells():
    for name, ours, theirs, kinds in OPERATIONS:
        for kind in (KINDS if kinds is None else kinds):
            yield pytest.param(name, ours, theirs, kind, id=f"{name}-{kind}")


@pytest.mark.parametrize("chunks", [1, 2], ids=["one chunk", "two chunks"])
@pytest.mark.parametrize("ordered", [False, True], ids=["unordered", "ordered"])
@pytest.mark.parametrize("name,ours,theirs,kind", _cells())
def test_single_column_operation_like_pandas(name, ours, theirs, kind, ordered, chunks):
    df = frame(kind, ordered)
    if (name, kind) in REFUSED and ordered:
        ph.assert_error_like(lambda: ours(df, kind, chunks), v.NotImplementedError)
        return
    if (name, kind) in NO_PERIOD_ACCESSOR:
        ph.assert_error_like(lambda: ours(df, kind, chunks), AttributeError)
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # pandas' replace of categoricals
        try:
            expected = theirs(df, kind)
        except Exception as error:  # pandas refuses: ours refuses with its class
            # (pandas' own kind of ValueError for NaN as an integer is a ValueError here)
            cls = ValueError if isinstance(error, pd.errors.IntCastingNaNError) else type(error)
            ph.assert_error_like(lambda: ours(df, kind, chunks), cls)
            return
    result = ours(df, kind, chunks)
    if isinstance(expected, pd.Categorical):
        for each in result:
            pd.testing.assert_extension_array_equal(each, expected)
        return
    if isinstance(expected, pd.Series) and isinstance(result, pd.DataFrame):
        result = result.iloc[:, 0].rename(expected.name)
    if (name, kind) in ARROW_TEXT_KEPT:
        expected = expected.astype("string[pyarrow]")
    if (name, kind) in PYTHON_TEXT_KEPT:
        expected = expected.astype("string[python]")
    ph.assert_like_pandas(result, expected)


def test_few_rows_over_many_categories_keep_them_all():
    # Results far shorter than the categories (one value of a hundred) keep
    # every unused category.
    df = pd.DataFrame({"c": pd.Categorical([5, 7, None], categories=range(100), ordered=True),
                       "v": [1, 2, 3]})
    for each in run_each("unique", df[["c"]]):
        pd.testing.assert_extension_array_equal(each, df["c"].unique())
    ph.assert_like_pandas(run("aggregate", df[["c"]], "max", AO, axis=0).iloc[:, 0].rename(None),
                          df[["c"]].max())
    ph.assert_like_pandas(run("shift", df, 5), df.shift(5))
    ph.assert_like_pandas(run("groupby_transform", df.assign(k=[1, 1, 2])[["k", "c"]], ["k"],
                              ["last"], [], []),
                          df.assign(k=[1, 1, 2])[["k", "c"]].groupby("k").transform("last"))


@pytest.mark.parametrize("dtype,value", [("int64", 42.0), ("int8", 42.0), ("Int64", 42.0),
                                         ("int64", 2.0), ("int64", 1.5)],
                         ids=["a new float held", "held by int8", "held by Int64",
                              "a float equal to another category", "a fraction"])
@pytest.mark.parametrize("chunks", [1, 2], ids=["one chunk", "two chunks"])
def test_integer_category_replaced_by_a_float(dtype, value, chunks):
    # A float an integer category holds exactly keeps the categories
    # integers; a fraction makes them floats.
    df = pd.DataFrame({"c": pd.Series([5, 2, -7, 5, 2, 5], dtype=dtype).astype("category")})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        expected = df.replace(5.0, value)
    ph.assert_like_pandas(run("replace.scalar", df, 5.0, value, chunks=chunks, regex=False),
                          expected)
