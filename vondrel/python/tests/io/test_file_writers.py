"""CSV and Parquet writers of the backend "zelk" through `execute`: what they
write reads back with pandas as the frame that was written."""
import io
import json

import numpy as np
import pandas as pd
import pyarrow.parquet as pq
import pytest

import program_helper as ph
import vondrel_ext as v
from io_programs import to_csv, write_csv, write_parquet

FRAME = pd.DataFrame({
    "i": pd.Series([1, -2, 3, 40], dtype="int64"),
    "f": [0.1, np.nan, 2.5, 1e300],
    "s": ["plain", "with,comma", None, 'quote"d'],
    "b": [True, False, True, False],
    "t": pd.to_datetime(["2021-01-01 10:00:00", None, "1969-12-31 23:59:59", "2000-02-29 00:00:00"]),
})


@pytest.mark.parametrize("sep,na_rep,index_kind", [
    (",", "", "range"), (";", "NA", "named"), ("\t", "-", "two levels"), ("|", "", "strings")])
def test_csv_file_reads_back_as_the_frame(tmp_path, sep, na_rep, index_kind):
    df = FRAME.copy()
    index_col = 0
    if index_kind == "named":
        df.index = pd.Index([7, 5, 9, 1], name="k")
    elif index_kind == "two levels":
        df.index = pd.MultiIndex.from_arrays([["a", "a", "b", "b"], [1, 2, 1, 2]], names=["g", "n"])
        index_col = [0, 1]
    elif index_kind == "strings":
        df.index = pd.Index(list("wxyz"))
    path = tmp_path / "out.csv"
    write_csv(df, path, sep=sep, na_rep=na_rep)
    back = pd.read_csv(path, sep=sep, index_col=index_col, parse_dates=["t"],
                       na_values=[na_rep] if na_rep else None)
    expected = df if index_kind != "range" else df
    if index_kind == "range":
        back.index.name = None
        expected = df.set_axis(pd.Index(range(4)), axis=0)
        back.index = pd.Index(back.index.to_list())
    pd.testing.assert_frame_equal(back, expected, check_index_type=False)


def test_csv_without_header_and_index(tmp_path):
    path = tmp_path / "out.csv"
    write_csv(FRAME, path, header=False, index=False)
    back = pd.read_csv(path, header=None, parse_dates=[4])
    expected = FRAME.copy()
    expected.columns = range(5)
    pd.testing.assert_frame_equal(back, expected)


def test_to_csv_string_and_quoting_styles():
    text = to_csv(FRAME, index=False)
    back = pd.read_csv(io.StringIO(text), parse_dates=["t"])
    pd.testing.assert_frame_equal(back, FRAME)
    # Quoting where needed gives the same frame; quoting every value too.
    for quoting in (2, 4):
        back = pd.read_csv(io.StringIO(to_csv(FRAME, index=False, quoting=quoting)),
                           parse_dates=["t"])
        pd.testing.assert_frame_equal(back, FRAME)
    # The header as pandas writes it: quoted only under the quoting styles
    # that quote text.
    assert to_csv(FRAME.iloc[:0], index=False) == FRAME.iloc[:0].to_csv(index=False)
    assert to_csv(FRAME.iloc[:0], index=False, quoting=2).splitlines() == ['"i","f","s","b","t"']
    with pytest.raises(RuntimeError, match="^Unsupported quoting style: 1$"):
        to_csv(FRAME, quoting=1)


def test_csv_labels_that_are_not_single_values_need_header_false():
    df = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]))
    with pytest.raises(v.NotImplementedError, match="single-level scalar column name"):
        to_csv(df)
    assert to_csv(df, header=False, index=False) == "1,2\n"


def test_csv_write_failure_is_an_os_error_naming_the_path(tmp_path):
    path = tmp_path / "no such directory" / "out.csv"
    with pytest.raises(OSError, match="no such directory"):
        write_csv(FRAME, path)


PARQUET_FRAMES = {
    "range index": FRAME,
    "range index with step": FRAME.set_axis(pd.RangeIndex(10, 18, 2, name="r"), axis=0),
    "integer index": FRAME.set_axis(pd.Index([5, 3, 9, 5], name="k"), axis=0),
    "unnamed string index": FRAME.set_axis(pd.Index(list("wxyz")), axis=0),
    "datetime index": FRAME.set_axis(pd.DatetimeIndex(
        ["2021-01-01", "2021-01-03", None, "2021-01-02"], name="day"), axis=0),
    "two-level index": FRAME.set_axis(pd.MultiIndex.from_arrays(
        [list("aabb"), [1, 2, 1, 2]], names=["g", None]), axis=0),
    "categoricals and time zones": pd.DataFrame({
        "c": pd.Categorical(["x", None, "y", "x"], categories=["y", "x"]),
        "o": pd.Categorical(["lo", "hi", "lo", "hi"], categories=["lo", "hi"], ordered=True),
        "z": pd.to_datetime(["2021-03-28 00:30", None, "2021-10-31 02:30", "2000-01-01 00:00"])
               .tz_localize("UTC").tz_convert("Europe/Berlin")}),
    "integer labels": pd.DataFrame({10: [1, 2], 3: ["x", "y"]}),
    "two column levels": pd.DataFrame(np.arange(6).reshape(2, 3), columns=pd.MultiIndex.from_tuples(
        [("a", "x"), ("a", "y"), ("b", "x")], names=["up", "low"])),
}


@pytest.mark.parametrize("name", sorted(PARQUET_FRAMES))
@pytest.mark.parametrize("compression", ["snappy", "zstd", "none"])
def test_parquet_reads_back_in_pandas_as_the_frame(tmp_path, name, compression):
    df = PARQUET_FRAMES[name]
    path = tmp_path / "out.parquet"
    write_parquet(df, path, compression=compression)
    pd.testing.assert_frame_equal(pd.read_parquet(path), df)


def _pandas_columns(path):
    """The column entries of a file's "pandas" metadata."""
    return json.loads(pq.read_schema(path).metadata[b"pandas"])["columns"]


NA = pd.NA
# Frames of the extension dtypes the engine takes in, with what the call gives
# back to pandas: the frame itself, except where the call also read text other
# than Arrow-backed strings (then its text goes back as Python strings).
EXTENSION_FRAMES = {
    "nullable numbers": (pd.DataFrame({
        **{name: pd.array([1, NA, 3], dtype=name) for name in
           ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64"]},
        "f32": pd.array([1.5, NA, -2.0], dtype="Float32"),
        "f64": pd.array([0.1, 2.5, NA], dtype="Float64"),
        "b": pd.array([True, NA, False], dtype="boolean"),
        "full": pd.array([4, 5, 6], dtype="Int64"),
        "plain": [1, 2, 3],
    }), None),
    "arrow strings": (pd.DataFrame({
        "s": pd.Series(["x", None, "z"], dtype="string[pyarrow]"),
        "full": pd.Series(["p", "q", "r"], dtype="string[pyarrow]"),
        "n": pd.array([1, NA, 2], dtype="Int32"),
    }), None),
    "nullable index": (pd.DataFrame({"v": [1.0, 2.0, 3.0]}).set_axis(
        pd.Index(pd.array([7, NA, 9], dtype="Int64"), name="k"), axis=0), None),
    "arrow strings beside object text": (pd.DataFrame({
        "s": pd.Series(["x", None, "z"], dtype="string[pyarrow]"),
        "o": ["a", "b", None],
    }), lambda df: df.astype({"s": object})),
}


@pytest.mark.parametrize("name", sorted(EXTENSION_FRAMES))
@pytest.mark.parametrize("flags", ["", "-O0"])
def test_parquet_of_extension_dtypes_carries_pandas_metadata(tmp_path, name, flags):
    # pandas' reader restores a nullable or Arrow-backed string dtype from the
    # dtype's name in the file's "pandas" metadata: ours names the dtypes
    # pandas' own file names, and both files read back alike.
    df, given_back = EXTENSION_FRAMES[name]
    expected = given_back(df) if given_back else df
    ours, theirs = tmp_path / "ours.parquet", tmp_path / "theirs.parquet"
    write_parquet(df, ours, flags=flags)
    expected.to_parquet(theirs)
    keys = ["name", "field_name", "pandas_type", "numpy_type", "metadata"]
    assert ([{k: c[k] for k in keys} for c in _pandas_columns(ours)]
            == [{k: c[k] for k in keys} for c in _pandas_columns(theirs)])
    back = pd.read_parquet(ours)
    pd.testing.assert_frame_equal(back, pd.read_parquet(theirs))
    pd.testing.assert_series_equal(back.dtypes, pd.read_parquet(theirs).dtypes)


@pytest.mark.parametrize("dtype", ["bool", "int8", "float32"])
def test_parquet_of_objects_without_rows_reads_back_as_objects(tmp_path, dtype):
    # Numbers or booleans made objects, of no rows: pandas writes a column of
    # Arrow's null type, which reads back as objects; so do the engine's file
    # and its own read of it in the same program.
    df = pd.DataFrame({"k": pd.Series([], dtype="int64"), "a": pd.Series([], dtype=dtype)})
    ours, theirs = tmp_path / "ours.parquet", tmp_path / "theirs.parquet"
    df.astype(object).to_parquet(theirs)
    expected = pd.read_parquet(theirs)
    body = ph.Body()
    made = body.op("cast", body.table(df), [], ["object"])
    body.op("write_parquet", made, str(ours), v.WriteParquetOptions())
    body.output(body.op("read_parquet", str(ours), []))
    back = body.run()
    assert str(pq.read_schema(ours).field("a").type) == "null"
    pd.testing.assert_series_equal(pd.read_parquet(ours).dtypes, expected.dtypes)
    pd.testing.assert_series_equal(back.dtypes, expected.dtypes)


def test_parquet_index_options(tmp_path):
    path = tmp_path / "out.parquet"
    df = PARQUET_FRAMES["integer index"]
    write_parquet(df, path, preserve_index=False)
    pd.testing.assert_frame_equal(pd.read_parquet(path), df.reset_index(drop=True))
    ranged = PARQUET_FRAMES["range index with step"]
    write_parquet(ranged, path, keep_range=False)
    back = pd.read_parquet(path)
    pd.testing.assert_frame_equal(back, ranged, check_index_type=False)
    assert not isinstance(back.index, pd.RangeIndex)


def test_parquet_errors(tmp_path):
    with pytest.raises(ValueError, match="Unsupported compression: lzma"):
        write_parquet(FRAME, tmp_path / "x.parquet", compression="lzma")
    with pytest.raises(OSError, match="missing dir"):
        write_parquet(FRAME, tmp_path / "missing dir" / "x.parquet")


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_to_csv_of_times_beyond_the_nanosecond_range_is_pandas_text(unit):
    # Coarser units hold times and durations farther than about 292 years
    # from 1970, where their nanoseconds no longer fit 64 bits: each is
    # written as pandas writes it (dates only, parts of a second, negative
    # durations, a zone's offset).
    times = np.array(["3000-01-01", "2020-01-31T12:00:01.5", "NaT", "1500-06-01T00:00:01",
                      "1677-09-21"], dtype=f"datetime64[{unit}]")
    days = np.array(["3000-01-01", "1000-12-31", "NaT", "2262-04-12", "1677-09-21"],
                    dtype=f"datetime64[{unit}]")
    seconds = np.array([200000 * 365 * 86400, 86400, 1, -3, -200000 * 365 * 86400 - 1])
    frames = {
        "times": pd.DataFrame({"t": times}),
        "dates": pd.DataFrame({"d": days}),
        "durations": pd.DataFrame({"d": seconds.astype("timedelta64[s]").astype(f"timedelta64[{unit}]")}),
        "whole days": pd.DataFrame({"d": (seconds // 86400 * 86400).astype("timedelta64[s]")
                                    .astype(f"timedelta64[{unit}]")}),
        "zoned": pd.DataFrame({"z": pd.Series(times).dt.tz_localize("UTC")}),
    }
    for name, df in frames.items():
        for flags in ("", "-O0"):
            assert to_csv(df, index=False, flags=flags) == df.to_csv(index=False), (name, flags)
