"""Seed corpora of the reader fuzz targets.

    python make_reader_seeds.py <csv dir> <pandas metadata dir> [<parquet dir> <feather dir>]

csv_fuzzer inputs are four option bytes (see csv_fuzzer.cc) and CSV text:
late type changes, huge numbers, invalid UTF-8, ragged rows, quoted line
ends, CR LF, a byte-order mark, times outside the nanosecond range, each
under a few option settings and compressed with gzip and bz2; gzip streams
whole, cut short, of two members and plain text taken for one; and quoted
line breaks on the boundary of a read block.
pandas_metadata_fuzzer inputs are "pandas" texts as pandas writes them, and
a few malformed ones.
parquet_fuzzer and feather_fuzzer inputs are two option bytes (see the
targets) and a small file written by pyarrow from pandas frames: range,
named and multi-level indexes, a two-level column axis, categoricals, time
zones, nullable integers, strings with missing values, several row groups,
each compression; and files whose "pandas" text is hostile (deep nesting, a
key twice, not an object, index levels the file lacks).
"""
import json
import os
import sys


def csv_texts():
    late = "i,f,s\n" + "".join("%d,%d,%d\n" % (r, r % 7, r) for r in range(60)) + "1e400,2.5,abc\n"
    yield "late", late.encode()
    yield "huge", b"a,b,c\n99999999999999999999999,1e400,-9223372036854775809\n9223372036854775807,-1e-400,18446744073709551616\n"
    yield "utf8", b"a,b\nx,1\n\xff\xfe,2\nok,3\n"
    yield "ragged", b"a,b,c\n1,2,3\n4,5\n6,7,8,9\n"
    yield "quoted", b'a,b\n1,"x\ny"\n2,"z,""w"""\n3,\n'
    yield "crlf", b"\xef\xbb\xbfa;b\r\n1;2\r\n\r\n3;4\r\n"
    yield "types", b"d,t,b,n\n2020-01-01,2020-01-01 10:00:00,true,\n2020-01-02,2020-01-02T00:00:00Z,false,7\n"
    yield "escape", b'a\tb\n"x\\"y"\t1\n\\n\t2\n'
    # Rows that run on over several small blocks.
    yield "long_rows", b"a,b\n1,2\n" + b"x" * 30 + b",3\n4,5\n" + b"y" * 70 + b",6\n"
    # Times outside the nanosecond range (a timestamp[ns] kind must not
    # wrap them), at the range's ends and late in the file.
    far = "d,n\n" + "".join("2021-01-%02d 10:00:00.5,%d\n" % (1 + r % 28, r) for r in range(40))
    yield "far_dates", (far + "3000-01-01 00:00:00.5,1\n0001-01-01,2\n").encode()
    yield "range_ends", (b"t\n2262-04-11 23:47:16.854775807\n1677-09-21 00:12:43.145224193\n"
                         b"2262-04-11 23:47:16.854775808\n1677-09-21 00:12:43.145224191\n")


def options():
    # block size index, flags, pool/delimiter/skip, pre-set types
    yield bytes([0, 0x01 | 0x04 | 0x08 | 0x20, 2, 0])      # 8-byte blocks, threads, pool 8
    yield bytes([2, 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40, 0, 0])  # 64 B, newlines, pool 1
    yield bytes([5, 0x01 | 0x04 | 0x08 | 0x20 | 0x40, 1, 0])  # default block, pool 2
    yield bytes([3, 0x01 | 0x04 | 0x08 | 0x80, 2, 0b11100100])  # pre-set types
    yield bytes([1, 0x01 | 0x04 | 0x10, 2 | (1 << 2) | (1 << 4), 0])  # ';', skip a row


def boundary_seeds():
    """Quoted values whose line break (LF, CR LF or CR) falls on the last
    byte of a read block or the first bytes of the next, at blocks of 8, 16
    and 64 bytes, with newlines in values off and on (option bytes set
    here, not crossed with options())."""
    for index, block in ((0, 8), (1, 16), (2, 64)):
        for brk_name, brk in (("lf", b"\n"), ("crlf", b"\r\n"), ("cr", b"\r")):
            for shift in (0, 1, 2):
                for one_column in (False, True):
                    head = b"a\n" if one_column else b"a,b\n"
                    before = b'"x' if one_column else b'2,"x'
                    fill = block - 1 + shift - len(head) - len(before)
                    if fill < 2:
                        continue
                    filler = b"w" * (fill - 1) + b"\n" if one_column else b"3," + b"w" * (fill - 3) + b"\n"
                    if fill < 4 and not one_column:
                        continue
                    text = head + filler + before + brk + b'y"\n' + (b"end\n" if one_column else b"4,end\n")
                    for newlines in (0, 0x02):
                        opt = bytes([index, 0x01 | newlines | 0x04 | 0x08 | 0x20, 2, 0])
                        name = "boundary_%d_%s_%d_%s_%d" % (block, brk_name, shift,
                                                           "one" if one_column else "two", newlines)
                        yield name, opt + text


def pandas_texts():
    col = lambda name, field: {"name": name, "field_name": field, "pandas_type": "int64",
                               "numpy_type": "int64", "metadata": None}
    axis = [{"name": None, "field_name": None, "pandas_type": "unicode", "numpy_type": "object",
             "metadata": {"encoding": "UTF-8"}}]
    rng = {"kind": "range", "name": None, "start": 0, "stop": 3, "step": 1}
    yield {"index_columns": [rng], "column_indexes": axis, "columns": [col("a", "a"), col("b", "b")]}
    yield {"index_columns": ["__index_level_0__"], "column_indexes": axis,
           "columns": [col("a", "a"), col(None, "__index_level_0__")]}
    yield {"index_columns": [], "column_indexes": axis * 2, "columns": [col("('x', 'y')", "a")]}
    yield {"index_columns": [], "column_indexes": None, "columns": []}
    yield '{"index_columns": [[[[[]]]]], "columns": [], "column_indexes": []}'
    yield '{"index_columns": [], "index_columns": [], "columns": [], "column_indexes": []}'
    yield '{"index_columns": [{"kind": "range", "start": 1e400}], "columns": []}'


def frames():
    import numpy as np
    import pandas as pd
    yield "plain", pd.DataFrame({"a": [1, 2, 3], "b": [1.5, None, 3.0], "s": ["x", None, "zz"]})
    yield "named_index", pd.DataFrame({"v": [1, 2]}, index=pd.Index(["p", "q"], name="k"))
    yield "multi_index", pd.DataFrame(
        {"v": [1.0, 2.0, 3.0]},
        index=pd.MultiIndex.from_tuples([(1, "a"), (1, "b"), (2, "a")], names=["i", None]))
    yield "column_levels", pd.DataFrame(
        [[1, 2], [3, 4]], columns=pd.MultiIndex.from_tuples([("x", "y"), ("x", "z")]))
    yield "types", pd.DataFrame({
        "cat": pd.Categorical(["u", "v", "u"]),
        "tz": pd.date_range("2024-01-01", periods=3, freq="h", tz="Europe/Berlin"),
        "ns": pd.to_datetime(["2024-01-01", None, "1970-01-01"]),
        "td": pd.to_timedelta([1, 2, None], unit="s"),
        "i64": pd.array([1, None, 3], dtype="Int64"),
        "flag": [True, False, True],
        "u8": np.array([0, 255, 7], dtype="uint8"),
    })
    yield "int_labels", pd.DataFrame({0: [1, 2], 1: ["a", "b"]}, index=pd.RangeIndex(5, 9, 2))
    yield "empty", pd.DataFrame({"a": pd.Series([], dtype="int64"), "s": pd.Series([], dtype=object)})
    yield "rows", pd.DataFrame({"i": np.arange(40) % 7, "s": ["r%d" % (i % 5) for i in range(40)]})


def hostile_tables():
    import pyarrow as pa
    base = pa.table({"a": [1, 2], "__index_level_0__": [5, 6]})
    deep = "[" * 5000 + "]" * 5000
    texts = {
        "deep": '{"index_columns": %s, "columns": [], "column_indexes": []}' % deep,
        "deep_columns": '{"index_columns": [], "columns": [%s], "column_indexes": []}' % deep,
        "twice": '{"index_columns": [], "index_columns": ["a"], "columns": []}',
        "not_object": '[1, 2]',
        "not_json": '{"index_columns": [',
        "missing_level": json.dumps({"index_columns": ["nope"], "columns": [
            {"name": "a", "field_name": "a", "pandas_type": "int64", "numpy_type": "int64",
             "metadata": None}], "column_indexes": []}),
        "range_huge": '{"index_columns": [{"kind": "range", "name": null, "start": 1e308, '
                      '"stop": -1e308, "step": 0}], "columns": [], "column_indexes": []}',
        "wrong_kinds": '{"index_columns": "a", "columns": {"x": 1}, "column_indexes": 7}',
    }
    for name, text in texts.items():
        yield name, base.replace_schema_metadata({"pandas": text})


def write_tables(parquet_dir, feather_dir):
    import io
    import pyarrow as pa
    import pyarrow.feather as feather
    import pyarrow.parquet as pq
    tables = [(name, pa.Table.from_pandas(frame)) for name, frame in frames()]
    tables += list(hostile_tables())
    # option bytes: (selection mode, pool/threads byte)
    options = [(0, 2), (1, 0), (2, 1), (4, 2), (5, 5), (6, 3)]
    for t, (name, table) in enumerate(tables):
        for k, codec in enumerate(["snappy", "zstd", "none", "gzip"] if t < 2 else ["snappy"]):
            sink = io.BytesIO()
            pq.write_table(table, sink, compression=codec, row_group_size=16,
                           use_dictionary=(k % 2 == 0), data_page_version="2.0" if k == 1 else "1.0")
            opt = options[(t + k) % len(options)]
            with open(os.path.join(parquet_dir, "%s_%s" % (name, codec)), "wb") as f:
                f.write(bytes(opt) + sink.getvalue())
        for k, codec in enumerate(["uncompressed", "lz4", "zstd"] if t < 2 else ["uncompressed"]):
            sink = io.BytesIO()
            feather.write_feather(table, sink, compression=codec, chunksize=16)
            opt = options[(t + k + 1) % len(options)]
            with open(os.path.join(feather_dir, "%s_%s" % (name, codec)), "wb") as f:
                f.write(bytes(opt) + sink.getvalue())
    sink = io.BytesIO()
    feather.write_feather(pa.table({"a": [1, 2], "s": ["x", "y"]}), sink, version=1)
    with open(os.path.join(feather_dir, "version1"), "wb") as f:
        f.write(bytes([1, 1]) + sink.getvalue())


def main():
    csv_dir, pandas_dir = sys.argv[1], sys.argv[2]
    os.makedirs(csv_dir, exist_ok=True)
    os.makedirs(pandas_dir, exist_ok=True)
    for name, text in csv_texts():
        for k, opt in enumerate(options()):
            with open(os.path.join(csv_dir, "%s_%d" % (name, k)), "wb") as f:
                f.write(opt + text)
    # Compressed inputs (byte 3 without pre-set types): the text compressed
    # by the target with gzip or bz2, and gzip streams given as they are
    # (whole, cut short, two members, plain text taken for one).
    import gzip
    for name, text in csv_texts():
        for k, mode in enumerate((1, 2)):
            with open(os.path.join(csv_dir, "%s_compressed_%d" % (name, k)), "wb") as f:
                f.write(bytes([2 + k, 0x01 | 0x04 | 0x08 | 0x20, 2, mode]) + text)
    streams = {"gzip": gzip.compress(b"a,b\n1,2\n3,x\n" * 20),
               "gzip_cut": gzip.compress(b"a,b\n1,2\n3,x\n" * 20)[:-9],
               "gzip_members": gzip.compress(b"a,b\n1,2\n") + gzip.compress(b"3,4\n"),
               "gzip_plain": b"a,b\n1,2\n"}
    for name, data in streams.items():
        with open(os.path.join(csv_dir, "stream_" + name), "wb") as f:
            f.write(bytes([0, 0x01 | 0x04 | 0x08, 2, 3]) + data)
    for name, seed in boundary_seeds():
        with open(os.path.join(csv_dir, name), "wb") as f:
            f.write(seed)
    for k, meta in enumerate(pandas_texts()):
        text = meta if isinstance(meta, str) else json.dumps(meta)
        with open(os.path.join(pandas_dir, "meta_%d" % k), "w") as f:
            f.write(text)
    if len(sys.argv) > 4:
        os.makedirs(sys.argv[3], exist_ok=True)
        os.makedirs(sys.argv[4], exist_ok=True)
        write_tables(sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
