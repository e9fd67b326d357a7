"""The CSV reader's types and header names through `execute` (pipeline,
-O0 and small read blocks, which must agree), compared with pandas.read_csv
on the same text: integers beyond int64, number spellings, unnamed and
repeated header names, blank lines before the header."""
import pandas as pd
import pytest

from io_programs import csv_options, read_csv

# Blocks of a few rows read by several pool tasks, then the computed block
# size (each call names its own), pipeline and -O0.
FLAGS = ["-Bzelk,block_size=40", "-O0 -Bzelk,block_size=64", "-Bzelk,block_size=-1",
         "-O0 -Bzelk,block_size=-1"]

BIG = "9223372036854775808"      # int64 max + 1
UMAX = "18446744073709551615"    # uint64 max
UOVER = "18446744073709551616"   # uint64 max + 1
NOVER = "-9223372036854775809"   # int64 min - 1


def _column(*values):
    return "a\n" + "".join(f"{x}\n" for x in values)


def _long(first, last, rows=40):
    """`first`, many small integers, then `last`: the two fall in different
    blocks at a small block size, so the file's order must decide."""
    return _column(first, *range(rows), last)


# name: text (read with the defaults)
TEXTS = {
    # Integers beyond int64: uint64 with every digit, or text.
    "int64 max + 1 beside 1": _column(BIG, 1),
    "uint64 max": _column(UMAX),
    "uint64 max + 1": _column(UOVER),
    "int64 min - 1": _column(NOVER),
    "int64 min and max": _column("9223372036854775807", "-9223372036854775808"),
    "beyond int64 with a sign and spaces": _column("+" + BIG, " " + UMAX + " "),
    "beyond int64 and negative": _column(-1, BIG),
    "beyond int64 and minus zero": _column(BIG, "-0"),
    "beyond int64 and missing": _column(BIG, "NA"),
    "beyond int64, missing and a word": _column(BIG, "NA", "x"),
    "beyond int64 and a fraction": _column(UMAX, 1.5),
    "beyond int64, negative and a fraction": _column(-1, BIG, 1.5),
    "beyond uint64 then a fraction": _column(UOVER, 1.5),
    "a fraction then beyond uint64": _column(1.5, UOVER),
    "beyond uint64 and missing": _column(UOVER, "NA"),
    "beyond int64 and inf": _column(BIG, "inf"),
    "thirty digits": _column("123456789012345678901234567890"),
    "thirty digits and a fraction": _column("123456789012345678901234567890.0"),
    "beyond int64 late": _long(0, BIG),
    "beyond int64 late, missing early": _long("NA", BIG),
    "beyond uint64 late after a fraction": _long(1.5, UOVER),
    "a fraction late after beyond uint64": _long(UOVER, 1.5),
    "beyond int64 with an empty field": "a,b\n" + BIG + ",1\n,2\n",
    # Number spellings.
    "hexadecimal": _column("0x10"),
    "hexadecimal beside integers": _column(1, "0X1A"),
    "1e400": _column("1e400"),
    "-1e400 beside a float": _column("-1e400", 1.5),
    "just beyond the largest float64": _column("1.7976931348623159e308"),
    "largest float64, pandas' scaling overflows": _column("1.7976931348623158e308"),
    "largest float64": _column("1.7976931348623157e308", "-1.7976931348623157e308"),
    "inf with spaces": _column(" Inf"),
    "inf with a trailing space": _column("Inf "),
    "inf spellings": _column("inf", "-Inf", "+inf", "Infinity", "-INFINITY", "iNf"),
    "nan spellings that are no marker": _column("NAN"),
    "+nan": _column("+nan", 1.5),
    "+3 beside 4": _column("+3", 4),
    "+3 and missing": _column("+3", "NA"),
    "signs, spaces and dots": _column(" 1.5", "+.5", "-.5", "5.", "1.e3", "1.5E+03 "),
    "1e308": _column("1e308"),
    "-1e-400": _column("-1e-400"),
    "odd digits": _column("1_000", "1d5"),
    # Header names.
    "two empty names": ",\n1,x\n",
    "three empty names": ",,\n1,x,2\n",
    "empty, named, empty": ",b,\n1,x,2\n",
    "two empty names over numbers": ",\n1,2\n",
    "one empty name": "a,\n1,x\n",
    "an empty name and repeated names": ",a,a\n1,x,2\n",
    "a name like pandas' own": "Unnamed: 1,,\n1,x,2\n",
    "blank line, repeated names": "\na,a\n1,2\n",
    "blank line, repeated names, CRLF": "\r\na,a\r\n1,2\r\n",
    "two blank lines, repeated names": "\n\na,b,a\n1,x,2\n",
    "blank line, empty names": "\n,\n1,x\n",
    "blank line, distinct names": "\na,b\n1,2\n",
    # A column empty in the first block.
    "empty at first, numbers late": "a,b\n" + "".join(f"{i},\n" for i in range(30)) + "1,2.5\n",
}


@pytest.mark.parametrize("name", list(TEXTS))
def test_read_csv_types_and_names_match_pandas(tmp_path, name):
    path = tmp_path / "t.csv"
    path.write_bytes(TEXTS[name].encode())
    pd.testing.assert_frame_equal(read_csv(path, csv_options(), flags=FLAGS), pd.read_csv(path))


# (text, front-end options, pandas keywords)
NEIGHBOURS = {
    "header None over wide integers": (
        f"{BIG},0x10\n1,2\n", {"autogenerate_column_names": True}, {"header": None}),
    "names over wide integers": (
        f"x,y\n{BIG},1e400\n", {"names": ["p", "q"], "skiprows": 1},
        {"names": ["p", "q"], "skiprows": 1}),
    "usecols of wide integers": (
        f"a,b,c\n{BIG},+3,x\n1,4,y\n", {"include_columns": ["b", "a"]}, {"usecols": ["b", "a"]}),
    "usecols after a blank line and repeated names": (
        "\na,b,a\n1,x,2\n", {"include_columns": ["a.1", "b"]}, {"usecols": ["a.1", "b"]}),
    "index_col on an empty name": (",,\n1,x,2\n", {"index_col": [1]}, {"index_col": [1]}),
    "index_col after a blank line": ("\na,a\n1,2\n", {"index_col": [0]}, {"index_col": [0]}),
    "dtype on a column beside wide integers": (
        f",\n{BIG},1\n", {"column_types": {"Unnamed: 1": "float64"}},
        {"dtype": {"Unnamed: 1": "float64"}}),
    "dtype int64 with a sign": ("a,b\n+3,x\n", {"column_types": {"a": "int64"}},
                                {"dtype": {"a": "int64"}}),
    "dtype int8 and int32 with signs and spaces": (
        "a,b\n+3, -7 \n-128,2147483647\n", {"column_types": {"a": "int8", "b": "int32"}},
        {"dtype": {"a": "int8", "b": "int32"}}),
    "dtype float32 with infinities": ("a\ninf\n-Infinity\n1.5\n", {"column_types": {"a": "float32"}},
                                      {"dtype": {"a": "float32"}}),
    "dtype str over wide integers": (f"a\n{UOVER}\n", {"default_dtype": "str"}, {"dtype": "str"}),
}


@pytest.mark.parametrize("name", list(NEIGHBOURS))
def test_read_csv_options_over_the_same_texts_match_pandas(tmp_path, name):
    text, options, pandas_kw = NEIGHBOURS[name]
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    expected = pd.read_csv(path, **pandas_kw)
    pd.testing.assert_frame_equal(read_csv(path, csv_options(**options), flags=FLAGS), expected,
                                  check_index_type=False)


# A fixed type pandas refuses for the text: pandas' error, not another value.
@pytest.mark.parametrize("text, dtype", [("a\n0x10\n", "int64"), ("a\n0x10\n", "int32"),
                                         ("a\n0x10\n", "uint8"), ("a\n1e400\n", "float64"),
                                         ("a\n Inf\n", "float64"), ("a\n1e400\n", "float32")])
def test_read_csv_fixed_types_refuse_what_pandas_refuses(tmp_path, text, dtype):
    path = tmp_path / "t.csv"
    path.write_text(text)
    with pytest.raises(ValueError) as theirs:
        pd.read_csv(path, dtype={"a": dtype})
    with pytest.raises(ValueError) as ours:
        read_csv(path, csv_options(column_types={"a": dtype}))
    assert str(ours.value) == str(theirs.value)


# A category takes the type inference finds for its column (pandas' categories
# are text): its values keep every digit the file holds.
@pytest.mark.parametrize("text", [f"a\n{BIG}\n1\n{BIG}\n", "a\n0x10\n1\n"])
def test_read_csv_categories_keep_the_texts_values(tmp_path, text):
    path = tmp_path / "t.csv"
    path.write_text(text)
    ours = read_csv(path, csv_options(column_types={"a": "category"}), flags=FLAGS)["a"]
    theirs = pd.read_csv(path, dtype={"a": "category"})["a"]
    assert ours.dtype == "category"
    assert [str(x) for x in ours] == list(theirs)
