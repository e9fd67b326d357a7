"""The file readers meet a missing file or a directory as pandas does:
FileNotFoundError or IsADirectoryError (OSError subclasses with errno and
the path), before the file's format is looked at."""
import errno

import pandas as pd
import pytest

import io_programs as iop
import program_helper as ph

READERS = {
    "json": (lambda p: ph.run_op("read_json", str(p)), pd.read_json),
    "feather": (lambda p: ph.run_op("read_feather", str(p), []), pd.read_feather),
    "feather metadata": (lambda p: ph.run_op("read_feather_metadata", str(p), []),
                         pd.read_feather),
    "parquet": (lambda p: iop.read_parquet(p), pd.read_parquet),
    "parquet metadata": (lambda p: iop.read_parquet_metadata(p), pd.read_parquet),
    "csv": (lambda p: iop.read_csv(p, iop.csv_options()), pd.read_csv),
}


@pytest.mark.parametrize("reader", sorted(READERS))
def test_missing_file_like_pandas(tmp_path, reader):
    ours, theirs = READERS[reader]
    path = tmp_path / f"missing.{reader.split()[0]}"
    with pytest.raises(FileNotFoundError):
        theirs(str(path))
    with pytest.raises(FileNotFoundError) as raised:
        ours(path)
    assert raised.value.errno == errno.ENOENT and str(path) in str(raised.value)


@pytest.mark.parametrize("reader", ["json", "feather", "feather metadata", "csv"])
def test_directory_like_pandas(tmp_path, reader):
    ours, theirs = READERS[reader]
    with pytest.raises(IsADirectoryError):
        theirs(str(tmp_path))
    with pytest.raises(IsADirectoryError) as raised:
        ours(tmp_path)
    assert raised.value.errno == errno.EISDIR
