"""A result's text columns whose values are rows of the input's object columns
go back to pandas together: each column holds its own input's str objects
(one reference per slot), the object pandas held at a missing text, and, at a
row a join added, the missing value of that column's kind; a text column made
anew beside them holds new str. Enough rows for the work to be split over the
pool, at 1 and 8 threads. Compared with pandas."""
import gc
import math
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph


def _kinds(series):
    """Each value, with None and NaN told apart."""
    return ["None" if x is None else "nan" if isinstance(x, float) and math.isnan(x) else x
            for x in series]


def _same_objects(ours, theirs, column):
    a, b = ours[column].to_numpy(dtype=object), theirs[column].to_numpy(dtype=object)
    assert all(x is y for x, y in zip(a, b) if isinstance(y, str)), column


def _frames(n=150_000):
    rng = np.random.default_rng(41)
    hot = np.array([f"hot{i}" for i in range(6)], dtype=object)
    left = pd.DataFrame({
        "k": rng.integers(0, 5_000, n),
        # one object per row, in the rows' order and scattered over them
        "own": np.array([f"o{i}" for i in range(n)], dtype=object),
        "mixed": np.array([f"m{i}" for i in rng.permutation(n)], dtype=object),
        # few objects shared by many rows, with None among them
        "hot": hot[rng.integers(0, 6, n)],
    })
    left.loc[7::101, "hot"] = None
    # objects of their own but for one shared by every 40th row
    left.loc[::40, "mixed"] = "same"
    right = pd.DataFrame({"k": np.arange(0, 8_000, 2),
                          "few": np.array([f"f{i % 9}" for i in range(4_000)], dtype=object),
                          "gaps": np.array([f"g{i}" for i in range(4_000)], dtype=object)})
    right.loc[::3, "gaps"] = np.nan
    right.loc[1::5, "few"] = None
    return left, right


@pytest.mark.parametrize("threads", [1, 8])
@pytest.mark.parametrize("how", ["inner", "left", "right"])
def test_text_columns_of_a_result_hold_their_inputs_objects(threads, how):
    left, right = _frames()
    merged = pd.merge(left, right, how=how, on="k")
    expected = merged.assign(up=merged["few"].str.upper())
    texts = ["own", "mixed", "hot", "few", "gaps"]
    sample = [o for c, f in (("own", left), ("mixed", left), ("hot", left), ("few", right),
                             ("gaps", right))
              for o in f[c].iloc[:4000:37] if isinstance(o, str)]
    gc.collect()
    before = [sys.getrefcount(o) for o in sample]
    pa.set_cpu_count(threads)
    try:
        b = ph.Body()
        m = b.op("join", b.table(left), b.table(right), how, ["k"], [], [], "_x", "_y",
                 leftIndex=False, rightIndex=False)
        up = b.op("str_unary_method", b.op("project", m, ["few"]), "upper")
        b.output(b.op("setitem", m, "up", up, ignore_index=False))
        for flags in ("", "-O0"):
            ours = b.run_once(flags)
            ph.assert_like_pandas(ours, expected)
            assert ours["up"].dtype == object
            for c in texts:
                assert ours[c].dtype == object, c
                assert _kinds(ours[c]) == _kinds(expected[c]), c
            for c in texts:
                _same_objects(ours, merged, c)
            # Each slot holds one reference to its object.
            held = {}
            for c in texts:
                for o in ours[c].to_numpy(dtype=object):
                    if isinstance(o, str):
                        held[id(o)] = held.get(id(o), 0) + 1
            during = [sys.getrefcount(o) for o in sample]
            assert [d - b for d, b in zip(during, before)] == [held.get(id(o), 0)
                                                               for o in sample]
            del ours
            gc.collect()
            assert [sys.getrefcount(o) for o in sample] == before
    finally:
        pa.set_cpu_count(8)
