"""Frames and Series as NumPy arrays through `execute` on the backend "zelk":
"vondrel.to_numpy", "vondrel.unique" and "vondrel.to_frame", compared with
pandas."""
import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
from io_programs import to_frame, to_pyobj

N = 1000
RNG = np.random.default_rng(7)


def _with_nulls(values, dtype):
    s = pd.Series(values, dtype=dtype)
    s[::7] = pd.NA
    return s


COLUMNS = {
    "int8": pd.Series(RNG.integers(-100, 100, N), dtype="int8"),
    "uint8": pd.Series(RNG.integers(0, 250, N), dtype="uint8"),
    "int16": pd.Series(RNG.integers(-3000, 3000, N), dtype="int16"),
    "uint16": pd.Series(RNG.integers(0, 60000, N), dtype="uint16"),
    "int32": pd.Series(RNG.integers(-2**31, 2**31 - 1, N), dtype="int32"),
    "uint32": pd.Series(RNG.integers(0, 2**32 - 1, N), dtype="uint32"),
    "int64": pd.Series(RNG.integers(-2**62, 2**62, N), dtype="int64"),
    "uint64": pd.Series(RNG.integers(2**63, 2**64 - 1, N, dtype="uint64"), dtype="uint64"),
    "float16": pd.Series(RNG.normal(size=N), dtype="float16"),
    "float32": pd.Series(RNG.normal(size=N), dtype="float32"),
    "float64": pd.Series(RNG.normal(size=N), dtype="float64"),
    "float64 with NaN": pd.Series(np.where(np.arange(N) % 5 == 0, np.nan, RNG.normal(size=N))),
    "float32 with NaN": pd.Series(np.where(np.arange(N) % 5 == 0, np.nan, RNG.normal(size=N)),
                                  dtype="float32"),
    "nullable Int64": _with_nulls(RNG.integers(-1000, 1000, N), "Int64"),
    "nullable UInt8": _with_nulls(RNG.integers(0, 200, N), "UInt8"),
    "bool": pd.Series(RNG.integers(0, 2, N).astype(bool)),
    "string": pd.Series([f"s{i % 13}" for i in range(N)]),
    "string with None": pd.Series([None if i % 9 == 0 else f"s{i}" for i in range(N)]),
    "timestamp": pd.Series(pd.date_range("2020-01-01", periods=N, freq="h")),
    "categorical": pd.Series(pd.Categorical([f"c{i % 4}" for i in range(N)])),
}


def _expected(df):
    """pandas' array of the frame, with a nullable integer column read as
    float64 with NaN (the backend does not keep the nullable dtype)."""
    out = df.copy()
    for name, dtype in df.dtypes.items():
        if isinstance(dtype, pd.core.dtypes.dtypes.BaseMaskedDtype):
            out[name] = df[name].astype("float64")
    return out.to_numpy()


def _check(result, expected):
    assert isinstance(result, np.ndarray)
    assert result.dtype == expected.dtype, (result.dtype, expected.dtype)
    assert result.shape == expected.shape
    if expected.dtype == object:
        assert pd.isna(result).tolist() == pd.isna(expected).tolist()
        mask = ~pd.isna(expected)
        assert (result[mask] == expected[mask]).all()
    else:
        np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("name", sorted(COLUMNS))
def test_one_column_is_the_series_array(name):
    # A table of one data column gives the one-dimensional array of s.to_numpy().
    df = pd.DataFrame({"x": COLUMNS[name]})
    result = to_pyobj("to_numpy", df)
    _check(result, _expected(df)[:, 0])


PAIRS = [
    ("int8", "uint8"), ("int32", "uint32"), ("int64", "uint64"), ("int16", "float32"),
    ("int32", "float32"), ("int64", "float64"), ("float32", "float32 with NaN"),
    ("int64", "nullable Int64"), ("uint8", "nullable UInt8"), ("float64", "float64 with NaN"),
    ("int64", "string"), ("string", "string with None"), ("timestamp", "timestamp"),
    ("bool", "bool"), ("int64", "bool"), ("categorical", "string"), ("int64", "timestamp"),
]


@pytest.mark.parametrize("left,right", PAIRS, ids=[f"{a}+{b}" for a, b in PAIRS])
def test_many_columns_take_pandas_common_dtype(left, right):
    df = pd.DataFrame({"a": COLUMNS[left], "b": COLUMNS[right], "c": COLUMNS[left]})
    result = to_pyobj("to_numpy", df)
    _check(result, _expected(df))


def test_numeric_matrix_is_column_major_and_widens_nulls():
    df = pd.DataFrame({"a": pd.Series([1, 2], dtype="int64"), "b": pd.Series([3, None], dtype="Int64")})
    result = to_pyobj("to_numpy", df)
    assert result.flags.f_contiguous
    np.testing.assert_array_equal(result, np.array([[1.0, 3.0], [2.0, np.nan]]))
    # Without rows: shape (0, 2) of the common type.
    empty = pd.DataFrame({"a": pd.Series([], dtype="int32"), "b": pd.Series([], dtype="int32")})
    out = to_pyobj("to_numpy", empty)
    assert out.shape == (0, 2) and out.dtype == np.int32


def test_half_float_columns_stay_float16_and_nulls_read_as_nan():
    df = pd.DataFrame({"a": pd.Series([1.5, 2.0], dtype="float16"),
                       "b": pd.Series([0.25, -4.0], dtype="float16")})
    result = to_pyobj("to_numpy", df)
    assert result.dtype == np.float16
    np.testing.assert_array_equal(result, df.to_numpy())
    mixed = pd.DataFrame({"a": pd.Series([1.5, 2.0], dtype="float16"),
                          "b": pd.Series([1, 2], dtype="uint8")})
    np.testing.assert_array_equal(to_pyobj("to_numpy", mixed), mixed.to_numpy().astype("float32"))


def test_values_beyond_2_53_and_chunked_columns():
    big = pd.Series([2**53 + 1, -(2**63), 2**63 - 1], dtype="int64")
    np.testing.assert_array_equal(to_pyobj("to_numpy", pd.DataFrame({"a": big})), big.to_numpy())
    df = pd.DataFrame({"a": big, "b": pd.Series([1, None, 3], dtype="Int64")})
    np.testing.assert_array_equal(to_pyobj("to_numpy", df),
                                  np.column_stack([big.astype("float64"), [1.0, np.nan, 3.0]]))


def test_index_is_not_exported_and_no_data_columns_is_an_error():
    df = pd.DataFrame({"a": [1, 2, 3]}, index=pd.Index(["x", "y", "z"], name="k"))
    np.testing.assert_array_equal(to_pyobj("to_numpy", df), np.array([1, 2, 3]))
    with pytest.raises(RuntimeError, match="^Unexpected number of data columns: 0$"):
        to_pyobj("to_numpy", df[[]])


def test_results_do_not_depend_on_the_thread_count():
    import pyarrow as pa
    df = pd.DataFrame({k: COLUMNS[k] for k in ["int8", "uint64", "float32 with NaN", "nullable Int64"]})
    before = pa.cpu_count()
    try:
        results = []
        for threads in (1, 3, 8):
            pa.set_cpu_count(threads)
            results.append(to_pyobj("to_numpy", df))
    finally:
        pa.set_cpu_count(before)
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


UNIQUE = {
    "int64": pd.Series([3, 1, 3, 2, 1], dtype="int64"),
    "int64 with null": pd.Series([3, None, 3, 2], dtype="Int64"),
    "float64 with NaN": pd.Series([0.5, np.nan, 0.5, np.nan, 1.5]),
    "string": pd.Series(["b", "a", "b", None, "c"]),
    "bool": pd.Series([True, False, True]),
    "bool with null": pd.Series([True, None, False, True], dtype="boolean"),
    "timestamp": pd.Series(pd.to_datetime(["2021-01-02", "2021-01-01", "2021-01-02"])),
    "empty float64": pd.Series([], dtype="float64"),
}


@pytest.mark.parametrize("name", sorted(UNIQUE))
def test_unique_gives_pandas_values_in_order_of_appearance(name):
    s = UNIQUE[name]
    result = to_pyobj("unique", s.to_frame("x"))
    expected = s.unique()
    if isinstance(s.dtype, pd.core.dtypes.dtypes.BaseMaskedDtype):
        expected = s.astype("float64" if s.dtype.kind in "iu" else object).unique()
    expected = np.asarray(expected)
    assert len(result) == len(expected)
    assert pd.isna(result).tolist() == pd.isna(expected).tolist()
    mask = ~pd.isna(expected)
    assert (np.asarray(result)[mask] == expected[mask]).all()


def test_unique_of_a_categorical_gives_only_the_values_in_use():
    s = pd.Series(pd.Categorical(["y", "x", "y"], categories=["x", "y", "unused"]))
    result = to_pyobj("unique", s.to_frame("c"))
    assert list(result) == ["y", "x"]


def test_unique_needs_one_data_column():
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    with pytest.raises(RuntimeError, match="^unique: Unexpected number of data columns: 3$"):
        to_pyobj("unique", df)


def test_to_frame_names_the_column_like_pandas():
    s = pd.Series([1, 2, 3], index=pd.Index(["a", "b", "c"], name="k"))
    pd.testing.assert_frame_equal(to_frame(s.to_frame(0)), s.to_frame())
    named = s.rename("v")
    pd.testing.assert_frame_equal(to_frame(named.to_frame()), named.to_frame())
    pd.testing.assert_frame_equal(to_frame(named.to_frame(), name="w", to_rename=True),
                                  named.to_frame(name="w"))
    pd.testing.assert_frame_equal(to_frame(named.to_frame(), name=5, to_rename=True),
                                  named.to_frame(name=5))
