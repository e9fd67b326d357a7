"""pandas frames through the backend "zelk" and back: from_pandas and to_pandas
kernels, the host-side helpers, and the host-language kernel set's conventions."""
import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import program_helper as ph
import vondrel_frames as vf
from frame_programs import FRAME_RESULT, from_pandas, round_trip, to_pandas
from programs import get_string, program


def _frames():
    n = 4
    base = {"i": np.arange(n, dtype="int64"), "f": [0.5, np.nan, 2.5, 3.5],
            "s": ["a", None, "c", "d"], "b": [True, False, True, False]}
    tuples = pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "x")], names=["up", "low"])
    return {
        "range index": pd.DataFrame(base),
        "range index with start, step and name": pd.DataFrame(
            base, index=pd.RangeIndex(10, 10 + 2 * n, 2, name="r")),
        "stored int index": pd.DataFrame(base, index=pd.Index([5, 3, 9, 5], name="k")),
        "stored unnamed string index": pd.DataFrame(base, index=list("wxyz")),
        "stored datetime index": pd.DataFrame(
            base, index=pd.DatetimeIndex(["2021-01-01", "2021-01-03", None, "2021-01-02"], name="day")),
        "two-level row index": pd.DataFrame(
            base, index=pd.MultiIndex.from_arrays([list("aabb"), [1, 2, 1, 2]], names=["g", None])),
        # Level names that are other levels' positions.
        "levels named by positions": pd.DataFrame(
            base, index=pd.MultiIndex.from_arrays(
                [["a", None, "b", "b"], [1, 2, 1, 2], list("xyyz")], names=[1, 0, None])),
        "tuple labels on two column levels": pd.DataFrame(np.arange(6).reshape(2, 3), columns=tuples),
        "integer labels": pd.DataFrame({10: [1, 2], -3: ["x", "y"]}),
        "default integer labels": pd.DataFrame(np.arange(6).reshape(3, 2)),
        "timestamp labels": pd.DataFrame([[1, 2]], columns=pd.to_datetime(["2021-01-01", "2021-01-02"])),
        "tuple labels on one level": pd.DataFrame(
            [[1, 2]], columns=pd.Index([("a", 1), ("b", 2)], tupleize_cols=False)),
        "named column axis": pd.DataFrame(base).rename_axis(columns="fields"),
        "categoricals": pd.DataFrame({
            "c": pd.Categorical(["x", None, "y", "x"], categories=["y", "x", "unused"]),
            "o": pd.Categorical([3, 1, None, 3], categories=[3, 1], ordered=True)}),
        "time zones and durations": pd.DataFrame({
            "t": pd.to_datetime(["2021-03-28 00:30", None, "2021-10-31 02:30", "2000-01-01 00:00"])
                   .tz_localize("Europe/Berlin", ambiguous=True),
            "u": pd.to_datetime(["2021-01-01", None, "2021-01-03", "2021-01-04"]).tz_localize("UTC"),
            "d": pd.to_timedelta(["1 day", None, "2 s", "-3 h"])}),
        # Read from pandas' arrays of times over their NumPy values.
        "times and durations of other units": pd.DataFrame({
            "s": np.array(["2021-01-01T00:00:01", "NaT", "1969-12-31T23:59:59", "2000-02-29"],
                          dtype="datetime64[s]"),
            "ms": np.array(["2021-01-01T00:00:00.001", "2021-01-02", "NaT", "1900-01-01"],
                           dtype="datetime64[ms]"),
            "us": np.array([1, -2, 3_000_000, "NaT"], dtype="timedelta64[us]")}),
        "other widths": pd.DataFrame({
            "i32": np.array([1, -2, 3, 4], dtype="int32"), "u64": np.array([2**64 - 1, 0, 1, 2], dtype="uint64"),
            "f32": np.array([1.5, 2, 3, 4], dtype="float32"), "u8": np.array([1, 2, 3, 255], dtype="uint8")}),
        "nullable integers": pd.DataFrame({"n": pd.array([1, None, -3, 2**62], dtype="Int64")}),
        "no data columns, one index level": pd.DataFrame(index=pd.Index([1, 2, 3], name="k")),
        "no data columns, range index": pd.DataFrame(index=pd.RangeIndex(3)),
        # pandas holds the first level as a range; the frame goes through
        # Table.from_pandas (no data columns), which must store it too.
        "no data columns, a range level beside a stored one": pd.DataFrame(
            index=pd.MultiIndex.from_arrays([pd.RangeIndex(3), list("abc")], names=["r", "s"])),
        "no data columns, levels of ranges": pd.DataFrame(
            index=pd.MultiIndex.from_product([range(2), range(0, 6, 2)])),
        "nullable index": pd.DataFrame({"v": [1.0, 2.0, 3.0]},
                                       index=pd.Index(pd.array([3, None, 1], dtype="Int64"), name="k")),
        "nullable index without missing values": pd.DataFrame(
            {"v": [1.0, 2.0]}, index=pd.Index(pd.array([2, 1], dtype="UInt8"))),
        "nullable index levels": pd.DataFrame({"v": [1, 2, 3]}, index=pd.MultiIndex.from_arrays(
            [pd.array([True, None, False], dtype="boolean"), pd.array([1.5, 2.5, None], dtype="Float64"),
             pd.array([1, 2, None], dtype="Int32")], names=["b", "f", "i"])),
        "no rows": pd.DataFrame({"a": pd.Series([], dtype="int64"), "b": pd.Series([], dtype=object)}),
        "empty": pd.DataFrame(),
        "long columns with lone missing values": _long_frame(),
    }


def _long_frame(n=200_003):
    # Columns are read in slices of 65536 rows: a missing value in one late
    # slice, in the last row, in the first row, or nowhere.
    f = np.linspace(0, 1, n)
    f[130_001] = np.nan
    f32 = np.ones(n, dtype="float32")
    f32[-1] = np.nan
    t = pd.date_range("2000-01-01", periods=n, freq="s").to_numpy()
    t[70_000] = np.datetime64("NaT")
    d = pd.to_timedelta(np.arange(n), unit="s").to_numpy()
    d[0] = np.timedelta64("NaT")
    return pd.DataFrame({"f": f, "f32": f32, "t": t, "d": d, "g": np.linspace(1, 2, n)})


FRAMES = _frames()


@pytest.mark.parametrize("name", list(FRAMES))
def test_frames_come_back_equal(name):
    df = FRAMES[name]
    frame, meta = round_trip(df)
    # pyarrow sees neutral names only; the labels travel in the metadata.
    assert all(str(c).startswith("__dummy_column_name__") for c in frame.columns)
    result = vf.apply_metadata(frame, meta, dtypes=df.dtypes)
    pd.testing.assert_frame_equal(result, df)


def test_index_metadata_tells_positions_and_ranges():
    df = FRAMES["two-level row index"]
    frame, meta = round_trip(df)
    assert list(frame.columns) == [f"__dummy_column_name__{i}" for i in range(6)]
    assert [(e.name, e.pos, e.is_range_index) for e in meta.additional_index_metadata.indexes] == [
        ("g", 4, False), (None, 5, False)]
    assert meta.is_multilevel_row_index
    _, meta = round_trip(FRAMES["range index with start, step and name"])
    [entry] = meta.additional_index_metadata.indexes
    assert (entry.name, entry.pos) == ("r", -1)
    assert (entry.range.start, entry.range.stop, entry.range.step) == (10, 18, 2)


def test_a_range_level_and_a_stored_level():
    # pyarrow stores the one index level; the description adds a range level
    # before it, which takes no field.
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0]}, index=pd.Index(list("xyz"), name="s"))
    entries = [v.IndexMetadataIndex(vf.column_name("r"), -1, v.IndexMetadataIndexRange(0, 6, 2)),
               v.IndexMetadataIndex(vf.column_name("s"), 1, v.IndexMetadataIndexRange(0, 0, 0))]
    meta = v.Metadata([v.ColumnMetadata(vf.column_name("a"))],
                      [v.ColumnMetadata(vf.column_name("r")), v.ColumnMetadata(vf.column_name("s"))],
                      vf.column_name(None), True).with_additional_index_metadata(v.IndexMetadata(entries))
    frame, out = round_trip(df, meta)
    assert frame.shape[1] == 2
    assert [(e.pos, e.is_range_index) for e in out.additional_index_metadata.indexes] == [
        (-1, True), (1, False)]
    expected = df.set_index(pd.MultiIndex.from_arrays([[0, 2, 4], list("xyz")], names=["r", "s"]))
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, out), expected)


def test_a_table_handle_serves_a_second_call():
    df = FRAMES["stored int index"][["i", "f"]]
    make = program(["!vondrel.pyobj", "!vondrel.metadata"], ["!vondrel.table"],
                   [from_pandas("t", "arg0", "arg1")], ["%t"])
    [table] = vf.run_program(make, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))],
                             ["!vondrel.table"])
    add = program(["!vondrel.table", "!vondrel.scalar", "!tfrt.chain"], FRAME_RESULT,
                  ['%r:2 = "vondrel.add.table.scalar"(%arg0, %arg1, %arg2) : '
                   "(!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)",
                   to_pandas("o", "r#0", "r#1")], ["%o#0", "%o#1", "%o#2"])
    # The table outlives the call that made it and serves two more, optimised.
    for k in [1, 2]:
        frame, meta, _ = vf.run_program(
            add, [("!vondrel.table", table), ("!vondrel.scalar", vf.scalar(k)), ("!tfrt.chain", None)],
            FRAME_RESULT)
        pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta), df + k)


def test_labels_that_several_columns_carry_go_through_as_they_came():
    df = pd.DataFrame([[1, 2.5, "x"]], columns=["a", "a", "b"])
    pd.testing.assert_frame_equal(vf.apply_metadata(*round_trip(df)), df)


def test_a_description_that_does_not_fit_the_frame_is_an_error():
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4]}, index=pd.Index([7, 8], name="k"))
    good = vf.frame_metadata(df)
    one_column = vf.frame_metadata(df[["a"]])
    no_index = v.Metadata([v.ColumnMetadata(vf.column_name(c)) for c in "ab"], [],
                          vf.column_name(None), False)
    long_range = vf.frame_metadata(pd.DataFrame({"a": [1, 2, 3], "b": [1, 2, 3]}))
    stored_as_range = vf.frame_metadata(df.reset_index(drop=True))
    cases = [
        (one_column, "the metadata does not describe the frame: it has 1 data columns and 1 stored "
                     "index levels, the frame converts to 3 columns"),
        (no_index, "the metadata does not describe the frame: it has 2 data columns and 0 stored "
                   "index levels, the frame converts to 3 columns"),
        (stored_as_range, "the metadata does not describe the frame: it has 2 data columns and 0 "
                          "stored index levels, the frame converts to 3 columns"),
    ]
    for meta, message in cases:
        with pytest.raises(ValueError, match="^" + message.replace("(", "\\(") + "$"):
            round_trip(df, meta)
    with pytest.raises(ValueError, match="does not span the frame's 2 rows"):
        round_trip(df.reset_index(drop=True), long_range)
    frame, meta = round_trip(df, good)
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta), df)


def test_python_errors_of_the_conversion_are_kernel_errors_in_one_line():
    # pyarrow's refusal of an object column of several kinds: the engine's
    # limit named, pyarrow's reason beside it.
    df = pd.DataFrame({"mixed": [1, "x"]})
    with pytest.raises(v.NotImplementedError) as raised:
        round_trip(df)
    text = str(raised.value)
    assert text.startswith("a column of objects of several kinds is not supported ("), text
    assert "\n" not in text and "Traceback" not in text


def test_sparse_dictionaries_are_rebuilt_before_conversion():
    # 10 rows: a dictionary of 5000 values is rebuilt (10 < 5000 / 100), one of
    # 1000 values is not (10 is not below 1000 / 100).
    for size, rebuilt in [(5000, True), (1000, False)]:
        categories = [f"c{i:05d}" for i in range(size)]
        df = pd.DataFrame({"c": pd.Categorical([categories[7], categories[3]] * 5, categories=categories)})
        frame, meta = round_trip(df)
        result = vf.apply_metadata(frame, meta)
        expected = list(sorted([categories[3], categories[7]])) if rebuilt else categories
        assert list(result["c"].cat.categories) == expected
        assert list(result["c"]) == list(df["c"])


def test_a_reader_kernel_reports_a_missing_file():
    ir = program([], ["!vondrel.table"],
                 [get_string("p", "unused.json"),
                  '%t = "vondrel.read_json"(%p) : (!tfrt.string) -> !vondrel.table'], ["%t"])
    with pytest.raises(FileNotFoundError, match="unused.json"):
        vf.run_program(ir, [], ["!vondrel.table"])


def test_round_trip_program_runs_with_and_without_optimisation():
    df = FRAMES["categoricals"]
    for flags in ["", "-O0"]:
        frame, meta = round_trip(df, flags=flags)
        pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta), df)


# pandas' nullable kinds of keys and index levels survive the operations that
# move them: the keys of a group-by and of a merge, set_index and reset_index.
NULLABLE = {
    "Int64": [3, None, 1, 3],
    "UInt8": [3, None, 1, 3],
    "Int32": [3, 2, 1, 3],
    "Float64": [1.5, None, 2.5, 1.5],
    "boolean": [True, None, False, True],
}


def _nullable_frames(dtype):
    values = NULLABLE[dtype]
    left = pd.DataFrame({"k": pd.array(values, dtype=dtype), "v": [1.0, 2.0, 3.0, 4.0],
                         "w": pd.array([1, None, 3, 4], dtype="Int64")})
    right = pd.DataFrame({"k": pd.array([values[0], values[2], None], dtype=dtype), "z": [10, 20, 30]})
    return left, right


def _merge(left, right, how, on=(), left_on=(), right_on=(), left_index=False, right_index=False):
    return ph.run_op("join", left, right, how, list(on), list(left_on), list(right_on), "_x", "_y",
                     leftIndex=left_index, rightIndex=right_index)


def _agg(df, keys, as_index=True, dropna=True):
    return ph.run_op("groupby_agg", df, keys, ["sum"], [], [], as_index=as_index, dropna=dropna,
                     sort=True)


NULLABLE_CASES = {
    "set_index": (lambda l, r: ph.run_op("set_index", l, ["k"], l, [], as_axis=False, as_new=False,
                                         drop=True, to_append=False, verify_integrity=False),
                  lambda l, r: l.set_index("k")),
    "reset_index": (lambda l, r: ph.run_op("reset_index", l.set_index("k"), allow_duplicates=False,
                                           drop=False, is_series=False),
                    lambda l, r: l.set_index("k").reset_index()),
    "group keys": (lambda l, r: _agg(l, ["k"]), lambda l, r: l.groupby("k").sum()),
    "group keys with missing": (lambda l, r: _agg(l, ["k"], dropna=False),
                                lambda l, r: l.groupby("k", dropna=False).sum()),
    "two group keys": (lambda l, r: _agg(l[["k", "w", "v"]], ["k", "w"]),
                       lambda l, r: l[["k", "w", "v"]].groupby(["k", "w"]).sum()),
    "group keys as columns": (lambda l, r: _agg(l, ["k"], as_index=False),
                              lambda l, r: l.groupby("k", as_index=False).sum()),
    "group head": (lambda l, r: ph.run_op("groupby_head", l, ["k"], [], 1, dropna=True,
                                          with_selector=False),
                   lambda l, r: l.groupby("k").head(1)),
    "merge inner": (lambda l, r: _merge(l, r, "inner", on=["k"]),
                    lambda l, r: l.merge(r, how="inner", on="k")),
    "merge outer": (lambda l, r: _merge(l, r, "outer", on=["k"]),
                    lambda l, r: l.merge(r, how="outer", on="k")),
    "merge right": (lambda l, r: _merge(l, r, "right", on=["k"]),
                    lambda l, r: l.merge(r, how="right", on="k")),
    "merge on a column and an index": (
        lambda l, r: _merge(l, r.set_index("k"), "left", left_on=["k"], right_index=True),
        lambda l, r: l.merge(r.set_index("k"), how="left", left_on="k", right_index=True)),
    "join on indexes": (
        lambda l, r: _merge(l.set_index("k"), r.set_index("k"), "outer", left_index=True,
                            right_index=True),
        lambda l, r: l.set_index("k").merge(r.set_index("k"), how="outer", left_index=True,
                                            right_index=True)),
    "cross merge": (lambda l, r: _merge(l, r, "cross"), lambda l, r: l.merge(r, how="cross")),
    "value counts": (lambda l, r: ph.run_op("value_counts", l["k"], ascending=False, dropna=False,
                                            is_series=True, normalize=False, sort=True),
                     lambda l, r: l["k"].value_counts(dropna=False)),
    "value counts ascending": (
        lambda l, r: ph.run_op("value_counts", l["k"], ascending=True, dropna=False,
                               is_series=True, normalize=False, sort=True),
        lambda l, r: l["k"].value_counts(dropna=False, ascending=True)),
    "value counts unsorted": (
        lambda l, r: ph.run_op("value_counts", l["k"], ascending=False, dropna=False,
                               is_series=True, normalize=False, sort=False),
        lambda l, r: l["k"].value_counts(dropna=False, sort=False)),
    "melt": (lambda l, r: ph.run_op("melt", l, ["k"], ["w"], "variable", "value", ignore_index=True),
             lambda l, r: l.melt(id_vars=["k"], value_vars=["w"])),
    "where": (lambda l, r: ph.run_op("where.scalar", l[["w"]], l[["v"]].set_axis(["w"], axis=1) > 1.5,
                                     0, None, cond_is_series=False),
              lambda l, r: l[["w"]].where(l[["v"]].set_axis(["w"], axis=1) > 1.5, 0)),
    "concat": (lambda l, r: ph.run_op("concat", [l, r], ignore_index=True, no_align=False),
               lambda l, r: pd.concat([l, r], ignore_index=True)),
    "concat on the index": (
        lambda l, r: ph.run_op("concat", [l.set_index("k"), r.set_index("k")], ignore_index=False,
                               no_align=False),
        lambda l, r: pd.concat([l.set_index("k"), r.set_index("k")])),
    "concat beside NumPy numbers": (
        lambda l, r: ph.run_op("concat", [l[["w"]], l[["v"]].rename(columns={"v": "w"})],
                               ignore_index=True, no_align=False),
        lambda l, r: pd.concat([l[["w"]], l[["v"]].rename(columns={"v": "w"})], ignore_index=True)),
}


@pytest.mark.parametrize("case", list(NULLABLE_CASES))
@pytest.mark.parametrize("dtype", list(NULLABLE))
def test_nullable_keys_and_levels_keep_their_dtype(dtype, case):
    left, right = _nullable_frames(dtype)
    ours, theirs = NULLABLE_CASES[case]
    ph.assert_like_pandas(ours(left, right), theirs(left, right))


# A datetime or timedelta index keeps pandas' frequency where pandas keeps it:
# through the conversions, operations that leave the index as it is, slices,
# evenly spaced takes, filters of one run and sorts; it loses it where pandas
# does (rows out of step, an index made of a column's values).
DAYS = pd.DataFrame({"x": np.arange(8.0), "y": np.arange(8)},
                    index=pd.date_range("2020-01-01", periods=8, freq="D", name="d"))


def _take(df, positions):
    return ph.run_op("take_rows", df, pd.DataFrame({"p": positions}), check_boundary=True,
                     check_negative=True, ignore_index=False, is_scalar=False)


def _sort_index(df, ascending):
    return ph.run_op("sort_index", df, [ascending], ignore_index=False, is_series=False,
                     na_pos=True, stable=True)


FREQ_CASES = {
    "series": (lambda df: ph.run_op("add.table.scalar", df["x"], 1), lambda df: df["x"] + 1),
    "frame": (lambda df: ph.run_op("add.table.scalar", df, 1), lambda df: df + 1),
    "slice": (lambda df: ph.run_op("slice", df, 2, 6, 1), lambda df: df.iloc[2:6]),
    "slice from the end": (lambda df: ph.run_op("slice", df, -3, None, 1), lambda df: df.iloc[-3:]),
    "take every other row": (lambda df: _take(df, [1, 3, 5]), lambda df: df.iloc[1:7:2]),
    "take backwards": (lambda df: _take(df, [-1, -2, -3]), lambda df: df.iloc[[-1, -2, -3]]),
    "take one row": (lambda df: _take(df, [4]), lambda df: df.iloc[[4]]),
    "take out of step": (lambda df: _take(df, [0, 3, 4]), lambda df: df.iloc[[0, 3, 4]]),
    "take a row twice": (lambda df: _take(df, [2, 2]), lambda df: df.iloc[[2, 2]]),
    "filter one run": (lambda df: ph.run_op("filter", df, df["x"] > 2.5, no_align=False),
                       lambda df: df[df["x"] > 2.5]),
    "filter with gaps": (lambda df: ph.run_op("filter", df, df["y"] % 3 != 0, no_align=False),
                         lambda df: df[df["y"] % 3 != 0]),
    "aligned with fewer rows": (
        lambda df: ph.run_op("add.table.table", df[["x"]], df[["x"]].iloc[2:5]),
        lambda df: df[["x"]] + df[["x"]].iloc[2:5]),
    "aligned with rows out of step": (
        lambda df: ph.run_op("add.table.table", df[["x"]].iloc[[0, 1, 3]], df[["x"]].iloc[[4, 6]]),
        lambda df: df[["x"]].iloc[[0, 1, 3]] + df[["x"]].iloc[[4, 6]]),
    "sort_index ascending": (lambda df: _sort_index(df, True), lambda df: df.sort_index()),
    "sort_index descending": (lambda df: _sort_index(df, False),
                              lambda df: df.sort_index(ascending=False)),
    "index from a column": (
        lambda df: ph.run_op("set_index", df.reset_index(), ["d"], df, [], as_axis=False,
                             as_new=False, drop=True, to_append=False, verify_integrity=False),
        lambda df: df.reset_index().set_index("d")),
    "index to a column and back": (
        lambda df: ph.run_op("set_index", ph.run_op("reset_index", df, allow_duplicates=False,
                                                    drop=False, is_series=False),
                             ["d"], df, [], as_axis=False, as_new=False, drop=True,
                             to_append=False, verify_integrity=False),
        lambda df: df.reset_index().set_index("d")),
}
FREQ_INDEXES = {
    "days": DAYS.index,
    "hours in a time zone": pd.date_range("2021-03-27 22:00", periods=8, freq="2h", tz="Europe/Berlin"),
    "business days": pd.bdate_range("2024-01-05", periods=8),
    "month ends": pd.date_range("2024-01-31", periods=8, freq="ME"),
    "durations": pd.timedelta_range("1h", periods=8, freq="90min", name="t"),
}


# One index kind shows the cases of an index made of a column.
FREQ_PAIRS = [(case, index) for case in FREQ_CASES for index in FREQ_INDEXES
              if not case.startswith("index ") or index == "days"]


@pytest.mark.parametrize("case, index", FREQ_PAIRS)
def test_a_regular_index_keeps_its_frequency_where_pandas_does(case, index):
    df = DAYS.set_axis(FREQ_INDEXES[index])
    ours, theirs = FREQ_CASES[case]
    result, expected = ours(df), theirs(df)
    ph.assert_like_pandas(result, expected)
    assert result.index.freq == expected.index.freq, (result.index.freq, expected.index.freq)

