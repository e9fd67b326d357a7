"""pandas' Arrow-backed strings ("string[pyarrow]") through `execute`.

A program whose text all came from "string[pyarrow]" columns gives its text
results back in that dtype, over its own Arrow memory, where pandas' own
operation keeps it (row selection, sorting, merges, group-by keys); the
results equal pandas', dtype and missing values (NA) included. Text of any
other kind read in the same program (object columns, the "str" dtype whose
missing value is NaN, Arrow's large_string dtype, files) makes every text
result an object column of Python strings, as before. pandas' string dtype
of python storage ("string[python]") is kept alike when it is the only text
a program reads.
"""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph

ARROW = "string[pyarrow]"
N = None

TEXTS = {
    "with missing": ["a", N, "b", "日本語", "a", N, "é", "b"],
    "full": ["a", "zz", "b", "日本語", "a", "", "é", "b"],
}


def frame(texts, dtype=ARROW):
    return pd.DataFrame({"s": pd.Series(texts, dtype=dtype), "v": range(len(texts))})


def _categorical(df):
    return df[["s"]].astype("category")


RIGHT = pd.DataFrame({"v": [0, 2, 4, 40], "t": pd.Series(["x", N, "z", "w"], dtype=ARROW)})
KEYED = pd.DataFrame({"s": pd.Series(["a", "b", "q"], dtype=ARROW), "w": [1.5, 2.5, 3.5]})

# (name, ours, pandas): one program over frame(texts).
FAMILIES = [
    ("round trip", lambda df: ph.run_op("project", df, ["s", "v"]), lambda df: df),
    ("filter", lambda df: ph.run_op("filter", df, df["v"] % 3 != 1, no_align=False),
     lambda df: df[df["v"] % 3 != 1]),
    ("sort", lambda df: ph.run_op("sort_values", df, ["v"], [False], ignore_index=False,
                                  is_series=False, na_pos=True, stable=True),
     lambda df: df.sort_values("v", ascending=False, kind="stable")),
    ("sort by text", lambda df: ph.run_op("sort_values", df, ["s"], [True], ignore_index=False,
                                          is_series=False, na_pos=True, stable=True),
     lambda df: df.sort_values("s", kind="stable")),
    ("take", lambda df: ph.run_op("take_rows", df, pd.DataFrame({"p": [3, 1, 0, 5]}),
                                  check_boundary=True, check_negative=True, ignore_index=False,
                                  is_scalar=False),
     lambda df: df.take([3, 1, 0, 5])),
    ("head", lambda df: ph.run_op("slice", df, 1, 5, 1), lambda df: df.iloc[1:5]),
    ("set_index", lambda df: ph.run_op("set_index", df, ["s"], df, [], as_axis=False,
                                       as_new=False, drop=True, to_append=False,
                                       verify_integrity=False),
     lambda df: df.set_index("s")),
    ("merge inner", lambda df: ph.run_op("join", df, RIGHT, "inner", ["v"], [], [], "_x", "_y",
                                         leftIndex=False, rightIndex=False),
     lambda df: df.merge(RIGHT, how="inner", on="v")),
    # The right side's text is filled (NA) where the left has no partner.
    ("merge left", lambda df: ph.run_op("join", df, RIGHT, "left", ["v"], [], [], "_x", "_y",
                                        leftIndex=False, rightIndex=False),
     lambda df: df.merge(RIGHT, how="left", on="v")),
    ("merge outer", lambda df: ph.run_op("join", df, RIGHT, "outer", ["v"], [], [], "_x", "_y",
                                         leftIndex=False, rightIndex=False),
     lambda df: df.merge(RIGHT, how="outer", on="v")),
    ("merge on text", lambda df: ph.run_op("join", df, KEYED, "inner", ["s"], [], [], "_x", "_y",
                                           leftIndex=False, rightIndex=False),
     lambda df: df.merge(KEYED, how="inner", on="s")),
    ("group keys", lambda df: ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [], as_index=True,
                                        dropna=True, sort=True),
     lambda df: df.groupby("s").agg("sum")),
    ("group keys as column", lambda df: ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [],
                                                  as_index=False, dropna=True, sort=False),
     lambda df: df.groupby("s", as_index=False, sort=False).agg("sum")),
    # The sizes of the selected text: Int64 of Arrow's storage, int64 of python's.
    ("group sizes of the text", lambda df: ph.run_op("groupby_select_agg", df, ["v"], ["size"],
                                                     [], [], "s", as_index=False, dropna=True,
                                                     sort=True),
     lambda df: df.groupby("v", as_index=False)["s"].size()),
    # Tests and lengths of a categorical of such text answer as of the text.
    ("tests of its categorical", lambda df: ph.run_op("str_startswith", _categorical(df), "a",
                                                      na=-1),
     lambda df: _categorical(df)["s"].str.startswith("a").to_frame()),
    ("lengths of its categorical", lambda df: ph.run_op("str_unary_method", _categorical(df),
                                                        "len"),
     lambda df: _categorical(df)["s"].str.len().to_frame()),
]


@pytest.mark.parametrize("texts", list(TEXTS))
@pytest.mark.parametrize("name,ours,theirs", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_arrow_strings_stay_arrow_strings(name, ours, theirs, texts):
    df = frame(TEXTS[texts])
    ph.assert_like_pandas(ours(df), theirs(df))


PYTHON = "string[python]"


@pytest.mark.parametrize("texts", list(TEXTS))
@pytest.mark.parametrize("name,ours,theirs",
                         [f for f in FAMILIES if not f[0].startswith("merge")],
                         ids=[f[0] for f in FAMILIES if not f[0].startswith("merge")])
def test_python_storage_strings_stay_so(name, ours, theirs, texts):
    # pandas' string dtype of python storage is kept alike, when every text
    # of the call is of it.
    df = frame(TEXTS[texts], PYTHON)
    ph.assert_like_pandas(ours(df), theirs(df))


@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("as_index", [True, False])
def test_python_storage_group_keys(as_index, dropna):
    df = pd.DataFrame({"key": pd.array(["a", "b", N, "a"], dtype=PYTHON), "a": [1, 2, 3, 4]})
    ours = ph.run_op("groupby_select_agg", df, ["key"], ["sum"], [], [], "a", as_index=as_index,
                     dropna=dropna, sort=False)
    theirs = df.groupby("key", as_index=as_index, dropna=dropna, sort=False)[["a"]].sum()
    ph.assert_like_pandas(ours, theirs)
    # Beside string[pyarrow] text both storages come back as object.
    both = df.assign(o=pd.array(["x", "y", "z", N], dtype=ARROW))
    ours = ph.run_op("groupby_select_agg", both, ["key"], ["sum"], [], [], "a", as_index=False,
                     dropna=dropna, sort=False)
    assert ours["key"].dtype == object


def test_group_keys_with_missing_keys_stay_arrow_strings():
    # With dropna=False the missing key is a group: its key column stays
    # pandas' Arrow-backed strings, NA there, as pandas keeps it.
    df = frame(TEXTS["with missing"])
    ours = ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [], as_index=False, dropna=False,
                     sort=True)
    ph.assert_like_pandas(ours, df.groupby("s", as_index=False, dropna=False).agg("sum"))


def test_results_share_the_inputs_arrow_memory():
    df = frame(TEXTS["with missing"])
    ours = ph.run_op("project", df, ["s"], series=False)
    ours_chunk = ours["s"].array._pa_array.chunk(0)
    theirs_chunk = df["s"].array._pa_array.chunk(0)
    assert ours_chunk.buffers()[2].address == theirs_chunk.buffers()[2].address
    # A large column keeps its chunks through a merge, values and NA alike.
    rng = np.random.default_rng(3)
    n = 200_000
    words = np.array(["MAIL", "SHIP", "日本語", None, "x" * 30], dtype=object)
    left = pd.DataFrame({"k": rng.integers(0, 5000, n),
                         "s": pd.Series(words[rng.integers(0, 5, n)], dtype=ARROW)})
    right = pd.DataFrame({"k": np.arange(0, 5000, 2),
                          "t": pd.Series([f"r{i}" for i in range(2500)], dtype=ARROW)})
    for how in ("inner", "left"):
        ours = ph.run_op("join", left, right, how, ["k"], [], [], "_x", "_y", leftIndex=False,
                         rightIndex=False)
        ph.assert_like_pandas(ours, left.merge(right, how=how, on="k"))


# Text of another kind beside the Arrow-backed strings: every text result is
# Python strings, as before.
OTHERS = {
    "object column": pd.Series(["p", N, "q", "r"], dtype=object),
    "str dtype": pd.Series(["p", N, "q", "r"], dtype=pd.StringDtype("pyarrow", na_value=np.nan)),
    "python storage": pd.Series(["p", N, "q", "r"], dtype="string[python]"),
    "large_string dtype": pd.Series(pd.array(["p", N, "q", "r"],
                                             dtype=pd.ArrowDtype(pa.large_string()))),
    "categorical": pd.Series(["p", N, "q", "r"], dtype="category"),
}


@pytest.mark.parametrize("other", list(OTHERS))
def test_other_text_read_keeps_python_strings(other):
    df = pd.DataFrame({"s": pd.Series(["a", N, "b", "é"], dtype=ARROW), "o": OTHERS[other]})
    ours = ph.run_op("filter", df, pd.Series([True, True, False, True]), no_align=True)
    assert ours["s"].dtype == object
    assert ours["s"].tolist() == ["a", None, "é"]
    # The other text in a frame of its own likewise.
    ours = ph.run_op("join", frame(TEXTS["full"]), OTHERS[other].to_frame("t").assign(v=range(4)),
                     "inner", ["v"], [], [], "_x", "_y", leftIndex=False, rightIndex=False)
    assert ours["s"].dtype == object
    assert ours["s"].tolist() == TEXTS["full"][:4]


def test_text_of_files_keeps_python_strings(tmp_path):
    path = tmp_path / "t.parquet"
    pd.DataFrame({"v": [0, 1, 2], "f": ["x", "y", "z"]}).to_parquet(path)
    b = ph.Body()
    joined = b.op("join", b.table(frame(TEXTS["full"])), b.op("read_parquet", str(path), []),
                  "inner", ["v"], [], [], "_x", "_y", leftIndex=False, rightIndex=False)
    b.output(joined)
    ours = b.run()
    assert ours["s"].dtype == object and ours["f"].dtype == object
    assert ours["s"].tolist() == ["a", "zz", "b"]
    # The next program knows nothing of the file's text.
    df = frame(TEXTS["full"])
    ph.assert_like_pandas(ph.run_op("project", df, ["s"], series=False), df[["s"]])


def test_columns_of_several_chunks():
    # A frame made from an Arrow table of several chunks holds its text in
    # those chunks; it is read as it is, beside the frame's other columns.
    table = pa.table({"s": pa.chunked_array([["a", None, "b"], [], ["日本語", "a"]]),
                      "v": pa.chunked_array([[1, 2, 3], [], [4, 5]])})
    df = table.to_pandas(types_mapper={pa.string(): pd.StringDtype("pyarrow")}.get)
    assert df["s"].array._pa_array.num_chunks > 1
    for ours, theirs in [(ph.run_op("project", df, ["s", "v"]), df),
                         (ph.run_op("filter", df, df["v"] > 1, no_align=False), df[df["v"] > 1]),
                         (ph.run_op("groupby_agg", df, ["s"], ["sum"], [], [], as_index=True,
                                    dropna=True, sort=True), df.groupby("s").agg("sum"))]:
        ph.assert_like_pandas(ours, theirs)
