"""Assignment through `execute`, compared with pandas: df["c"] = s, df[["x", "y"]] = 0,
df.assign(c=0), df.loc[mask, "b"] = 7, df.loc[mask, "new"] = 7, s.loc[mask] = 7,
df.loc[keys, "b"] = 7, df.loc[mask, ["a"]] = s, df.loc[mask, "a"] = [10, 20] and
df.loc[mask, ["a", "b"]] = [1, 2] on random frames (nulls, NaN, int64 above 2**53,
strings, categoricals, zone-aware times; range, integer and string indexes).

An assignment changes exactly the cells pandas changes. Where pandas would keep a
column of mixed Python objects (an int into a string column), ours refuses with
NotImplementedError: an Arrow column holds one type.

What the operations cannot carry: a zone-aware scalar (the scalar kinds are naive
times: a zoned column reads one as its UTC value), and a list of values of several
types (the values arrive as one column)."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

ROWS = 40

# (pandas' own comparisons warn about None against NaN in object columns)
pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values:FutureWarning")

# Intended differences from pandas.
INTENDED = {
    "bool new column, every row": "pandas keeps object dtype (True) when a masked assignment "
                                  "selects every row; ours is a bool column",
    "text new column from a list": "pandas fills the unselected rows with 'n' (NaN cut to the "
                                   "values' one-character text type); ours leaves them missing",
    "unaligned mask": "a mask entry the frame's labels do not reach selects nothing; pandas "
                      "raises (TypeError for a frame, IndexingError for a series)",
}


def _frame(seed, rows=ROWS):
    rng = np.random.default_rng(seed)
    f = rng.normal(0, 10, rows)
    f[rng.random(rows) < 0.15] = np.nan
    return pd.DataFrame({
        "i": rng.integers(-5, 5, rows),
        "big": rng.integers(2**53, 2**62, rows),
        "f": f,
        "s": pd.Series(rng.choice(["x", "yy", "", None], rows), dtype=object),
        "c": pd.Categorical(rng.choice(["lo", "mid", "hi"], rows), categories=["lo", "mid", "hi"]),
        "b": rng.random(rows) < 0.5,
        "tz": pd.Series(pd.date_range("2021-03-27", periods=rows, freq="37min", tz="Europe/Paris")),
    })


def _indexed(frame, kind, seed=0):
    rng = np.random.default_rng(seed + 100)
    n = len(frame)
    if kind == "range":
        return frame
    if kind == "int":
        return frame.set_axis(pd.Index(rng.permutation(n) * 3 - 7))
    if kind == "string":
        return frame.set_axis(pd.Index([f"r{i:03d}" for i in rng.permutation(n)]))
    raise ValueError(kind)


def _mask(frame, seed, shuffle=True):
    rng = np.random.default_rng(seed + 7)
    mask = pd.Series(rng.random(len(frame)) < 0.5, index=frame.index)
    return mask.sample(frac=1.0, random_state=seed) if shuffle else mask


def _pandas(fn, target):
    """pandas' result of fn(copy), or the exception it raises."""
    out = target.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        try:
            fn(out)
        except Exception as e:  # noqa: BLE001 - compared with ours
            return e
    return out


def _pandas_call(fn, target):
    """fn on a copy of `target`, as a call that raises pandas' error."""
    def run():
        out = target.copy()
        fn(out)
    return run


def _mixed(column):
    """pandas kept values of several Python types in one object column."""
    if column.dtype != object:
        return False
    def kind(x):
        if isinstance(x, (bool, np.bool_)):
            return bool
        if isinstance(x, pd.Timestamp):
            return (pd.Timestamp, x.tz is None)
        if isinstance(x, str):
            return str
        return type(x)
    kinds = {kind(x) for x in column if not pd.isna(x)}
    return len(kinds) > 1


def _check(ours, expected, case=None):
    """`ours` (a callable) answers as pandas did: the same frame, the same
    error, or NotImplementedError where pandas made a column of mixed types."""
    if isinstance(expected, Exception):
        ph.assert_error_like(ours, type(expected), str(expected).strip("'\""))
        return
    frames = [expected] if isinstance(expected, pd.Series) else [expected[c] for c in expected]
    if any(_mixed(c) for c in frames):
        with pytest.raises(v.NotImplementedError, match="mixed types"):
            ours()
        return
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)  # None against NaN in object columns
        ph.assert_like_pandas(ours(), expected, intended=INTENDED, case=case)


def _loc(target, rows, value, name=None, positional=False, is_series=None):
    if is_series is None:
        is_series = isinstance(target, pd.Series)
    return ph.run_op("loc_setter_with_scalar", target, rows, value,
                     name if name is not None else "unused",
                     from_non_indexed_arraylike=positional, is_series=is_series)


VALUES = [7, 2.5, -3.0, "zz", True, None, 2**60 + 1, pd.Timestamp("2021-01-01 00:00:00.000000001")]


# ---------------------------------------------------------------------------
# df.loc[mask, name] = scalar, s.loc[mask] = scalar

@pytest.mark.parametrize("kind", ["range", "int", "string"])
@pytest.mark.parametrize("value", VALUES, ids=repr)
def test_loc_mask_scalar_like_pandas(kind, value):
    df = _indexed(_frame(1), kind)
    mask = _mask(df, 1)
    for col in list(df.columns) + ["new"]:
        # A time reaches the backend without a zone, as its UTC value: a zoned
        # column takes it as that zoned time (as fillna and where do).
        zoned = col in df and isinstance(df[col].dtype, pd.DatetimeTZDtype)
        meant = value.tz_localize("UTC") if zoned and isinstance(value, pd.Timestamp) else value
        expected = _pandas(lambda d: d.loc.__setitem__((mask, col), meant), df)
        _check(lambda: _loc(df, mask, value, col), expected)


@pytest.mark.parametrize("col", ["i", "big", "f", "s", "c", "b", "tz"])
def test_series_loc_mask_scalar(col):
    s = _indexed(_frame(2), "int")[col].rename("v")
    mask = _mask(s, 2)
    for value in [7, "lo", None, 1.5]:
        expected = _pandas(lambda t: t.loc.__setitem__(mask, value), s)
        _check(lambda: _loc(s, mask, value), expected)


def test_null_and_unaligned_mask_entries_select_nothing():
    df = _indexed(_frame(3, 12), "string")
    # A missing mask entry (nullable boolean NA): pandas reads it as false.
    na = pd.Series(pd.array([True, None, False, None] * 3, dtype="boolean"), index=df.index)
    for col in ["i", "f", "s", "new"]:
        value = "zz" if col == "s" else 7
        expected = _pandas(lambda d: d.loc.__setitem__((na, col), value), df)
        _check(lambda: _loc(df, na, value, col), expected)
        expected = _pandas(lambda d: d.loc.__setitem__((na, [col]), df["i"] * 100), df)
        if col != "s":
            _check(lambda: ph.run_op("if_else_assignment_with_vector", df, na, df["i"] * 100, [col]),
                   expected)
    # A mask that lacks some of the frame's labels leaves those rows alone
    # (the old behaviour put the value there, or a null).
    partial = pd.Series([True] * 6, index=df.index[:6])
    full = partial.reindex(df.index, fill_value=False)
    ours = _loc(df, partial, 7, "i")
    ph.assert_like_pandas(ours, _pandas(lambda d: d.loc.__setitem__((full, "i"), 7), df))
    ours = ph.run_op("if_else_assignment_with_vector", df, partial, df["f"] * 2, ["i", "f"])
    ph.assert_like_pandas(ours, _pandas(lambda d: d.loc.__setitem__((full, ["i", "f"]), df["f"] * 2), df))
    ours = ph.run_op("mask_assignment_with_vector", df, partial, pd.Series(range(6)), ["i"])
    ph.assert_like_pandas(ours, _pandas(lambda d: d.loc.__setitem__((full, "i"), list(range(6))), df))
    # pandas itself refuses the unaligned mask.
    assert isinstance(_pandas(lambda d: d["i"].loc.__setitem__(partial, 7), df), Exception)


def test_new_column_from_masked_assignment():
    df = _indexed(_frame(4, 10), "int")
    none = pd.Series(False, index=df.index)
    every = pd.Series(True, index=df.index)
    some = _mask(df, 4)
    for mask in (none, every, some):
        for value in [7, 2.5, "zz", True, None, pd.Timestamp("2021-01-01 00:00:00.000000001")]:
            expected = _pandas(lambda d: d.loc.__setitem__((mask, "new"), value), df)
            case = "bool new column, every row" if value is True and mask is every else None
            _check(lambda: _loc(df, mask, value, "new"), expected, case)
    # Two-level column labels: the new label is padded.
    two = df[["i", "f"]].set_axis(pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]), axis=1)
    expected = _pandas(lambda d: d.loc.__setitem__((some, "n"), 7), two)
    ph.assert_like_pandas(_loc(two, some, 7, "n"), expected)
    expected = _pandas(lambda d: d.loc.__setitem__((some, "a"), 7), two)
    ph.assert_like_pandas(_loc(two, some, 7, "a"), expected)


def test_positional_mask_and_empty_targets():
    df = _frame(5, 6)
    mask = np.array([True, False, True, False, False, True])
    ours = _loc(df, pd.Series(mask), 7, "i", positional=True)
    ph.assert_like_pandas(ours, _pandas(lambda d: d.loc.__setitem__((mask, "i"), 7), df))
    short = np.array([True, False, True])
    ph.assert_error_like(lambda: _loc(df, pd.Series(short), 7, "i", positional=True), IndexError,
                         _pandas_call(lambda d: d.loc.__setitem__((short, "i"), 7), df))
    empty = df.iloc[:0]
    nothing = pd.Series([], dtype=bool)
    ph.assert_like_pandas(_loc(empty, nothing, 7, "i"), empty)
    ph.assert_error_like(lambda: _loc(empty, nothing, 7, "new"), ValueError,
                         _pandas_call(lambda d: d.loc.__setitem__((nothing, "new"), 7), empty))
    ph.assert_like_pandas(_loc(df["i"].iloc[:0], nothing, 7), df["i"].iloc[:0])
    no_columns = pd.DataFrame(index=[3, 4])
    rows = pd.Series([True, False], index=[3, 4])
    ph.assert_like_pandas(_loc(no_columns, rows, 7, "new"),
                          _pandas(lambda d: d.loc.__setitem__((rows, "new"), 7), no_columns))


def test_mask_refusals():
    df = _frame(6, 4)
    two = pd.DataFrame({"m": [True] * 4, "n": [False] * 4})
    ph.assert_error_like(lambda: _loc(df, two, 7, "i"), TypeError,
                         "loc_setter_with_scalar: expected a series!")
    ph.assert_error_like(lambda: _loc(df[["i", "f"]], pd.Series([True] * 4), 7, is_series=True),
                         TypeError,
                         "loc_setter_with_scalar: target is not a series!")
    repeated = pd.Series([True, False, True], index=[0, 0, 1])
    ph.assert_error_like(lambda: _loc(df, repeated, 7, "i"), ValueError,
                         "cannot reindex on an axis with duplicate labels")


# ---------------------------------------------------------------------------
# df.loc[keys, name] = scalar

@pytest.mark.parametrize("kind", ["range", "int", "string"])
def test_loc_keys_like_pandas(kind):
    df = _indexed(_frame(7, 12), kind)
    labels = list(df.index)
    cases = [labels[:3], [labels[5], labels[5]], [labels[4], labels[1], labels[4]], []]
    for keys in cases:
        expected = _pandas(lambda d: d.loc.__setitem__((keys, "f"), 7), df)
        _check(lambda: _loc(df, pd.Series(keys, dtype=df.index.dtype), 7, "f"), expected)
        expected = _pandas(lambda d: d.loc.__setitem__((keys, "new"), 7), df)
        _check(lambda: _loc(df, pd.Series(keys, dtype=df.index.dtype), 7, "new"), expected)
    missing = {"range": [100, -1], "int": [10_000, -10_000], "string": ["q", "qq"]}[kind]
    for keys in [missing, [labels[0]] + missing + missing[:1]]:
        expected = _pandas(lambda d: d.loc.__setitem__((keys, "f"), 7), df)
        assert isinstance(expected, KeyError)
        _check(lambda: _loc(df, pd.Series(keys), 7, "f"), expected)


def test_loc_keys_on_repeated_labels_and_float_keys():
    df = pd.DataFrame({"a": [1, 2, 3, 4]}, index=["x", "y", "x", "z"])
    expected = _pandas(lambda d: d.loc.__setitem__((["x", "x"], "a"), 7), df)
    ph.assert_like_pandas(_loc(df, pd.Series(["x", "x"]), 7, "a"), expected)
    r = pd.DataFrame({"a": [1, 2, 3, 4]})
    expected = _pandas(lambda d: d.loc.__setitem__(([2.0, 0.0], "a"), 7), r)
    ph.assert_like_pandas(_loc(r, pd.Series([2.0, 0.0]), 7, "a"), expected)
    s = r["a"]
    expected = _pandas(lambda t: t.loc.__setitem__([3, 1, 3], 0), s)
    ph.assert_like_pandas(_loc(s, pd.Series([3, 1, 3]), 0), expected)


# ---------------------------------------------------------------------------
# df.loc[mask, names] = s

@pytest.mark.parametrize("kind", ["range", "int", "string"])
def test_if_else_assignment_like_pandas(kind):
    df = _indexed(_frame(8), kind)
    mask = _mask(df, 8)
    other = _indexed(_frame(9), kind)
    reordered = other.sample(frac=1.0, random_state=3)
    shorter = other.iloc[: ROWS // 2]
    for col in df.columns:
        for source in (other, reordered, shorter):
            value = source[col]
            for names in ([col], [col, "new"]):
                expected = _pandas(lambda d: d.loc.__setitem__((mask, names), value), df)
                _check(lambda: ph.run_op("if_else_assignment_with_vector", df, mask, value, names),
                       expected)
    # Another column's values: pandas' type rules (int receiving floats, a
    # categorical receiving strings outside its categories).
    for col, src in [("i", "f"), ("i", "big"), ("f", "i"), ("c", "s"), ("s", "i"), ("b", "i")]:
        value = other[src]
        expected = _pandas(lambda d: d.loc.__setitem__((mask, [col]), value), df)
        _check(lambda: ph.run_op("if_else_assignment_with_vector", df, mask, value, [col]), expected)


def test_if_else_assignment_all_columns_and_refusals():
    df = _frame(10, 8)[["i", "f"]]
    mask = _mask(df, 10)
    value = pd.Series(np.arange(8) * 10)
    expected = _pandas(lambda d: d.loc.__setitem__(mask, value), df)
    # pandas aligns a series with the frame's columns here; ours sets every
    # column from the series, which is pandas' df.loc[mask, list(df)] = s.
    expected = _pandas(lambda d: d.loc.__setitem__((mask, list(df.columns)), value), df)
    ph.assert_like_pandas(ph.run_op("if_else_assignment_with_vector", df, mask, value, []), expected)
    ph.assert_error_like(
        lambda: ph.run_op("if_else_assignment_with_vector", df, df[["i", "f"]] > 0, value, ["i"]),
        ValueError, "unsupported `mask` with2 columns")
    ph.assert_error_like(
        lambda: ph.run_op("if_else_assignment_with_vector", df, mask, pd.concat([value, value]), ["i"]),
        ValueError, "cannot reindex on an axis with duplicate labels")


# ---------------------------------------------------------------------------
# df.loc[mask, name] = [values], df.loc[mask, [names]] = [values]

@pytest.mark.parametrize("kind", ["range", "int", "string"])
def test_mask_assignment_like_pandas(kind):
    df = _indexed(_frame(11), kind)
    mask = _mask(df, 11)
    k = int(mask.sum())
    rng = np.random.default_rng(11)
    lists = {
        "i": list(rng.integers(-100, 100, k)),
        "big": list(rng.integers(2**53, 2**62, k)),
        "f": list(rng.normal(0, 1, k)),
        "s": list(rng.choice(["p", "q"], k)),
        "c": list(rng.choice(["lo", "hi"], k)),
    }
    for col in df.columns:
        for src, values in lists.items():
            for name in (col, "new"):
                expected = _pandas(lambda d: d.loc.__setitem__((mask, name), values), df)
                case = "text new column from a list" if name == "new" and src in "sc" else None
                _check(lambda: ph.run_op("mask_assignment_with_vector", df, mask, pd.Series(values),
                                         [name]), expected, case)
    for names, values in [(["i", "f"], [1, 2]), (["f", "i"], [1.5, -2.0]), (["i", "new"], [1, 2]),
                          (["s", "new"], ["p", "q"]), (["c", "s"], ["mid", "q"])]:
        expected = _pandas(lambda d: d.loc.__setitem__((mask, names), values), df)
        case = "text new column from a list" if names == ["s", "new"] else None
        _check(lambda: ph.run_op("mask_assignment_with_vector", df, mask, pd.Series(values), names),
               expected, case)


def test_mask_assignment_lengths_and_series():
    df = pd.DataFrame({"a": [1, 2, 3, 4], "b": [1.5, 2.5, 3.5, 4.5]}, index=list("wxyz"))
    mask = pd.Series([True, False, True, True], index=list("wxyz"))
    for name, values in [(["a"], [10, 20]), (["a", "b"], [1, 2, 3])]:
        expected = _pandas(lambda d: d.loc.__setitem__((mask, name if len(name) > 1 else name[0]),
                                                       values), df)
        ph.assert_error_like(
            lambda: ph.run_op("mask_assignment_with_vector", df, mask, pd.Series(values), name),
            ValueError, str(expected))
    s = df["a"]
    expected = _pandas(lambda t: t.loc.__setitem__(mask, [1, 2]), s)
    ph.assert_error_like(lambda: ph.run_op("mask_assignment_with_vector", s, mask, pd.Series([1, 2]),
                                           []), ValueError, str(expected))
    expected = _pandas(lambda t: t.loc.__setitem__(mask, [7, 8, 9]), s)
    ph.assert_like_pandas(ph.run_op("mask_assignment_with_vector", s, mask, pd.Series([7, 8, 9]), []),
                          expected)
    none = pd.Series(False, index=df.index)
    expected = _pandas(lambda d: d.loc.__setitem__((none, "new"), []), df)
    ph.assert_like_pandas(ph.run_op("mask_assignment_with_vector", df, none,
                                    pd.Series([], dtype="int64"), ["new"]), expected)


def test_spreading_over_many_chunks_equals_one_chunk():
    # A mask long enough to be cut into pieces for the pool.
    n = 200_000
    rng = np.random.default_rng(12)
    df = pd.DataFrame({"a": rng.integers(0, 10**12, n), "f": rng.normal(0, 1, n)})
    mask = pd.Series(rng.random(n) < 0.3)
    values = rng.integers(-10**12, 0, int(mask.sum()))
    expected = _pandas(lambda d: d.loc.__setitem__((mask, "a"), values), df)
    ph.assert_like_pandas(ph.run_op("mask_assignment_with_vector", df, mask, pd.Series(values), ["a"]),
                          expected)
    expected = _pandas(lambda d: d.loc.__setitem__((mask, "f"), 7), df)
    ph.assert_like_pandas(_loc(df, mask, 7, "f"), expected)


# ---------------------------------------------------------------------------
# df[keys] = value, df[keys] = scalar, df.assign(key=scalar)

def _setitem(df, keys, value, ignore_index=False):
    return ph.run_op("setitem", df, keys, value, ignore_index=ignore_index, series=False)


@pytest.mark.parametrize("kind", ["range", "int", "string"])
def test_setitem_like_pandas(kind):
    df = _indexed(_frame(13), kind)
    other = _indexed(_frame(14), kind)
    for col in other.columns:
        for value in (other[col], other[col].sample(frac=1.0, random_state=1),
                      other[col].iloc[5:25]):
            for key in ("new", "i"):
                expected = _pandas(lambda d: d.__setitem__(key, value), df)
                ph.assert_like_pandas(_setitem(df, [key], value), expected)
    pair = other[["f", "s"]].sample(frac=1.0, random_state=2)
    expected = _pandas(lambda d: d.__setitem__(["x", "i"], pair.to_numpy()), df)
    expected = _pandas(lambda d: d.__setitem__(["x", "i"], pair), df)
    ph.assert_like_pandas(_setitem(df, ["x", "i"], pair), expected)


def test_setitem_range_index_labels_outside_the_rows():
    # Labels the frame lacks (negative, beyond the rows) are dropped as pandas
    # drops them; rows the value lacks are missing.
    df = pd.DataFrame({"a": [1, 2, 3, 4, 5]})
    for labels in ([3, 1, 7], [-1, 2, 40, 0], [4, -3]):
        value = pd.Series(np.arange(len(labels)) * 10, index=labels)
        expected = _pandas(lambda d: d.__setitem__("c", value), df)
        ph.assert_like_pandas(_setitem(df, ["c"], value), expected)


def test_setitem_refusals_and_special_shapes():
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4.0, 5.0, 6.0]}, index=[10, 20, 30])
    ph.assert_error_like(lambda: _setitem(df, ["x"], df[["a", "b"]]), ValueError,
                         "Columns must be same length as key")
    dup = pd.Series([1, 2, 3], index=[10, 10, 20])
    ph.assert_error_like(lambda: _setitem(df, ["c"], dup), ValueError,
                         _pandas_call(lambda d: d.__setitem__("c", dup), df))
    # A frame without rows takes the value's rows; its columns hold nothing.
    empty = pd.DataFrame({"a": pd.Series([], dtype="int64"), "s": pd.Series([], dtype=object)})
    value = pd.Series([7.5, 8.5], index=[4, 2])
    ph.assert_like_pandas(_setitem(empty, ["c"], value),
                          _pandas(lambda d: d.__setitem__("c", value), empty))
    # By position.
    value = pd.Series([7, 8, 9], index=["p", "q", "r"])
    ph.assert_like_pandas(_setitem(df, ["c"], value, ignore_index=True),
                          _pandas(lambda d: d.__setitem__("c", value.to_numpy()), df))
    ph.assert_error_like(lambda: _setitem(df, ["c"], value.iloc[:2], ignore_index=True),
                         ValueError,
                         _pandas_call(lambda d: d.__setitem__("c", value.to_numpy()[:2]), df))
    # Two-level labels: a short key replaces both columns and keeps their labels.
    two = df.set_axis(pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]), axis=1)
    s = pd.Series([0, 1, 2], index=df.index)
    ph.assert_like_pandas(_setitem(two, ["a"], s), _pandas(lambda d: d.__setitem__("a", s), two))
    ph.assert_like_pandas(_setitem(two, ["n"], s), _pandas(lambda d: d.__setitem__("n", s), two))
    ph.assert_like_pandas(_setitem(two, [("m", "z")], s),
                          _pandas(lambda d: d.__setitem__(("m", "z"), s), two))


def test_assign_scalar_like_pandas():
    df = _indexed(_frame(15, 6), "string")
    for keys, values in [(["x", "y"], [0]), (["i", "new"], [1.5]), (["i", "f"], ["a", "b"]),
                         (["t"], [pd.Timestamp("2020-01-02 03:04:05.000000006")]), (["big"], [2**60 + 3]),
                         (["n"], [None])]:
        expected = _pandas(lambda d: d.__setitem__(keys, values[0] if len(values) == 1 else values),
                           df)
        ph.assert_like_pandas(ph.run_op("assign.scalar", df, keys, values), expected)
    ph.assert_error_like(lambda: ph.run_op("assign.scalar", df, ["x", "y"], [1, 2, 3]), ValueError,
                         "Columns must be same length as key")
    # df.assign(c=0) on two-level labels: the new label is padded, a short
    # existing key keeps the full labels of the columns it replaces.
    two = df[["i", "f"]].set_axis(pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]), axis=1)
    ph.assert_like_pandas(ph.run_op("assign.scalar", two, ["c"], [0]), two.assign(c=0))
    ph.assert_like_pandas(ph.run_op("assign.scalar", two, ["a"], [0]), two.assign(a=0))
    ph.assert_like_pandas(ph.run_op("assign.scalar", two, [("b", "z")], [0]),
                          _pandas(lambda d: d.__setitem__(("b", "z"), 0), two))
    # No data columns: the index gives the length.
    bare = pd.DataFrame(index=[5, 6, 7])
    ph.assert_like_pandas(ph.run_op("assign.scalar", bare, ["c"], [1]), bare.assign(c=1))
