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
import program_helper as ph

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
    # Rows matched by label: shuffled, half-overlapping indexes.
    ("aligned add vector.vector", "add.vector.vector",
     FLOATS[["a"]].set_axis(_rng.permutation(ROWS)),
     pd.DataFrame({"v": _f2}, index=_rng.permutation(ROWS) + ROWS // 2)),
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


# Row operations: (name, run(frame) -> frame) over one frame with a shuffled
# integer index, nulls and text.
_ROWS_FRAME = pd.DataFrame({"a": _i2, "b": _f1, "s": _s1}, index=_rng.permutation(ROWS))
_POSITIONS = pd.DataFrame({"p": _rng.integers(-ROWS, ROWS, ROWS)})
ROW_CASES = [
    ("filter", lambda f: ph.run_op("filter", f, f["a"] > 0, no_align=False)),
    ("filter reordered mask", lambda f: ph.run_op("filter", f, (f["a"] > 0).sort_index(),
                                                  no_align=False)),
    ("take_rows", lambda f: ph.run_op("take_rows", f, _POSITIONS, check_boundary=True,
                                      check_negative=True, ignore_index=False, is_scalar=False)),
    ("sort_values", lambda f: ph.run_op("sort_values", f, ["a", "s"], [True, False],
                                        ignore_index=False, is_series=False, na_pos=True,
                                        stable=True)),
    ("sort_index", lambda f: ph.run_op("sort_index", f, False, ignore_index=False,
                                       is_series=False, na_pos=True, stable=True)),
    ("diff", lambda f: ph.run_op("diff", f[["a", "b"]], 3)),
]


@pytest.mark.parametrize("name, run", ROW_CASES, ids=[c[0] for c in ROW_CASES])
def test_row_operations_same_at_every_pool_size(pool_capacity, name, run):
    results = {}
    for pool in POOLS:
        pool_capacity(pool)
        results[pool] = run(_ROWS_FRAME)
    reference = results[POOLS[0]]
    for pool, result in results.items():
        assert result.index.equals(reference.index), pool
        assert _bits(result) == _bits(reference), f"pool {pool}"
