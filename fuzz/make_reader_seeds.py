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
each compression; files whose "pandas" text is hostile (deep nesting, a
key twice, not an object, index levels the file lacks); and the library's
decoder over every type, codec, page version, encoding and nullability, with
files of them made to lie (see decoder_files).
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


def decoder_table(rows=40, nullable=True):
    """Every type the library's Parquet decoder reads (and a few it hands to
    Arrow's reader: decimals, lists, fixed-size binary, categoricals), with
    missing values or declared non-nullable."""
    import datetime
    import decimal
    import numpy as np
    import pyarrow as pa
    r = np.arange(rows)
    miss = (r % 5 == 3) if nullable else np.zeros(rows, dtype=bool)
    def col(values, type):
        return pa.array([None if m else v for v, m in zip(values, miss)], type)
    text = ["t%d%s" % (i % 7, "é" * (i % 3)) for i in r]
    columns = {
        "i8": col((r % 200 - 100).tolist(), pa.int8()), "i16": col((r * 77).tolist(), pa.int16()),
        "i32": col((r * 1001 - 7).tolist(), pa.int32()), "i64": col((r << 33).tolist(), pa.int64()),
        "u8": col((r % 256).tolist(), pa.uint8()), "u16": col((r * 3).tolist(), pa.uint16()),
        "u32": col((r * 100003).tolist(), pa.uint32()), "u64": col((r << 40).tolist(), pa.uint64()),
        "f32": col((r / 4).tolist(), pa.float32()),
        "f64": col([float("nan") if i % 11 == 0 else i / 3 for i in r], pa.float64()),
        "b": col((r % 3 == 0).tolist(), pa.bool_()),
        "s": col(text, pa.string()), "ls": col(text, pa.large_string()),
        "bin": col([bytes([i % 256]) * (i % 4) for i in r], pa.binary()),
        "d": col([datetime.date(2020, 1, 1) + datetime.timedelta(days=int(i)) for i in r],
                 pa.date32()),
        "t32": col([int(i) * 1000 for i in r], pa.time32("ms")),
        "t64": col([int(i) * 1000003 for i in r], pa.time64("us")),
        "ts": col([int(i) * 3600000 for i in r], pa.timestamp("ms", tz="Europe/Berlin")),
        "tsz": col([int(i) * 60000 for i in r], pa.timestamp("ms", tz="+05:30")),
        "tsn": col([int(i) * 10**12 for i in r], pa.timestamp("ns")),
        "dur": col([int(i) for i in r], pa.duration("s")),
        "dec": col([decimal.Decimal(int(i)) / 100 for i in r], pa.decimal128(9, 2)),
        "lst": col([[int(i)] * (i % 3) for i in r], pa.list_(pa.int32())),
        "fsb": col([bytes([i % 256]) * 3 for i in r], pa.binary(3)),
        "cat": col(["ab"[i % 2] for i in r], pa.dictionary(pa.int8(), pa.string())),
    }
    fields = [pa.field(k, v.type, nullable=nullable) for k, v in columns.items()]
    return pa.Table.from_arrays(list(columns.values()), schema=pa.schema(fields))


def decoder_files(parquet_dir):
    """The library's decoder over every codec, page version, encoding and
    nullability; then files of one of them made to lie (parquet_surgery.py):
    page sizes and counts, dictionary counts, row counts, level bytes, pages
    cut or dropped, compressed blocks damaged."""
    import io
    import pyarrow.parquet as pq
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import parquet_surgery as surgery
    bases = []
    k = 0
    for codec in ("none", "snappy", "gzip", "zstd", "lz4", "brotli"):
        for version in ("1.0", "2.0"):
            for dictionary in (False, True):
                for nullable in (True, False):
                    sink = io.BytesIO()
                    pq.write_table(decoder_table(nullable=nullable), sink, compression=codec,
                                   data_page_version=version, use_dictionary=dictionary,
                                   row_group_size=25, data_page_size=96)
                    name = "decoder_%s_v%s_%s_%s" % (codec, version[0], "dict" if dictionary
                                                     else "plain", "null" if nullable else "req")
                    with open(os.path.join(parquet_dir, name), "wb") as f:
                        f.write(bytes([k % 7, k % 3]) + sink.getvalue())
                    # Those made to lie: each codec of the library's own,
                    # each page version, encoding and nullability once.
                    if (codec, version, dictionary, nullable) in (
                            ("none", "1.0", False, True), ("none", "2.0", True, False),
                            ("snappy", "1.0", True, True), ("snappy", "2.0", False, True)):
                        bases.append((name, sink.getvalue()))
                    k += 1

    def lies(f, column):
        chunk = f.chunk(0, column)
        pages = chunk.data_pages()
        first = pages[0]
        yield "half", lambda: (setattr(first, "body", first.body[:len(first.body) // 2]),
                               first.set(3, len(first.body)))
        yield "uncompressed", lambda: first.set(2, first.header[2][1] * 1000 + 7)
        yield "values_more", lambda: first.set(1, first.inner()[1][1] + 1, inner=True)
        yield "values_huge", lambda: first.set(1, 2**31 - 1, inner=True)
        yield "values_fewer", lambda: first.set(1, max(0, first.inner()[1][1] - 1), inner=True)
        if chunk.dictionary() is not None:
            yield "dictionary_count", lambda: chunk.dictionary().set(1, 2**31 - 1, inner=True)
            yield "dictionary_short", lambda: chunk.dictionary().set(1, chunk.dictionary().inner()[1][1] + 3, inner=True)
        if 8 in first.header:
            yield "level_bytes", lambda: first.set(5, first.inner()[5][1] + 9, inner=True)
        yield "rows_huge", lambda: (f.set_rows(0, 2**34), chunk.column_meta.__setitem__(5, [surgery.I64, 2**34]))
        yield "rows_more", lambda: f.set_rows(0, f.groups()[0][3][1] + 1)
        if len(pages) > 1:
            yield "page_dropped", lambda: chunk.pages.remove(pages[-1])
        def flip():
            body = bytearray(first.body)
            for at in range(len(body) // 3, len(body), 5):
                body[at] ^= 0x41
            first.body = bytes(body)
        yield "bytes_flipped", flip

    n = 0
    for name, data in bases:
        names = [field.name for field in pq.read_schema(io.BytesIO(data))]
        for column in range(len(names)):
            if (column + n) % 3 != 0:
                continue
            for lie, apply in lies(surgery.ParquetFile.from_bytes(data), column):
                f = surgery.ParquetFile.from_bytes(data)
                for lie2, apply2 in lies(f, column):
                    if lie2 == lie:
                        apply2()
                out = f.to_bytes()
                with open(os.path.join(parquet_dir, "%s_%s_%s" % (name, names[column], lie)),
                          "wb") as fh:
                    fh.write(bytes([n % 7, n % 3]) + out)
                n += 1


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
        decoder_files(sys.argv[3])


if __name__ == "__main__":
    main()
