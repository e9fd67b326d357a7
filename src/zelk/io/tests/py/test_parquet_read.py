"""The Parquet reader on files pyarrow writes, against pyarrow's own reader.

A table of every column type the reader takes (integers of each width,
unsigned ones, floats, booleans, dates, times, timestamps with and without a
zone, durations, text and bytes with 32- and 64-bit offsets, text whose
dictionary values share one width, categories),
columns with some, no and only missing values, and kinds that go through
Arrow's reader (decimals, lists, structs), is written under writer settings
that give one or many row groups and pages, dictionary pages that fall back to
plain ones, data pages of both versions, each compression and encodings the
library's decoder leaves to Arrow's reader. Every read, at pool sizes 1 and 8
and with a selection of columns, equals pyarrow.parquet.read_table's and is
valid in full. Damaged files (bytes changed, files cut short, text that is
not UTF-8) give an error or a valid table, never a crash.
"""
import datetime
import decimal
import os

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import zelk_io_py as z

ROWS = 20000


def _masked(rng, values, type=None, share=0.1):
    mask = rng.random(len(values)) < share
    return pa.array(values, type, mask=mask)


def sample_table(rows=ROWS, seed=5):
    rng = np.random.default_rng(seed)
    ints = rng.integers(-1000, 1000, rows)
    few = rng.integers(0, 40, rows)
    words = np.array([f"w{i}-{'x' * (i % 23)}" for i in range(300)])
    text = words[rng.integers(0, len(words), rows)]
    unique_text = np.array([f"row {i} é {i * 7919 % 10007}" for i in range(rows)])
    cols = {
        "i8": _masked(rng, ints.astype(np.int8)),
        "i16": pa.array(ints.astype(np.int16)),
        "i32": _masked(rng, ints.astype(np.int32)),
        "i64": _masked(rng, rng.integers(-2**62, 2**62, rows)),
        "u8": pa.array((few + 200).astype(np.uint8)),
        "u16": _masked(rng, (ints + 40000).astype(np.uint16)),
        "u32": pa.array((ints + 2**31).astype(np.uint32)),
        "u64": _masked(rng, (ints.astype(np.int64) + 2**62).astype(np.uint64) * 3),
        "f32": _masked(rng, rng.normal(size=rows).astype(np.float32)),
        "f64": _masked(rng, np.round(rng.normal(size=rows) * 1000, 2)),
        "f64_few": pa.array(few * 0.25),
        "nan": pa.array(np.where(few < 5, np.nan, few * 1.0)),
        "b": _masked(rng, few % 3 == 0),
        "b_all": pa.array(np.ones(rows, bool)),
        "d32": _masked(rng, (few * 30 + 18000).astype("datetime64[D]")),
        "t32": pa.array((few * 1000).astype(np.int32), pa.time32("ms")),
        "t64": _masked(rng, (ints.astype(np.int64) % 86400 + 86400) * 10**6 % (86400 * 10**6),
                   pa.time64("us")),
        "ts_ns": _masked(rng, (few * 86400 + 10**9).astype(np.int64) * 10**9),
        "ts_us": pa.array((ints.astype(np.int64) + 10**12), pa.timestamp("us")),
        "ts_tz": _masked(rng, (few.astype(np.int64) * 3600 + 10**9) * 1000,
                         pa.timestamp("ms", tz="Europe/Berlin")),
        "dur": pa.array(ints.astype(np.int64) * 10**9, pa.duration("ns")),
        "s": _masked(rng, text),
        "s_unique": pa.array(unique_text),
        "s_large": pa.array(text, pa.large_string()),
        # Dictionaries whose values share one width in bytes: one byte, three
        # (a two-byte character among them), none, and one above a word.
        "flag": pa.array(np.array(["A", "N", "R"])[few % 3]),
        "flag_na": _masked(rng, np.array(["F", "O"])[few % 2], pa.large_string()),
        "code": pa.array(np.array(["AIR", "éa", "SHP", "RAI"])[few % 4]),
        "empty": pa.array(np.full(rows, "", dtype=object), pa.string()),
        "wide": pa.array(np.array(["x" * 19 + "1", "y" * 19 + "2"])[few % 2]),
        "bin": _masked(rng, [t.encode() for t in text], pa.binary()),
        "cat": pa.array(text).dictionary_encode(),
        "dec": pa.array([decimal.Decimal(int(v)) / 100 for v in ints], pa.decimal128(10, 2)),
        "lst": pa.array([[int(v)] * (int(f) % 3) for v, f in zip(ints, few)]),
        "st": pa.StructArray.from_arrays([pa.array(ints), pa.array(text)], ["a", "t"]),
        "none": pa.nulls(rows, pa.float64()),
        "s_none": pa.nulls(rows, pa.string()),
    }
    cols["ts_ns"] = cols["ts_ns"].cast(pa.timestamp("ns"))
    return pa.table(cols)


WRITES = {
    "defaults": {},
    "groups and pages": dict(row_group_size=3000, data_page_size=2048),
    "v2 pages zstd": dict(data_page_version="2.0", compression="zstd", row_group_size=7000),
    "plain gzip": dict(use_dictionary=False, compression="gzip", data_page_size=8192),
    "dictionary falls back": dict(dictionary_pagesize_limit=512, compression="none",
                                  data_page_size=4096),
    "lz4 brotli": dict(compression={"i64": "lz4", "s": "brotli", "f64": "lz4"}),
    "other encodings": dict(use_dictionary=False,
                            column_encoding={"i64": "DELTA_BINARY_PACKED",
                                             "s": "DELTA_BYTE_ARRAY",
                                             "s_unique": "DELTA_LENGTH_BYTE_ARRAY",
                                             "f64": "BYTE_STREAM_SPLIT"}),
    "no statistics": dict(write_statistics=False, row_group_size=5000),
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("parquet")
    table = sample_table()
    out = {}
    for name, options in WRITES.items():
        path = str(folder / (name.replace(" ", "_") + ".parquet"))
        pq.write_table(table, path, **options)
        out[name] = path
    return out


def same_as_pyarrow(path, columns=()):
    ours = z.read_parquet(path, list(columns))
    ours.validate(full=True)
    theirs = pq.read_table(path, columns=list(columns) or None)
    assert ours.schema.equals(theirs.schema, check_metadata=True), (ours.schema, theirs.schema)
    for name in theirs.column_names:
        a, b = ours.column(name).combine_chunks(), theirs.column(name).combine_chunks()
        if pa.types.is_floating(a.type):
            # NaN equal to NaN: the values compared bit for bit.
            bits = pa.int32() if a.type == pa.float32() else pa.int64()
            a, b = a.view(bits), b.view(bits)
        assert a.equals(b), name
    return ours


@pytest.mark.parametrize("pool", [1, 8])
@pytest.mark.parametrize("write", list(WRITES))
def test_reads_as_pyarrow_reads(files, write, pool):
    z.set_pool(pool)
    try:
        same_as_pyarrow(files[write])
        same_as_pyarrow(files[write], ["s", "f64", "b", "none"])
    finally:
        z.set_pool(8)


def test_required_columns_and_empty_row_groups(tmp_path):
    # Fields that cannot be missing (no levels), a file of no rows, and row
    # groups of one row.
    schema = pa.schema([pa.field("a", pa.int64(), nullable=False),
                        pa.field("s", pa.string(), nullable=False),
                        pa.field("b", pa.bool_(), nullable=False)])
    table = pa.table({"a": np.arange(50), "s": [f"v{i % 7}" for i in range(50)],
                      "b": np.arange(50) % 2 == 0}, schema=schema)
    for name, t, options in [("req", table, {}), ("one", table, dict(row_group_size=1)),
                             ("empty", table.slice(0, 0), {}),
                             ("v2", table, dict(data_page_version="2.0", data_page_size=64))]:
        path = str(tmp_path / f"{name}.parquet")
        pq.write_table(t, path, **options)
        same_as_pyarrow(path)


def test_long_pages_are_decoded_in_pieces(tmp_path):
    # Pages of over a million rows (dictionary indices, plain values and
    # booleans) in one row group, read at several pool sizes.
    rows = 1_500_000
    rng = np.random.default_rng(3)
    table = pa.table({"k": rng.integers(0, 50, rows).astype(np.float64),
                      "v": _masked(rng, rng.integers(0, 1 << 40, rows)),
                      "f": rng.integers(0, 3, rows) == 1})
    path = str(tmp_path / "long.parquet")
    pq.write_table(table, path, row_group_size=rows, data_page_size=1 << 30)
    for pool in (1, 3, 8):
        z.set_pool(pool)
        try:
            same_as_pyarrow(path)
        finally:
            z.set_pool(8)


def test_one_row_group_of_many_pages_decodes_in_units(tmp_path):
    # A file of one row group is cut into units of a few pages each (the
    # fewer the pool's threads, the larger the units): columns whose
    # dictionary falls back to plain pages, text among them, with missing
    # values, read at several pool sizes.
    rows = 200_000
    rng = np.random.default_rng(11)
    table = pa.table({
        "i": _masked(rng, rng.integers(0, 1 << 40, rows)),
        "f": _masked(rng, np.round(rng.normal(size=rows) * 1e4, 2)),
        "few": rng.integers(0, 20, rows),
        "s": _masked(rng, np.array([f"customer {i * 7919 % rows} note" for i in range(rows)])),
        "flag": np.array(["A", "N", "R"])[rng.integers(0, 3, rows)],
    })
    path = str(tmp_path / "units.parquet")
    pq.write_table(table, path, row_group_size=rows, data_page_size=96 << 10,
                   dictionary_pagesize_limit=256 << 10)
    for pool in (1, 3, 8):
        z.set_pool(pool)
        try:
            same_as_pyarrow(path)
            same_as_pyarrow(path, ["s", "few"])
        finally:
            z.set_pool(8)

def test_text_that_is_not_utf8_is_refused(tmp_path):
    offsets = pa.py_buffer(np.array([0, 1, 3, 5], dtype=np.int32).tobytes())
    for i, data in enumerate([b"\xffabcd", b"a\xc3(\xe2\x82"]):
        bad = pa.Array.from_buffers(pa.string(), 3, [None, offsets, pa.py_buffer(data)])
        for dictionary in (True, False):
            path = str(tmp_path / f"bad{i}{dictionary}.parquet")
            pq.write_table(pa.table({"s": bad}), path, use_dictionary=dictionary)
            with pytest.raises(RuntimeError, match="damaged: a value of a text column is not UTF-8"):
                z.read_parquet(path)
    # A value may end with a character that the next would complete: each is
    # checked on its own.
    split = pa.Array.from_buffers(pa.string(), 2, [None, pa.py_buffer(
        np.array([0, 1, 3], dtype=np.int32).tobytes()), pa.py_buffer(b"\xc3\xa9a")])
    path = str(tmp_path / "split.parquet")
    pq.write_table(pa.table({"s": split}), path, use_dictionary=False)
    with pytest.raises(RuntimeError, match="damaged: a value of a text column is not UTF-8"):
        z.read_parquet(path)


def test_damaged_files_give_an_error_or_a_valid_table(tmp_path):
    table = sample_table(rows=3000, seed=9).drop_columns(["dec", "lst", "st"])
    source = str(tmp_path / "source.parquet")
    pq.write_table(table, source, row_group_size=1000, data_page_size=1024)
    data = open(source, "rb").read()
    footer = int.from_bytes(data[-8:-4], "little")
    body = len(data) - footer - 8
    rng = np.random.default_rng(17)
    path = str(tmp_path / "damaged.parquet")
    outcomes = {"error": 0, "table": 0}
    for case in range(300):
        damaged = bytearray(data)
        if case % 10 == 0:
            damaged = damaged[:4 + int(rng.integers(0, body))] + damaged[body:]
        else:
            for at in rng.integers(4, body, int(rng.integers(1, 8))):
                damaged[at] = int(rng.integers(0, 256))
        with open(path, "wb") as f:
            f.write(bytes(damaged))
        try:
            read = z.read_parquet(path)
        except Exception:  # noqa: BLE001 - any error is an answer
            outcomes["error"] += 1
            continue
        read.validate(full=True)
        assert read.num_rows == table.num_rows
        outcomes["table"] += 1
    assert outcomes["error"] > 0 and outcomes["table"] > 0, outcomes


def _surgery():
    import pathlib
    import sys
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[5] / "fuzz"))
    import parquet_surgery
    return parquet_surgery


def test_one_byte_text_in_runs_of_every_length(tmp_path):
    # One-byte text of 2 to 16 values (indices of 1, 2 and 4 bits) in runs of
    # 1 to 40 rows: packed runs that start and end at every place, between
    # repeated ones, in pages of several blocks.
    rng = np.random.default_rng(21)
    for distinct in (2, 3, 4, 5, 16):
        lengths = rng.integers(1, 41, 6000)
        codes = np.repeat(rng.integers(0, distinct, len(lengths)), lengths)
        values = np.array([chr(65 + k) for k in range(distinct)])[codes]
        table = pa.table({"c": pa.array(values)},
                         schema=pa.schema([pa.field("c", pa.string(), nullable=False)]))
        path = str(tmp_path / f"runs{distinct}.parquet")
        pq.write_table(table, path, row_group_size=50000)
        for pool in (1, 8):
            z.set_pool(pool)
            try:
                same_as_pyarrow(path)
            finally:
                z.set_pool(8)


@pytest.mark.parametrize("keep", [1, 3, 4, 12, 600, 70000])
def test_indices_outside_the_dictionary_are_refused(tmp_path, keep):
    # A dictionary page cut to its first `keep` values, the data pages
    # unchanged: the one row (or run of rows) that takes value `keep` holds an
    # index outside the dictionary, in a packed run at each place of its
    # group of eight and its block, or in a repeated run. Text of one width
    # and of several (one byte among them), 32- and 64-bit numbers; indices
    # of 1 to 17 bits.
    surgery = _surgery()
    rng = np.random.default_rng(keep)
    rows = keep + 3000
    kinds = {"i64": lambda k: k * 1000 + 7, "i32": lambda k: k * 3 + 1,
             "even": lambda k: f"v{k:06d}", "uneven": lambda k: "w" * (k % 5) + str(k),
             "byte": lambda k: chr(65 + k)}
    if keep > 40:
        del kinds["byte"]
    if keep > 1000:
        kinds = {"i64": kinds["i64"]}
    for name, value in kinds.items():
        for bad in [(keep, 1), (keep + 1, 1), (keep + 1007, 1), (rows - 1, 1), (keep + 500, 20)]:
            codes = np.concatenate([np.arange(keep), rng.integers(0, keep, rows - keep)])
            codes[bad[0]:bad[0] + bad[1]] = keep
            values = [value(int(k)) for k in codes]
            type = {"i64": pa.int64(), "i32": pa.int32()}.get(name, pa.string())
            table = pa.table({"c": pa.array(values, type)},
                             schema=pa.schema([pa.field("c", type, nullable=False)]))
            path = str(tmp_path / f"{name}.parquet")
            pq.write_table(table, path, compression="none", dictionary_pagesize_limit=1 << 30)
            same_as_pyarrow(path)
            f = surgery.ParquetFile.read(path)
            page = f.chunk(0, 0).dictionary()
            kept = [value(k) for k in range(keep)]
            if type == pa.string():
                body = b"".join(len(v).to_bytes(4, "little") + v.encode() for v in kept)
            else:
                body = np.array(kept, {"i64": np.int64, "i32": np.int32}[name]).tobytes()
            page.body = body
            page.set(1, keep, inner=True)
            page.set(2, len(body))
            page.set(3, len(body))
            f.write(path)
            for pool in (1, 8):
                z.set_pool(pool)
                try:
                    with pytest.raises(RuntimeError, match=f"index {keep} is outside the dictionary"):
                        z.read_parquet(path)
                finally:
                    z.set_pool(8)
