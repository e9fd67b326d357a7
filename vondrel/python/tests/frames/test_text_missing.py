"""Missing text values come back as the Python objects pandas itself holds.

Arrow keeps one kind of null; pandas shows a missing text cell as None or as
float NaN depending on where it came from. These cases compare the objects
cell by cell (`is None` against a float NaN), which assert_frame_equal does
not: a frame read from pandas keeps its None or NaN through row selection,
sorting and string methods; fills made by merges, alignment, concatenation
and group-by keys are NaN; shift, group-by first/last and the Parquet and
JSON readers give None, as pandas does.
"""
import math

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
from io_programs import took_pandas_road

N = None
NAN = np.nan

# A frame whose missing text was None, one whose missing text was NaN, one
# without missing text.
TEXTS = {
    "none": ["a", N, "b", N, "a", "c"],
    "nan": ["a", NAN, "b", NAN, "a", "c"],
    "full": ["a", "d", "b", "e", "a", "c"],
}

# Where pandas holds both None and NaN in one column (a column's own None
# next to fills of NaN, or NaN next to shift's None), ours holds one kind per
# column: NaN, pandas' own missing value and what its fills give.
MIXED = {
    ("shift", "nan"), ("shift back", "nan"),
    ("concat, missing column", "none"), ("aligned columns", "none"),
}


def kind(x):
    if x is None:
        return None
    if isinstance(x, float) and math.isnan(x):
        return "NaN"
    if x is pd.NA:
        return "NA"
    return x


def kinds(values):
    return [kind(x) for x in list(values)]


def frame(texts):
    return pd.DataFrame({"s": pd.Series(texts, dtype=object), "v": range(len(texts))})


def assert_same_objects(ours, theirs, column="s", mixed=False):
    if column == "index":
        got, want = kinds(ours.index), kinds(theirs.index)
    else:
        got, want = kinds(ours[column]), kinds(theirs[column])
    if mixed:
        assert None in want and "NaN" in want, "pandas no longer mixes None and NaN here"
        want = ["NaN" if x is None else x for x in want]
    assert got == want, f"\nours:   {got}\npandas: {want}"


RIGHT = pd.DataFrame({"v": [0, 2, 4], "t": pd.Series(["x", "y", "z"], dtype=object)})

# (name, ours, pandas, column compared): one program over frame(texts).
FAMILIES = [
    ("round trip", lambda df: ph.run_op("project", df, ["s", "v"]), lambda df: df, "s"),
    ("filter", lambda df: ph.run_op("filter", df, df["v"] > 0, no_align=False),
     lambda df: df[df["v"] > 0], "s"),
    ("sort", lambda df: ph.run_op("sort_values", df, ["v"], [False], ignore_index=False,
                                  is_series=False, na_pos=True, stable=True),
     lambda df: df.sort_values("v", ascending=False, kind="stable"), "s"),
    ("sort by text", lambda df: ph.run_op("sort_values", df, ["s"], [True], ignore_index=False,
                                          is_series=False, na_pos=True, stable=True),
     lambda df: df.sort_values("s", kind="stable"), "s"),
    ("take", lambda df: ph.run_op("take_rows", df, pd.DataFrame({"p": [3, 1, 0]}),
                                  check_boundary=True, check_negative=True, ignore_index=False,
                                  is_scalar=False),
     lambda df: df.take([3, 1, 0]), "s"),
    ("drop_duplicates", lambda df: ph.run_op("drop_duplicates", df, ["s"], "first",
                                             ignore_index=False, keep_org_index_when_no_dup=False),
     lambda df: df.drop_duplicates(["s"]), "s"),
    ("set_index", lambda df: ph.run_op("set_index", df, ["s"], df, [], as_axis=False,
                                       as_new=False, drop=True, to_append=False,
                                       verify_integrity=False),
     lambda df: df.set_index("s"), "index"),
    ("upper", lambda df: ph.run_op("str_unary_method", df[["s"]], "upper"),
     lambda df: df[["s"]].apply(lambda c: c.str.upper()), "s"),
    ("shift", lambda df: ph.run_op("shift", df, 2), lambda df: df.shift(2), "s"),
    ("shift back", lambda df: ph.run_op("shift", df, -1), lambda df: df.shift(-1), "s"),
    # The right side's text is filled where the left has no partner.
    ("merge left", lambda df: ph.run_op("join", df, RIGHT, "left", ["v"], [], [], "_x", "_y",
                                        leftIndex=False, rightIndex=False),
     lambda df: df.merge(RIGHT, how="left", on="v"), "t"),
    ("merge left, own side", lambda df: ph.run_op("join", df, RIGHT, "left", ["v"], [], [],
                                                  "_x", "_y", leftIndex=False, rightIndex=False),
     lambda df: df.merge(RIGHT, how="left", on="v"), "s"),
    ("merge right, filled side", lambda df: ph.run_op("join", df.iloc[:3], RIGHT, "right",
                                                      ["v"], [], [], "_x", "_y",
                                                      leftIndex=False, rightIndex=False),
     lambda df: df.iloc[:3].merge(RIGHT, how="right", on="v"), "s"),
    ("concat, missing column", lambda df: ph.run_op("concat", [df, RIGHT], ignore_index=True,
                                                    no_align=False),
     lambda df: pd.concat([df, RIGHT], ignore_index=True), "s"),
    ("aligned columns", lambda df: ph.run_op("create_table.from_columns",
                                             [df["v"].iloc[:2], df["s"].iloc[1:]], ["v", "s"]),
     lambda df: pd.DataFrame({"v": df["v"].iloc[:2], "s": df["s"].iloc[1:]}), "s"),
    ("group keys", lambda df: ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [], as_index=True,
                                        dropna=False, sort=True),
     lambda df: df.groupby("s", dropna=False).agg("sum"), "index"),
    ("group keys as column", lambda df: ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [],
                                                  as_index=False, dropna=False, sort=False),
     lambda df: df.groupby("s", dropna=False, as_index=False, sort=False).agg("sum"), "s"),
]


@pytest.mark.parametrize("texts", list(TEXTS))
@pytest.mark.parametrize("name,ours,theirs,column", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_missing_text_objects_like_pandas(name, ours, theirs, column, texts):
    df = frame(TEXTS[texts])
    out, expected = ours(df), theirs(df)
    ph.assert_like_pandas(out, expected, check_index_type=False, check_dtype=False)
    assert_same_objects(out, expected, column, mixed=(name, texts) in MIXED)


def test_group_first_last_give_none_min_max_nan():
    # Groups 2 and 3 hold no text: pandas' first/last give None, min/max NaN,
    # whichever missing value the input held.
    for texts in (["a", "b", N, NAN], ["a", "b", NAN, NAN], ["a", "b", N, N]):
        df = pd.DataFrame({"k": [1, 1, 2, 3], "s": pd.Series(texts, dtype=object)})
        for how in ("first", "last", "min", "max"):
            ours = ph.run_op("groupby_agg", df, ["k"], [how], [], [], as_index=True,
                             dropna=False, sort=True)
            assert_same_objects(ours, df.groupby("k").agg(how))
        ours = ph.run_op("groupby_agg", df, ["k"], [["first", "min"]], ["s"], [],
                         as_index=False, dropna=True, sort=True)
        expected = df.groupby("k", as_index=False).agg({"s": ["first", "min"]})
        assert kinds(ours[("s", "first")]) == kinds(expected[("s", "first")])
        assert kinds(ours[("s", "min")]) == kinds(expected[("s", "min")])


def test_group_keys_are_nan_whatever_the_input_held():
    for texts in (["a", N, "a", N], ["a", NAN, N, "a"], [N, N, "b", "a"]):
        df = pd.DataFrame({"k": pd.Series(texts, dtype=object), "j": ["x", N, N, "y"],
                           "v": range(4)})
        for keys in (["k"], ["k", "j"]):
            ours = ph.run_op("groupby_agg", df, keys, ["count"], [], [], as_index=False,
                             dropna=False, sort=True)
            expected = df.groupby(keys, as_index=False, dropna=False).agg("count")
            for key in keys:
                assert_same_objects(ours, expected, key)


def test_readers_give_pandas_missing_text(tmp_path):
    source = pd.DataFrame({"s": ["x", N, "y"], "t": ["p", NAN, N], "v": [1, 2, 3]})
    csv = tmp_path / "t.csv"
    source.to_csv(csv, index=False)
    ours, by_pandas = took_pandas_road(lambda: ph.run_op("read_csv", str(csv), v.ReadCSVOptions()))
    assert not by_pandas
    for column in ("s", "t"):
        assert_same_objects(ours, pd.read_csv(csv), column)
    parquet = tmp_path / "t.parquet"
    source.to_parquet(parquet)
    ours = ph.run_op("read_parquet", str(parquet), [])
    for column in ("s", "t"):
        assert_same_objects(ours, pd.read_parquet(parquet), column)
    json = tmp_path / "t.json"
    source.to_json(json, orient="records", lines=True)
    ours = ph.run_op("read_json", str(json))
    for column in ("s", "t"):
        assert_same_objects(ours, pd.read_json(json, lines=True), column)
    feather = tmp_path / "t.feather"
    source.to_feather(feather)
    ours = ph.run_op("read_feather", str(feather), [])
    for column in ("s", "t"):
        assert_same_objects(ours, pd.read_feather(feather), column)
    # Read text keeps None through row selection.
    ours = ph.run_op("filter", ph.run_op("read_parquet", str(parquet), []),
                     pd.Series([False, True, True]), no_align=True)
    assert kinds(ours["t"]) == [None, None]


def test_index_levels_keep_their_missing_text():
    df = pd.DataFrame({"s": ["a", N, "b"]}, index=pd.Index(["x", N, "z"], name="i"))
    keep = pd.Series([True, True, False], index=df.index)
    ours = ph.run_op("filter", df, keep, no_align=False)
    assert_same_objects(ours, df[keep], "index")
    df.index = pd.Index(["x", NAN, "z"], name="i")
    keep.index = df.index
    assert_same_objects(ph.run_op("filter", df, keep, no_align=False), df[keep], "index")
    # pandas' multi-level indexes hold NaN at a missing label.
    df.index = pd.MultiIndex.from_arrays([["x", N, "z"], [1, 2, 3]])
    keep.index = df.index
    ours = ph.run_op("filter", df, keep, no_align=False)
    assert kinds(ours.index.get_level_values(0)) == kinds(df[keep].index.get_level_values(0))


def test_text_dtypes_and_mixed_columns():
    # pandas' string dtype of either storage stays so, with NA
    # (test_arrow_strings.py).
    for dtype in ("string", "string[pyarrow]"):
        df = pd.DataFrame({"s": pd.Series(["a", N, "b"], dtype=dtype)})
        ours = ph.run_op("sort_values", df, ["s"], [True], ignore_index=False, is_series=False,
                         na_pos=True, stable=True)
        assert ours["s"].dtype == df["s"].dtype
        assert kinds(ours["s"]) == ["a", "b", "NA"]
    # A column holding both: one kind per column, NaN.
    df = pd.DataFrame({"s": pd.Series(["a", NAN, N, "b"], dtype=object), "v": range(4)})
    ours = ph.run_op("filter", df, df["v"] > 0, no_align=False)
    assert kinds(ours["s"]) == ["NaN", "NaN", "b"]
    assert kinds(df[df["v"] > 0]["s"]) == ["NaN", None, "b"]


def as_objects(result):
    """`result` with its string-dtype columns and index as object values, None at NA."""
    def objects(values):
        values = pd.Series(values)
        return values.astype(object).where(values.notna(), None)
    out = result.copy()
    for i in range(out.shape[1]):
        if isinstance(out.iloc[:, i].dtype, pd.StringDtype):
            out.isetitem(i, objects(out.iloc[:, i]))
    if isinstance(out.index.dtype, pd.StringDtype):
        out.index = pd.Index(objects(out.index).tolist(), dtype=object, name=out.index.name)
    return out


@pytest.mark.parametrize("name,ours,theirs,column", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_arrow_text_of_several_chunks(name, ours, theirs, column):
    # A string[pyarrow] column read from a file holds one Arrow chunk per
    # piece read; it converts as the same values as one chunk would.
    import pyarrow as pa
    texts = TEXTS["none"]
    chunks = pa.chunked_array([pa.array(texts[:2]), pa.array([], pa.string()),
                               pa.array(texts[2:5]), pa.array(texts[5:])])
    df = pa.table({"s": chunks, "v": pa.array(range(len(texts)))}).to_pandas(
        types_mapper={pa.string(): pd.StringDtype("pyarrow")}.get)
    assert df["s"].array._pa_array.num_chunks > 1
    expected = theirs(frame(texts))
    result = ours(df)
    held = result.index if column == "index" else result[column]
    if isinstance(held.dtype, pd.StringDtype):
        # Text that stays pandas' Arrow-backed strings (test_arrow_strings.py)
        # is compared with pandas' answer for them.
        ph.assert_like_pandas(result, theirs(df), check_index_type=False)
        return
    out = as_objects(result)
    ph.assert_like_pandas(out, expected, check_index_type=False, check_dtype=False)
    assert_same_objects(out, expected, column, mixed=(name, "none") in MIXED)


def test_split_pads_with_none():
    for texts in (["a b", "c", N], ["a b", "c", "d"], ["a b", "c", NAN]):
        s = pd.Series(texts, dtype=object, name="s")
        ours = ph.run_op("str_split", s.to_frame(), " ", -1, expand=True, regex=False,
                         reverse=False)
        expected = s.str.split(" ", expand=True)
        for column in expected.columns:
            want = kinds(expected[column])
            if None in want and "NaN" in want:  # pandas pads NaN rows' neighbours with None
                want = ["NaN" if x is None else x for x in want]
            assert kinds(ours[column]) == want, column


# (name, ours, pandas) over frame(texts); each gives a list of objects.
VALUE_FAMILIES = [
    ("to_numpy", lambda df: list(ph.run_op("to_numpy", df[["s"]], flags=("",))),
     lambda df: list(df["s"].to_numpy())),
    ("to_numpy, two columns",
     lambda df: list(ph.run_op("to_numpy", df[["s", "v"]], flags=("",))[:, 0]),
     lambda df: list(df[["s", "v"]].to_numpy()[:, 0])),
    ("unique", lambda df: list(ph.run_op("unique", df[["s"]], flags=("",))),
     lambda df: list(df["s"].unique())),
    ("value_counts labels",
     lambda df: list(ph.run_op("value_counts", df["s"], is_series=True, sort=True,
                               ascending=False, dropna=False, normalize=False).index),
     lambda df: list(df["s"].value_counts(dropna=False).index)),
    ("repeat", lambda df: list(ph.run_op("repeat", df, [2])["s"]),
     lambda df: list(df["s"].repeat(2))),
    ("concat rows", lambda df: list(ph.run_op("concat", [df, df.iloc[::-1]], ignore_index=True,
                                              no_align=False)["s"]),
     lambda df: list(pd.concat([df, df.iloc[::-1]], ignore_index=True)["s"])),
    ("join on index, own side",
     lambda df: list(ph.run_op("join", df, RIGHT.set_index("v"), "left", [], [], [], "_x", "_y",
                               leftIndex=True, rightIndex=True)["s"]),
     lambda df: list(df.merge(RIGHT.set_index("v"), how="left", left_index=True,
                              right_index=True)["s"])),
    ("join on index, filled side",
     lambda df: list(ph.run_op("join", df, RIGHT.set_index("v"), "left", [], [], [], "_x", "_y",
                               leftIndex=True, rightIndex=True)["t"]),
     lambda df: list(df.merge(RIGHT.set_index("v"), how="left", left_index=True,
                              right_index=True)["t"])),
    ("melt, values", lambda df: list(ph.run_op("melt", df.assign(t=df["s"]), ["v"], ["s", "t"],
                                               None, "value", ignore_index=True)["value"]),
     lambda df: list(df.assign(t=df["s"]).melt(["v"], ["s", "t"])["value"])),
    ("melt, id column", lambda df: list(ph.run_op("melt", df, ["s"], ["v"], None, "value",
                                                  ignore_index=False)["s"]),
     lambda df: list(df.melt(["s"], ["v"], ignore_index=False)["s"])),
    ("group head", lambda df: list(ph.run_op("groupby_head", df, ["v"], [], 1, dropna=True,
                                             with_selector=False)["s"]),
     lambda df: list(df.groupby("v").head(1)["s"])),
]


@pytest.mark.parametrize("texts", list(TEXTS))
@pytest.mark.parametrize("name,ours,theirs", VALUE_FAMILIES, ids=[f[0] for f in VALUE_FAMILIES])
def test_missing_text_values_like_pandas(name, ours, theirs, texts):
    df = frame(TEXTS[texts])
    assert kinds(ours(df)) == kinds(theirs(df))


def test_where_keeps_none_only_without_fills():
    df = frame(TEXTS["none"])[["s"]]
    for keep in ([True] * 6, [True, False] * 3):
        cond = pd.DataFrame({"s": keep})
        ours = ph.run_op("where.scalar", df, cond, None, None, cond_is_series=False)
        expected = df.where(cond)
        want = kinds(expected["s"])
        if None in want and "NaN" in want:
            want = ["NaN" if x is None else x for x in want]
        assert kinds(ours["s"]) == want


@pytest.mark.parametrize("storage", ["python", "pyarrow"])
def test_str_dtype_comes_in_as_object_text_with_nan(storage):
    # pandas' "str" dtype (StringDtype with NaN, the default only under
    # pandas' future string option): object text whose missing values are NaN,
    # and results of object text, as pandas 2.3 gives them for object text.
    values = ["ab", N, "cd"]
    df = pd.DataFrame({"s": pd.Series(values, dtype=pd.StringDtype(storage, na_value=np.nan))})
    as_object = df.astype(object)
    ours = ph.run_op("str_unary_method", df["s"], "upper")
    assert ours.dtype == object and kinds(ours) == ["AB", "NaN", "CD"]
    ph.assert_like_pandas(ours, as_object["s"].str.upper())
    ours = ph.run_op("sort_values", df, ["s"], [True], ignore_index=False, is_series=False,
                     na_pos=True, stable=True)
    ph.assert_like_pandas(ours, as_object.sort_values("s"))
    assert kinds(ours["s"]) == ["ab", "cd", "NaN"]
