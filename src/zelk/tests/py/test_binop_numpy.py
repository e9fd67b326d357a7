"""Floor division and modulo of floating-point operands against numpy and
pandas: a table of edge values in every operand shape and random columns,
bit for bit (signed zeros included; any NaN matches any NaN), at pool sizes 1
and 8. float32 pairs are computed in float32, as numpy does."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import zelk_kernels_py as z
from kernel_testing import random_chunks

POOLS = [1, 8]
OPS = {"floordiv-unsafe": np.floor_divide, "modulo-unsafe": np.remainder}

TINY = 5e-324
EDGES = [0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 0.3, -0.7, 2.5, 3.0, -7.0, 1e-300, -2.2250738585072014e-308, TINY,
         -TINY, 1e300, -1e300, 1.7976931348623157e308, 2.0**53, 2.0**53 + 2, 4503599627370495.5, 1e16, 123456.789,
         np.inf, -np.inf, np.nan]


def chunked(values, dtype, rng, mask=None):
    return random_chunks(pa.array(np.asarray(values, dtype=dtype), mask=mask), rng, most_cuts=5)


def to_numpy(col):
    arr = pa.concat_arrays(col.chunks) if isinstance(col, pa.ChunkedArray) else col
    valid = ~np.asarray(arr.is_null().to_numpy(zero_copy_only=False), dtype=bool)
    return arr.fill_null(0).to_numpy(zero_copy_only=False), valid


def assert_same_bits(ours, expected, what):
    """Equal values with the same sign of zero; NaN where the other has NaN."""
    assert ours.dtype == expected.dtype, (what, ours.dtype, expected.dtype)
    nan = np.isnan(expected)
    bad = (np.isnan(ours) != nan) | (~nan & (ours.view(f"u{ours.itemsize}") != expected.view(f"u{ours.itemsize}")))
    if bad.any():
        i = np.flatnonzero(bad)[:10]
        raise AssertionError(f"{what}: rows {i.tolist()}: ours {ours[i].tolist()}, numpy {expected[i].tolist()}")


def numpy_answer(op, a, b):
    with np.errstate(all="ignore"):
        return OPS[op](a, b)


@pytest.mark.parametrize("dtype", ["float64", "float32"])
@pytest.mark.parametrize("op", list(OPS))
def test_edge_values_in_every_shape(op, dtype):
    rng = np.random.default_rng(5)
    with np.errstate(over="ignore"):  # huge values are +-inf in float32
        edges = np.array(EDGES, dtype=dtype)
    a = np.repeat(edges, len(edges))
    b = np.tile(edges, len(edges))
    expected = numpy_answer(op, a, b)
    assert expected.dtype == np.dtype(dtype)
    scalar = pa.float64() if dtype == "float64" else pa.float32()
    for pool in POOLS:
        z.set_pool(pool)
        got, valid = to_numpy(z.binop(op, chunked(a, dtype, rng), chunked(b, dtype, rng)))
        assert valid.all()
        assert_same_bits(got, expected, f"{op} column-column, pool {pool}")
        for x in edges:
            sx = pa.scalar(x, type=scalar)
            got, _ = to_numpy(z.binop(op, chunked(edges, dtype, rng), sx))
            assert_same_bits(got, numpy_answer(op, edges, x), f"{op} column-scalar {x}, pool {pool}")
            got, _ = to_numpy(z.binop(op, sx, chunked(edges, dtype, rng)))
            assert_same_bits(got, numpy_answer(op, x, edges), f"{op} scalar-column {x}, pool {pool}")
    # Two scalars.
    got = np.array([z.binop(op, pa.scalar(x, type=scalar), pa.scalar(y, type=scalar)).as_py()
                    for x, y in zip(a, b)], dtype=dtype)
    assert_same_bits(got, expected, f"{op} scalar-scalar")


def test_the_familiar_cases_and_pandas():
    # Python's answers (numpy's too); floor(a / b) gives 10.0 and 70.0 for 1.0 and 7.0.
    values = [1.0, -1.0, 0.3, 7.0]
    col = pa.chunked_array([pa.array(values)])
    tenth = pa.scalar(0.1)
    assert z.binop("floordiv-unsafe", col, tenth).to_pylist() == [9.0, -10.0, 2.0, 69.0]
    assert z.binop("floordiv-unsafe", col, tenth).to_pylist() == [x // 0.1 for x in values]
    assert z.binop("modulo-unsafe", col, tenth).to_pylist() == [x % 0.1 for x in values]
    # pandas fills a zero divisor's floor division with +-inf by the signs and
    # NaN for 0 // 0, and leaves modulo by zero NaN: numpy's IEEE answers.
    edges = np.array(EDGES)
    a, b = np.repeat(edges, len(edges)), np.tile(edges, len(edges))
    for op, verb in [("floordiv-unsafe", "__floordiv__"), ("modulo-unsafe", "__mod__")]:
        expected = getattr(pd.Series(a), verb)(pd.Series(b)).to_numpy()
        got, _ = to_numpy(z.binop(op, pa.chunked_array([a]), pa.chunked_array([b])))
        assert_same_bits(got, expected, f"{op} against pandas")


def random_values(rng, n):
    kind = rng.integers(0, 6, n)
    v = np.where(kind == 0, rng.normal(0, 1e3, n),
        np.where(kind == 1, rng.integers(-100, 100, n).astype(float),
        np.where(kind == 2, rng.normal(0, 1, n) * 10.0 ** rng.integers(-300, 300, n),
        np.where(kind == 3, rng.choice([0.0, -0.0, np.inf, -np.inf, np.nan, 0.1, -0.1], n),
        np.where(kind == 4, rng.integers(-2**60, 2**60, n).astype(float),
                 rng.uniform(-1, 1, n))))))
    return v


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_random_columns(dtype):
    rng = np.random.default_rng(11)
    n = 300_000
    with np.errstate(all="ignore"):
        a = random_values(rng, n).astype(dtype)
        b = random_values(rng, n).astype(dtype)
    mask_a, mask_b = rng.random(n) < 0.05, rng.random(n) < 0.05
    for op in OPS:
        expected = numpy_answer(op, a, b)
        first = None
        for pool in POOLS:
            z.set_pool(pool)
            out = z.binop(op, chunked(a, dtype, rng, mask_a), chunked(b, dtype, rng, mask_b))
            got, valid = to_numpy(out)
            assert np.array_equal(valid, ~(mask_a | mask_b))
            assert (got[~valid] == 0).all()
            assert_same_bits(got[valid], expected[valid], f"{op} {dtype}, pool {pool}")
            if first is None:
                first = got
            else:
                assert_same_bits(got, first, f"{op} {dtype}, pool 1 against pool {pool}")


@pytest.mark.parametrize("left, right", [("int16", "float32"), ("float32", "uint8"), ("int32", "float32"),
                                         ("int64", "float64"), ("float32", "float64")])
def test_mixed_types_take_numpy_result_type(left, right):
    rng = np.random.default_rng(3)
    a = (rng.normal(0, 50, 1000)).astype(left)
    b = (rng.normal(0, 5, 1000)).astype(right)
    b[::7] = 0
    for op in OPS:
        expected = numpy_answer(op, a, b)
        got, _ = to_numpy(z.binop(op, pa.chunked_array([a]), pa.chunked_array([b])))
        assert_same_bits(got, expected, f"{op} {left}, {right}")
