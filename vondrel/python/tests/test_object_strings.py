"""Object columns of Python strings coming into `execute`: a frame with the
default index is read by our own conversion, which must give exactly what
pyarrow's conversion gives (the same frame with another index still goes
through pyarrow, so the two runs are compared value by value, missing values
and their kinds included), and columns it does not take fall back to pyarrow
unchanged."""
import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph


class Label(str):
    pass


CASES = {
    "ascii": ["a", "bb", "", "ccc", "a"],
    "non-ascii": ["é", "naïve", "😀", "ascii", "日本語"],
    "empty strings": ["", "", ""],
    "missing kinds": ["x", None, float("nan"), pd.NA, pd.NaT, np.float64("nan"), "y"],
    "missing first": [None, "é", None, "z"],
    "all missing": [None, float("nan"), None],
    "str subclass": [Label("x"), "y", None],
    "numpy str": [np.str_("x"), "y"],
    "mixed numbers": ["a", 1, None],
    "floats": ["a", 1.5],
    "bytes": ["a", b"b"],
    "float32 NaN": ["a", np.float32("nan")],
    "lone surrogate": ["a", "\ud800"],
}


def _same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a is b or (type(a) is type(b) and a == b)


def _run(frame):
    try:
        return ph.run_op("project", frame, list(frame.columns)), None
    except Exception as e:  # noqa: BLE001 - compared between the two paths
        return None, e


@pytest.mark.parametrize("case", list(CASES))
def test_like_pyarrow_conversion(case):
    values = CASES[case]
    df = pd.DataFrame({"s": pd.Series(values, dtype=object), "n": np.arange(len(values))})
    ours, our_error = _run(df)
    other_index = df.set_axis(pd.Index(np.arange(len(values)) + 10), axis=0)
    theirs, their_error = _run(other_index)
    try:
        pa.array(df["s"], from_pandas=True)
        pyarrow_error = None
    except Exception as e:  # noqa: BLE001
        pyarrow_error = e
    if pyarrow_error is not None:
        assert our_error is not None and their_error is not None, case
        assert type(our_error) is type(their_error), (our_error, their_error)
        return
    assert our_error is None and their_error is None, (our_error, their_error)
    got, want = list(ours["s"]), list(theirs["s"])
    assert len(got) == len(want)
    assert all(_same(a, b) for a, b in zip(got, want)), (got, want)
    assert ours["s"].dtype == theirs["s"].dtype
    ph.assert_like_pandas(ours["n"], df["n"])


def test_strided_and_empty_columns():
    # Two object columns from one 2-D array: each column is a strided view.
    block = np.array([["a", "é"], [None, "x"], ["", float("nan")]], dtype=object)
    df = pd.DataFrame(block, columns=["p", "q"])
    ours = ph.run_op("project", df, ["q", "p"])
    # Each column's missing value comes back as the object it was.
    q = list(ours["q"])
    assert q[:2] == ["é", "x"] and isinstance(q[2], float) and np.isnan(q[2])
    assert list(ours["p"]) == ["a", None, ""]
    ph.assert_like_pandas(ph.run_op("isin", df, ["é", ""]), df.isin(["é", ""]))
    empty = pd.DataFrame({"s": pd.Series([], dtype=object)})
    out = ph.run_op("project", empty, ["s"])
    assert len(out) == 0 and list(out.columns) == ["s"]


def test_values_reach_the_kernels():
    rng = np.random.default_rng(7)
    words = np.array(["", "a", "é", "😀x", "long " * 20, None], dtype=object)
    df = pd.DataFrame({"s": words[rng.integers(0, len(words), size=5000)]})
    ph.assert_like_pandas(ph.run_op("isin", df, ["é", "😀x", ""]), df.isin(["é", "😀x", ""]))
    out = ph.run_op("project", df, ["s"])
    assert list(out["s"]) == list(df["s"])
