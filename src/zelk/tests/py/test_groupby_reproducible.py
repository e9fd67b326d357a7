"""Group-by float results are the same to the bit whatever the pool size, the
run and the chunking of the input.

One random table of 10^6 rows: thousands of groups (and, for one int key,
tens of thousands), non-integer float values
with nulls and (in a few groups) NaN, int values with nulls; int, string and
two-column keys with null keys. Every engine that serves a case computes
sum, mean, variance and standard deviation of the float column, mean and
standard deviation of the int column, and the group-wise transform mean, at
pool sizes 1, 3 and 8, twice at 8, and at 8 with every column cut into many
uneven chunks; so does the group-wise correlation of the two value columns.
Every run must give the same bits as the first.
"""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import zelk_kernels_py as z
from kernel_testing import ARROW, ENGINES

ROWS = 10**6
GROUPS = 3000


def table():
    rng = np.random.default_rng(4501)
    k = rng.integers(0, GROUPS, ROWS)
    kmask = rng.random(ROWS) < 0.01
    f = rng.normal(scale=1e3, size=ROWS) + rng.random(ROWS) / 7
    fmask = rng.random(ROWS) < 0.05
    f[(k % 97 == 0) & (rng.random(ROWS) < 0.02)] = np.nan  # NaN values in a few groups
    i = rng.integers(-10**6, 10**6, ROWS)
    imask = rng.random(ROWS) < 0.05
    words = np.array([f"key{x:05d}" for x in range(GROUPS)], dtype=object)
    return {
        "ki": pa.array(k, mask=kmask),
        "ks": pa.array(words[(k * 7) % GROUPS], mask=rng.random(ROWS) < 0.01),
        "k2": pa.array(k % 50, mask=rng.random(ROWS) < 0.01),
        "kw": pa.array(rng.integers(0, 60_000, ROWS), mask=rng.random(ROWS) < 0.01),
        "vf": pa.array(f, mask=fmask),
        "vi": pa.array(i, mask=imask),
    }


def uneven(arr, rng):
    cuts = np.unique(rng.integers(0, len(arr), 40))
    cuts = np.concatenate([[0, 0, 1], cuts, [len(arr) - 1, len(arr)]])  # empty and 1-row pieces
    return pa.chunked_array([arr.slice(a, b - a) for a, b in zip(cuts, cuts[1:])], type=arr.type)


def bits(column):
    """A column as (null mask, value bits): equal bits, not equal numbers."""
    arr = column.combine_chunks() if isinstance(column, pa.ChunkedArray) else column
    if pa.types.is_floating(arr.type) or pa.types.is_integer(arr.type):
        valid = np.asarray(arr.is_valid())
        vals = arr.fill_null(0).to_numpy(zero_copy_only=False)
        return valid.tobytes() + np.ascontiguousarray(vals).view(np.uint8).tobytes()
    return str(arr.to_pylist()).encode()


REQUESTS = [("hash_sum", 0), ("hash_mean", 0), ("hash_variance", 0), ("hash_stddev", 0),
            ("hash_mean", 1), ("hash_stddev", 1)]
KEYSETS = [["ki"], ["ks"], ["ki", "k2"], ["ks", "k2"], ["kw"]]


@pytest.fixture(scope="module")
def data():
    t = table()
    rng = np.random.default_rng(7)
    one = {n: pa.chunked_array([a]) for n, a in t.items()}
    many = {n: uneven(a, rng) for n, a in t.items()}
    return one, many


@pytest.mark.parametrize("keys", KEYSETS, ids=lambda k: "+".join(k))
def test_float_results_do_not_depend_on_pool_run_or_chunks(data, keys):
    one, many = data
    ran = 0
    for name, algo in ENGINES.items():
        # Aggregation: groups in order of appearance, null keys a group (as
        # the benchmark asks); transform: rows of null keys dropped.
        for transform in [False, True]:
            requests = [("hash_mean", 0), ("hash_mean", 1)] if transform else REQUESTS

            def run(cols, pool):
                z.set_pool(pool)
                out = z.groupby([cols["vf"], cols["vi"]], [cols[k] for k in keys], requests,
                                dropna=transform, sort=transform, algo=algo, transform=transform)
                return [bits(c) for c in out]
            try:
                first = run(one, 1)
            except RuntimeError as e:
                assert "NotImplemented" in str(e), e
                break
            ran += 1
            for what, cols, pool in [("pool 3", one, 3), ("pool 8", one, 8),
                                     ("pool 8 again", one, 8), ("uneven chunks", many, 8)]:
                got = run(cols, pool)
                for c, (a, b) in enumerate(zip(first, got)):
                    assert a == b, (f"{keys} engine {name} transform={transform}: "
                                    f"column {c} differs at {what}")
    assert ran > 0, f"no engine served {keys}"


@pytest.mark.parametrize("keys", KEYSETS, ids=lambda k: "+".join(k))
def test_correlation_does_not_depend_on_pool_run_or_chunks(data, keys):
    one, many = data

    def run(cols, pool):
        z.set_pool(pool)
        return z.groupby_corrwith([cols[k] for k in keys], cols["vf"], cols["vi"], False, False)
    first = run(one, 1)
    want = [bits(c) for c in first]
    for what, cols, pool in [("pool 3", one, 3), ("pool 8", one, 8), ("pool 8 again", one, 8),
                             ("uneven chunks", many, 8)]:
        got = [bits(c) for c in run(cols, pool)]
        assert got == want, f"{keys}: correlation differs at {what}"
    # The coefficients over rows of several morsels are pandas' (to rounding).
    df = pd.DataFrame({k: one[k].to_pandas() for k in keys})
    df["vf"] = one["vf"].to_pandas()
    df["vi"] = one["vi"].to_pandas().astype(float)
    both = df["vf"].notna() & df["vi"].notna()
    df.loc[~both, ["vf", "vi"]] = np.nan
    g = df.groupby(keys, sort=False, dropna=False)
    n = g["vf"].count()
    sx, sy = g["vf"].sum(), g["vi"].sum()
    df["xy"], df["xx"], df["yy"] = df.vf * df.vi, df.vf * df.vf, df.vi * df.vi
    cov = g["xy"].sum() - sx * sy / n
    exp = cov / np.sqrt((g["xx"].sum() - sx * sx / n) * (g["yy"].sum() - sy * sy / n))
    exp[n < 2] = np.nan
    got = first[-1].to_numpy(zero_copy_only=False)
    assert len(got) == len(exp)
    np.testing.assert_allclose(got, exp.to_numpy(), rtol=1e-7, atol=1e-9)


@pytest.mark.parametrize("keys", [["ks", "k2", "ki"]], ids=lambda k: "+".join(k))
def test_rows_partitioned_by_key_hash_give_the_same_bits(data, keys):
    """Automatic choice over many groups or more than two keys: the rows are
    partitioned by key hash; sums, means, extremes and counts keep their bits
    and the groups their order of first appearance."""
    one, many = data
    requests = [("hash_sum", 0), ("hash_mean", 0), ("hash_min", 0), ("hash_max", 0),
                ("hash_sum", 1), ("hash_mean", 1), ("hash_count", 0)]

    def run(cols, pool):
        z.set_pool(pool)
        out = z.groupby([cols["vf"], cols["vi"]], [cols[k] for k in keys], requests,
                        dropna=False, sort=False)
        return [bits(c) for c in out]
    first = run(one, 1)
    for what, cols, pool in [("pool 3", one, 3), ("pool 8", one, 8), ("pool 8 again", one, 8),
                             ("uneven chunks", many, 8)]:
        got = run(cols, pool)
        for c, (a, b) in enumerate(zip(first, got)):
            assert a == b, f"{keys}: column {c} differs at {what}"
    # The same groups in the same order, integer sums and counts, as the
    # query engine's.
    z.set_pool(8)
    ref = z.groupby([one["vf"], one["vi"]], [one[k] for k in keys], requests, dropna=False,
                    sort=False, algo=ARROW)
    exact = list(range(len(keys))) + [len(keys) + 4, len(keys) + 6]
    for c in exact:
        assert first[c] == bits(ref[c]), f"{keys}: column {c} differs from the query engine's"
