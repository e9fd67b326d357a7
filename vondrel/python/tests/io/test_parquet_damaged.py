"""Damaged and lying Parquet files through `execute` (with the pass pipeline
and -O0, at pool sizes 1 and 8): every size and count a file states is held
against the bytes present before a buffer is sized or a byte copied, so each
gives a clean error of the class pandas.read_parquet raises (pandas' reader
answers a few lies with the rows it finds: those we refuse), never a write
past a buffer or an allocation the claim alone decides; the process reads
on soundly afterwards, also under the system allocator and under an
address-space limit of 2 GB (child processes)."""
import json
import pathlib
import struct
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from io_programs import read_parquet

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "fuzz"))
import parquet_surgery as surgery  # noqa: E402

ROWS = 100


def _texts(nullable):
    values = [None if nullable and i % 7 == 0 else f"value {i:04d} " + "x" * (i % 40)
              for i in range(ROWS)]
    return pa.table({"s": pa.array(values)}).cast(
        pa.schema([pa.field("s", pa.string(), nullable=nullable)]))


def _numbers(kind, nullable):
    r = np.arange(ROWS)
    values = {"int64": pa.array((r << 20).tolist()), "int32": pa.array(r.tolist(), pa.int32()),
              "double": pa.array((r / 3).tolist()), "bool": pa.array((r % 3 == 0).tolist())}[kind]
    if nullable:
        values = pa.array([None if i % 9 == 4 else v for i, v in enumerate(values.to_pylist())],
                          values.type)
    return pa.table({"c": values}).cast(pa.schema([pa.field("c", values.type, nullable=nullable)]))


def _values_at(page, nullable):
    """Where a version 1 or 2 page's values begin in its (uncompressed) body."""
    if not nullable:
        return 0
    if 8 in page.header:
        return page.inner()[5][1]
    return 4 + struct.unpack_from("<I", page.body, 0)[0]


def _halve(page):
    page.body = page.body[:len(page.body) // 2]
    page.set(3, len(page.body))
    page.set(2, len(page.body))


def _longer_first_value(page, nullable):
    body = bytearray(page.body)
    at = _values_at(page, nullable)
    struct.pack_into("<I", body, at, struct.unpack_from("<I", body, at)[0] + 5000)
    page.body = bytes(body)


def _claim_rows(f, rows):
    f.set_rows(0, rows)
    f.chunk(0, 0).column_meta[5][1] = rows


def _flip_snappy(page):
    body = bytearray(page.body)
    for at in range(len(body) // 3, len(body), 7):
        body[at] ^= 0x5A
    page.body = bytes(body)


def _level_run_longer(page):
    # The first run of a version 1 page's definition levels claims more bytes
    # than the page holds.
    body = bytearray(page.body)
    struct.pack_into("<I", body, 0, len(body) + 1000)
    page.body = bytes(body)


# name: (table, writer options, damage(file), the class pandas raises, or None
# where it answers with the rows it finds and we refuse with OSError)
def _case_table():
    cases = {}
    for version in ("1.0", "2.0"):
        for nullable in (True, False):
            tag = f"v{version[0]}_{'null' if nullable else 'req'}"
            plain = {"use_dictionary": False, "compression": "none", "data_page_version": version}
            cases[f"text size halved {tag}"] = (
                _texts(nullable), plain, lambda f: _halve(f.chunk(0, 0).data_pages()[0]), ValueError)
            cases[f"text value longer {tag}"] = (
                _texts(nullable), plain,
                lambda f, n=nullable: _longer_first_value(f.chunk(0, 0).data_pages()[0], n),
                ValueError)
    dictionary = {"compression": "none"}
    cases["dictionary count 2^31-1"] = (
        pa.table({"s": ["a", "b", "c"] * 30}), dictionary,
        lambda f: f.chunk(0, 0).dictionary().set(1, 2**31 - 1, inner=True), OSError)
    cases["dictionary count 2^31-1 int64"] = (
        pa.table({"i": [1, 2, 3] * 30}), dictionary,
        lambda f: f.chunk(0, 0).dictionary().set(1, 2**31 - 1, inner=True), OSError)
    cases["dictionary page halved"] = (
        pa.table({"s": [f"v{i % 9}" * 9 for i in range(90)]}), dictionary,
        lambda f: _halve(f.chunk(0, 0).dictionary()), OSError)
    for kind in ("bool", "int64", "double"):
        cases[f"footer claims 2^34 rows {kind}"] = (
            _numbers(kind, False), {"compression": "none"}, lambda f: _claim_rows(f, 2**34), None)
    cases["footer claims 2^34 rows text"] = (
        _texts(True), {"compression": "none"}, lambda f: _claim_rows(f, 2**34), None)
    cases["chunk of text in an int64 column"] = (
        _numbers("int64", False), {"compression": "none", "use_dictionary": False},
        lambda f: f.chunk(0, 0).column_meta[1].__setitem__(1, 6), OSError)
    cases["dictionary page marked a data page"] = (
        _numbers("int64", False), {"compression": "none"},
        lambda f: f.chunk(0, 0).dictionary().set(1, surgery.DATA_PAGE), None)
    cases["row group claims a row more"] = (
        _numbers("int64", True), {"compression": "none"}, lambda f: _claim_rows(f, ROWS + 1), None)
    for kind in ("int64", "int32", "double", "bool"):
        cases[f"plain {kind} page halved"] = (
            _numbers(kind, False), {"use_dictionary": False, "compression": "none"},
            lambda f: _halve(f.chunk(0, 0).data_pages()[0]), OSError)
    cases["boolean runs halved v2"] = (
        _numbers("bool", False), {"compression": "none", "data_page_version": "2.0"},
        lambda f: _halve(f.chunk(0, 0).data_pages()[0]), OSError)
    cases["dictionary indices halved"] = (
        _numbers("int64", False), {"compression": "none"},
        lambda f: _halve(f.chunk(0, 0).data_pages()[0]), OSError)
    cases["page claims 2^31-1 values"] = (
        _numbers("int64", False), {"compression": "none", "use_dictionary": False},
        lambda f: f.chunk(0, 0).data_pages()[0].set(1, 2**31 - 1, inner=True), None)
    cases["level run longer than page"] = (
        _numbers("int64", True), {"compression": "none", "use_dictionary": False},
        lambda f: _level_run_longer(f.chunk(0, 0).data_pages()[0]), OSError)
    cases["snappy size claims 1000x"] = (
        _texts(True), {"compression": "snappy"},
        lambda f: f.chunk(0, 0).data_pages()[0].set(2, 2**31 - 1), OSError)
    cases["snappy block damaged"] = (
        _texts(True), {"compression": "snappy", "use_dictionary": False},
        lambda f: _flip_snappy(f.chunk(0, 0).data_pages()[0]), OSError)
    return cases


CASES = _case_table()


def make_case(directory, name):
    table, options, damage = CASES[name][:3]
    path = pathlib.Path(directory) / (name.replace(" ", "_").replace("^", "") + ".parquet")
    pq.write_table(table, path, **options)
    f = surgery.ParquetFile.read(path)
    damage(f)
    return f.write(path)


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    directory = tmp_path_factory.mktemp("damaged")
    return {name: make_case(directory, name) for name in CASES}


def _pool(threads):
    before = pa.cpu_count()
    pa.set_cpu_count(threads)
    return before


PANDAS = r"""
import json, os
import pandas as pd
for name, path in json.loads(os.environ["CASES"]).items():
    print(json.dumps([name, None]), flush=True)
    try:
        out = len(pd.read_parquet(path))
    except Exception as e:
        out = [c.__name__ for c in type(e).__mro__]
    print(json.dumps([name, out]), flush=True)
"""

# A file that now and then takes pandas' reader down with its process (its
# reader's own fault).
PANDAS_ABORTS = {"text value longer v2_null"}


def _paths(damaged):
    return json.dumps({name: str(path) for name, path in damaged.items()})


def test_the_cases_are_what_pandas_makes_of_them(damaged, python_subprocess):
    # (pandas' reader runs in a child process: a damaged file has taken its
    # process down with it.)
    out, left = {}, dict(damaged)
    while left:
        run = python_subprocess(PANDAS, env={"CASES": _paths(left)}, timeout=600)
        read = set()
        for line in run.stdout.splitlines():
            name, answer = json.loads(line)
            read.add(name)
            out[name] = answer
            if answer is not None:
                del left[name]
        if run.returncode != 0:
            pending = [name for name in left if out.get(name, 0) is None]
            if pending:
                # The case it was reading took it down: the others again.
                assert pending[0] in PANDAS_ABORTS, (pending[0], run.stderr[-3000:])
                del left[pending[0]]
            else:
                # It went down after its last answer: the heap that reader
                # damaged earlier in the run gave way later.
                assert read & PANDAS_ABORTS, (sorted(read), run.stderr[-3000:])
    for name, path in damaged.items():
        expected = CASES[name][3]
        if out[name] is None:
            continue
        if expected is None:
            # pandas' reader answers with the rows it finds (never more than
            # the file claims) where the file's counts contradict each other:
            # we refuse the lie.
            assert isinstance(out[name], int), (name, out[name])
            assert out[name] <= pq.ParquetFile(path).metadata.num_rows, (name, out[name])
        else:
            assert expected.__name__ in out[name], (name, out[name])


@pytest.mark.parametrize("threads", [1, 8])
def test_damaged_files_give_pandas_error_class(damaged, threads, tmp_path):
    sound = tmp_path / "sound.parquet"
    frame = pd.DataFrame({"s": [f"v{i}" for i in range(500)], "i": np.arange(500)})
    frame.to_parquet(sound)
    before = _pool(threads)
    try:
        for name, path in damaged.items():
            expected = CASES[name][3]
            # read_parquet runs the program with the pass pipeline and -O0.
            with pytest.raises(expected or OSError, match="read_parquet: the file .* is damaged"):
                read_parquet(path)
        pd.testing.assert_frame_equal(read_parquet(sound), frame)
    finally:
        pa.set_cpu_count(before)


CHILD = r"""
import json, os, resource
limit = int(os.environ.get("LIMIT_BYTES", "0"))
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import pandas as pd
import pyarrow as pa
from io_programs import read_parquet
cases, sound = json.loads(os.environ["CASES"]), os.environ["SOUND"]
out = {}
for threads in (1, 8):
    pa.set_cpu_count(threads)
    for name, path in cases.items():
        try:
            read_parquet(path)
            out[f"{name} {threads}"] = "read"
        except Exception as e:
            out[f"{name} {threads}"] = [c.__name__ for c in type(e).__mro__]
    frame = read_parquet(sound)
    out[f"sound {threads}"] = [len(frame), int(frame["i"].sum())]
print(json.dumps(out))
"""


@pytest.mark.parametrize("environment", ["system allocator", "address space 2 GB"])
def test_damaged_files_leave_the_process_sound(damaged, environment, tmp_path,
                                               python_subprocess):
    sound = tmp_path / "sound.parquet"
    pd.DataFrame({"s": [f"v{i}" for i in range(500)], "i": np.arange(500)}).to_parquet(sound)
    env = {"CASES": _paths(damaged), "SOUND": str(sound)}
    if environment == "system allocator":
        env["ARROW_DEFAULT_MEMORY_POOL"] = "system"
    else:
        env["LIMIT_BYTES"] = str(2 << 30)
    run = python_subprocess(CHILD, env=env, timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    out = json.loads(run.stdout.strip().splitlines()[-1])
    for threads in (1, 8):
        for name in CASES:
            expected = (CASES[name][3] or OSError).__name__
            assert expected in out[f"{name} {threads}"], (name, threads, out[f"{name} {threads}"])
        assert out[f"sound {threads}"] == [500, int(np.arange(500).sum())]
