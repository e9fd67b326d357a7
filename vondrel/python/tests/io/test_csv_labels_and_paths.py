"""CSV reads and writes through `execute` against pandas, one row per case, under
the pass pipeline and -O0 at read blocks of 40 and 64 bytes and the default:
the types of index levels given a datetime or text type, rows skipped where
quoted values hold line breaks, the labels of a read without a header (every
field by its position in the read, on both roads), repeated index positions,
and the paths the writers take as pandas does ("~", a directory, "")."""
import bz2
import gzip
import warnings

import pandas as pd
import pytest

from io_programs import csv_options, read_csv, write_csv

FLAGS = ["", "-O0"] + [f"{o}-Bzelk,block_size={b}" for b in (40, 64) for o in ("", "-O0 ")]


def _pandas(**kw):
    def expected(path):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return pd.read_csv(path, **kw)
    return expected


def _by_position(**kw):
    """pandas' frame with every field labelled by its position in the read."""
    def expected(path):
        frame = pd.read_csv(path, **kw)
        index_at = kw.get("index_col")
        index_at = [] if index_at is None else (
            [index_at] if isinstance(index_at, int) else list(index_at))
        positions = list(range(len(index_at) + frame.shape[1]))
        data = [p for p in positions if p not in index_at]
        frame.columns = data
        if index_at:
            frame.index = frame.index.set_names(index_at)
        return frame
    return expected


class Refused:
    """pandas raises `error` for the read under keywords `kw`."""

    def __init__(self, error, **kw):
        self.error, self.kw = error, kw


LONG = "".join(f'{i},"line {i}\nnext {i}"\n' for i in range(8))  # rows longer than a block

# name: (file text, front-end options, pandas' answer: a frame maker or an
# Refused, the road the read must take: "native", "pandas" or None)
CASES = {
    # A datetime type on an index level whose texts are not dates: the level
    # pandas infers (as a data column the texts stay).
    "datetime by name, integer index": (
        "a,b\n749535,1\n12,2\n", {"index_col": [0], "column_types": {"a": "datetime64[ns]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    "datetime default, integer index": (
        "a,b\n749535,1\n12,2\n", {"index_col": [0], "default_dtype": "datetime64[ns]"},
        _pandas(index_col=0, parse_dates=["a", "b"]), "native"),
    "datetime by name, bool index": (
        "a,b\nFALSE,1\nTRUE,2\n", {"index_col": [0], "column_types": {"a": "datetime64[s]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    "datetime by name, float index": (
        "a,b\n1.5,1\n2,2\ninf,3\n", {"index_col": [0], "column_types": {"a": "datetime64[ns]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    "datetime by name, a day that is not there": (
        "a,b\n20211331,1\n5,2\n", {"index_col": [0], "column_types": {"a": "datetime64[ns]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    "datetime by name, beyond int64": (
        "a,b\n18446744073709551615,1\n1,2\n",
        {"index_col": [0], "column_types": {"a": "datetime64[ns]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    "datetime by name, second level of two": (
        "a,b,c\nx,7,1\ny,8,2\n",
        {"index_col": [0, 1], "column_types": {"b": "datetime64[ns]"}},
        _pandas(index_col=[0, 1], parse_dates=["b"]), "native"),
    "datetime by name, integer index, pandas road": (
        "a,b\n749535,1\n12,2\n",
        {"index_col": [0], "column_types": {"a": "datetime64[ns]"}, "comment": "#"},
        _pandas(index_col=0, parse_dates=["a"]), "pandas"),
    "datetime default, bool index, pandas road": (
        "a,b\nFALSE,1\nTRUE,2\n", {"index_col": [0], "default_dtype": "datetime64[ns]",
                                   "comment": "#"},
        _pandas(index_col=0, parse_dates=["a", "b"]), "pandas"),
    "datetime by name, dates stay dates": (
        "a,b\n2021-01-01,1\n2021-01-02,2\n",
        {"index_col": [0], "column_types": {"a": "datetime64[ns]"}},
        _pandas(index_col=0, parse_dates=["a"]), "native"),
    # skiprows counts rows, not lines.
    "skiprows all rows, no last line end": (
        'a,b\n1,"x\ny"', {"skiprows": 2},
        Refused(pd.errors.EmptyDataError, skiprows=2), None),
    "skiprows beyond the rows, below the lines": (
        'a,b\n1,"x\ny"\n"p\nq\nr",3\n', {"skiprows": 4},
        Refused(pd.errors.EmptyDataError, skiprows=4), None),
    "skiprows beyond the rows, the header taken": (
        '0,x\n1,"p\nq\nr"\n2,x\n', {"skiprows": 4},
        Refused(pd.errors.EmptyDataError, skiprows=4), None),
    "skiprows of every row, no header": (
        '0,"p\nq\nr"', {"skiprows": 1, "autogenerate_column_names": True},
        Refused(pd.errors.EmptyDataError, skiprows=1, header=None), None),
    "skiprows with names, beyond the rows, below the lines": (
        'a,b\n1,"x\ny\nz"\n', {"skiprows": 3, "names": ["u", "v"]},
        _pandas(skiprows=3, names=["u", "v"]), None),
    "skiprows as many as the rows, the last without its line end": (
        'a,b\n1,"x\ny"\n7,"z\nw"', {"skiprows": 3, "names": ["u", "v"]},
        _pandas(skiprows=3, names=["u", "v"]), None),
    "skiprows across blocks": (
        "a,b\n" + LONG + "h1,h2\n5,6\n", {"skiprows": 9}, _pandas(skiprows=9), "native"),
    "skiprows, a doubled quote across the 1 MiB piece of the count": (
        'a,b\n1,"' + "x" * ((1 << 20) - 9) + '""y\nz",2\nh,k\n3,4\n', {"skiprows": 2},
        _pandas(skiprows=2), "native"),
    # Without a header every field is labelled by its position in the read.
    "header=None with usecols": (
        "a,b,c,d\n1,2,3,4\n5,6,7,8\n",
        {"autogenerate_column_names": True, "include_columns": ["f1", "f3"]},
        _by_position(header=None, usecols=[1, 3]), "native"),
    "header=None with usecols, pandas road": (
        "a,b,c,d\n1,2,3,4\n5,6,7,8\n",
        {"autogenerate_column_names": True, "include_columns": ["f1", "f3"], "comment": "#"},
        _by_position(header=None, usecols=[1, 3]), "pandas"),
    "header=None with usecols and index_col, pandas road": (
        "a,b,c,d\n1,2,3,4\n5,6,7,8\n",
        {"autogenerate_column_names": True, "include_columns": ["f1", "f3"], "index_col": [1],
         "comment": "#"},
        _by_position(header=None, usecols=[1, 3], index_col=[1]), "pandas"),
    "header=None with names": (
        "a,b,c\n1,2,3\n", {"autogenerate_column_names": True, "names": ["x", "y", "z"]},
        _by_position(header=None, names=["x", "y", "z"]), "native"),
    "header=None with names, pandas road": (
        "a,b,c\n1,2,3\n",
        {"autogenerate_column_names": True, "names": ["x", "y", "z"], "comment": "#"},
        _by_position(header=None, names=["x", "y", "z"]), "pandas"),
    # A default type of text leaves the index levels inferred.
    "default str, integer index": (
        "a,b\n1,2\n3,4\n", {"index_col": [0], "default_dtype": "str"},
        _pandas(index_col=0, dtype=str), "native"),
    "default str, float index with a missing value": (
        "a,b\n1.5,2\n,4\n", {"index_col": [0], "default_dtype": "str"},
        _pandas(index_col=0, dtype=str), "native"),
    "default str, two levels": (
        "a,b,c\n1,True,x\n3,false,y\n", {"index_col": [0, 1], "default_dtype": "str"},
        _pandas(index_col=[0, 1], dtype=str), "native"),
    "default str, pandas road": (
        "a,b\n1,2\n3,4\n", {"index_col": [0], "default_dtype": "str", "comment": "#"},
        _pandas(index_col=0, dtype=str), "pandas"),
    # A field given twice as an index level is refused.
    "index_col [1, 1]": (
        "a,b,c\n1,2,3\n", {"index_col": [1, 1]}, Refused(ValueError, index_col=[1, 1]), None),
    "index_col [1, -2]": (
        "a,b,c\n1,2,3\n", {"index_col": [1, -2]}, Refused(ValueError, index_col=[1, -2]), None),
    "index_col [0, 0] with names": (
        "1,2,3\n", {"index_col": [0, 0], "names": ["x", "y", "z"]},
        Refused(ValueError, index_col=[0, 0], names=["x", "y", "z"]), None),
}


@pytest.mark.parametrize("name", list(CASES))
def test_csv_read_as_pandas_reads_it(tmp_path, name):
    text, options, answer, road = CASES[name]
    path = tmp_path / "t.csv"
    path.write_bytes(text.encode())
    if isinstance(answer, Refused):
        with pytest.raises(answer.error):
            pd.read_csv(path, **answer.kw)
        for flags in FLAGS:
            with pytest.raises(answer.error):
                read_csv(path, csv_options(**options), flags=[flags], road=None)
        return
    expected = answer(path)
    got = read_csv(path, csv_options(**options), flags=FLAGS, road=road)
    pd.testing.assert_frame_equal(got, expected)


FRAME = pd.DataFrame({"a": [1, 2], "s": ["x", None]})


@pytest.mark.parametrize("suffix, opener", [
    ("", open), (".gz", gzip.open), (".bz2", bz2.open)])
def test_writers_take_a_home_path(tmp_path, monkeypatch, suffix, opener):
    monkeypatch.setenv("HOME", str(tmp_path))
    for flags in ("", "-O0"):
        name = f"out{flags}.csv{suffix}"
        write_csv(FRAME, f"~/{name}", flags=flags)
        with opener(tmp_path / name, "rt") as f:
            assert f.read() == FRAME.to_csv()


@pytest.mark.parametrize("where, error", [
    ("folder", IsADirectoryError), ("", FileNotFoundError),
    ("missing/x.csv", OSError)])
def test_writers_refuse_paths_as_pandas(tmp_path, where, error):
    path = "" if where == "" else str(tmp_path / where.replace("folder", ""))
    with pytest.raises(error) as pandas_error:
        FRAME.to_csv(path)
    for flags in ("", "-O0"):
        with pytest.raises(error) as ours:
            write_csv(FRAME, path, flags=flags)
        assert isinstance(ours.value, type(pandas_error.value)), flags
