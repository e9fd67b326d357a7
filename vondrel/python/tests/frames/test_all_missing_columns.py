"""Object columns without a value (no rows, or every value None) through the
kernels, against pandas.

Such a column comes in as Arrow's null type. pandas holds it as an object
column: text of missing values for the string methods, a key of missing
values (None matching None) for merges, group-by and sorting, missing values
for reductions and masks. Each family is a table of cases run over four
frames: an empty query result, a frame of typed columns without rows, a frame
whose object column is all None (beside an all-NaN float and an all-NaT
datetime column) and one row.
"""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

BASE = pd.DataFrame({"i": [1, 2, 3], "s": ["a", "b", None], "f": [1.0, np.nan, 3.0],
                     "t": pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
                     "b": [True, False, True]})
FRAMES = {
    "query result": BASE[BASE["i"] > 100],
    "no rows": pd.DataFrame({"i": pd.Series([], dtype="int64"), "s": pd.Series([], dtype=object),
                             "f": pd.Series([], dtype=float),
                             "t": pd.Series([], dtype="datetime64[ns]"),
                             "b": pd.Series([], dtype=bool)}),
    "all None": pd.DataFrame({"i": [1, 2, 3], "s": [None] * 3, "f": [np.nan] * 3,
                              "t": pd.to_datetime([None] * 3), "b": [True, False, True]}),
    "one row": BASE.iloc[:1],
}
# The frames whose "s" is of Arrow's null type.
UNTYPED = ["query result", "no rows", "all None"]


def run_cases(cases, frames, intended=None):
    """Runs each (name, ours, pandas) over each frame; returns the failures."""
    failures = []
    for name, ours, theirs in cases:
        for frame in frames:
            df = FRAMES[frame]
            expected = theirs(df)
            try:
                ph.assert_like_pandas(ours(df), expected, intended=intended,
                                      case=(name, frame))
            except Exception as e:  # noqa: BLE001 - gathered and reported below
                failures.append(f"{name} / {frame}: {type(e).__name__}: {e}")
    return failures


def column(df, name="s"):
    return df[name]


# ---------------------------------------------------------------------------
# String methods: text of missing values

STRING_CASES = [
    ("upper", lambda d: ph.run_op("str_unary_method", d["s"], "upper"),
     lambda d: d["s"].str.upper()),
    ("len", lambda d: ph.run_op("str_unary_method", d["s"], "len"), lambda d: d["s"].str.len()),
    ("isdigit", lambda d: ph.run_op("str_unary_bool_returning_method", d["s"], "isdigit"),
     lambda d: d["s"].str.isdigit()),
    ("contains", lambda d: ph.run_op("str_contains", d["s"], "a", ignore_case=False, na=-1,
                                     regex=True), lambda d: d["s"].str.contains("a")),
    ("contains, na=False", lambda d: ph.run_op("str_contains", d["s"], "a", ignore_case=False,
                                               na=0, regex=True),
     lambda d: d["s"].str.contains("a", na=False)),
    ("startswith", lambda d: ph.run_op("str_startswith", d["s"], "a", na=-1),
     lambda d: d["s"].str.startswith("a")),
    ("endswith", lambda d: ph.run_op("str_endswith", d["s"], "a", na=-1),
     lambda d: d["s"].str.endswith("a")),
    ("slice", lambda d: ph.run_op("str_slice", d["s"], 0, 1, 1, as_element=False),
     lambda d: d["s"].str.slice(0, 1)),
    ("element", lambda d: ph.run_op("str_slice", d["s"], 0, 1, 1, as_element=True),
     lambda d: d["s"].str[0]),
    ("pad", lambda d: ph.run_op("str_pad", d["s"], 3, "left", "*"),
     lambda d: d["s"].str.pad(3, "left", "*")),
    ("strip", lambda d: ph.run_op("str_trim_wsp", d["s"], "both"), lambda d: d["s"].str.strip()),
    ("strip chars", lambda d: ph.run_op("str_trim", d["s"], "x", "both"),
     lambda d: d["s"].str.strip("x")),
    ("replace", lambda d: ph.run_op("str_replace", d["s"], "a", "b", -1, regex=False),
     lambda d: d["s"].str.replace("a", "b", regex=False)),
    ("replace regex", lambda d: ph.run_op("str_replace", d["s"], "a+", "b", -1, regex=True),
     lambda d: d["s"].str.replace("a+", "b", regex=True)),
    ("split", lambda d: ph.run_op("str_split", d["s"], ",", -1, expand=False, regex=False,
                                  reverse=False), lambda d: d["s"].str.split(",")),
    ("split, expand", lambda d: ph.run_op("str_split", d[["s"]], ",", -1, expand=True,
                                          regex=False, reverse=False),
     lambda d: d["s"].str.split(",", expand=True)),
    ("cat", lambda d: ph.run_op("str_concat", d["s"], d["s"], "-"),
     lambda d: d["s"].str.cat(d["s"], sep="-")),
]


def test_string_methods_read_untyped_columns_as_missing_text():
    assert run_cases(STRING_CASES, FRAMES) == []


def test_missing_values_are_the_objects_pandas_holds():
    # assert_frame_equal takes None for NaN; pandas' cells are compared here.
    # Over all None the string methods pass each None through, whatever they
    # give elsewhere (object None, not NaN or a typed column), cat gives NaN;
    # moved, filled and merged text keeps None.
    df = FRAMES["all None"]
    for name, ours, theirs in STRING_CASES + KEY_CASES + other_cases():
        # The merged key of an outer merge and text concatenated from
        # several frames hold one kind of missing value per column, NaN (as
        # for any text, test_text_missing.py).
        if (name, "all None") in KEY_INTENDED or name in ("merge outer with text",
                                                           "concat with a typed frame"):
            continue
        got, expected = ours(df), theirs(df)
        if isinstance(expected, pd.DataFrame):
            if "s" not in expected.columns:
                continue
            got, expected = (got.iloc[:, 0], expected.iloc[:, 0]) if name.startswith("split") \
                else (got["s"], expected["s"])
        elif not isinstance(expected, pd.Series):
            continue
        assert [x is None for x in got] == [x is None for x in expected], name


def test_string_methods_still_refuse_other_columns():
    ph.assert_error_like(lambda: ph.run_op("str_unary_method", FRAMES["all None"]["f"], "upper"),
                         AttributeError, "Can only use .str accessor with string values!")


# ---------------------------------------------------------------------------
# Keys: merge, group-by, sort, duplicates

TEXT_RIGHT = pd.DataFrame({"s": [None, "a"], "w": [7, 8]})


def merge(how, right=None):
    def ours(d):
        r = d[["s", "i"]].rename(columns={"i": "w"}) if right is None else right
        return ph.run_op("join", d, r, how, ["s"], [], [], "_x", "_y", leftIndex=False,
                         rightIndex=False)

    def theirs(d):
        r = d[["s", "i"]].rename(columns={"i": "w"}) if right is None else right
        return pd.merge(d, r, on="s", how=how)
    return ours, theirs


KEY_CASES = [
    *[(f"merge {how}", *merge(how)) for how in ("inner", "left", "right", "outer")],
    *[(f"merge {how} with text", *merge(how, TEXT_RIGHT)) for how in ("inner", "left", "outer")],
    ("merge on another key", lambda d: ph.run_op("join", d, d, "inner", ["i"], [], [], "_x", "_y",
                                                 leftIndex=False, rightIndex=False),
     lambda d: pd.merge(d, d, on="i")),
    ("group-by sum", lambda d: ph.run_op("groupby_agg", d.drop(columns="t"), ["s"], ["sum"], [],
                                         [], as_index=True, dropna=True, sort=True),
     lambda d: d.drop(columns="t").groupby("s").sum()),
    ("group-by count, missing keys kept",
     lambda d: ph.run_op("groupby_agg", d, ["s"], ["count"], [], [], as_index=True, dropna=False,
                         sort=True),
     lambda d: d.groupby("s", dropna=False).count()),
    ("group-by max of it", lambda d: ph.run_op("groupby_agg", d[["i", "s"]], ["i"], ["max"], [],
                                               [], as_index=True, dropna=True, sort=True),
     lambda d: d[["i", "s"]].groupby("i").max()),
    *[(f"group-by {how} of it",
       lambda d, how=how: ph.run_op("groupby_agg", d[["i", "s"]], ["i"], [how], [], [],
                                    as_index=True, dropna=True, sort=True),
       lambda d, how=how: d[["i", "s"]].groupby("i").agg(how))
      for how in ("first", "last", "nunique", "count")],
    ("sort", lambda d: ph.run_op("sort_values", d, ["s", "i"], [True, False], ignore_index=False,
                                 is_series=False, na_pos=True, stable=True),
     lambda d: d.sort_values(["s", "i"], ascending=[True, False], kind="stable")),
    ("drop_duplicates", lambda d: ph.run_op("drop_duplicates", d, ["s"], "first",
                                            ignore_index=False, keep_org_index_when_no_dup=False),
     lambda d: d.drop_duplicates(["s"])),
    ("duplicated", lambda d: ph.run_op("duplicated", d, ["s"], "last").iloc[:, 0].rename(None),
     lambda d: d.duplicated(["s"], keep="last")),
]

# pandas' group keys of missing text are NaN; a key without a type stays
# None here (equal as missing values).
KEY_INTENDED = {("group-by count, missing keys kept", "all None"): "missing key shown as None"}


def test_untyped_keys_like_pandas():
    assert run_cases(KEY_CASES, FRAMES, KEY_INTENDED) == []
    # The same, values compared as missing values.
    df = FRAMES["all None"]
    ours = ph.run_op("groupby_agg", df, ["s"], ["count"], [], [], as_index=True, dropna=False,
                     sort=True)
    expected = df.groupby("s", dropna=False).count()
    assert ours.index.isna().all() and len(ours.index) == len(expected.index) == 1
    ph.assert_like_pandas(ours.reset_index(drop=True), expected.reset_index(drop=True))


def test_untyped_merge_keys_match_none_to_none():
    left = pd.DataFrame({"k": [None, None], "a": [1, 2]})
    right = pd.DataFrame({"k": [None, None, None], "b": [3, 4, 5]})
    for how in ("inner", "left", "right", "outer"):
        ours = ph.run_op("join", left, right, how, ["k"], [], [], "_x", "_y", leftIndex=False,
                         rightIndex=False)
        expected = pd.merge(left, right, on="k", how=how)
        ph.assert_like_pandas(ours, expected)
        assert all(x is None for x in ours["k"]), how


@pytest.mark.parametrize("right", [pd.DataFrame({"s": [1, 2], "w": [5, 6]}),
                                   pd.DataFrame({"s": [1.0, np.nan], "w": [5, 6]}),
                                   pd.DataFrame({"s": pd.to_datetime(["2020-01-01", None]),
                                                 "w": [5, 6]})],
                         ids=["int64", "float64", "datetime64"])
def test_all_none_key_against_a_typed_key_is_refused(right):
    # pandas refuses object keys of None against numeric and temporal keys;
    # without rows they meet any key.
    df = FRAMES["all None"]
    for how in ("inner", "left", "outer"):
        for left, other in ((df, right), (right, df)):
            ph.assert_error_like(
                lambda: ph.run_op("join", left, other, how, ["s"], [], [], "_x", "_y",
                                  leftIndex=False, rightIndex=False),
                ValueError, lambda: pd.merge(left, other, on="s", how=how))
    for how in ("inner", "left", "outer"):
        empty = FRAMES["query result"]
        ph.assert_like_pandas(ph.run_op("join", empty, right, how, ["s"], [], [], "_x", "_y",
                                        leftIndex=False, rightIndex=False),
                              pd.merge(empty, right, on="s", how=how),
                              intended=ORDER_INTENDED, case=(how, right["s"].dtype.kind))


def test_all_none_key_meets_booleans_and_categoricals():
    df = FRAMES["all None"]
    for right in (pd.DataFrame({"s": [True, False], "w": [5, 6]}),
                  pd.DataFrame({"s": pd.Categorical(["a", "b"]), "w": [5, 6]})):
        for how in ("inner", "left", "outer"):
            ph.assert_like_pandas(ph.run_op("join", df, right, how, ["s"], [], [], "_x", "_y",
                                            leftIndex=False, rightIndex=False),
                                  pd.merge(df, right, on="s", how=how))


# pandas sorts the outer keys of an object column's empty side against
# datetimes with NaT last; the key here is the datetime column's, NaT first
# as pandas sorts two datetime keys.
ORDER_INTENDED = {("outer", "M"): "NaT first, as between datetime keys"}


# ---------------------------------------------------------------------------
# Reductions and masks: missing values

AO = v.AggregateOptions()


def reduce(func, columns=("s",)):
    def ours(d):
        out = ph.run_op("aggregate", d[list(columns)], func, AO, axis=0)
        return out.iloc[:, 0].rename(None) if isinstance(func, str) else out
    return ours, lambda d: d[list(columns)].agg(func) if not isinstance(func, str) else \
        getattr(d[list(columns)], func)()


REDUCTION_CASES = [
    *[(name, *reduce(name)) for name in ("max", "min", "count", "nunique", "sum", "mean", "median",
                                         "std", "var")],
    ("min, max, count", *reduce(["min", "max", "count"])),
    ("max beside a float", *reduce("max", ("s", "f"))),
    ("agg by column", lambda d: ph.run_op("aggregate_specified", d, [["max"], ["sum"]], ["s", "i"],
                                          [], axis=0),
     lambda d: d.agg({"s": ["max"], "i": ["sum"]})),
    ("series max", lambda d: ph.run_op("aggregate_column.scalar", d[["s"]], "max", AO),
     lambda d: d["s"].max()),
    ("describe beside a number", lambda d: ph.run_op("describe", d[["s", "i"]]),
     lambda d: d[["s", "i"]].describe()),
]

def test_reductions_of_untyped_columns_like_pandas():
    # (pandas gives the sums, means, spreads and a maximum beside a float in an
    # object Series: None, 0 or NaN)
    assert run_cases(REDUCTION_CASES, UNTYPED) == []


def test_masks_without_a_type():
    df = FRAMES["all None"]
    # No rows of no type is an empty mask; missing values refuse as in pandas.
    empty = pd.DataFrame({"i": pd.Series([], dtype="int64")})
    ph.assert_like_pandas(ph.run_op("filter", empty, pd.Series([], dtype=object), no_align=True),
                          empty)
    for frame in ("query result", "no rows"):
        rows = FRAMES[frame]
        ph.assert_like_pandas(ph.run_op("filter", rows, rows["s"], no_align=False),
                              rows[rows["s"].astype(bool)])
    ph.assert_error_like(lambda: ph.run_op("filter", df, df["s"], no_align=False), ValueError,
                         "Cannot mask with non-boolean array containing NA / NaN values")


def test_describe_of_untyped_column_alone_is_refused_as_text():
    # pandas describes object columns by count, unique, top and freq, which
    # is not done here for any object column (README).
    ph.assert_error_like(lambda: ph.run_op("describe", FRAMES["all None"][["s"]]),
                         v.NotImplementedError,
                         "describe is not supported for non-numeric columns!")


# ---------------------------------------------------------------------------
# Columns moved, filled, cast and written

def other_cases():
    return [
        ("isin", lambda d: ph.run_op("isin", d[["s"]], ["a"]), lambda d: d[["s"]].isin(["a"])),
        ("isin of a Series", lambda d: ph.run_op("isin.vector", d["s"],
                                                 pd.Series(["a"], dtype=object)),
         lambda d: d["s"].isin(pd.Series(["a"], dtype=object))),
        ("isnull", lambda d: ph.run_op("isnull", d[["s"]]), lambda d: d[["s"]].isnull()),
        ("concat with a typed frame", lambda d: ph.run_op("concat", [base_text(), d],
                                                          ignore_index=True, no_align=False),
         lambda d: pd.concat([base_text(), d], ignore_index=True)),
        ("fillna", lambda d: ph.run_op("fillna_scalar", d[["s"]], "x", [], []),
         lambda d: d[["s"]].fillna("x")),
        ("where", lambda d: ph.run_op("where.scalar", d[["s"]],
                                      d[["b"]].set_axis(["s"], axis=1), "z", None,
                                      cond_is_series=False),
         lambda d: d[["s"]].where(d[["b"]].set_axis(["s"], axis=1), "z")),
        ("setitem", lambda d: ph.run_op("setitem", d, "n", d[["s"]], ignore_index=False,
                                        series=False), lambda d: d.assign(n=d["s"])),
        ("assign a scalar", lambda d: ph.run_op("assign.scalar", d, ["s"], ["q"]),
         lambda d: d.assign(s="q")),
        *[(f"astype {dtype}", lambda d, dtype=dtype: ph.run_op("cast", d, ["s"], [dtype]),
           lambda d, dtype=dtype: d.astype({"s": dtype}))
          for dtype in ("float64", "bool", "str", "category", "datetime64[ns]")],
        ("to_csv", lambda d: ph.run_op("to_csv", d, ",", "", header=True, index=True,
                                       quoting_style=0), lambda d: d.to_csv()),
        ("set_index", lambda d: ph.run_op("set_index", d, ["s"], d, [], as_axis=False,
                                          as_new=False, drop=True, to_append=False,
                                          verify_integrity=False), lambda d: d.set_index("s")),
    ]


def base_text():
    return BASE[["i", "s"]]


def test_untyped_columns_moved_filled_and_written_like_pandas():
    assert run_cases(other_cases(), UNTYPED) == []


def test_astype_int_of_none_refused_as_pandas():
    df = FRAMES["all None"]
    ph.assert_error_like(lambda: ph.run_op("cast", df, ["s"], ["int64"]), TypeError,
                         lambda: df.astype({"s": "int64"}))
    empty = FRAMES["no rows"]
    ph.assert_like_pandas(ph.run_op("cast", empty, ["s"], ["int64"]),
                          empty.astype({"s": "int64"}))


def test_untyped_column_to_parquet(tmp_path):
    for frame in UNTYPED:
        df = FRAMES[frame][["i", "s"]]
        path = tmp_path / "t.parquet"
        ph.run_op("write_parquet", df, str(path), v.WriteParquetOptions())
        ph.assert_like_pandas(pd.read_parquet(path), pd.read_parquet(
            df.to_parquet(tmp_path / "p.parquet") or tmp_path / "p.parquet"))
