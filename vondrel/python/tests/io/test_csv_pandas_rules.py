"""The CSV reader and writer where files meet pandas' own rules: dates in and
out of the nanosecond range, compressed files by their ending, bytes that
are not text, separators, white space around numbers and unclosed quotes.
Every read runs through `execute` with the pipeline and -O0 at read blocks of
40 and 64 bytes and the computed size (the frames must agree) and is
compared with pandas.read_csv, or raises pandas' exception class; the
writer's text is compared with pandas' own to_csv bytes, its files with what
pandas reads back from them."""
import bz2
import gzip
import io
import lzma
import tarfile
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
from io_programs import csv_options, read_csv, to_csv, write_csv

FLAGS = ["-Bzelk,block_size=40", "-O0 -Bzelk,block_size=64", "-Bzelk,block_size=-1",
         "-O0"]

DATES = "a,b\n" + "".join(f"2021-01-{d:02d},{d}\n" for d in range(1, 25))


def _dates(*texts):
    return "a,b\n" + "".join(f"{t},{i}\n" for i, t in enumerate(texts))


def _late(last, rows=30):
    """In-range dates, then `last`: blocks after the first decide."""
    return _dates(*[f"2021-01-{1 + i % 28:02d}" for i in range(rows)], last)


def _zip(text):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("t.csv", text)
    return buf.getvalue()


def _tar_gz(text):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        data = text.encode()
        info = tarfile.TarInfo("t.csv")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return buf.getvalue()



SAMPLE = "a,b\n1,2\n3,x\n"
LATIN_LATE = ("a,b\n" + "".join(f"{i},{i}\n" for i in range(50)) + "7,1\xe9\n").encode("latin-1")

# name: (file name, bytes or text, front-end options, pandas keywords, road);
# road: "native", "pandas" or None (either).
READS = {
    # Dates: pandas' parse_dates keeps the texts where a time is out of range
    # or a text spelt otherwise than the first.
    "dates in range": ("t.csv", DATES, {"column_types": {"a": "datetime64[ns]"}},
                       {"parse_dates": ["a"]}, "native"),
    "3000-01-01": ("t.csv", _dates("3000-01-01", "2020-01-01"),
                   {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]}, "native"),
    "0001-01-01": ("t.csv", _dates("2020-01-01", "0001-01-01"),
                   {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]}, "native"),
    "1 ns past the last time": ("t.csv", _dates("2262-04-11 23:47:16.854775808"),
                                {"column_types": {"a": "datetime64[ns]"}},
                                {"parse_dates": ["a"]}, "native"),
    "the last time": ("t.csv", _dates("2262-04-11 23:47:16.854775807", "1677-09-21 00:12:43.145224193"),
                      {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]}, "native"),
    "1 ns before the first time": ("t.csv", _dates("1677-09-21 00:12:43.145224191"),
                                   {"column_types": {"a": "datetime64[ns]"}},
                                   {"parse_dates": ["a"]}, "native"),
    "out of range late": ("t.csv", _late("3000-01-01"), {"column_types": {"a": "datetime64[ns]"}},
                          {"parse_dates": ["a"]}, "native"),
    "ISO spelt two ways": ("t.csv", _dates("2021-01-01", "2021-01-02T10:00:00.5"),
                           {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]},
                           "native"),
    "a fraction late": ("t.csv", _late("2021-01-02 10:00:00.5"),
                        {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]},
                        "native"),
    "pandas' own spellings": ("t.csv", _dates("20210101", "NaT", "2021-02-03"),
                              {"column_types": {"a": "datetime64[ns]"}},
                              {"parse_dates": ["a"]}, "native"),
    "zoned texts": ("t.csv", _dates("2021-01-01T00:00:00Z", "2021-01-02T00:00:00Z"),
                    {"column_types": {"a": "datetime64[ns]"}}, {"parse_dates": ["a"]}, "native"),
    "a date index": ("t.csv", DATES, {"column_types": {"a": "datetime64[ns]"}, "index_col": [0]},
                     {"parse_dates": ["a"], "index_col": [0]}, "native"),
    "an out-of-range index": ("t.csv", _dates("3000-01-01", "2021-01-01"),
                              {"column_types": {"a": "datetime64[ns]"}, "index_col": [0]},
                              {"parse_dates": ["a"], "index_col": [0]}, "native"),
    "dates on pandas' road": ("t.csv", "# c\n" + _dates("3000-01-01", "2021-01-01"),
                              {"column_types": {"a": "datetime64[ns]"}, "comment": "#"},
                              {"parse_dates": ["a"], "comment": "#"}, "pandas"),
    "in-range dates on pandas' road": ("t.csv", "# c\n" + DATES,
                                       {"column_types": {"a": "datetime64[ns]"}, "comment": "#"},
                                       {"parse_dates": ["a"], "comment": "#"}, "pandas"),
    "a default datetime type": ("t.csv", "a,b\n2021-01-01,2021-01-02\n,3000-01-01\n",
                                {"default_dtype": "datetime64[ns]"},
                                {"parse_dates": ["a", "b"]}, "native"),
    "a default datetime type on pandas' road": (
        "t.csv", "# c\na,b\n2021-01-01,2021-01-02\n,3000-01-01\n",
        {"default_dtype": "datetime64[ns]", "comment": "#"},
        {"parse_dates": ["a", "b"], "comment": "#"}, "pandas"),
    # A type given for a column with no value keeps it; without rows a date
    # column is text.
    "float32 without a value": ("t.csv", "a,b\n,1\n,2\n", {"column_types": {"a": "float32"}},
                                {"dtype": {"a": "float32"}}, "native"),
    "datetime without a value": ("t.csv", "a,b\n,1\n,2\n",
                                 {"column_types": {"a": "datetime64[ns]"}},
                                 {"parse_dates": ["a"]}, "native"),
    "str without a value on pandas' road": ("t.csv", "# c\na,b\n,1\n",
                                            {"column_types": {"a": "str"}, "comment": "#"},
                                            {"dtype": {"a": "str"}, "comment": "#"}, "pandas"),
    "float32 without a value on pandas' road": (
        "t.csv", "# c\na,b\n,1\n", {"column_types": {"a": "float32"}, "comment": "#"},
        {"dtype": {"a": "float32"}, "comment": "#"}, "pandas"),
    "a header only with a date type": ("t.csv", "a,b\n", {"column_types": {"a": "datetime64[ns]"}},
                                       {"parse_dates": ["a"]}, None),
    "a header only with a date index": ("t.csv", "a,b\n",
                                        {"column_types": {"a": "datetime64[ns]"}, "index_col": [0]},
                                        {"parse_dates": ["a"], "index_col": [0]}, None),
    "a date type for a name the file lacks": ("t.csv", SAMPLE,
                                              {"column_types": {"x": "datetime64[ns]"}},
                                              {"parse_dates": ["x"]}, None),
    "the same on pandas' road": ("t.csv", "# c\n" + SAMPLE,
                                 {"column_types": {"x": "datetime64[ns]"}, "comment": "#"},
                                 {"parse_dates": ["x"], "comment": "#"}, None),
    "header None with a type for f0": ("t.csv", "1,2\n3,4\n",
                                       {"autogenerate_column_names": True,
                                        "column_types": {"f0": "float32"}},
                                       {"header": None, "dtype": {"f0": "float32"}}, "native"),
    "header None with a date type for f0": ("t.csv", "1,2\n3,4\n",
                                            {"autogenerate_column_names": True,
                                             "column_types": {"f0": "datetime64[ns]"}},
                                            {"header": None, "parse_dates": ["f0"]}, None),
    # C's white space around numbers; an index column kept as written.
    "\\v and \\f around numbers": ("t.csv", "a,b,c\n\v12,1.5\f,\f-3\v\n4, 2.5 ,\t7\n", {}, {},
                                   "native"),
    "\\v late in a column": ("t.csv", "a\n" + "".join(f"{i}\n" for i in range(30)) + "\v12\n",
                             {}, {}, "native"),
    "-NaN in an index kept as written": (
        "t.csv", "a,b\n-NaN,1\n+18446744073709551615,2\n-18446744073709551615,3\n",
        {"index_col": [0]}, {"index_col": [0]}, "native"),
    "-NaN beside uint64 in an index": ("t.csv", "a,b\n-NaN,1\n18446744073709551615,2\n",
                                       {"index_col": [0]}, {"index_col": [0]}, "native"),
    # Compressed files by their ending; plain text under such a name.
    "gzip": ("t.csv.gz", gzip.compress(SAMPLE.encode()), {}, {}, "native"),
    "gzip in capitals": ("t.CSV.GZ", gzip.compress(SAMPLE.encode()), {}, {}, "native"),
    "gzip of two members": ("t.csv.gz", gzip.compress(b"a,b\n1,2\n") + gzip.compress(b"3,x\n"),
                            {}, {}, None),
    "bz2": ("t.csv.bz2", bz2.compress(DATES.encode()), {"column_types": {"a": "datetime64[ns]"}},
            {"parse_dates": ["a"]}, "native"),
    "xz": ("t.csv.xz", lzma.compress(SAMPLE.encode()), {}, {}, "pandas"),
    "zip holding UTF-8": ("t.csv.zip", _zip(SAMPLE), {}, {}, "pandas"),
    "tar.gz": ("t.csv.tar.gz", _tar_gz(SAMPLE), {}, {}, "pandas"),
    "plain text as .gz": ("t.csv.gz", SAMPLE, {}, {}, None),
    "plain text as .bz2": ("t.csv.bz2", SAMPLE, {}, {}, None),
    "plain text as .xz": ("t.csv.xz", SAMPLE, {}, {}, None),
    "plain text as .zip": ("t.csv.zip", SAMPLE, {}, {}, None),
    # Bytes that are not UTF-8, wherever they stand; an unclosed quote.
    "not UTF-8 after the first block": ("t.csv", LATIN_LATE, {}, {}, None),
    "not UTF-8 in a skipped row": ("t.csv", b"x\xe9\na,b\n1,2\n", {"skiprows": 1},
                                   {"skiprows": 1}, None),
    "not UTF-8 in a typed column": ("t.csv", b"a,b\n1,2\n3,4\xff\n",
                                    {"column_types": {"b": "float64"}},
                                    {"dtype": {"b": "float64"}}, None),
    "not UTF-8 in a gzip file": ("t.csv.gz", gzip.compress(LATIN_LATE), {}, {}, None),
    "an unclosed quote at the end": ("t.csv", 'a,b\n1,"z', {}, {}, None),
    "an unclosed quote after a line end": ("t.csv", 'a,b\n1,"z\n', {}, {}, None),
    "a closed quote at the end": ("t.csv", 'a,b\n1,"z""q"', {}, {}, "native"),
    # Separators the native reader takes, or leaves to pandas.
    "a quote as separator": ("t.csv", 'x"y\n1"2\n', {"delimiter": '"'}, {"sep": '"'}, None),
    "a line feed as separator": ("t.csv", SAMPLE, {"delimiter": "\n"}, {"sep": "\n"}, None),
    # Lines ended by CR alone: one that starts with blanks sends pandas' tokenizer
    # back past the earlier lines until its buffer overflows (ParserError).
    "blanks after a lone CR": ("t.csv", b"1\r1\r1\r 1\r 1\r", {}, {}, None),
    "blanks after a lone CR in a wider file": ("t.csv", b"a,b\r1,2\r3,4\r 5,6\r", {}, {},
                                                None),
    "a tab after a lone CR": ("t.csv", b"a,b\r1,2\r\t3,4\r", {}, {}, None),
    "blanks after a lone CR before a line end": ("t.csv", b"a,b\r1,2\r  \r3,4\r", {}, {},
                                                  None),
    "blanks after CR LF": ("t.csv", b"a,b\r\n1,2\r\n 3,4\r\n", {}, {}, "native"),
    "lines ended by CR alone": ("t.csv", b"a,b\r1,2\r3,4\r", {}, {}, "native"),
    # pandas' tokenizer ends a value at a NUL byte.
    "a NUL byte for a value": ("t.csv", b"1,2,3\n4,\x00,6\n7,8,9\n", {"names": ["a", "b", "c"]},
                               {"names": ["a", "b", "c"]}, None),
    "a NUL byte inside a text": ("t.csv", b"a,b\nx\x00y,1\nz,2\n", {}, {}, None),
    # Names given for the columns.
    "names given twice": ("t.csv", "0,1,2\n3,4,5\n", {"names": ["a", "b", "a"]},
                          {"names": ["a", "b", "a"]}, None),
    "names given once each": ("t.csv", "0,1,2\n3,4,5\n", {"names": ["a", "b", "c"]},
                              {"names": ["a", "b", "c"]}, "native"),
}


def _expected(path, pandas_kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return pd.read_csv(path, **pandas_kw), None
        except Exception as e:  # pandas' refusal is the expected answer
            return None, e


@pytest.mark.parametrize("name", list(READS))
def test_read_csv_follows_pandas(tmp_path, name):
    file_name, content, options, pandas_kw, road = READS[name]
    path = tmp_path / file_name
    if isinstance(content, str):
        path.write_text(content)
    else:
        path.write_bytes(content)
    expected, error = _expected(path, pandas_kw)
    if error is not None:
        with pytest.raises(type(error)):
            read_csv(path, csv_options(**options), flags=FLAGS, road=None)
        return
    got = read_csv(path, csv_options(**options), flags=FLAGS, road=road)
    pd.testing.assert_frame_equal(got, expected)


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
@pytest.mark.parametrize("comment", [False, True])
def test_datetime_units_are_one_on_both_roads(tmp_path, unit, comment):
    """A coarser unit reads as parse_dates does, then floors to the unit; the
    texts stay where pandas keeps them."""
    path = tmp_path / "t.csv"
    text = _dates("1969-12-31 23:59:59.5", "2021-01-01 10:00:00.123456789")
    path.write_text(("# c\n" if comment else "") + text)
    kw = {"comment": "#"} if comment else {}
    got = read_csv(path, csv_options(column_types={"a": f"datetime64[{unit}]"}, **kw), flags=FLAGS,
                   road="pandas" if comment else "native")
    expected = pd.read_csv(path, parse_dates=["a"], **kw)
    expected["a"] = expected["a"].astype(f"datetime64[{unit}]")
    pd.testing.assert_frame_equal(got, expected)
    out = tmp_path / "o.csv"
    out.write_text(("# c\n" if comment else "") + _dates("3000-01-01"))
    got = read_csv(out, csv_options(column_types={"a": f"datetime64[{unit}]"}, **kw), flags=FLAGS,
                   road=None)
    pd.testing.assert_frame_equal(got, pd.read_csv(out, parse_dates=["a"], **kw))


def test_separators_the_reader_takes_as_one_byte(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("a b\n1 2\n")
    for sep in [r"\s+", "é", ";;"]:
        with pytest.raises(RuntimeError, match="^read_csv: delimiter must be single character$"):
            read_csv(path, csv_options(delimiter=sep))


def test_pandas_road_refuses_a_chunk_mixed_column_beyond_int64(tmp_path):
    # pandas reads the long column in pieces: integers beyond int64 in one,
    # text in another, an object column of both kinds.
    path = tmp_path / "t.csv"
    path.write_text("# c\na\n" + "18446744073709551615\n" * 600000 + "x\n" * 10)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mixed = pd.read_csv(path, comment="#")["a"]
    assert {type(v) for v in mixed} == {int, str}
    with pytest.raises(v.NotImplementedError, match="a column of objects of several kinds"):
        read_csv(path, csv_options(comment="#"), road="pandas")


FRAME = pd.DataFrame({"a": [1, 2], "b": ["x", 'y"z'], "c": [1.5, np.nan]})


@pytest.mark.parametrize("sep", ["é", "日", "\xa0", '"', "\r", "\n", "\t", "ab", ", ", ""])
@pytest.mark.parametrize("quoting", [0, 2])
def test_to_csv_separators_as_pandas(sep, quoting):
    try:
        expected = FRAME.to_csv(sep=sep, quoting=quoting)
    except TypeError as e:
        with pytest.raises(TypeError, match=str(e)):
            to_csv(FRAME, sep=sep, quoting=quoting)
        return
    for flags in ["", "-O0"]:
        assert to_csv(FRAME, sep=sep, quoting=quoting, flags=flags).encode() == expected.encode()


@pytest.mark.parametrize("ending", [".csv.gz", ".csv.bz2", ".csv.xz", ".csv.zip", ".csv.tar",
                                    ".csv.tar.gz", ".CSV.GZ"])
def test_write_csv_compresses_by_the_ending(tmp_path, ending):
    for flags in ["", "-O0"]:
        ours, theirs = tmp_path / f"ours{flags}{ending}", tmp_path / f"theirs{ending}"
        write_csv(FRAME, ours, sep="é", flags=flags)
        FRAME.to_csv(theirs, sep="é")
        pd.testing.assert_frame_equal(pd.read_csv(ours, sep="é"), pd.read_csv(theirs, sep="é"))


def test_write_csv_of_a_compression_pandas_lacks(tmp_path):
    # pandas needs a module of its own for zstd: its ImportError, no file.
    path = tmp_path / "t.csv.zst"
    try:
        FRAME.to_csv(path)
    except ImportError:
        with pytest.raises(ImportError):
            write_csv(FRAME, tmp_path / "ours.csv.zst")
        return
    write_csv(FRAME, tmp_path / "ours.csv.zst")
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "ours.csv.zst"), pd.read_csv(path))
