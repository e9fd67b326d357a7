"""Repeat against numpy's repeat and melt against pandas' melt.

Columns of every supported kind (numbers, NaN, booleans, strings, binaries,
dictionaries, temporal values, decimals, lists, the null type; with and
without nulls) are randomly sliced and chunked; every call runs at pool sizes
1, 3 and 8 and must give identical results there. Missing values are compared
as None, NaN as a value.
"""
import datetime
import decimal
import functools
import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import zelk_kernels_py as z
from kernel_testing import random_chunks, results_at_pools

pieces = functools.partial(random_chunks, sliced=True)


def key(x):
    if isinstance(x, float) and math.isnan(x):
        return "nan"
    if isinstance(x, list):
        return [key(v) for v in x]
    return x


def keys(values):
    return [key(x) for x in values]


def identical_at_all_pools(fn):
    results = results_at_pools(fn)
    for r in results[1:]:
        assert len(r) == len(results[0])
        for a, b in zip(results[0], r):
            # Arrow's equality first (it holds NaN unequal to itself), the
            # values with NaN as a value where it does not hold.
            assert a.type == b.type and (a.equals(b) or keys(a.to_pylist()) == keys(b.to_pylist()))
    return results[0]


def column_kinds(rng, n):
    """(name, pyarrow array) of every kind; most hold nulls."""
    mask = rng.random(n) < 0.15
    ints = rng.integers(-1000, 1000, n)
    floats = rng.normal(0, 10, n)
    floats[rng.random(n) < 0.05] = np.nan
    floats[rng.random(n) < 0.05] = -0.0
    words = np.array(["", "a", "bb", "ccc", "dddd", "eeeeeeeee", "f" * 17, "ünïcødé", "g" * 40])
    text = words[rng.integers(0, len(words), n)]
    base = datetime.datetime(2020, 1, 1)
    kinds = [
        ("int8", pa.array(ints % 100, type=pa.int8(), mask=mask)),
        ("int16", pa.array(ints, type=pa.int16(), mask=mask)),
        ("int32", pa.array(ints, type=pa.int32(), mask=mask)),
        ("int64", pa.array(ints * 1_000_000_007, type=pa.int64(), mask=mask)),
        ("uint8", pa.array(np.abs(ints) % 250, type=pa.uint8(), mask=mask)),
        ("uint16", pa.array(np.abs(ints), type=pa.uint16(), mask=mask)),
        ("uint32", pa.array(np.abs(ints), type=pa.uint32(), mask=mask)),
        ("uint64", pa.array(np.abs(ints).astype(np.uint64) << np.uint64(40), type=pa.uint64())),
        ("float32", pa.array(floats.astype(np.float32), mask=mask)),
        ("float64", pa.array(floats, mask=mask)),
        ("float64 no nulls", pa.array(floats)),
        ("int64 no nulls", pa.array(ints)),
        ("bool", pa.array(ints % 3 == 0, mask=mask)),
        ("string", pa.array(text, type=pa.string(), mask=mask)),
        ("string no nulls", pa.array(text, type=pa.string())),
        ("large_string", pa.array(text, type=pa.large_string(), mask=mask)),
        ("binary", pa.array([t.encode() for t in text], type=pa.binary(), mask=mask)),
        ("dictionary", pa.array(text, mask=mask).dictionary_encode()),
        ("timestamp", pa.array([base + datetime.timedelta(seconds=int(i)) for i in ints],
                               type=pa.timestamp("us", tz="UTC"), mask=mask)),
        ("date32", pa.array([datetime.date(2000, 1, 1) + datetime.timedelta(days=int(i)) for i in ints],
                            mask=mask)),
        ("decimal", pa.array([decimal.Decimal(int(i)) / 100 for i in ints], type=pa.decimal128(12, 2),
                             mask=mask)),
        ("list", pa.array([[int(i), int(i) + 1][: int(i) % 3] for i in ints], type=pa.list_(pa.int64()),
                          mask=mask)),
        ("null", pa.nulls(n)),
    ]
    return kinds


@pytest.mark.parametrize("seed", range(4))
def test_repeat_against_numpy(seed):
    rng = np.random.default_rng(1700 + seed)
    n = int(rng.integers(1, 400))
    kinds = column_kinds(rng, n)
    count_dtypes = [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64]
    counts = rng.integers(0, 5, n)
    counts[rng.random(n) < 0.3] = 0
    positions = np.repeat(np.arange(n), counts)
    # Each column's values repeated by the counts (the same for every type of
    # the counts).
    wants = [keys(np.repeat(np.array(arr.to_pylist() + [None], dtype=object)[:-1], counts).tolist())
             for _, arr in kinds]
    for dtype in count_dtypes + [np.float64]:
        count_col = pieces(pa.array(counts.astype(dtype)), rng)
        cols = [pieces(arr, rng) for _, arr in kinds]
        got = identical_at_all_pools(lambda: z.repeat(cols, count_col, True))
        assert len(got) == len(cols) + 1
        assert got[-1].type == pa.int64() and got[-1].to_pylist() == positions.tolist()
        for (name, arr), want, out in zip(kinds, wants, got):
            assert out.type == arr.type, name
            assert keys(out.to_pylist()) == want, (name, dtype)
            if arr.null_count == 0 and pa.types.is_primitive(arr.type) and not pa.types.is_boolean(arr.type):
                typed = np.repeat(arr.to_numpy(zero_copy_only=False), counts)
                assert np.array_equal(out.to_numpy().view(typed.dtype), typed, equal_nan=True)
        # Each column alone equals the same column repeated beside the others.
        for (name, _), col, out in zip(kinds, cols, got):
            alone = z.repeat([col], count_col)[0]
            assert keys(alone.to_pylist()) == keys(out.to_pylist()), name
    # One count for every row.
    for k in (0, 1, 3):
        cols = [pieces(arr, rng) for _, arr in kinds]
        got = identical_at_all_pools(lambda: z.repeat(cols, k, True))
        assert got[-1].to_pylist() == np.repeat(np.arange(n), k).tolist()
        for (name, arr), out in zip(kinds, got):
            want = np.repeat(np.array(arr.to_pylist() + [None], dtype=object)[:-1], k)
            assert keys(out.to_pylist()) == keys(want.tolist()), name


def test_repeat_refusals_and_empty_inputs():
    col = pa.chunked_array([pa.array([1, 2, 3])])
    with pytest.raises(RuntimeError, match="ValueError: repeats may not contain negative values"):
        z.repeat([col], pa.array([1, -2, 0], type=pa.int8()))
    with pytest.raises(RuntimeError, match="ValueError: repeats may not contain negative values"):
        z.repeat([col], -1)
    with pytest.raises(RuntimeError, match="ValueError: repeat count too large"):
        z.repeat([col], pa.array([2**63, 0, 0], type=pa.uint64()))
    with pytest.raises(RuntimeError, match="repeat_array has null"):
        z.repeat([col], pa.array([1, None, 0]))
    with pytest.raises(RuntimeError, match="length of column is not same"):
        z.repeat([col], pa.array([1, 1]))
    with pytest.raises(RuntimeError, match="length of repeat_array is 0"):
        z.repeat([col], pa.array([], type=pa.int64()))
    empty = [pa.chunked_array([], type=t) for t in (pa.string(), pa.float32(), pa.dictionary(pa.int8(), pa.string()))]
    for counts in (pa.array([], type=pa.int64()), 4):
        out = z.repeat(empty, counts, True)
        assert [c.type for c in out] == [c.type for c in empty] + [pa.int64()]
        assert all(len(c) == 0 for c in out)


def frame_columns(rng, n):
    """Identifier and value columns for melt, with the pandas frame they make."""
    ids = {
        "k": pa.array(rng.integers(0, 50, n)),
        "s": pa.array(np.array(["p", "q", None], dtype=object)[rng.integers(0, 3, n)], type=pa.string()),
    }
    return ids


@pytest.mark.parametrize(
    "value_types",
    [
        [pa.float64(), pa.float64(), pa.float64()],
        [pa.int32(), pa.float64()],
        [pa.int8(), pa.int16()],
        [pa.int64(), pa.uint64()],
        [pa.float32(), pa.int16()],
        [pa.float32(), pa.int32()],
        [pa.int64()],
    ],
)
def test_melt_against_pandas(value_types):
    rng = np.random.default_rng(len(value_types) * 31 + value_types[0].bit_width)
    n = int(rng.integers(1, 300))
    ids = frame_columns(rng, n)
    values = {}
    for i, t in enumerate(value_types):
        raw = rng.integers(0, 100, n)
        values["v%d" % i] = pa.array(raw.astype(t.to_pandas_dtype()), type=t)
    frame = pd.DataFrame({name: arr.to_pandas() for name, arr in {**ids, **values}.items()})
    want = pd.melt(frame, id_vars=list(ids), value_vars=list(values))
    id_cols = [pieces(a, rng) for a in ids.values()]
    value_cols = [pieces(a, rng) for a in values.values()]
    names = pa.array(list(values))
    got = identical_at_all_pools(lambda: z.melt(id_cols, value_cols, names, pa.string(), pa.float64()))
    assert len(got) == len(ids) + 2
    for name, out in zip(ids, got):
        assert keys(out.to_pylist()) == keys([None if x is None else x for x in want[name].tolist()]), name
    assert got[-2].to_pylist() == want["variable"].tolist()
    assert np.dtype(got[-1].type.to_pandas_dtype()) == want["value"].dtype
    assert np.array_equal(got[-1].to_numpy(), want["value"].to_numpy())


def test_melt_strings_and_missing_values():
    rng = np.random.default_rng(5)
    n = 100
    words = np.array(["a", "bb", None, "dd"], dtype=object)
    values = {
        "x": pa.array(words[rng.integers(0, 4, n)], type=pa.string()),
        "y": pa.array(words[rng.integers(0, 4, n)], type=pa.large_string()),
    }
    ids = {"k": pa.array(rng.normal(size=n), mask=rng.random(n) < 0.2)}
    frame = pd.DataFrame({name: arr.to_pandas() for name, arr in {**ids, **values}.items()})
    want = pd.melt(frame, id_vars=["k"])
    got = identical_at_all_pools(
        lambda: z.melt([pieces(ids["k"], rng)], [pieces(v, rng) for v in values.values()],
                       pa.array(["x", "y"]), pa.string(), pa.string()))
    assert got[2].type == pa.large_string()
    assert got[1].to_pylist() == want["variable"].tolist()
    assert got[2].to_pylist() == want["value"].tolist()
    assert keys(got[0].to_pylist()) == keys([None if pd.isna(x) else x for x in want["k"].tolist()])
    # Every column an identifier: empty columns, as pandas gives.
    out = z.melt([pa.chunked_array([ids["k"]])], [], pa.array([], type=pa.string()), pa.string(), pa.float64())
    assert [len(c) for c in out] == [0, 0, 0]
    assert [c.type for c in out] == [pa.float64(), pa.string(), pa.float64()]
    assert list(pd.melt(frame[["k"]], id_vars=["k"]).columns) == ["k", "variable", "value"]
