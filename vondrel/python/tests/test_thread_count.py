"""Results do not depend on the thread count: every program below runs through
`execute` at CPU pool capacity 1, 3 and 8, on frames of one chunk per column
and on the same frames cut into many small chunks, and every run must give
the same result bit for bit (floats included; nulls in the same places).

A case is one line of CASES: a name, the operator, and the left and right
operands (frames, or a scalar for the scalar shapes)."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import vondrel_frames as vf
from frame_programs import run_binop

POOLS = (1, 3, 8)
ROWS = 40_000
CHUNK = 997  # rows per chunk of the cut frames

_rng = np.random.default_rng(46)
_f1 = _rng.normal(0, 1e6, ROWS) * 10.0 ** _rng.integers(-8, 8, ROWS)
_f1[_rng.random(ROWS) < 0.01] = np.nan
_f2 = _rng.normal(0, 3, ROWS)
_f2[_rng.random(ROWS) < 0.01] = 0.0
_i1 = _rng.integers(-10**12, 10**12, ROWS)
_i2 = _rng.integers(-50, 50, ROWS)
_s1 = pd.Series(_rng.choice(["ab", "c", "", "xyz", None], ROWS), dtype=object)
_s2 = pd.Series(_rng.choice(["q", "ab", None], ROWS), dtype=object)
_t1 = pd.Series(pd.to_datetime("2020-01-01") + pd.to_timedelta(_rng.integers(0, 10**15, ROWS)))
_t2 = pd.Series(pd.to_datetime("2021-06-01") + pd.to_timedelta(_rng.integers(0, 10**15, ROWS)))
_n1 = pd.Series(pd.array(np.where(_rng.random(ROWS) < 0.05, None, _i2), dtype="Int64"))

FLOATS = pd.DataFrame({"a": _f1, "b": _f2})
INTS = pd.DataFrame({"a": _i1, "b": _i2})
TEXT = pd.DataFrame({"a": _s1, "b": _s2})
TIMES = pd.DataFrame({"a": _t1})

# (name, operator, left, right)
CASES = [
    ("float truediv table.scalar", "truediv.table.scalar", FLOATS, vf.scalar(0.1)),
    ("float pow table.vector", "pow.table.vector", FLOATS, pd.DataFrame({"v": _f2})),
    ("float mod vector.vector", "mod.vector.vector", FLOATS[["a"]], pd.DataFrame({"v": _f2})),
    ("float floordiv table.scalar", "floordiv.table.scalar", FLOATS, vf.scalar(-0.7)),
    ("int floordiv vector.vector", "floordiv.vector.vector", INTS[["a"]], pd.DataFrame({"v": _i2})),
    ("int mod table.vector", "mod.table.vector", INTS, pd.DataFrame({"v": _i2})),
    ("int mul table.scalar", "mul.table.scalar", INTS, vf.scalar(7)),
    ("int lt vector.vector", "lt.vector.vector", INTS[["a"]], pd.DataFrame({"v": _i1[::-1].copy()})),
    ("nullable int truediv vector.vector", "truediv.vector.vector", _n1.to_frame("a"),
     pd.DataFrame({"v": _i2})),
    ("text add vector.vector", "add.vector.vector", TEXT[["a"]], TEXT[["b"]].rename(columns={"b": "v"})),
    ("text eq table.scalar", "eq.table.scalar", TEXT, vf.scalar("ab")),
    ("datetime sub vector.vector", "sub.vector.vector", TIMES, _t2.to_frame("v")),
    ("bool xor vector.vector", "xor.vector.vector", (INTS[["b"]] > 0).rename(columns={"b": "a"}),
     pd.DataFrame({"v": _i2 % 3 == 0})),
]


def _chunked(frame):
    """The frame with every column cut into chunks of CHUNK rows."""
    if not isinstance(frame, pd.DataFrame):
        return frame
    out = {}
    for name in frame.columns:
        whole = pa.array(frame[name], from_pandas=True)
        pieces = [whole.slice(i, CHUNK) for i in range(0, len(whole), CHUNK)]
        out[name] = pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces, whole.type))
    return pd.DataFrame(out, index=frame.index)


def _bits(frame):
    """Per column: the validity and the values (floats as their bit patterns)."""
    out = []
    for name in frame.columns:
        col = pa.chunked_array([pa.array(frame[name], from_pandas=True)]).combine_chunks()
        if isinstance(col, pa.ChunkedArray):
            col = col.combine_chunks()
        valid = np.asarray(col.is_valid().to_numpy(zero_copy_only=False))
        if pa.types.is_floating(col.type):
            values = col.to_numpy(zero_copy_only=False).view(np.int64)[valid].tolist()
        else:
            values = [v for v, ok in zip(col.to_pylist(), valid) if ok]
        out.append((str(name), valid.tobytes(), values))
    return out


@pytest.fixture
def pool_capacity():
    saved = pa.cpu_count()
    yield pa.set_cpu_count
    pa.set_cpu_count(saved)


@pytest.mark.parametrize("name, op, left, right", CASES, ids=[c[0] for c in CASES])
def test_same_result_at_every_pool_size_and_chunking(pool_capacity, name, op, left, right):
    results = {}
    for chunked in (False, True):
        lhs = _chunked(left) if chunked else left
        rhs = _chunked(right) if chunked else right
        for pool in POOLS:
            pool_capacity(pool)
            results[(pool, chunked)] = run_binop(op, lhs, rhs)
    reference = results[(1, False)]
    expected = _bits(reference)
    for key, result in results.items():
        assert list(result.columns) == list(reference.columns), key
        assert result.index.equals(reference.index), key
        if not key[1]:
            assert list(result.dtypes) == list(reference.dtypes), key
        assert _bits(result) == expected, f"pool {key[0]}, chunked {key[1]}"


# Table operations: (name, op, operands, attributes) over the float frame.
_KEYS = pd.DataFrame({"k": _i2 % 7, "s": _s1, "a": _f1, "b": _f2})
TABLE_CASES = [
    ("groupby agg", "groupby_agg", (_KEYS, ["k", "s"], [["sum", "mean", "std", "median"]], [], []),
     dict(as_index=True, dropna=False, sort=True)),
    ("groupby transform", "groupby_select_transform", (_KEYS, ["k"], ["mean"], [], [], ["a"]), {}),
    ("drop_duplicates", "drop_duplicates", (_KEYS[["k", "s"]], [], "last"),
     dict(ignore_index=False, keep_org_index_when_no_dup=False)),
    ("rolling mean", "rolling_aggregate", (_KEYS[["a", "b"]], 100, -1, "mean"), {}),
]


@pytest.mark.parametrize("name, op, operands, attributes", TABLE_CASES,
                         ids=[c[0] for c in TABLE_CASES])
def test_table_operations_at_every_pool_size(pool_capacity, name, op, operands, attributes):
    import program_helper as ph
    results = []
    for pool in POOLS:
        pool_capacity(pool)
        results.append(ph.run_op(op, *operands, flags=("",), **attributes))
    for result in results[1:]:
        assert result.index.equals(results[0].index)
        assert _bits(result.reset_index(drop=True)) == _bits(results[0].reset_index(drop=True))
