"""CSV and Parquet readers of the backend "zelk" through `execute`, compared
with pandas.read_csv and pandas.read_parquet (and the Feather reader with
pandas.read_feather where the two share the pandas text of a schema)."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import vondrel_ext as v
from io_programs import (csv_options, read_csv, read_csv_metadata, read_parquet,
                         read_parquet_metadata, read_parquets)

SAMPLE = pd.DataFrame({
    "a": [3, 1, 7, 5, 9, 1],
    "b": ["x", "y", None, "x", "y", "z"],
    "c": [0.5, np.nan, 2.5, 3.5, 4.5, 5.5],
    "d": pd.to_datetime(["2021-01-01", "2021-01-02", None, "2021-01-04", "2021-01-05",
                         "2021-01-06"]),
    "e": [True, False, True, True, False, False],
})


def _sample_file(tmp_path, sep=",", header=True, comment_lines=False):
    path = tmp_path / "sample.csv"
    text = SAMPLE.to_csv(index=False, sep=sep, header=header)
    if comment_lines:
        lines = text.splitlines()
        text = "\n".join([lines[0], "# a comment line"] + lines[1:]) + "\n"
    path.write_text(text)
    return path


# (front-end options, pandas.read_csv keywords, how the file is written)
CSV_CASES = {
    "defaults": ({}, {}, {}),
    "index_col": ({"index_col": [0]}, {"index_col": [0]}, {}),
    "two index columns": ({"index_col": [1, 0]}, {"index_col": [1, 0]}, {}),
    "last column as index": ({"index_col": [-1]}, {"index_col": [4]}, {}),
    "usecols": ({"include_columns": ["c", "a"]}, {"usecols": ["c", "a"]}, {}),
    "usecols and index_col": ({"include_columns": ["d", "b"], "index_col": [0]},
                              {"usecols": ["d", "b"], "index_col": [0]}, {}),
    "sep": ({"delimiter": ";"}, {"sep": ";"}, {"sep": ";"}),
    "names": ({"names": list("ABCDE"), "skiprows": 1}, {"names": list("ABCDE"), "skiprows": 1}, {}),
    "fewer names than fields": ({"names": list("BCDE"), "skiprows": 1},
                                {"names": list("BCDE"), "skiprows": 1}, {}),
    "names and index_col": ({"names": list("BCDE"), "skiprows": 1, "index_col": [0]},
                            {"names": list("BCDE"), "skiprows": 1, "index_col": [0]}, {}),
    "names and usecols": ({"names": list("ABCDE"), "skiprows": 1, "include_columns": ["E", "B"]},
                          {"names": list("ABCDE"), "skiprows": 1, "usecols": ["E", "B"]}, {}),
    "skiprows": ({"skiprows": 2, "autogenerate_column_names": True},
                 {"skiprows": 2, "header": None}, {}),
    "header None": ({"autogenerate_column_names": True}, {"header": None}, {"header": False}),
    "header None and index_col": ({"autogenerate_column_names": True, "index_col": [0]},
                                  {"header": None, "index_col": [0]}, {"header": False}),
    "dtype": ({"column_types": {"a": "float64", "b": "category"}},
              {"dtype": {"a": "float64", "b": "category"}}, {}),
    "default dtype": ({"default_dtype": "str"}, {"dtype": "str"}, {}),
    "parse_dates": ({"column_types": {"d": "datetime64[ns]"}}, {"parse_dates": ["d"]}, {}),
    "comment": ({"comment": "#"}, {"comment": "#"}, {"comment_lines": True}),
    # pandas' road (the comment) with generated labels and an index.
    "comment, header None and index_col": (
        {"comment": "#", "autogenerate_column_names": True, "index_col": [1], "skiprows": 1},
        {"comment": "#", "header": None, "index_col": [1], "skiprows": 1}, {"comment_lines": True}),
}


@pytest.mark.parametrize("name", list(CSV_CASES))
def test_read_csv_matches_pandas(tmp_path, name):
    options, pandas_kw, file_kw = CSV_CASES[name]
    path = _sample_file(tmp_path, **file_kw)
    expected = pd.read_csv(path, **pandas_kw)
    # A comment marker is read by pandas (the README's list of what the
    # native reader leaves to it).
    road = "pandas" if "comment" in options else "native"
    result = read_csv(path, csv_options(**options), road=road)
    pd.testing.assert_frame_equal(result, expected, check_index_type=False)
    assert read_csv(path, csv_options(**options), kernel="read_csv_with_metadata",
                    road=road).equals(result)


def test_read_csv_metadata_describes_the_read(tmp_path):
    path = _sample_file(tmp_path)
    meta = read_csv_metadata(path, csv_options(index_col=[1]))
    assert meta.column_names == ["a", "c", "d", "e"]
    assert "indexColumns=[ColumnMetadata(name='b')]" in str(meta).replace(" ", "")
    # The comment road reads the file.
    meta = read_csv_metadata(_sample_file(tmp_path, comment_lines=True), csv_options(comment="#"))
    assert meta.column_names == list("abcde")


def test_read_csv_refusals_and_pandas_errors(tmp_path):
    path = _sample_file(tmp_path)
    with pytest.raises(RuntimeError, match="^read_csv: delimiter must be single character$"):
        read_csv(path, csv_options(delimiter=";;"))
    with pytest.raises(TypeError, match="data type 'int128' not understood"):
        read_csv(path, csv_options(default_dtype="int128"))
    with pytest.raises(FileNotFoundError):
        read_csv(tmp_path / "missing.csv", csv_options())
    with pytest.raises(FileNotFoundError):
        read_csv_metadata(tmp_path / "missing.csv", csv_options())
    ragged = tmp_path / "ragged.csv"
    ragged.write_text("a,b\n1,2\n3,4,5\n")
    with pytest.raises(pd.errors.ParserError):
        read_csv(ragged, csv_options())
    latin = tmp_path / "latin.csv"
    latin.write_bytes("a,b\n1,caf\xe9\n".encode("latin-1"))
    with pytest.raises(UnicodeDecodeError):
        read_csv(latin, csv_options())


def test_read_csv_null_markers_match_pandas(tmp_path):
    path = tmp_path / "nulls.csv"
    path.write_text("a,b\nNone,1\n<NA>,2\nx,NA\n")
    pd.testing.assert_frame_equal(read_csv(path, csv_options()), pd.read_csv(path))


# --- Parquet ---------------------------------------------------------------

BASE = pd.DataFrame({
    "i": [1, 2, 3, 4],
    "f": [0.5, np.nan, 2.5, 3.5],
    "s": ["a", None, "c", "d"],
    "c": pd.Categorical(["x", None, "y", "x"], categories=["y", "x"]),
    "z": pd.to_datetime(["2021-03-28 00:30", None, "2021-10-31 02:30", "2000-01-01 00:00"])
           .tz_localize("UTC").tz_convert("Europe/Berlin"),
})

PARQUET = {
    "range index": BASE,
    "range index with step": BASE.set_axis(pd.RangeIndex(10, 18, 2, name="r"), axis=0),
    "integer index": BASE.set_axis(pd.Index([5, 3, 9, 5], name="k"), axis=0),
    "string index": BASE.set_axis(pd.Index(list("wxyz")), axis=0),
    "datetime index": BASE.set_axis(pd.DatetimeIndex(
        ["2021-01-01", "2021-01-03", None, "2021-01-02"], name="day"), axis=0),
    "two-level index": BASE.set_axis(pd.MultiIndex.from_arrays(
        [list("aabb"), [1, 2, 1, 2]], names=["g", None]), axis=0),
}


@pytest.mark.parametrize("name", list(PARQUET))
@pytest.mark.parametrize("columns", [None, ["s", "i"], ["z"]], ids=["all", "two", "one"])
def test_read_parquet_matches_pandas(tmp_path, name, columns):
    path = tmp_path / "t.parquet"
    PARQUET[name].to_parquet(path)
    expected = pd.read_parquet(path, columns=columns)
    result = read_parquet(path, columns or ())
    if name == "range index with step" and columns is None:
        pd.testing.assert_frame_equal(result, expected)
    else:
        pd.testing.assert_frame_equal(result, expected, check_index_type=False)
    pd.testing.assert_frame_equal(
        read_parquet(path, columns or (), kernel="read_parquet_with_metadata"), result)


def _texts_table(rows):
    """Text columns of every kind a read through the dictionary meets: few
    values with missing ones, empty and non-ASCII texts, many distinct values
    (whose dictionary outgrows its page, so later pages are plain), a
    large_string column, a text index; numbers beside them."""
    rng = np.random.default_rng(7)
    few = np.array(["A", "", "ÿé", "N", "long text " * 20], dtype=object)[rng.integers(0, 5, rows)]
    few[rng.random(rows) < 0.1] = None
    many = np.array([f"value {i} {'x' * (i % 13)}" for i in rng.permutation(rows)], dtype=object)
    frame = pd.DataFrame({"few": few, "many": many, "n": np.arange(rows),
                          "none": pd.Series([None] * rows, dtype=object)})
    frame.index = pd.Index(np.array(["k1", "k2", "k3"], dtype=object)[np.arange(rows) % 3],
                           name="key")
    table = pa.Table.from_pandas(frame)
    large = table.schema.set(table.schema.get_field_index("many"),
                             pa.field("many", pa.large_string()))
    return frame, table.cast(large)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("writer", ["dictionary", "small dictionary pages", "plain",
                                    "dictionary for few only"])
def test_read_parquet_text_columns_match_pandas(tmp_path, threads, writer):
    # Text columns dictionary-encoded in every page are read through their
    # dictionaries and expanded by the reader; those with a plain page somewhere
    # (and files without dictionaries) are read value by value: the frame is
    # pandas' either way, over several row groups and at any pool size.
    _, table = _texts_table(5000)
    path = tmp_path / "texts.parquet"
    options = {"dictionary": {}, "small dictionary pages": {"dictionary_pagesize_limit": 2048},
               "plain": {"use_dictionary": False},
               "dictionary for few only": {"use_dictionary": ["few", "key"]}}[writer]
    pq.write_table(table, path, row_group_size=1200, data_page_size=4096, **options)
    before = pa.cpu_count()
    pa.set_cpu_count(threads)
    try:
        for columns in (None, ["few", "many"], ["many", "n"], ["none"]):
            expected = pd.read_parquet(path, columns=columns)
            pd.testing.assert_frame_equal(read_parquet(path, columns or ()), expected,
                                          check_index_type=False)
    finally:
        pa.set_cpu_count(before)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("writer", ["dictionary", "small dictionary pages", "plain"])
def test_read_parquet_column_chunks_match_pandas(tmp_path, threads, writer):
    # Every row group's part of every column is decoded on its own and the parts
    # are joined in row-group order: numbers with and without missing values,
    # booleans, times, text, over uneven row groups (and a file of no rows),
    # give pandas' frame at any pool size and with any page encoding.
    rows = 7001
    rng = np.random.default_rng(11)
    frame = pd.DataFrame({
        "i": np.arange(rows, dtype=np.int64) * 3,
        "f": np.where(rng.random(rows) < 0.1, np.nan, rng.random(rows)),
        "b": rng.random(rows) < 0.5,
        "t": pd.Timestamp("1995-01-01") + pd.to_timedelta(rng.integers(0, 2000, rows), unit="D"),
        "flag": np.array(["A", "R", "N"], dtype=object)[rng.integers(0, 3, rows)],
    })
    # Integers with missing values, as a field of the file's own (no pandas kind).
    def with_numbers(part, values):
        table = pa.Table.from_pandas(part)
        numbers = pa.array(values, pa.int64())
        return table.append_column("n", numbers).replace_schema_metadata(table.schema.metadata)

    table = with_numbers(frame, np.where(rng.random(rows) < 0.2, None,
                                         rng.integers(0, 9, rows)).tolist())
    options = {"dictionary": {}, "small dictionary pages": {"dictionary_pagesize_limit": 256},
               "plain": {"use_dictionary": False}}[writer]
    path = tmp_path / "chunks.parquet"
    pq.write_table(table, path, row_group_size=1500, data_page_size=2048, **options)
    empty = tmp_path / "empty.parquet"
    pq.write_table(with_numbers(frame.iloc[:0], []), empty)
    before = pa.cpu_count()
    pa.set_cpu_count(threads)
    try:
        for columns in (None, ["t", "flag", "i"], ["n"]):
            for file in (path, empty):
                pd.testing.assert_frame_equal(read_parquet(file, columns or ()),
                                              pd.read_parquet(file, columns=columns),
                                              check_index_type=False)
    finally:
        pa.set_cpu_count(before)


def test_read_parquet_keeps_a_field_the_pandas_metadata_does_not_describe(tmp_path):
    table = pa.Table.from_pandas(PARQUET["integer index"])
    extra = table.append_column("added", pa.array([10, 20, 30, 40]))
    extra = extra.replace_schema_metadata(table.schema.metadata)
    path = tmp_path / "t.parquet"
    pq.write_table(extra, path)
    expected = PARQUET["integer index"].assign(added=[10, 20, 30, 40])
    pd.testing.assert_frame_equal(read_parquet(path), expected)
    pd.testing.assert_frame_equal(read_parquet(path, ["added", "i"]), expected[["added", "i"]])


def test_read_parquet_without_pandas_metadata(tmp_path):
    path = tmp_path / "plain.parquet"
    pq.write_table(pa.table({"x": [1, 2], "y": ["a", "b"]}), path)
    pd.testing.assert_frame_equal(read_parquet(path), pd.read_parquet(path))
    pd.testing.assert_frame_equal(read_parquet(path, ["y"]), pd.read_parquet(path, columns=["y"]))
    meta = read_parquet_metadata(path, ["y"])
    assert meta.column_names == ["x", "y"]


def test_read_parquet_bad_files_give_clear_errors(tmp_path):
    with pytest.raises(OSError, match="missing.parquet"):
        read_parquet(tmp_path / "missing.parquet")
    good = tmp_path / "good.parquet"
    BASE.to_parquet(good)
    data = good.read_bytes()
    truncated = tmp_path / "truncated.parquet"
    truncated.write_bytes(data[: len(data) // 2])
    garbage = tmp_path / "garbage.parquet"
    garbage.write_bytes(b"PAR1" + bytes(range(256)) * 8 + b"PAR1")
    corrupt = tmp_path / "corrupt.parquet"
    damaged = bytearray(data)
    for k in range(8, len(damaged) // 2, 7):
        damaged[k] ^= 0x5A
    corrupt.write_bytes(bytes(damaged))
    for path in (truncated, garbage):
        with pytest.raises(Exception) as info:
            read_parquet(path)
        assert info.type in (RuntimeError, OSError, ValueError), info.type
    try:
        read_parquet(corrupt)
    except (RuntimeError, OSError, ValueError):
        pass
    with pytest.raises(KeyError, match="nope"):
        read_parquet(good, ["nope"])


def test_readers_give_fixed_offset_zones_as_pandas_readers_do(tmp_path):
    # pandas' file readers give a zone of a fixed offset as pytz's FixedOffset
    # (pyarrow's), not the datetime.timezone its dtype makes of the name;
    # named zones and UTC beside them, in data columns and an index.
    import pyarrow.feather as feather
    import program_helper as ph
    instants = pd.to_datetime(["2021-03-28 00:30", None, "1999-12-31 23:59"]).tz_localize("UTC")
    frame = pd.DataFrame({
        "east": instants.tz_convert(pa.lib.string_to_tzinfo("+05:30")),
        "west": instants.tz_convert(pa.lib.string_to_tzinfo("-03:00")).as_unit("ms"),
        "named": instants.tz_convert("Europe/Berlin"),
        "utc": instants,
    }, index=pd.Index(instants.tz_convert(pa.lib.string_to_tzinfo("+01:15")), name="at"))
    parquet, feathers = tmp_path / "zones.parquet", tmp_path / "zones.feather"
    frame.to_parquet(parquet)
    # The file as pyarrow writes it without pandas' text too.
    plain = tmp_path / "plain.parquet"
    pq.write_table(pa.table({"t": pa.array([0, None, 10**12], pa.timestamp("us", tz="+05:30"))}),
                   plain)
    feather.write_feather(frame.reset_index(), feathers)
    for path in (parquet, plain):
        expected = pd.read_parquet(path)
        assert "FixedOffset" in repr(expected.iloc[:, 0].dtype.tz)
        pd.testing.assert_frame_equal(read_parquet(path), expected)
    ph.assert_like_pandas(ph.run_op("read_feather", str(feathers), [], series=False),
                          pd.read_feather(feathers))


# (storage, the kind the "pandas" text names for it, values): pandas' reader
# gives the named kind, its values cast from the field's; a value the kind
# cannot hold is its ValueError (ArrowInvalid), booleans only from booleans
# its TypeError.
NAMED_KINDS = [
    (pa.int8(), "Int64", [1, None, -3]),
    (pa.int16(), "Int64", [1, None, 300]),
    (pa.int32(), "Int64", [None, 2, 3]),
    (pa.uint8(), "Int64", [255, None, 0]),
    (pa.int64(), "Int16", [1, None, 3]),
    (pa.int32(), "Float64", [1, None, 3]),
    (pa.float64(), "Int64", [1.0, None, 3.0]),
    (pa.uint64(), "Int64", [1, None, 3]),
    (pa.int64(), "Int8", [1, None, 300]),
    (pa.float64(), "Int64", [1.5, None, 3.0]),
    (pa.int32(), "UInt8", [-1, None, 3]),
    (pa.int8(), "boolean", [1, None, 0]),
    (pa.bool_(), "Int64", [True, None, False]),
]


@pytest.mark.parametrize("storage,kind,values", NAMED_KINDS,
                         ids=[f"{k} of {t} {v}" for t, k, v in NAMED_KINDS])
def test_read_parquet_gives_the_nullable_kind_the_pandas_text_names(tmp_path, storage, kind,
                                                                    values):
    import json
    text = {"index_columns": [], "column_indexes": [], "columns": [
        {"name": "a", "field_name": "a", "pandas_type": "int64", "numpy_type": kind,
         "metadata": None}]}
    path = tmp_path / "kinds.parquet"
    pq.write_table(pa.table({"a": pa.array(values, storage)}).replace_schema_metadata(
        {"pandas": json.dumps(text)}), path)
    try:
        expected = pd.read_parquet(path)
    except (TypeError, ValueError) as e:
        kind_of_error = TypeError if isinstance(e, TypeError) else ValueError
        with pytest.raises(kind_of_error, match=str(e).split(":")[0]):
            read_parquet(path)
    else:
        assert str(expected["a"].dtype) == kind
        pd.testing.assert_frame_equal(read_parquet(path), expected, check_index_type=False)


def _several_files(tmp_path):
    """Files of one program's reads: two row-grouped tables with text and
    missing values, a file of no rows, and a damaged copy of the first whose
    footer is whole (so the damage shows while its pages decode)."""
    rng = np.random.default_rng(5)
    rows = 9000
    big = pd.DataFrame({"k": np.arange(rows), "f": np.where(rng.random(rows) < 0.1, np.nan,
                                                             rng.random(rows)),
                        "s": np.array(["A", "B", None], dtype=object)[rng.integers(0, 3, rows)]})
    small = pd.DataFrame({"k": np.arange(40) * 2, "name": [f"n{i}" for i in range(40)]},
                         index=pd.Index(np.arange(40) + 100, name="id"))
    paths = {name: tmp_path / f"{name}.parquet" for name in ("big", "small", "empty", "damaged")}
    pq.write_table(pa.Table.from_pandas(big), paths["big"], row_group_size=2000,
                   data_page_size=1024)
    small.to_parquet(paths["small"])
    big.iloc[:0].to_parquet(paths["empty"])
    data = bytearray(paths["big"].read_bytes())
    for k in range(16, len(data) // 3, 5):
        data[k] ^= 0x6B
    paths["damaged"].write_bytes(bytes(data))
    return paths


@pytest.mark.parametrize("threads", [1, 4])
def test_read_parquet_several_files_in_one_program(tmp_path, threads):
    # The reads of one program decode side by side: each frame is pandas' own,
    # at any pool size and under either pipeline; a damaged or missing file
    # fails the program with the error its read alone gives, whatever reads
    # surround it; a file read and then written over by the same program is
    # read as it was.
    paths = _several_files(tmp_path)
    reads = [(paths["big"], ()), (paths["small"], ["name"]), (paths["empty"], ["s", "k"]),
             (paths["big"], ["s", "f"])]
    before = pa.cpu_count()
    pa.set_cpu_count(threads)
    try:
        for flags in ("", "-O0"):
            frames = read_parquets(reads, flags=flags)
            for frame, (path, columns) in zip(frames, reads):
                pd.testing.assert_frame_equal(frame, pd.read_parquet(path, columns=columns or None),
                                              check_index_type=False)
        for bad in (paths["damaged"], tmp_path / "missing.parquet"):
            with pytest.raises(Exception) as alone:
                read_parquets([(bad, ())])
            assert issubclass(alone.type, (RuntimeError, OSError, ValueError)), alone.type
            for at in (0, 1, 3):
                mixed = list(reads[:3])
                mixed.insert(at, (bad, ()))
                with pytest.raises(alone.type) as together:
                    read_parquets(mixed)
                assert str(together.value) == str(alone.value)
        copy = tmp_path / "copy.parquet"
        copy.write_bytes(paths["big"].read_bytes())
        replacement = pd.DataFrame({"other": [1, 2, 3]})
        frames = read_parquets([(copy, ()), (paths["small"], ())], write=(replacement, copy))
        pd.testing.assert_frame_equal(frames[0], pd.read_parquet(paths["big"]),
                                      check_index_type=False)
        pd.testing.assert_frame_equal(pd.read_parquet(copy), replacement)
    finally:
        pa.set_cpu_count(before)


def test_read_parquet_refuses_deeply_nested_pandas_metadata(tmp_path):
    # Outside input: a selection of columns rewrites the file's pandas text,
    # which must be refused, not copied until the interpreter's stack overflows.
    import program_helper as ph
    path = tmp_path / "deep.parquet"
    deep = "[" * 1000000 + "]" * 1000000
    table = pa.table({"a": [1, 2]}).replace_schema_metadata(
        {"pandas": '{"index_columns": %s, "columns": [], "column_indexes": []}' % deep})
    pq.write_table(table, path)
    for columns in (["a"], []):
        with pytest.raises(Exception, match="pandas metadata is nested deeper than 32 levels"):
            ph.run_op("read_parquet", str(path), columns)


# The "pandas" texts that describe no frame, and how pandas (through pyarrow)
# takes each: `null` as no text, any other value that is not an object as
# its TypeError, an object without "columns" or "index_columns" as its
# KeyError.
NOT_A_DESCRIPTION = ["null", " null ", "[]", "1", '"x"', "true", "{}", '{"columns": []}',
                     '{"index_columns": []}', '{"columns": null, "index_columns": []}']
# Intended: pandas' Parquet read of chosen columns fails with a TypeError on
# the text `null` (it subscripts the None it parsed), where its reads of all
# columns and of Feather files take it as no text; ours takes it as no text
# for every read.
NULL_TEXT_WITH_COLUMNS = {("read_parquet", "null", ("a",)), ("read_parquet", " null ", ("a",))}


@pytest.mark.parametrize("text", NOT_A_DESCRIPTION)
def test_readers_take_pandas_texts_that_describe_no_frame_as_pandas(tmp_path, text):
    import pyarrow.feather as feather
    import program_helper as ph
    table = pa.table({"a": [1, 2, 3], "b": ["x", None, "z"]})
    described = table.replace_schema_metadata({"pandas": text})
    files = {"read_parquet": (tmp_path / "t.parquet", pd.read_parquet),
             "read_feather": (tmp_path / "t.feather", pd.read_feather)}
    pq.write_table(described, files["read_parquet"][0])
    feather.write_feather(described, files["read_feather"][0])
    for op, (path, pandas_read) in files.items():
        for columns in ((), ("a",)):
            ours = lambda: ph.run_op(op, str(path), list(columns), series=False)
            theirs = lambda: pandas_read(path, columns=list(columns) or None)
            if (op, text, columns) in NULL_TEXT_WITH_COLUMNS:
                pq.write_table(table, tmp_path / "plain.parquet")
                theirs = lambda: pd.read_parquet(tmp_path / "plain.parquet", columns=["a"])
            try:
                expected = theirs()
            except (TypeError, KeyError) as e:
                with pytest.raises(type(e), match="pandas metadata"):
                    ours()
            else:
                ph.assert_like_pandas(ours(), expected)
    if text.strip() == "null":
        meta = read_parquet_metadata(files["read_parquet"][0], ["b"])
        assert meta.column_names == ["a", "b"]


def _damaged_feather(tmp_path):
    path = tmp_path / "whole.feather"
    SAMPLE.to_feather(path)
    return path.read_bytes()[: path.stat().st_size // 2]


# (file name, its bytes): text that is not JSON of one record per line, and
# files that are not Feather files
BAD_FILES = {
    "not JSON": ("bad.json", lambda tmp: b"\x00\x01garbage{"),
    "a record cut short": ("cut.json", lambda tmp: b'{"a": 1}\n{"a": '),
    "no file format": ("bad.feather", lambda tmp: b"ARROW1\x00\x00garbage"),
    "no bytes": ("none.feather", lambda tmp: b""),
    "half a file": ("half.feather", _damaged_feather),
}


@pytest.mark.parametrize("case", BAD_FILES)
def test_json_and_feather_readers_refuse_bad_files_as_pandas(tmp_path, case):
    import program_helper as ph
    name, make = BAD_FILES[case]
    path = tmp_path / name
    path.write_bytes(make(tmp_path))
    if name.endswith(".json"):
        ours, theirs = lambda: ph.run_op("read_json", str(path)), \
            lambda: pd.read_json(path, lines=True)
    else:
        ours, theirs = lambda: ph.run_op("read_feather", str(path), []), \
            lambda: pd.read_feather(path)
    with pytest.raises(ValueError) as expected:
        theirs()
    with pytest.raises(ValueError) as refused:
        ours()
    # pandas' class (pyarrow's ArrowInvalid is a ValueError) and the reader's
    # own text, without the name of a Python class
    assert type(refused.value) is ValueError
    assert not str(refused.value).startswith(("Unexpected error", "Arrow")), str(refused.value)
    if name.endswith(".feather"):
        assert str(refused.value) == str(expected.value)


def test_read_json_of_no_bytes_and_of_values_of_several_kinds(tmp_path):
    import program_helper as ph
    empty = tmp_path / "empty.json"
    empty.write_bytes(b"")
    ph.assert_like_pandas(ph.run_op("read_json", str(empty)), pd.read_json(empty, lines=True))
    mixed = tmp_path / "mixed.json"
    mixed.write_text('{"a": 1}\n{"a": "x"}\n')
    with pytest.raises(NotImplementedError, match="a column of objects of several kinds"):
        ph.run_op("read_json", str(mixed))
