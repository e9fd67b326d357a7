"""Object columns of Python strings coming into `execute`: a frame with the
default index is read by our own conversion, which must give exactly what
pyarrow's conversion gives (the same frame with another index still goes
through pyarrow, so the two runs are compared value by value, missing values
and their kinds included), and columns it does not take fall back to pyarrow
unchanged, except those no table column holds as pandas holds them (texts
beside bytes, a subclass of str other than NumPy's), which both roads
refuse."""
import math
import warnings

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
    # Runs of one object (each text read once, then copied) between others.
    "repeated objects": (["a"] * 3 + [None] + ["a", "日本語", "日本語"] + [""] * 2 + ["abcd"] * 2
                         + ["abcdefghi"] * 2 + ["x" * 40] * 3 + ["é"] * 2 + [pd.NA, "é"]),
    "every short length": ["abcdefghijklmnopqrstuvwxyz0123456789"[:k] for k in range(37)]
                          + ["é" * k for k in range(1, 12)],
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


def _refusal(values):
    """The refusal of a column pyarrow would read as other values than pandas
    holds, or None."""
    subclass = [type(x) for x in values if isinstance(x, str) and type(x) not in (str, np.str_)]
    if subclass:
        return f"a column of {subclass[0].__name__} objects (a subclass of str) is not supported"
    if any(isinstance(x, str) for x in values) and any(isinstance(x, bytes) for x in values):
        return "a column of objects of several kinds is not supported (str and bytes)"
    return None


def _check_like_pyarrow(values, label):
    df = pd.DataFrame({"s": pd.Series(values, dtype=object), "n": np.arange(len(values))})
    ours, our_error = _run(df)
    other_index = df.set_axis(pd.Index(np.arange(len(values)) + 10), axis=0)
    theirs, their_error = _run(other_index)
    refusal = _refusal(values)
    if refusal is not None:
        for error in (our_error, their_error):
            assert isinstance(error, NotImplementedError) and str(error) == refusal, (label, error)
        return
    try:
        pa.array(df["s"], from_pandas=True)
        pyarrow_error = None
    except Exception as e:  # noqa: BLE001
        pyarrow_error = e
    if pyarrow_error is not None:
        assert our_error is not None and their_error is not None, label
        assert type(our_error) is type(their_error), (our_error, their_error)
        return
    assert our_error is None and their_error is None, (our_error, their_error)
    got, want = list(ours["s"]), list(theirs["s"])
    assert len(got) == len(want)
    bad = [i for i, (a, b) in enumerate(zip(got, want)) if not _same(a, b)]
    assert not bad, (label, bad[:5], [(got[i], want[i]) for i in bad[:5]])
    assert ours["s"].dtype == theirs["s"].dtype
    ph.assert_like_pandas(ours["n"], df["n"])


@pytest.mark.parametrize("case", list(CASES))
def test_like_pyarrow_conversion(case):
    _check_like_pyarrow(CASES[case], case)


# Values are read in blocks of this many, on the CPU pool from this many on.
BLOCK = 1 << 14
PARALLEL = 4 * BLOCK

# Code points at the edges of each UTF-8 length, in strings stored with 1, 2
# and 4 bytes per code point.
EDGES = ["\x7f", "\x80", "\xff", "\u0100", "\u07ff", "\u0800", "\ud7ff", "\ue000", "\uffff",
         "\U00010000", "\U0010ffff"]
WIDE = ["a\xe9", "\xff" * 3, "x\u20ac", "\u07ff\u0800", "\ud7ff\ue000\uffff", "\U0001f600",
        "\U0010ffff\x7f", "\xe9\U00010000\u0800", "plain", ""]


def _column(n, seed, missing=True):
    rng = np.random.default_rng(seed)
    words = WIDE + EDGES + [f"w{i}" for i in range(50)]
    if missing:
        words += [None, float("nan"), np.float64("nan"), pd.NA, pd.NaT]
    pick = np.array(words, dtype=object)
    return list(pick[rng.integers(0, len(words), n)])


@pytest.mark.parametrize("n", [BLOCK - 1, BLOCK, BLOCK + 1, PARALLEL - 1, PARALLEL, 3 * PARALLEL + 5])
def test_block_edges_at_every_pool_size(pool_capacity, monkeypatch, n):
    values = _column(n, n)
    # Missing values and wide strings on both sides of each block edge.
    for edge in range(BLOCK, n, BLOCK):
        values[edge - 1], values[edge] = None, "\U0001f600" * 3
    # The first run reads strings Python has not encoded yet; pyarrow's
    # conversion leaves each one's UTF-8 form with it, which later runs copy.
    for pool in (1, 3, 8):
        pool_capacity(pool)
        _check_like_pyarrow(values, (n, pool))
    # The column is read here, not handed to pyarrow.
    with monkeypatch.context() as m:
        m.setattr(pa, "array", None)
        df = pd.DataFrame({"s": pd.Series(values, dtype=object)})
        assert len(ph.run_op("project", df, ["s"], flags=("",))) == n


@pytest.mark.parametrize("where", [0, BLOCK - 1, PARALLEL + 7])
@pytest.mark.parametrize("value", [7, b"x", 1.5, "\ud800", "\U0001f600\udfff", "x\udc00",
                                   Label("s"), np.str_("s")],
                         ids=["int", "bytes", "float", "lone surrogate", "surrogate in 4-byte",
                              "surrogate in 2-byte", "str subclass", "numpy str"])
def test_one_value_not_read_here_anywhere(pool_capacity, where, value):
    # A column the conversion cannot take, whichever block holds the value:
    # pyarrow converts it (or reports it) exactly as before.
    values = _column(PARALLEL + 8, 3)
    values[where] = value
    pool_capacity(8)
    _check_like_pyarrow(values, where)


def test_missing_only_until_the_last_block(pool_capacity):
    n = PARALLEL + 1
    kinds = [None, float("nan"), pd.NA, pd.NaT, np.float64("nan")]
    values = [kinds[i % len(kinds)] for i in range(n)]
    values[-1] = "\xe9"
    pool_capacity(8)
    _check_like_pyarrow(values, "last")
    values[-1] = None
    _check_like_pyarrow(values, "none")  # all missing: pyarrow's null type


def test_strings_made_by_the_legacy_api(pool_capacity):
    # Strings in the form the old C API leaves them (not yet in canonical
    # storage) are read like any other.
    ctypes = pytest.importorskip("ctypes")
    make = getattr(ctypes.pythonapi, "PyUnicode_FromUnicode", None)
    if make is None:
        pytest.skip("no legacy string API")
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    units = ctypes.pythonapi.PyUnicode_AsUnicode
    units.restype = ctypes.POINTER(ctypes.c_wchar)
    units.argtypes = [ctypes.py_object]

    def legacy(text):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            s = make(None, len(text))
            p = units(s)
        for i, ch in enumerate(text):
            p[i] = ch
        return s

    values = _column(2 * PARALLEL, 11)
    expected = list(values)
    for i, text in [(5, "\xe9t\xe9"), (PARALLEL + 3, "a\U0001f600"), (PARALLEL + 4, "ascii"),
                    (2 * PARALLEL - 1, "\u20ac")]:
        values[i] = legacy(text)
        expected[i] = text
    pool_capacity(8)
    df = pd.DataFrame({"s": np.array(values, dtype=object)})
    out = ph.run_op("project", df, ["s"])
    got = [x if isinstance(x, str) else None for x in out["s"]]
    assert got == [e if isinstance(e, str) else None for e in expected]
    assert [got[i] for i in (5, PARALLEL + 3, PARALLEL + 4, 2 * PARALLEL - 1)] == \
        ["\xe9t\xe9", "a\U0001f600", "ascii", "\u20ac"]


def test_repeated_then_distinct_objects_in_each_block(pool_capacity):
    # Each block starts with a few objects repeated in random order (found
    # again by address) and goes on with new objects, equal texts among them
    # in distinct objects, ASCII and not; then the other way round.
    few = ["N", "\xe9t\xe9", "", None, float("nan"), "\U0001f600", pd.NA]
    rng = np.random.default_rng(5)
    half = BLOCK // 2
    values = []
    for b in range(5):
        repeated = [few[k] for k in rng.integers(0, len(few), half)]
        distinct = ["".join(["x\xe9"[k % 2], str(k % 300)]) for k in range(half)]
        values += repeated + distinct if b % 2 == 0 else distinct + repeated
    for pool in (1, 8):
        pool_capacity(pool)
        _check_like_pyarrow(values, pool)


@pytest.mark.parametrize("n", [BLOCK - 1, PARALLEL + 5])
@pytest.mark.parametrize("variant", ["every missing kind", "none alone", "a number among them"])
def test_blocks_of_few_objects(pool_capacity, n, variant):
    # Every block holds a few objects only (as pandas makes a column from
    # Arrow data, one str per distinct text): texts up to and past 16 bytes,
    # ASCII and of every width, some not yet encoded to UTF-8 by Python;
    # missing values of each kind, or None alone; or a value not read here
    # in the last block.
    texts = ["MAIL", "", "x" * 16, "y" * 17, "\xe9" * 8, "\xe9" * 9, "\u65e5\u672c" * 3,
             "\U0001f600" * 4, "\U0001f600" * 5, "a\u20ac"]
    words = ["".join(list(t)) for t in texts]  # new objects, not encoded yet
    words += [None] if variant == "none alone" else [None, float("nan"), pd.NA, pd.NaT]
    rng = np.random.default_rng(n)
    pick = np.array(words, dtype=object)
    values = list(pick[rng.integers(0, len(words), n)])
    if variant == "a number among them":
        values[n - 2] = 7
    for pool in (1, 3, 8):
        pool_capacity(pool)
        _check_like_pyarrow(values, (variant, n, pool))


@pytest.fixture
def pool_capacity():
    saved = pa.cpu_count()
    yield pa.set_cpu_count
    pa.set_cpu_count(saved)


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
