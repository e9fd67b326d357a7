"""set_index with new index arrays, column selection by a table of positions,
the Feather reader with a description, the empty optional table and the typed
null scalars, each through `execute` against pandas."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

# ---------------------------------------------------------------------------
# set_index with new index arrays: the data columns of a second table become
# the index levels.

FRAME = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", None]},
                     index=pd.Index([10, 20, 30], name="old"))


def set_new_index(df, arrays, names=(), as_axis=False, append=False, verify=False):
    return ph.run_op("set_index", df, [], arrays, list(names), as_axis=as_axis, as_new=True,
                     drop=False, to_append=append, verify_integrity=verify)


def with_index(df, index):
    out = df.copy()
    out.index = index
    return out


_WHEN = pd.to_datetime(["2024-03-01", None, "1999-12-31"])

# (case, arrays, names, as_axis, append, pandas' answer)
SET_INDEX_CASES = [
    ("df.index = Index(name=...)", pd.DataFrame({"new": [7, 8, 9]}), [], True, False,
     lambda df: with_index(df, pd.Index([7, 8, 9], name="new"))),
    ("set_index(Index)", pd.DataFrame({"n": ["p", "q", "r"]}), [], False, False,
     lambda df: df.set_index(pd.Index(["p", "q", "r"], name="n"))),
    ("names replace the arrays' own", pd.DataFrame({"n": [3.5, np.nan, 1.0]}), ["x"], False,
     False, lambda df: df.set_index(pd.Index([3.5, np.nan, 1.0], name="x"))),
    ("two arrays unnamed", pd.DataFrame({"p": [1, 2, 3], "q": ["c", "b", "a"]}), [None, None],
     False, False,
     lambda df: df.set_index([np.array([1, 2, 3]), np.array(["c", "b", "a"], dtype=object)])),
    ("appended to the old level", pd.DataFrame({"n": _WHEN}), [], False, True,
     lambda df: df.set_index(pd.Index(_WHEN, name="n"), append=True)),
    ("a Series is taken by position", pd.DataFrame({"s": pd.Series([5, 6, 7], index=[2, 1, 0])}),
     [], False, False, lambda df: df.set_index(pd.Series([5, 6, 7], index=[2, 1, 0], name="s"))),
    ("nullable and categorical levels",
     pd.DataFrame({"i": pd.array([1, None, 3], dtype="Int64"),
                   "c": pd.Categorical(["u", "v", "u"])}), [], False, False,
     lambda df: df.set_index([pd.Index(pd.array([1, None, 3], dtype="Int64"), name="i"),
                              pd.CategoricalIndex(["u", "v", "u"], name="c")])),
]


@pytest.mark.parametrize("case, arrays, names, as_axis, append, expected", SET_INDEX_CASES,
                         ids=[c[0] for c in SET_INDEX_CASES])
def test_set_index_with_new_arrays_like_pandas(case, arrays, names, as_axis, append, expected):
    ours = set_new_index(FRAME, arrays, names, as_axis=as_axis, append=append)
    ph.assert_like_pandas(ours, expected(FRAME))


def test_set_index_with_new_arrays_on_two_level_columns():
    df = pd.DataFrame([[1, 2.5], [3, 4.5]],
                      columns=pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")], names=["l", "m"]))
    ours = set_new_index(df, pd.DataFrame({"k": ["r", "s"]}))
    ph.assert_like_pandas(ours, df.set_index(pd.Index(["r", "s"], name="k")))


def test_set_index_as_axis_of_a_frame_without_data_columns():
    # The new axis sets the row count of a frame that has no data columns.
    empty = pd.DataFrame(index=range(2))
    ours = set_new_index(empty, pd.DataFrame({"n": [5, 6, 7]}), as_axis=True)
    ph.assert_like_pandas(ours, with_index(pd.DataFrame(index=range(3)),
                                           pd.Index([5, 6, 7], name="n")))
    # Without as_axis the lengths must agree, as with data columns.
    ph.assert_error_like(lambda: set_new_index(empty, pd.DataFrame({"n": [5, 6, 7]})), ValueError,
                         "Length mismatch: Expected 2 rows, received array of length 3")


def test_set_index_with_new_arrays_errors():
    short = pd.DataFrame({"n": [1, 2]})
    # pandas' own text for set_index; the same for the new axis of a frame
    # with data columns (pandas words that one "Expected axis has 3 elements").
    ph.assert_error_like(lambda: set_new_index(FRAME, short), ValueError,
                         lambda: FRAME.set_index(pd.Index([1, 2])))
    ph.assert_error_like(lambda: set_new_index(FRAME, short, as_axis=True), ValueError,
                         "Length mismatch: Expected 3 rows, received array of length 2")
    two = pd.DataFrame({"p": [1, 2, 3], "q": [4, 5, 6]})
    ph.assert_error_like(lambda: set_new_index(FRAME, two, ["x"]), ValueError,
                         "Length mismatch: Expected 2 columns, received 1")
    ph.assert_error_like(lambda: set_new_index(FRAME, two, ["x", "y", "z"]), ValueError,
                         "Length mismatch: Expected 2 columns, received 3")
    ph.assert_error_like(lambda: set_new_index(FRAME, two[[]]), ValueError,
                         lambda: FRAME.set_index([]))


def test_set_index_with_new_arrays_verify_integrity():
    repeated = pd.DataFrame({"n": [1, 1, 2]})
    ph.assert_error_like(lambda: set_new_index(FRAME, repeated, verify=True), ValueError,
                         "Index has duplicate keys")
    # Only the new levels are checked: the old level would make the rows unique.
    ph.assert_error_like(lambda: set_new_index(FRAME, repeated, append=True, verify=True),
                         ValueError, "Index has duplicate keys")
    pairs = pd.DataFrame({"p": [1, 1, 2], "q": ["a", "b", "a"]})
    ours = set_new_index(FRAME, pairs, verify=True)
    ph.assert_like_pandas(ours, FRAME.set_index(pd.MultiIndex.from_frame(pairs),
                                                verify_integrity=True))


def test_set_index_by_keys_reads_no_arrays():
    # Without as_new the arrays and names are not read, whatever their shape.
    ours = ph.run_op("set_index", FRAME, ["a"], pd.DataFrame({"n": [1]}), ["p", "q"],
                     as_axis=False, as_new=False, drop=True, to_append=False,
                     verify_integrity=False)
    ph.assert_like_pandas(ours, FRAME.set_index("a"))


# ---------------------------------------------------------------------------
# take_cols_table: df.iloc[:, positions] with the positions as a column.

def take_cols_table(df, colids, negative=True, ignore_index=False):
    return ph.run_op("take_cols_table", df, colids, check_boundary=True,
                     check_negative=negative, ignore_index=ignore_index)


def test_take_cols_table_like_pandas():
    df = pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5], "c": ["x", "y"]}, index=[10, 20])
    positions = lambda *p: pd.DataFrame({"k": np.array(p, dtype="int64")})
    ph.assert_like_pandas(take_cols_table(df, positions(2, 0, 0)), df.iloc[:, [2, 0, 0]])
    ph.assert_like_pandas(take_cols_table(df, positions(-1, 1)), df.iloc[:, [-1, 1]])
    mask = pd.DataFrame({"m": [True, False, True]})
    ph.assert_like_pandas(take_cols_table(df, mask), df.loc[:, [True, False, True]])
    ph.assert_like_pandas(take_cols_table(df, positions(1), ignore_index=True),
                          df.iloc[:, [1]].reset_index(drop=True))
    ph.assert_error_like(lambda: take_cols_table(df, positions(3)), IndexError,
                         "indices are out-of-bounds")
    ph.assert_error_like(lambda: take_cols_table(df, positions(-1), negative=False), IndexError,
                         "indices are out-of-bounds")
    ph.assert_error_like(lambda: take_cols_table(df, pd.DataFrame({"m": [True]})), IndexError,
                         "Boolean index has wrong length: 1 instead of 3")
    ph.assert_error_like(lambda: take_cols_table(df, pd.DataFrame({"k": [0], "j": [1]})),
                         ValueError, "unsupported `colids` with 2 columns")


# ---------------------------------------------------------------------------
# read_feather_with_metadata reads what the plain reader reads.

@pytest.mark.parametrize("columns", [[], ["c", "a"]])
def test_read_feather_with_metadata_equals_the_plain_reader(tmp_path, columns):
    path = tmp_path / "frame.feather"
    frame = pd.DataFrame({"a": [1, 2, 3], "b": ["x", None, "z"],
                          "c": pd.to_datetime(["2024-01-01", None, "1960-01-01"])})
    frame.to_feather(path)
    meta = ph.run_op("read_feather_metadata", str(path), columns)
    plain = ph.run_op("read_feather", str(path), columns)
    described = ph.run_op("read_feather_with_metadata", str(path), columns, meta)
    ph.assert_like_pandas(described, plain)
    ph.assert_like_pandas(described, pd.read_feather(path, columns=columns or None))


# ---------------------------------------------------------------------------
# The empty optional table: a join without a row mask on one side.

def test_join_with_one_side_unmasked():
    left = pd.DataFrame({"k": [1, 2, 3, 2], "a": [0.5, -1.0, 2.0, 3.0]})
    right = pd.DataFrame({"k": [2, 3, 4], "b": [20, 30, 40]})
    rmask = pd.DataFrame({"m": [True, False, True]})
    ours = ph.run_op("join_with_mask", left, right, "inner", ["k"], [], [], "_x", "_y", None,
                     rmask, leftIndex=False, leftNoAlign=False, rightIndex=False,
                     rightNoAlign=True)
    ph.assert_like_pandas(ours, left.merge(right[rmask["m"].to_numpy()], how="inner", on="k"))
    neither = ph.run_op("join_with_mask", left, right, "left", ["k"], [], [], "_x", "_y", None,
                        None, leftIndex=False, leftNoAlign=False, rightIndex=False,
                        rightNoAlign=False)
    ph.assert_like_pandas(neither, left.merge(right, how="left", on="k"))


# ---------------------------------------------------------------------------
# Typed null scalars as operands: they keep the column's type.

def test_typed_null_scalars_in_operations():
    f32 = pd.DataFrame({"f": np.array([1.5, -2.0, 3.0], dtype="float32")})
    cond = f32 > 0
    ours = ph.run_op("where.scalar", f32, cond, ph.null("f32"), 0, cond_is_series=False)
    ph.assert_like_pandas(ours, f32.where(cond))
    assert ours["f"].dtype == np.float32
    ph.assert_like_pandas(ph.run_op("add.table.scalar", f32, ph.null("f32")), f32 + np.nan)

    when = pd.DataFrame({"t": pd.to_datetime(["2024-01-01", "2024-06-30", None])})
    ph.assert_like_pandas(ph.run_op("eq.table.scalar", when, ph.null("timestamp_ns")),
                          when == pd.NaT)
    ph.assert_like_pandas(ph.run_op("sub.table.scalar", when, ph.null("timestamp_ns")),
                          when - pd.Timestamp("NaT"))

    spans = pd.DataFrame({"d": pd.to_timedelta(["1 day", None, "-3 h"])})
    ph.assert_like_pandas(ph.run_op("add.table.scalar", spans, ph.null("duration_ns")),
                          spans + pd.Timedelta("NaT"))
    ph.assert_like_pandas(ph.run_op("add.table.scalar", when, ph.null("duration_ns")),
                          when + pd.Timedelta("NaT"))
