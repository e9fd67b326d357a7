"""Categoricals of every category dtype through `execute` on "zelk", against pandas.

Categories of int64, float64, object, string[pyarrow], bool, datetime64, zoned
datetime64, timedelta64, period[M], interval and of pandas' nullable Int64,
UInt8, Float64, boolean and string[python]; ordered or not; with missing
values and an unused category; as a column and as the index. Each case runs
optimised and at -O0 (program_helper) and compares values, dtypes (the
categories' own dtype, their order and `ordered`) with pandas itself.
"""
import re

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
from io_programs import read_parquet, to_csv, write_parquet

CATEGORIES = {
    "int64": pd.Index([30, 10, 20, 40]),
    "float64": pd.Index([1.5, 0.5, 2.5, 3.5]),
    "object": pd.Index(["c", "a", "b", "d"], dtype=object),
    "string[pyarrow]": pd.Index(["c", "a", "b", "d"], dtype="string[pyarrow]"),
    "bool": pd.Index([True, False]),
    "datetime64": pd.to_datetime(["2021-03-01", "2021-01-01", "2021-02-01", "2021-04-01"]),
    "zoned": pd.to_datetime(["2021-01-01 10:00", "2021-01-01 08:00", "2021-07-02 00:00",
                             "2021-01-03 00:00"]).tz_localize("Europe/Paris"),
    "timedelta64": pd.to_timedelta(["3 days", "1 days", "2 days 01:00:00", "4 days"]),
    "period[M]": pd.PeriodIndex(["2021-03", "2021-01", "2021-02", "2021-04"], freq="M"),
    "interval": pd.IntervalIndex.from_breaks([0, 1, 2, 3, 4])[[2, 0, 1, 3]],
    "Int64": pd.Index(pd.array([30, 10, 20, 40], dtype="Int64")),
    "UInt8": pd.Index(pd.array([30, 10, 20, 40], dtype="UInt8")),
    "Float64": pd.Index(pd.array([1.5, 0.5, 2.5, 3.5], dtype="Float64")),
    "boolean": pd.Index(pd.array([True, False], dtype="boolean")),
    "string[python]": pd.Index(["c", "a", "b", "d"], dtype="string[python]"),
}
KINDS = list(CATEGORIES)

# Codes of the six rows: two missing, the last category unused (bool: both used).
CODES = [0, -1, 1, 0, 2, -1]


def categorical(kind, ordered=False):
    categories = CATEGORIES[kind]
    codes = [min(c, len(categories) - 1) for c in CODES]
    return pd.Categorical.from_codes(codes, dtype=pd.CategoricalDtype(categories, ordered))


def frame(kind, ordered=False):
    return pd.DataFrame({"c": categorical(kind, ordered), "v": range(6)})


def category(kind, k=0):
    """Category number k as the value a program is given."""
    value = CATEGORIES[kind][k]
    return value.item() if isinstance(value, np.generic) else value


# Operations whose scalar the front end cannot give: a scalar keeps no zone,
# and there are no period or interval scalars.
NO_SCALAR = {"zoned", "period[M]", "interval"}

OTHER = pd.DataFrame({"k": [1, 2, 3]})

# (name, ours, pandas): one program over frame(kind, ordered).
FAMILIES = [
    ("identity", lambda df: ph.run_op("project", df, ["c", "v"]), lambda df: df),
    ("filter", lambda df: ph.run_op("filter", df, df["v"] > 1, no_align=False),
     lambda df: df[df["v"] > 1]),
    ("sort", lambda df: ph.run_op("sort_values", df, ["c"], [False], ignore_index=False,
                                  is_series=False, na_pos=True, stable=True),
     lambda df: df.sort_values("c", ascending=False, kind="stable")),
    ("group-by", lambda df: ph.run_op("groupby_agg", df, ["c"], ["sum"], [], [], as_index=True,
                                      dropna=False, sort=True),
     lambda df: df.groupby("c", dropna=False, observed=False).agg("sum")),
    ("value_counts", lambda df: ph.run_op("value_counts", df["c"], is_series=True, sort=True,
                                          ascending=False, dropna=False, normalize=False),
     lambda df: df["c"].value_counts(dropna=False)),
    ("frame value_counts", lambda df: ph.run_op("value_counts", df[["c"]], is_series=False,
                                                sort=True, ascending=False, dropna=False,
                                                normalize=False, series=True),
     lambda df: df[["c"]].value_counts(dropna=False)),
    ("concat", lambda df: ph.run_op("concat", [df, df.iloc[::-1]], ignore_index=True,
                                    no_align=False),
     lambda df: pd.concat([df, df.iloc[::-1]], ignore_index=True)),
    ("index", lambda df: ph.run_op("project", df.set_index("c"), ["v"]),
     lambda df: df.set_index("c")),
    ("index, filter", lambda df: ph.run_op("filter", df.set_index("c"), df["v"] > 2,
                                           no_align=True),
     lambda df: df.set_index("c")[(df["v"] > 2).to_numpy()]),
    ("reset_index", lambda df: ph.run_op("reset_index", df.set_index("c"), drop=False,
                                         is_series=False, allow_duplicates=False),
     lambda df: df.set_index("c").reset_index()),
    ("merge inner", lambda df: ph.run_op("join", df, df.iloc[[0, 2, 5]], "inner", ["c"], [], [],
                                         "_x", "_y", leftIndex=False, rightIndex=False),
     lambda df: df.merge(df.iloc[[0, 2, 5]], how="inner", on="c")),
    ("merge outer", lambda df: ph.run_op("join", df, df.iloc[[1, 2, 4]], "outer", ["c"], [], [],
                                         "_x", "_y", leftIndex=False, rightIndex=False),
     lambda df: df.merge(df.iloc[[1, 2, 4]], how="outer", on="c")),
    ("merge, payload", lambda df: ph.run_op("join", OTHER, df.rename(columns={"v": "k"}), "left",
                                            ["k"], [], [], "_x", "_y", leftIndex=False,
                                            rightIndex=False),
     lambda df: OTHER.merge(df.rename(columns={"v": "k"}), how="left", on="k")),
]

# Refused with NotImplementedError naming the categories' type: categoricals
# of intervals as group-by keys (pandas' groups of unused categories need
# intervals the group-by does not make).
REFUSED = {("interval", "group-by")}


@pytest.mark.parametrize("ordered", [False, True], ids=["unordered", "ordered"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,ours,theirs", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_categorical_like_pandas(name, ours, theirs, kind, ordered):
    df = frame(kind, ordered)
    if (kind, name) in REFUSED:
        ph.assert_error_like(lambda: ours(df), v.NotImplementedError,
                             re.compile(f"of type .*{kind.split('[')[0]}"))
        return
    expected = theirs(df)
    if name == "group-by" and ordered:
        # pandas' group-by with dropna=False makes the keys of an ordered
        # categorical with missing values unordered; ours keep `ordered`, as
        # every other operation (and pandas' dropna=True) does.
        assert not expected.index.ordered, "pandas now keeps `ordered` here"
        expected.index = expected.index.as_ordered()
    if name == "frame value_counts" and ordered:
        # The same: pandas counts a frame's rows with that group-by.
        level = expected.index.levels[0]
        assert not level.ordered, "pandas now keeps `ordered` here"
        expected.index = expected.index.set_levels([level.as_ordered()])
    ph.assert_like_pandas(ours(df), expected)


@pytest.mark.parametrize("kind", [k for k in KINDS if k not in NO_SCALAR])
def test_comparisons_and_fillna_with_a_category(kind):
    df = frame(kind, ordered=True)
    value = category(kind, 1)
    ph.assert_like_pandas(ph.run_op("eq.vector.scalar", df["c"], value), df["c"] == value)
    ph.assert_like_pandas(ph.run_op("lt.vector.scalar", df["c"], value), df["c"] < value)
    ph.assert_like_pandas(ph.run_op("fillna_scalar", df, value, [], []), df.fillna(value))


def test_zone_of_categories_is_kept():
    # The categories are those of the zone, not UTC wall times.
    df = pd.DataFrame({"c": pd.Categorical(
        pd.to_datetime(["2021-01-01 10:00"]).tz_localize("Europe/Paris"))})
    out = ph.run_op("project", df, ["c"])
    assert str(out["c"].cat.categories[0]) == "2021-01-01 10:00:00+01:00"
    ph.assert_like_pandas(out, df)


def test_text_beside_string_categories_keeps_its_kind():
    # Categories of string[pyarrow] are text of that kind: a string[pyarrow]
    # column beside them stays string[pyarrow], read or left out.
    df = pd.DataFrame({"s": pd.array(["a", None, "b"], dtype="string[pyarrow]"),
                       "c": categorical("string[pyarrow]")[:3], "v": range(3)})
    for columns in (["s", "c"], ["s"], ["s", "v"]):
        ph.assert_like_pandas(ph.run_op("project", df, columns), df[columns])
    ph.assert_like_pandas(ph.run_op("filter", df, df["v"] > 0, no_align=False), df[df["v"] > 0])


def test_categories_of_several_chunks_unified():
    # Concatenated columns whose chunks hold other categories of a kind that
    # pyarrow does not convert itself: one pandas categorical over their union.
    for kind in ("zoned", "period[M]"):
        cats = CATEGORIES[kind]
        a = pd.DataFrame({"c": pd.Categorical.from_codes([0, 1], categories=cats[:2])})
        b = pd.DataFrame({"c": pd.Categorical.from_codes([0, -1], categories=cats[2:])})
        ph.assert_like_pandas(ph.run_op("concat", [a, b], ignore_index=True, no_align=False),
                              pd.concat([a, b], ignore_index=True))


def test_categories_arrow_cannot_hold_are_refused_at_input():
    for values, dtype in (([1 + 2j, 3j], "complex128"), ([1, "a"], "object")):
        df = pd.DataFrame({"c": pd.Categorical(values), "v": [1, 2]})
        for op in (lambda: ph.run_op("project", df, ["c"]),
                   lambda: ph.run_op("project", df, ["v"])):
            ph.assert_error_like(op, v.NotImplementedError,
                                 re.compile(f"^categorical columns with categories of dtype {dtype} "
                                            "are not supported"))


def test_outer_merge_keeps_key_dtype_and_sorts_by_categories():
    dtype = pd.CategoricalDtype([30, 10, 20, 40])
    left = pd.DataFrame({"c": pd.Categorical([10, None, 30, 20], dtype=dtype), "x": range(4)})
    right = pd.DataFrame({"c": pd.Categorical([20, None, 10], dtype=dtype), "y": range(3)})
    for how in ("outer", "left", "right"):
        ours = ph.run_op("join", left, right, how, ["c"], [], [], "_x", "_y", leftIndex=False,
                         rightIndex=False)
        ph.assert_like_pandas(ours, left.merge(right, how=how, on="c"))


@pytest.mark.parametrize("values", [
    [30, None, 40, 20, 30, None, 10, 40],
    [40, 30, 20, 10, None],
    [20, 10, None, 10, 20, None],
    list(range(20)) * 2 + [None, None],
])
@pytest.mark.parametrize("ascending", [False, True])
def test_value_counts_ties_in_pandas_order(values, ascending):
    s = pd.Series(pd.Categorical(values), name="c")
    for dropna in (False, True):
        ours = ph.run_op("value_counts", s, is_series=True, sort=True, ascending=ascending,
                         dropna=dropna, normalize=False)
        ph.assert_like_pandas(ours, s.value_counts(dropna=dropna, ascending=ascending))


@pytest.mark.parametrize("sort,ascending", [(True, False), (True, True), (False, False)])
@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("normalize", [False, True])
def test_frame_value_counts_counts_unused_categories(sort, ascending, dropna, normalize):
    # A frame of one categorical column counts every category (0 for the
    # unused one, all of them with no rows), as its Series does; the rows of
    # several columns count the combinations seen.
    df = pd.DataFrame({"c": pd.Categorical([30, None, 10, 30], categories=[30, 10, 20]),
                       "d": pd.Categorical(["x", "x", "y", "x"])})
    for frame in (df[["c"]], df.iloc[:0][["c"]], df[["c", "d"]]):
        ours = ph.run_op("value_counts", frame, is_series=False, sort=sort, ascending=ascending,
                         dropna=dropna, normalize=normalize, series=True)
        ph.assert_like_pandas(ours, frame.value_counts(sort=sort, ascending=ascending,
                                                       dropna=dropna, normalize=normalize))


# Operations that cannot read categories of intervals: (name, program over
# frame("interval")).
INTERVAL_REFUSED = [
    ("== number", lambda df: ph.run_op("eq.vector.scalar", df["c"], 1)),
    ("isin [1]", lambda df: ph.run_op("isin", df[["c"]], [1])),
    ("isin [None]", lambda df: ph.run_op("isin", df[["c"]], [None])),
]


@pytest.mark.parametrize("name,op", INTERVAL_REFUSED, ids=[c[0] for c in INTERVAL_REFUSED])
def test_interval_categories_refused_where_not_read(name, op):
    # NotImplementedError naming the column's type, never Arrow's cast error
    # nor a wrong answer (pandas finds 1 in the interval (0, 1]).
    df = frame("interval")
    ph.assert_error_like(lambda: op(df), v.NotImplementedError,
                         re.compile(r"columns of type dictionary<values=extension<"
                                    r"pandas\.interval"))


def test_interval_categories_to_csv_as_their_intervals():
    # pandas writes a categorical of intervals as the intervals ("(2, 3]"),
    # a missing one as na_rep, as a column and as the index.
    df = frame("interval")
    for frame_out in (df, df.set_index("c")):
        for na_rep in ("", "NA"):
            assert to_csv(frame_out, na_rep=na_rep) == frame_out.to_csv(na_rep=na_rep)


def test_interval_categories_isin_nothing():
    # Nothing to look up: no interval is read, as in pandas.
    df = frame("interval")
    assert df[["c"]].isin([1])["c"].any(), "pandas no longer finds 1 in (0, 1]"
    ph.assert_like_pandas(ph.run_op("isin", df[["c"]], []), df[["c"]].isin([]))


# ---------------------------------------------------------------------------
# Files

# Kinds whose categoricals pandas itself writes to Parquet and reads back.
PARQUET_KINDS = [k for k in KINDS if k not in ("zoned", "period[M]", "interval")]


@pytest.mark.parametrize("kind", PARQUET_KINDS)
def test_parquet_like_pandas(kind, tmp_path):
    df = pd.concat([frame(kind, ordered=kind == "int64"),
                    frame(kind).set_index("c")[[]].reset_index().rename(columns={"c": "d"})],
                   axis=1).set_index("d")
    ours, theirs = tmp_path / "ours.parquet", tmp_path / "theirs.parquet"
    write_parquet(df, ours)
    df.to_parquet(theirs)
    # Each file read by either reader gives pandas' own round trip (which
    # gives categoricals of numbers and booleans, nullable or not, back as
    # their values).
    for path in (ours, theirs):
        ph.assert_like_pandas(pd.read_parquet(path), pd.read_parquet(theirs))
        ph.assert_like_pandas(read_parquet(path), pd.read_parquet(theirs))


def test_parquet_of_zoned_and_extension_categories(tmp_path):
    # pandas writes zoned categories as naive UTC wall times; ours keep the
    # instants (read back in UTC).
    df = frame("zoned")
    write_parquet(df, tmp_path / "z.parquet")
    back = pd.read_parquet(tmp_path / "z.parquet")
    expected = df["c"].astype(df["c"].cat.categories.dtype).dt.tz_convert("UTC")
    ph.assert_like_pandas(back["c"], expected, check_dtype=False)
    # Periods and intervals have no Parquet form (pandas fails on them too,
    # with pyarrow's ArrowInvalid, a ValueError, and ArrowNotImplementedError):
    # refused before a file is made, periods with the ValueError.
    for kind, error in (("period[M]", ValueError), ("interval", v.NotImplementedError)):
        path = tmp_path / f"{kind}.parquet"
        with pytest.raises(ValueError if kind == "period[M]" else NotImplementedError):
            frame(kind).to_parquet(tmp_path / "pandas.parquet")
        ph.assert_error_like(lambda: write_parquet(frame(kind), path), error,
                             re.compile(f"categorical columns with categories of type "
                                        f"extension<pandas.{kind.split('[')[0]}"))
        assert not path.exists()


CSV_VALUES = {
    "dates": pd.to_datetime(["2021-01-01", None, "2021-01-02"]),
    "times": pd.to_datetime(["2021-01-01 10:30:00", None, "2021-01-01 00:00:00.5"], format="ISO8601"),
    "dates, none missing": pd.to_datetime(["2021-01-01", "2021-01-02"]),
    "zoned": pd.to_datetime(["2021-01-01 10:00", None]).tz_localize("Europe/Paris"),
    "durations": pd.to_timedelta(["1 day", None, "-1 s"]),
    "durations, none missing": pd.to_timedelta(["1 day", "2 days 00:00:00.000001"]),
    "periods": pd.PeriodIndex(["2021-01", None], freq="M"),
    "text": pd.Index(["b", None, "a"], dtype="string[pyarrow]"),
    "ints": pd.Index([3, None, 1]),
}


@pytest.mark.parametrize("na_rep", ["", "NA", "-", "NaT"])
@pytest.mark.parametrize("values", list(CSV_VALUES))
def test_csv_spells_values_as_pandas(values, na_rep):
    df = pd.DataFrame({"c": pd.Categorical(CSV_VALUES[values]), "v": range(len(CSV_VALUES[values]))})
    try:
        expected = df.to_csv(na_rep=na_rep)
    except TypeError as error:  # pandas refuses a zoned categorical's other texts
        ph.assert_error_like(lambda: to_csv(df, na_rep=na_rep), TypeError, str(error))
        return
    for flags in ("", "-O0"):
        assert to_csv(df, na_rep=na_rep, flags=flags) == expected


# ---------------------------------------------------------------------------
# isin with missing values

ISIN_COLUMNS = {
    "float": pd.Series([1.0, np.nan, 2.0]),
    "object, None": pd.Series(["a", None, "b"], dtype=object),
    "object, NaN": pd.Series(["a", np.nan, "b"], dtype=object),
    "string[pyarrow]": pd.Series(["a", None, "b"], dtype="string[pyarrow]"),
    "datetime": pd.Series(pd.to_datetime(["2021-01-01", None, "2021-01-02"])),
    "categorical": pd.Series(pd.Categorical(["a", None, "b"])),
    "categorical of floats": pd.Series(pd.Categorical([1.0, None, 2.0])),
    "int": pd.Series([1, 2, 3]),
    "Int64": pd.Series([1, None, 2], dtype="Int64"),
}


@pytest.mark.parametrize("column", list(ISIN_COLUMNS))
def test_isin_with_missing_values(column):
    s = ISIN_COLUMNS[column]
    first = s.dropna().iloc[0]
    first = first.item() if isinstance(first, np.generic) else first
    df = s.to_frame("a")
    for values in ([first, None], [first, np.nan], [None], [np.nan], [None, first, np.nan]):
        if isinstance(first, pd.Timestamp) and values == [np.nan]:
            continue  # a NaN alone is a float the date column is compared with
        expected = df.isin(values)
        ph.assert_like_pandas(ph.run_op("isin", df, values), expected)
