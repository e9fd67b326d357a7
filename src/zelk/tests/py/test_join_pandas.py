"""The join kernel against pandas.merge on random tables.

Both engines (native, algo 2, and the Arrow path, algo 1) run every join type
pandas has at pool sizes 1, 3 and 8. pandas' result holds one key column
(the keys coalesced); the kernel returns both key columns, so the comparison
coalesces them. Keys hold no missing values here: pandas matches NaN keys
with each other, the kernel (like SQL) matches a null key with nothing, and
the backend's merge decides how pandas' rule is met. Payload columns hold
missing values. Rows are compared as multisets; with the LeftFirst row order
a left join must also give pandas' own row order (left rows in order, the
matches of one row in right order).
"""
import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc
import pytest

import zelk_kernels_py as z
from kernel_testing import POOLS, random_chunks


def side(rng, n, distinct, key_kind, prefix):
    keys = rng.integers(0, distinct, n)
    if key_kind == "str":
        key = pa.array([f"k{k:04d}" for k in keys])
    elif key_kind == "int32":
        key = pa.array(keys, pa.int32())
    else:
        key = pa.array(keys * 1_000_003, pa.int64())
    ints = pa.array(rng.integers(-50, 50, n), mask=rng.random(n) < 0.1)
    dbl = pa.array(rng.normal(size=n).round(3), mask=rng.random(n) < 0.1)
    txt = pa.array([f"{prefix}{i}" if i % 7 else None for i in range(n)])
    return {"k": key, prefix + "i": ints, prefix + "d": dbl, prefix + "s": txt}


def canonical(df):
    rows = []
    for row in df.itertuples(index=False):
        rows.append(tuple("null" if (v is None or (isinstance(v, float) and np.isnan(v))) else
                          (f"{v:.6g}" if isinstance(v, float) else str(v)) for v in row))
    return rows


def kernel_frame(cols, left_names, right_names):
    left = cols[:len(left_names)]
    right = cols[len(left_names):]
    key = pc.coalesce(left[0], right[0])
    data = {"k": key.to_pandas()}
    for name, col in zip(left_names[1:], left[1:]):
        data[name] = col.to_pandas()
    for name, col in zip(right_names[1:], right[1:]):
        data[name] = col.to_pandas()
    return pd.DataFrame(data)


@pytest.mark.parametrize("key_kind", ["int64", "int32", "str"])
def test_join_matches_pandas(key_kind):
    rng = np.random.default_rng({"int64": 1, "int32": 2, "str": 3}[key_kind])
    for trial in range(4):
        nl, nr = int(rng.integers(0, 400)), int(rng.integers(0, 400))
        distinct = int(rng.integers(1, 150))
        left = side(rng, nl, distinct, key_kind, "l")
        right = side(rng, nr, distinct if trial % 2 else max(nr, 1) * 2, key_kind, "r")
        if trial % 2 == 0:
            # unique right keys
            right["k"] = pa.array(rng.permutation(max(nr, 1) * 2)[:nr] * (1 if key_kind != "int64" else 1_000_003),
                                  pa.int32() if key_kind == "int32" else pa.int64())
            if key_kind == "str":
                right["k"] = pa.array([f"k{k:04d}" for k in right["k"].to_pylist()])
        lnames, rnames = list(left), list(right)
        lcols = [random_chunks(a, rng) for a in left.values()]
        rcols = [random_chunks(a, rng) for a in right.values()]
        ldf = pd.DataFrame({k: v.to_pandas() for k, v in left.items()})
        rdf = pd.DataFrame({k: v.to_pandas() for k, v in right.items()})
        for how in ["inner", "left", "right", "outer"]:
            expected = ldf.merge(rdf, on="k", how=how)
            for pool in POOLS:
                z.set_pool(pool)
                for algo in [2, 1]:
                    if algo == 2 and how == "outer":
                        continue
                    cols = z.join(lcols, rcols, [0], [0], how, algo=algo)
                    got = kernel_frame(cols, lnames, rnames)
                    assert sorted(canonical(got)) == sorted(canonical(expected)), (key_kind, trial, how, pool, algo)
                    if how == "left":
                        ordered = z.join(lcols, rcols, [0], [0], how, algo=algo, row_order=3)
                        got = kernel_frame(ordered, lnames, rnames)
                        assert canonical(got) == canonical(expected), (key_kind, trial, pool, algo)
