"""Seed corpora of the reader fuzz targets.

    python make_reader_seeds.py <csv dir> <pandas metadata dir>

csv_fuzzer inputs are four option bytes (see csv_fuzzer.cc) and CSV text:
late type changes, huge numbers, invalid UTF-8, ragged rows, quoted line
ends, CR LF, a byte-order mark, each under a few option settings.
pandas_metadata_fuzzer inputs are "pandas" texts as pandas writes them, and
a few malformed ones.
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


def options():
    # block size index, flags, pool/delimiter/skip, pre-set types
    yield bytes([0, 0x01 | 0x04 | 0x08 | 0x20, 2, 0])      # 8-byte blocks, threads, pool 8
    yield bytes([2, 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40, 0, 0])  # 64 B, newlines, pool 1
    yield bytes([5, 0x01 | 0x04 | 0x08 | 0x20 | 0x40, 1, 0])  # default block, pool 2
    yield bytes([3, 0x01 | 0x04 | 0x08 | 0x80, 2, 0b11100100])  # pre-set types
    yield bytes([1, 0x01 | 0x04 | 0x10, 2 | (1 << 2) | (1 << 4), 0])  # ';', skip a row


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


def main():
    csv_dir, pandas_dir = sys.argv[1], sys.argv[2]
    os.makedirs(csv_dir, exist_ok=True)
    os.makedirs(pandas_dir, exist_ok=True)
    for name, text in csv_texts():
        for k, opt in enumerate(options()):
            with open(os.path.join(csv_dir, "%s_%d" % (name, k)), "wb") as f:
                f.write(opt + text)
    for k, meta in enumerate(pandas_texts()):
        text = meta if isinstance(meta, str) else json.dumps(meta)
        with open(os.path.join(pandas_dir, "meta_%d" % k), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
