"""Frames from pandas converted for the columns a program reads only: wide
frames through programs whose users read different columns of one frame,
optimised (the frame converted in part) and at -O0 (whole), against pandas."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

N = 40


def _wide(index=None, columns=None):
    rng = np.random.default_rng(7)
    data = {f"x{i}": rng.normal(size=N) for i in range(8)}
    data.update({
        "n": pd.array([None if i % 5 == 0 else i for i in range(N)], dtype="Int64"),
        "s": [None if i % 7 == 0 else f"t{i % 4}" for i in range(N)],
        "d": pd.date_range("2021-01-01", periods=N, freq="h"),
        "c": pd.Categorical([["p", "q", None][i % 3] for i in range(N)]),
        "b": [i % 2 == 0 for i in range(N)],
        "k": np.arange(N, dtype="int32"),
    })
    df = pd.DataFrame(data, index=index)
    if columns is not None:
        df.columns = columns
    return df


FRAMES = {
    "range index": _wide(),
    "range index with start and step": _wide(index=pd.RangeIndex(5, 5 + 3 * N, 3, name="r")),
    "stored int index": _wide(index=pd.Index(np.arange(N)[::-1] * 10, name="id")),
    "two-level row index": _wide(index=pd.MultiIndex.from_arrays(
        [np.arange(N) % 3, np.arange(N)], names=["g", None])),
    "time-zone index": _wide(index=pd.DatetimeIndex(list(pd.date_range(
        "2021-03-28", periods=N, freq="20min", tz="Europe/Berlin")), name="t")),
    "categorical index": _wide(index=pd.CategoricalIndex([["u", "v", None][i % 3] for i in range(N)],
                                                         name="cat")),
    "float index with NaN": _wide(index=pd.Index([np.nan if i % 6 == 0 else i / 4 for i in range(N)])),
    "text index": _wide(index=pd.Index([f"r{i}" if i % 9 else None for i in range(N)], name="s")),
    "named column axis": _wide().rename_axis(columns="fields"),
    "integer labels": _wide(columns=list(range(100, 114))),
}
LABELS = {name: list(df.columns) for name, df in FRAMES.items()}


def _cols(b, labels):
    return b.value("!vondrel.vector_or_scalar_of_column_name", list(labels))


@pytest.mark.parametrize("name", list(FRAMES))
def test_users_reading_different_columns_of_one_frame(name):
    df = FRAMES[name]
    x3, n, s, d, k = (LABELS[name][i] for i in (3, 8, 9, 10, 13))
    b = ph.Body()
    t = b.table(df)
    # Three users: a mask over x3, a projection of n and s, a projection of d.
    mask = b.op("gt.vector.scalar", b.op("project", t, b.value(
        "!vondrel.vector_or_scalar_of_column_name", x3)), 0.0)
    picked = b.op("filter", b.op("project", t, _cols(b, [s, n])), mask, no_align=False)
    b.output(picked)
    b.output(b.op("project", t, _cols(b, [d, k])))
    ours = b.run()
    ph.assert_like_pandas(ours[0], df[df[x3] > 0][[s, n]])
    ph.assert_like_pandas(ours[1], df[[d, k]])


@pytest.mark.parametrize("name", list(FRAMES))
def test_a_frame_returned_as_it_came_keeps_every_column(name):
    df = FRAMES[name]
    b = ph.Body()
    t = b.table(df)
    b.output(b.op("project", t, _cols(b, LABELS[name][11:12])))
    b.output(t)
    narrow, whole = b.run()
    ph.assert_like_pandas(narrow, df[LABELS[name][11:12]])
    ph.assert_like_pandas(whole, df)


def test_a_filtered_frame_keeps_the_columns_read_after_the_filter():
    # The filter's mask and the projection after it need x0, s, c of the frame.
    df = FRAMES["stored int index"]
    b = ph.Body()
    t = b.table(df)
    mask = b.op("gt.vector.scalar", b.op("project", t, b.value(
        "!vondrel.vector_or_scalar_of_column_name", "x0")), 0.5)
    kept = b.op("filter", t, mask, no_align=False)
    b.output(b.op("project", kept, _cols(b, ["c", "s"])))
    ph.assert_like_pandas(b.run(), df[df["x0"] > 0.5][["c", "s"]])


@pytest.mark.parametrize("read", [["k"], ["x0"], ["x0", "k"]])
def test_labels_that_several_columns_carry_are_read_as_pandas_holds_them(read):
    # Every column of a repeated label is read, whether the program reads
    # another column only, that label or both.
    dup = _wide(columns=["x0", "x0"] + LABELS["range index"][2:])
    b = ph.Body()
    b.output(b.op("project", b.table(dup), _cols(b, read)))
    ph.assert_like_pandas(b.run(), dup[read])


@pytest.mark.parametrize("name", list(FRAMES))
def test_a_column_the_program_does_not_read_is_not_converted(name):
    # Values of mixed kinds in an object column have no Arrow type: the column
    # fails where it is read, the frame's other columns answer (the columns
    # the program reads converted alone, or the whole frame at -O0).
    df = FRAMES[name].copy()
    df.insert(4, 999 if name == "integer labels" else "mixed", [1, "a"] * (N // 2))
    read = [LABELS[name][i] for i in (9, 8, 1)]
    b = ph.Body()
    b.output(b.op("project", b.table(df), _cols(b, read)))
    ph.assert_like_pandas(b.run(), df[read])
    whole = ph.Body()
    whole.output(whole.table(df))
    with pytest.raises(v.NotImplementedError, match="a column of objects of several kinds"):
        whole.run()


@pytest.mark.parametrize("name, text", [
    ("range index", "it has 2 data columns and 0 stored index levels, the frame converts to 14"),
    ("stored int index", "it has 2 data columns and 1 stored index levels, the frame converts "
                         "to 15")])
def test_a_description_that_does_not_fit_fails_alike(name, text):
    # The description names fewer columns than the frame has: the same error
    # whether the program's one column is converted alone or not.
    df = FRAMES[name]
    b = ph.Body()
    obj = b.input("!vondrel.pyobj", df)
    meta = b.input("!vondrel.metadata", vf.frame_metadata(df[["x0", "x1"]]))
    t = b._line("vondrel.from_pandas.frame.metadata", [obj, meta], "", ["!vondrel.table"])[0]
    b.output(b.op("project", t, _cols(b, ["x1"])))
    with pytest.raises(ValueError, match="the metadata does not describe the frame: " + text):
        b.run()


def test_group_wise_correlation_reads_its_keys_and_selection():
    # x.groupby(["k"])[["x1"]].corrwith(x["x2"]): the keys, the selected
    # column and the other series are read; the unconvertible column is not.
    # Without a selection every column is, and the call fails.
    df = FRAMES["stored int index"].copy()
    df["k"] = df["k"] % 4
    df.insert(4, "mixed", [1, "a"] * (N // 2))

    def program(selection):
        b = ph.Body()
        t = b.table(df)
        other = b.op("project", t, b.value("!vondrel.vector_or_scalar_of_column_name", "x2"))
        b.output(b.op("groupby_corrwith", t, ["k"], selection, other, as_index=True,
                      dropna=True, sort=True, with_selector=bool(selection)))
        return b

    expected = df.groupby(["k"])[["x1"]].corrwith(df["x2"])
    ph.assert_like_pandas(program(["x1"]).run(), expected)
    with pytest.raises(v.NotImplementedError, match="a column of objects of several kinds"):
        program([]).run()
