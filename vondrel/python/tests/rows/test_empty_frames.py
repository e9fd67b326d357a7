"""Frames of no rows through the row, assignment, reshaping and group-by
kernels, compared with pandas and at -O0: an empty query result (an int64
index) and a frame cut to no rows (a range index), each with a categorical
column whose categories must survive; the differences of no rows take
pandas' types; dropna over columns of no rows; concat of empty results
keeps the index type."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

FULL = pd.DataFrame({
    "i": [1, 5, 200, 3],
    "f": [1.5, np.nan, 2.0, 3.0],
    "b": [True, False, True, False],
    "t": pd.to_datetime(["2020-01-01", None, "2021-03-04", "2022-05-06"]),
    "d": pd.to_timedelta([1, 2, None, 4], unit="h"),
    "c": pd.Categorical(["x", "y", "x", "y"], categories=["x", "y", "z"]),
    "s": ["a", "b", "c", "d"],
})
FRAMES = {
    "query result": FULL[FULL.i > 1000],  # an int64 index of no labels
    "no rows": FULL.iloc[:0],             # a range index
}


RIGHT = pd.DataFrame({"i": [1, 7], "k": pd.Categorical(["p", "q"], categories=["q", "p"])})


# Merges leave out the boolean and text columns, whose fills pandas makes NaN
# and ours None (see the README).
MERGED = ["i", "f", "t", "d", "c"]


def _merge(left, right, how):
    return ph.run_op("join", left, right, how, ["i"], [], [], "_x", "_y", leftIndex=False,
                     rightIndex=False)


def _pandas_setitem(df, key, value):
    out = df.copy()
    out[key] = value
    return out


# (case, ours, pandas): each runs on both empty frames.
CATEGORY_CASES = [
    ("setitem", lambda df: ph.run_op("setitem", df, ["g"], df.i * 2, ignore_index=False,
                                     series=False),
     lambda df: _pandas_setitem(df, "g", df.i * 2)),
    ("setitem over new rows", lambda df: ph.run_op("setitem", df[["i", "t", "c"]], ["g"],
                                                   pd.Series([7, 8]), ignore_index=False,
                                                   series=False),
     lambda df: _pandas_setitem(df[["i", "t", "c"]], "g", pd.Series([7, 8]))),
    ("concat", lambda df: ph.run_op("concat", [df, df], ignore_index=False, no_align=False),
     lambda df: pd.concat([df, df])),
    ("concat ignore_index", lambda df: ph.run_op("concat", [df, df], ignore_index=True,
                                                 no_align=False),
     lambda df: pd.concat([df, df], ignore_index=True)),
    ("groupby head", lambda df: ph.run_op("groupby_head", df, ["i"], [], 1, dropna=True,
                                          with_selector=False),
     lambda df: df.groupby("i").head(1)),
    ("groupby tail", lambda df: ph.run_op("groupby_tail", df, ["i"], [], 2, dropna=True,
                                          with_selector=False),
     lambda df: df.groupby("i").tail(2)),
    ("sort then groupby head", lambda df: ph.run_op("groupby_sorted_head", df, ["f"], [True],
                                                    ["i"], [], 1, dropna=True, na_pos=True,
                                                    with_selector=False),
     lambda df: df.sort_values("f").groupby("i").head(1)),
    ("filter", lambda df: ph.run_op("filter", df, df.i > 2, no_align=False),
     lambda df: df[df.i > 2]),
    ("take", lambda df: ph.run_op("take_rows", df, pd.Series([], dtype="int64"),
                                  check_boundary=True, check_negative=True, ignore_index=False,
                                  is_scalar=False),
     lambda df: df.take([])),
    ("slice", lambda df: ph.run_op("slice", df, 0, 3, 1), lambda df: df.iloc[0:3]),
    ("sort by the categorical", lambda df: ph.run_op("sort_values", df, ["c"], [True],
                                                     ignore_index=False, is_series=False,
                                                     na_pos=True, stable=True),
     lambda df: df.sort_values("c", kind="stable")),
    ("reset_index", lambda df: ph.run_op("reset_index", df, allow_duplicates=False, drop=True,
                                         is_series=False),
     lambda df: df.reset_index(drop=True)),
    ("set_index", lambda df: ph.run_op("set_index", df, ["i"], df, [], as_axis=False,
                                       as_new=False, drop=True, to_append=False,
                                       verify_integrity=False),
     lambda df: df.set_index("i")),
    ("dropna", lambda df: ph.run_op("dropna", df, [], 0, ignore_index=False, is_any=True,
                                    thresh=0),
     lambda df: df.dropna()),
    ("drop_duplicates", lambda df: ph.run_op("drop_duplicates", df, [], "first",
                                             ignore_index=False,
                                             keep_org_index_when_no_dup=False),
     lambda df: df.drop_duplicates()),
    ("assign a scalar", lambda df: ph.run_op("assign.scalar", df, ["z"], 1),
     lambda df: df.assign(z=1)),
    ("project", lambda df: ph.run_op("project", df, ["c", "i"]), lambda df: df[["c", "i"]]),
    ("repeat", lambda df: ph.run_op("repeat", df, [2]), lambda df: df.loc[df.index.repeat(2)]),
    ("outer merge with rows", lambda df: _merge(df[MERGED], RIGHT, "outer"),
     lambda df: df[MERGED].merge(RIGHT, on="i", how="outer")),
    ("right merge with rows", lambda df: _merge(df[MERGED], RIGHT, "right"),
     lambda df: df[MERGED].merge(RIGHT, on="i", how="right")),
    ("inner merge", lambda df: _merge(df, RIGHT, "inner"),
     lambda df: df.merge(RIGHT, on="i", how="inner")),
    ("outer merge of no rows", lambda df: _merge(RIGHT, df[MERGED], "outer"),
     lambda df: RIGHT.merge(df[MERGED], on="i", how="outer")),
    ("groupby shift", lambda df: ph.run_op("groupby_shift", df[["i", "c", "t"]], ["i"], [], 1,
                                           dropna=True, with_selector=False),
     lambda df: df[["i", "c", "t"]].groupby("i").shift(1)),
]


@pytest.mark.parametrize("frame", sorted(FRAMES))
@pytest.mark.parametrize("case, ours, theirs", CATEGORY_CASES, ids=[c[0] for c in CATEGORY_CASES])
def test_no_rows_keep_categories_and_types(frame, case, ours, theirs):
    df = FRAMES[frame]
    ph.assert_like_pandas(ours(df), theirs(df))


# ---------------------------------------------------------------------------
# diff and shift: no rows (and no missing row, for 0 periods) still give
# pandas' types.

SMALL_INTS = pd.DataFrame({
    "i8": np.array([1, 4], dtype="int8"),
    "i32": np.array([1, 4], dtype="int32"),
    "u8": np.array([1, 4], dtype="uint8"),
    "u64": np.array([1, 4], dtype="uint64"),
    "f32": np.array([1, 4], dtype="float32"),
})


@pytest.mark.parametrize("frame", sorted(FRAMES) + ["small ints no rows", "small ints"])
@pytest.mark.parametrize("periods", [1, 0, -2])
def test_diff_and_shift_types_like_pandas(frame, periods):
    if frame.startswith("small ints"):
        df = SMALL_INTS.iloc[:0] if frame.endswith("no rows") else SMALL_INTS
    else:
        df = FRAMES[frame][["i", "f", "b", "t", "d"]]
    ph.assert_like_pandas(ph.run_op("diff", df, periods), df.diff(periods))
    ph.assert_like_pandas(ph.run_op("shift", df, periods), df.shift(periods))


def test_diff_of_no_datetimes_gives_timedeltas_with_total_seconds():
    s = FRAMES["query result"]["t"]
    b = ph.Body()
    d = b.op("diff", s, 1)
    b.output(b.op("datetime_total_seconds", d))
    b.series = True
    ph.assert_like_pandas(b.run(), s.diff().dt.total_seconds())


# ---------------------------------------------------------------------------
# dropna over the columns of a frame of no rows

@pytest.mark.parametrize("frame", sorted(FRAMES))
@pytest.mark.parametrize("how, thresh", [("all", None), ("any", None), (None, 1), (None, 0),
                                         (None, 3)])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_dropna_columns_of_no_rows(frame, how, thresh, ignore_index):
    df = FRAMES[frame]
    is_any = thresh is None and how == "any"
    limit = thresh if thresh is not None else (0 if is_any else 1)
    kw = dict(thresh=thresh) if thresh is not None else dict(how=how)
    ours = ph.run_op("dropna", df, [], 1, ignore_index=ignore_index, is_any=is_any, thresh=limit)
    ph.assert_like_pandas(ours, df.dropna(axis=1, ignore_index=ignore_index, **kw))


def test_dropna_rows_of_no_rows_with_ignore_index():
    df = FRAMES["query result"]
    ours = ph.run_op("dropna", df, [], 0, ignore_index=True, is_any=True, thresh=0)
    ph.assert_like_pandas(ours, df.dropna(ignore_index=True))


# ---------------------------------------------------------------------------
# concat of empty query results keeps their index type

def test_concat_of_empty_results_keeps_the_index_type():
    a = FULL[FULL.i > 1000][["i", "f"]]
    b = FULL[FULL.f > 100][["i", "f"]]
    named = a.rename_axis("k")
    texts = FULL.set_index("s")[["i", "f"]].iloc[:0]  # an object index: no common type
    cases = [
        ([a, b], pd.concat([a, b])),
        ([a, named], pd.concat([a, named])),
        ([named, named], pd.concat([named, named])),
        ([a, FULL[["i", "f"]]], pd.concat([a, FULL[["i", "f"]]])),
        ([a, texts], pd.concat([a, texts])),
    ]
    for tables, expected in cases:
        ph.assert_like_pandas(ph.run_op("concat", tables, ignore_index=False, no_align=False),
                              expected)
