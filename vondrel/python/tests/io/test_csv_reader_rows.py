"""The CSV reader's rows, header names and types through `execute`, compared
with pandas.read_csv on the same text: quoted line breaks at the boundary of
a read block (small blocks and the default one), rows skipped whole, unnamed
header fields, and the types pandas gives where the file's values leave a
choice. Every read must take the native road (no hand-over to pandas)."""
import random

import numpy as np
import pandas as pd
import pytest

from io_programs import csv_options, read_csv

MIB = 1 << 20


def _flags(block):
    """Pipeline and -O0 at the block size (None: the default block)."""
    if block is None:
        return ["", "-O0"]
    return [f"-Bzelk,block_size={block}", f"-O0 -Bzelk,block_size={block}"]


# How the quoted value with the line break sits in its row: the first of two
# fields, the last of two, or a file of one column (no field count to show a
# row cut in two).
LAYOUTS = {
    "first": ("a,b\n", "x,1\n", '"x', 'y",2\n', "end,4\n", lambda n: "w" * (n - 3) + ",3\n"),
    "last": ("a,b\n", "1,x\n", '2,"x', 'y"\n', "4,end\n", lambda n: "3," + "w" * (n - 3) + "\n"),
    "single": ("a\n", "11\n", '"x', 'y"\n', "end\n", lambda n: "w" * (n - 1) + "\n"),
}


def _break_at_boundary(layout, brk, block, shift):
    """A file whose quoted value holds `brk` with the break's first byte at
    offset block - 1 + shift: the last byte of the first block (shift 0),
    one before it, or the first bytes of the next block."""
    head, row, before, after, last, filler = LAYOUTS[layout]
    text = head + row * ((block - 40) // len(row))
    text += filler(block - 1 + shift - len(before) - len(text))
    text += before
    assert len(text) == block - 1 + shift
    return text + brk + after + last


BREAKS = {"LF": "\n", "CR LF": "\r\n", "CR": "\r"}
BOUNDARY = [(layout, b, shift) for layout in LAYOUTS for b in BREAKS for shift in (-1, 0, 1, 2)]


@pytest.mark.parametrize("block", [40, 64])
@pytest.mark.parametrize("layout, brk, shift", BOUNDARY)
def test_quoted_line_break_at_a_block_boundary_stays_in_its_value(tmp_path, block, layout, brk,
                                                                  shift):
    path = tmp_path / "t.csv"
    path.write_bytes(_break_at_boundary(layout, BREAKS[brk], block, shift).encode())
    pd.testing.assert_frame_equal(read_csv(path, csv_options(), flags=_flags(block)),
                                  pd.read_csv(path))


# The same at the default block of 1 MiB (the layouts that lost or split a row).
@pytest.mark.parametrize("layout, brk, shift", [
    ("single", "LF", 1), ("single", "CR", 2), ("single", "CR LF", 1), ("last", "CR LF", 0)])
def test_quoted_line_break_at_the_default_block_boundary(tmp_path, layout, brk, shift):
    path = tmp_path / "t.csv"
    path.write_bytes(_break_at_boundary(layout, BREAKS[brk], MIB, shift).encode())
    pd.testing.assert_frame_equal(read_csv(path, csv_options(), flags=_flags(None)),
                                  pd.read_csv(path))


def test_many_quoted_line_breaks_across_small_blocks(tmp_path):
    """Quoted values with every kind of break at every offset of a block."""
    rng = random.Random(7)
    rows = []
    for i in range(300):
        text = "".join(rng.choice(["p", "q", "\n", "\r\n", "\r", ",", '""']) for _ in range(rng.randrange(6)))
        rows.append(f'{i},"{text}",{rng.randrange(100)}\n')
    path = tmp_path / "t.csv"
    path.write_bytes(("a,b,c\n" + "".join(rows)).encode())
    expected = pd.read_csv(path)
    for block in (40, 64, 97):
        pd.testing.assert_frame_equal(read_csv(path, csv_options(), flags=_flags(block)), expected)


# name: (text, front-end options, pandas keywords)
SKIPPED = {
    "a quoted break in the skipped row": (
        '"p\nq",1\na,b\n1,2\n', {"skiprows": 1}, {"skiprows": 1}),
    "a quoted CR LF in the skipped row": (
        '"p\r\nq",1\na,b\n1,2\n', {"skiprows": 1}, {"skiprows": 1}),
    "two skipped rows with breaks": (
        'x,"p\nq\nr"\n"s\rt",2\na,b\n1,2\n', {"skiprows": 2}, {"skiprows": 2}),
    "a skipped blank line and a break": (
        '\n"p\nq",1\na,b\n1,2\n', {"skiprows": 2}, {"skiprows": 2}),
    "names over a skipped header with a break": (
        'a,"b\nc"\n1,2\n3,4\n', {"names": ["x", "y"], "skiprows": 1},
        {"names": ["x", "y"], "skiprows": 1}),
    "no header after a skipped break": (
        '"p\nq",1\n1,2\n', {"skiprows": 1, "autogenerate_column_names": True},
        {"skiprows": 1, "header": None}),
    "a quote inside an unquoted skipped field": (
        'p"q,1\na,b\n1,2\n', {"skiprows": 1}, {"skiprows": 1}),
}


@pytest.mark.parametrize("block", [40, None])
@pytest.mark.parametrize("name", list(SKIPPED))
def test_skiprows_skips_rows_not_lines(tmp_path, name, block):
    text, options, pandas_kw = SKIPPED[name]
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    pd.testing.assert_frame_equal(read_csv(path, csv_options(**options), flags=_flags(block)),
                                  pd.read_csv(path, **pandas_kw), check_index_type=False)


# name: (text, front-end options, pandas keywords)
HEADERS = {
    "unnamed fields beside pandas' name for one": (",,Unnamed: 1\n1,2,3\n", {}, {}),
    "a selected name beside unnamed fields": (
        ",,Unnamed: 1\n1,2,3\n", {"include_columns": ["Unnamed: 1", "Unnamed: 0"]},
        {"usecols": ["Unnamed: 1", "Unnamed: 0"]}),
    "an unnamed field after its name": ("Unnamed: 0,\n1,2\n", {}, {}),
    "repeated and unnamed names": (",a,a,Unnamed: 0\n1,2,3,4\n", {}, {}),
}


@pytest.mark.parametrize("name", list(HEADERS))
def test_unnamed_header_fields_are_named_as_pandas_names_them(tmp_path, name):
    text, options, pandas_kw = HEADERS[name]
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    pd.testing.assert_frame_equal(read_csv(path, csv_options(**options), flags=_flags(40)),
                                  pd.read_csv(path, **pandas_kw))


def _empty_then(value, rows=30):
    """A column without values for `rows` rows, then `value`."""
    return "a,b\n" + ",1\n" * rows + f"{value},2\n"


# name: (text, front-end options, pandas keywords)
TYPES = {
    "a date after an empty start": (_empty_then("2020-01-01"), {}, {}),
    "a time after an empty start": (_empty_then("10:00:00"), {}, {}),
    "a timestamp after an empty start": (_empty_then("2020-01-01 10:00:00"), {}, {}),
    "a number after an empty start": (_empty_then("1.5"), {}, {}),
    "booleans in any case": ("a\ntRUE\nfAlse\nTrue\n", {}, {}),
    "a boolean in any case and a missing value": ("a\ntRuE\n\n", {}, {}),
    "text over an empty column": ("a,b\n,1\n,2\n", {"default_dtype": "str"}, {"dtype": str}),
    "category over an empty column": (
        "a,b\n,1\n,2\n", {"column_types": {"a": "category"}}, {"dtype": {"a": "category"}}),
    "a type for a repeated name": (
        "b,b\n1,0\n", {"column_types": {"b": "int64"}}, {"dtype": {"b": "int64"}}),
    "bool for a repeated name": (
        "b,b,b\nTrue,false,TRUE\n", {"column_types": {"b": "bool"}}, {"dtype": {"b": "bool"}}),
    "categories sorted": ("a\nb\na\nc\n\n", {"column_types": {"a": "category"}},
                          {"dtype": {"a": "category"}}),
    "index of a boolean and a missing value": (
        "a,b\nTrue,1\n,2\nFalse,3\n", {"index_col": [0]}, {"index_col": [0]}),
    "index beyond int64 beside minus zero": (
        "a,b\n9223372036854775808,1\n-0,2\n +0 ,3\n", {"index_col": [0]}, {"index_col": [0]}),
    "index levels of both": (
        "a,b,c\nTrue,9223372036854775808,1\n,-0,2\n", {"index_col": [0, 1]}, {"index_col": [0, 1]}),
    "pre-set int8 and int32 with signs and spaces": (
        "a,b\n+3, -7 \n-128,2147483647\n", {"column_types": {"a": "int8", "b": "int32"}},
        {"dtype": {"a": "int8", "b": "int32"}}),
}


@pytest.mark.parametrize("name", list(TYPES))
def test_types_pandas_gives(tmp_path, name):
    text, options, pandas_kw = TYPES[name]
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    expected = pd.read_csv(path, **pandas_kw)
    result = read_csv(path, csv_options(**options), flags=_flags(40) + _flags(None))
    pd.testing.assert_frame_equal(result, expected, check_exact=True)
    pd.testing.assert_index_equal(result.index, expected.index, exact=True)


def test_dates_after_an_empty_first_default_block_are_text(tmp_path):
    path = tmp_path / "t.csv"
    path.write_bytes(("a,b,c\n" + ",1,\n" * (MIB // 4 + 10) +
                      "2020-01-01,2,10:00:00\n2020-01-02 10:00,3,11:00:00\n").encode())
    expected = pd.read_csv(path, low_memory=False)
    assert list(expected.dtypes) == [object, np.int64, object]
    pd.testing.assert_frame_equal(read_csv(path, csv_options(), flags=_flags(None)), expected)


def test_categories_of_plus_and_minus_zero_are_one(tmp_path):
    # Numbers typed by inference keep their kind as categories; "0." and "-0"
    # are one value there, not two categories that pandas refuses.
    path = tmp_path / "t.csv"
    path.write_bytes(b"a\n0.\n-0\n1.5\n")
    ours = read_csv(path, csv_options(column_types={"a": "category"}), flags=_flags(40))["a"]
    assert ours.dtype == "category"
    assert list(ours.cat.categories) == [0.0, 1.5]
    assert ours.astype(float).tolist() == pd.read_csv(path)["a"].tolist()


@pytest.mark.parametrize("text, options, pandas_kw", [
    ("a,b\n1,2\n,3\n", {"column_types": {"a": "int64"}}, {"dtype": {"a": "int64"}}),
    ("a,b\n1,2\n3,\n", {"default_dtype": "int64"}, {"dtype": "int64"}),
    ("a,b\nTrue,2\nNA,3\n", {"column_types": {"a": "bool"}}, {"dtype": {"a": "bool"}}),
    ("a,b,c\n1,2,3\n4,,5\n", {"include_columns": ["c", "b"], "column_types": {"b": "int8"}},
     {"usecols": ["c", "b"], "dtype": {"b": "int8"}}),
    ("b,b\n1,2\n3,\n", {"column_types": {"b": "int64"}}, {"dtype": {"b": "int64"}}),
])
def test_integer_and_bool_types_refuse_missing_values_as_pandas(tmp_path, text, options,
                                                                pandas_kw):
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    with pytest.raises(ValueError) as theirs:
        pd.read_csv(path, **pandas_kw)
    for flags in _flags(40):
        with pytest.raises(ValueError) as ours:
            read_csv(path, csv_options(**options), flags=[flags])
        assert str(ours.value) == str(theirs.value)


def test_mixed_kinds_on_the_pandas_road_are_refused_as_not_implemented(tmp_path):
    # A short last row sends the file to pandas, whose low-memory reader gives
    # a column of ints in some parts and texts in others.
    import vondrel_ext as v
    path = tmp_path / "t.csv"
    path.write_bytes(("a,b\n" + "1,2\n" * 300000 + "x,3\n4\n").encode())
    with pytest.raises(v.NotImplementedError, match="a column of objects of several kinds"):
        read_csv(path, csv_options(), flags=[""], road="pandas")
