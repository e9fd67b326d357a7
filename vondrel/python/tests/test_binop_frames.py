"""Binary operators on the backend "zelk" against pandas: every operator x dtype x
operand shape, with the intended differences in one table."""
import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import run_binop

# Missing strings come back as None (pyarrow's form); pandas' string operators
# give NaN. Both are missing to pandas' comparisons.
pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values:FutureWarning")

VERBS = ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "radd", "rsub", "rmul",
         "rtruediv", "rfloordiv", "rmod", "rpow", "eq", "ne", "lt", "le", "gt", "ge",
         "and", "or", "xor"]
LOGICAL = {"and", "or", "xor"}
COMPARISONS = {"eq", "ne", "lt", "le", "gt", "ge"}
SHAPES = ["vector.scalar", "table.scalar", "table.vector", "vector.vector"]

_ts = pd.to_datetime(["2020-01-01", "2020-01-02", None, "2020-01-04", "2020-01-05"])
# dtype: (left values, right values, scalars for the scalar shapes)
DTYPES = {
    "int64": (pd.Series([1, -2, 0, 7, 3]), pd.Series([2, 3, -1, 0, 3]), [2]),
    "int32": (pd.Series([1, -2, 0, 7, 3], dtype="int32"), pd.Series([2, 3, -1, 0, 3], dtype="int32"), [2]),
    "uint64": (pd.Series([1, 2, 0, 7, 2**63], dtype="uint64"), pd.Series([2, 3, 1, 0, 3], dtype="uint64"), [2]),
    "float64": (pd.Series([1.5, -2.0, 0.0, np.nan, 3.0]), pd.Series([2.0, np.nan, -1.5, 0.0, 3.0]), [2.5]),
    # Steps that are not binary fractions: 1.0 // 0.1 is 9.0 and -1.0 // 0.1 is -10.0.
    "float64 tenths": (pd.Series([1.0, -1.0, 0.3, 7.0, -0.0]), pd.Series([0.1, 0.1, -0.1, 0.7, -0.0]), [0.1, -0.1]),
    "bool": (pd.Series([True, False, True, False, True]), pd.Series([True, True, False, False, True]), [True]),
    "utf8": (pd.Series(["a", "b", None, "d", "e"]), pd.Series(["x", "b", "c", None, "e"]), ["b"]),
    "datetime64[ns]": (pd.Series(_ts), pd.Series(_ts[::-1]),
                       ["2020-01-03", "2020-01-03 12:30:00.25", "", "garbage", pd.Timestamp("2020-01-03")]),
    "timedelta64[ns]": (pd.Series(pd.to_timedelta(["1 day", "2 h", None, "3 s", "0 s"])),
                        pd.Series(pd.to_timedelta(["1 h", "2 h", "1 s", None, "0 s"])),
                        [pd.Timedelta("1h"), "1h", 2]),
    "Int64": (pd.Series([1, -2, None, 7, 3], dtype="Int64"), pd.Series([2, None, -1, 0, 3], dtype="Int64"), [2]),
    "tz-aware": (pd.Series(_ts.tz_localize("Europe/Berlin")), pd.Series(_ts[::-1].tz_localize("Europe/Berlin")),
                 ["2020-01-03", pd.Timedelta("1h")]),
}


def _ne_fill(verb):
    return verb == "ne"


# Intended differences from pandas: (dtype, verbs, shapes, scalar) -> what we give.
# A list is the values of every result column; a function maps pandas' result
# to ours; an exception class is what we raise.
_ALL = tuple(SHAPES)
_VECTORS = ("table.vector", "vector.vector")
INTENDED = {
    # A float NaN becomes a missing value in Arrow, and missing ** 0 stays missing.
    ("float64", ("pow",), _VECTORS, None): [2.25, np.nan, np.inf, np.nan, 27.0],
    # True % False: the kernel library's NaN for a zero divisor, where pandas
    # leaves NumPy's int8 0.
    ("bool", ("mod",), _VECTORS, None): [0.0, 0.0, np.nan, np.nan, 0.0],
    ("bool", ("rmod",), _VECTORS, None): [0.0, np.nan, 0.0, np.nan, 0.0],
    ("bool", ("rmod",), ("vector.scalar", "table.scalar"), True): [0.0, np.nan, 0.0, np.nan, 0.0],
    # Durations divided by a zero duration: +-inf or NaN as for numbers, where
    # NumPy gives 0.
    ("timedelta64[ns]", ("floordiv",), _VECTORS, None): [24.0, 1.0, np.nan, np.nan, np.nan],
    ("timedelta64[ns]", ("rfloordiv",), _VECTORS, None): [0.0, 1.0, np.nan, np.nan, np.nan],
    ("timedelta64[ns]", ("mod", "rmod"), _VECTORS, None):
        lambda expected: expected.where(pd.Series([True, True, True, True, False]), pd.NaT),
    ("timedelta64[ns]", ("rfloordiv",), ("vector.scalar", "table.scalar"), "Timedelta('0 days 01:00:00')"):
        [0.0, 0.0, np.nan, 1200.0, np.inf],
    ("timedelta64[ns]", ("rmod",), ("vector.scalar", "table.scalar"), "Timedelta('0 days 01:00:00')"):
        lambda expected: expected.where(pd.Series([True, True, True, True, False]), pd.NaT),
    # A text that gives no datetime format is refused, also for equality
    # (pandas answers all False, all True under "ne").
    ("datetime64[ns]", ("eq", "ne"), ("vector.scalar", "table.scalar"), "garbage"): TypeError,
    # Nullable integers: comparisons give False for a missing value (True
    # under "ne") like NumPy dtypes, not <NA>; a zero divisor gives +-inf or
    # NaN, not 0.
    ("Int64", tuple(COMPARISONS), _ALL, "*"):
        lambda expected, verb: expected.fillna(_ne_fill(verb)).astype(bool),
    ("Int64", ("truediv", "rtruediv", "floordiv", "rfloordiv", "mod", "rmod"), _ALL, "*"): "by rule",
}


def _intended(dtype, verb, shape, scalar):
    key_scalar = None if scalar is None else repr(scalar)
    for (d, verbs, shapes, s), value in INTENDED.items():
        if d == dtype and verb in verbs and shape in shapes and (s == "*" or s == key_scalar or s == scalar):
            return value
    return None


def _pandas(verb, left, right):
    return getattr(left, f"__{verb}__")(right)


def _expected(verb, shape, s1, s2, scalar):
    """pandas' answer; the table shapes have the left values in two columns."""
    if shape == "vector.scalar":
        return _pandas(verb, s1, scalar).to_frame("a")
    if shape == "vector.vector":
        return _pandas(verb, s1, s2).to_frame("a")
    left = pd.DataFrame({"a": s1, "b": s1})
    if shape == "table.scalar":
        return _pandas(verb, left, scalar)
    # table.vector pairs every column with the vector, row by row.
    return pd.DataFrame({c: _pandas(verb, left[c], s2) for c in left})


def _ours(verb, shape, s1, s2, scalar):
    left = s1.to_frame("a") if shape.startswith("vector") else pd.DataFrame({"a": s1, "b": s1})
    right = vf.scalar(scalar, like=s1.dtype) if shape.endswith("scalar") else s2.to_frame("v")
    return run_binop(f"{verb}.{shape}", left, right)


def _cases():
    for dtype, (_, _, scalars) in DTYPES.items():
        for verb in VERBS:
            for shape in SHAPES:
                if verb in LOGICAL and shape.startswith("table"):
                    continue  # the dialect has these operators on vectors only
                for scalar in (scalars if shape.endswith("scalar") else [None]):
                    yield pytest.param(dtype, verb, shape, scalar, id=f"{dtype}-{verb}-{shape}-{scalar!r}")


def _same_error_kind(ours, theirs):
    # The module raises its own NotImplementedError class.
    return isinstance(theirs, type(ours)) or type(theirs).__name__ == type(ours).__name__


@pytest.mark.parametrize("dtype, verb, shape, scalar", list(_cases()))
def test_operator_against_pandas(dtype, verb, shape, scalar):
    s1, s2, _ = DTYPES[dtype]
    try:
        expected = _expected(verb, shape, s1, s2, scalar)
    except Exception as error:  # pandas refuses: so must we, with the same kind of error
        with pytest.raises(Exception) as raised:
            _ours(verb, shape, s1, s2, scalar)
        assert _same_error_kind(raised.value, error), (raised.value, error)
        return
    intended = _intended(dtype, verb, shape, scalar)
    if isinstance(intended, type):
        with pytest.raises(intended):
            _ours(verb, shape, s1, s2, scalar)
        return
    ours = _ours(verb, shape, s1, s2, scalar)
    # The vector-vector result is unnamed: the operands' labels differ.
    assert list(ours.columns) == ([None] if shape == "vector.vector" else list(expected.columns))
    ours.columns = expected.columns
    if isinstance(intended, list):
        expected = pd.DataFrame({c: np.array(intended, dtype=float) for c in expected})
    if callable(intended):
        nargs = intended.__code__.co_argcount
        expected = expected.apply(lambda c: intended(c, verb) if nargs == 2 else intended(c))
    if intended == "by rule":
        # Nullable integers divided: NumPy's float64 answer, as the int64 dtype gives.
        expected = _expected(verb, shape, s1.astype("float64"), s2.astype("float64"), scalar)
        if verb in {"mod", "rmod", "floordiv", "rfloordiv"} and shape.endswith("scalar"):
            expected = expected.astype("Float64").astype(float)
        pd.testing.assert_frame_equal(ours.astype(float), expected.astype(float))
        return
    # Arrow does not tell pandas' nullable dtypes from NumPy's: the host restores them.
    dtypes = [e if isinstance(e, pd.api.extensions.ExtensionDtype)
              and not isinstance(e, (pd.DatetimeTZDtype, pd.CategoricalDtype)) else o
              for o, e in zip(ours.dtypes, expected.dtypes)]
    ours = vf.apply_metadata(ours.reset_index(drop=True).set_axis(range(ours.shape[1]), axis=1),
                             _metadata_like(expected), dtypes=dtypes)
    pd.testing.assert_frame_equal(ours, expected)


def _metadata_like(frame):
    meta = vf.frame_metadata(frame)
    entries = [v.IndexMetadataIndex(vf.column_name(None), -1, v.IndexMetadataIndexRange(0, len(frame), 1))]
    return meta.with_additional_index_metadata(v.IndexMetadata(entries))


@pytest.mark.parametrize("op, frame, scalar, error, message", [
    ("sub.table.scalar", pd.DataFrame({"s": ["a", "b"]}), 1, TypeError,
     "subtract: not supported between instances of 'str' and others"),
    ("lt.vector.scalar", pd.DataFrame({"s": ["a", "b"]}), 1, TypeError,
     "less: not supported between instances of 'str' and others"),
    ("xor.vector.scalar", pd.DataFrame({"f": [1.5]}), True, TypeError,
     "xor: unsupported operand type(s) 'double' and 'bool'"),
    ("gt.vector.scalar", pd.DataFrame({"t": pd.to_datetime(["2020-01-01"])}), "garbage", TypeError,
     "Invalid comparison between dtype=datetime64 and string"),
    ("lt.vector.scalar", pd.DataFrame({"d": pd.to_timedelta(["1h"])}), "not a duration", TypeError,
     "Invalid comparison between dtype=duration and str"),
    ("pow.table.scalar", pd.DataFrame({"i": [1, 2]}), -1, ValueError,
     "Integers to negative integer powers are not allowed."),
    ("add.table.scalar", pd.DataFrame({"i": [1, 2]}), None, RuntimeError,
     "Can not convert vondrel::Scalar::Null to arrow:Datum"),
])
def test_refusals_carry_pandas_texts(op, frame, scalar, error, message):
    with pytest.raises(error) as raised:
        run_binop(op, frame, scalar)
    assert str(raised.value) == message


def test_a_python_value_where_a_scalar_is_needed_is_a_clean_error():
    df = pd.DataFrame({"i": [1, 2]})
    from frame_programs import FRAME_RESULT, binop_program
    inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
              ("!vondrel.scalar", 1.5), ("!tfrt.chain", None)]
    with pytest.raises(RuntimeError, match="operand 1 holds pybind11::object, expected "
                                           "std::shared_ptr<vondrel::Scalar>"):
        vf.run_program(binop_program("add.table.scalar"), inputs, FRAME_RESULT)


def test_table_and_scalar_keep_index_labels_and_unify_result_types_per_input_type():
    idx = pd.MultiIndex.from_arrays([["x", "y", "z"], [1, 2, 3]], names=["k", None])
    df = pd.DataFrame({"p": [1, 2, 3], "q": [4, 0, 6], "n": np.array([7, 8, 9], dtype="int32"),
                       "t": pd.to_datetime(["2020-01-01", None, "2020-01-03"]).tz_localize("UTC"),
                       "u": pd.to_datetime(["2020-01-01", None, "2020-01-03"])}, index=idx)
    df.columns = pd.MultiIndex.from_tuples([("a", "p"), ("a", "q"), ("b", "n"), ("c", "t"), ("c", "u")])
    ints = df.iloc[:, :3]
    # 3 // q gives float64 in q's column only (a zero divisor); pandas computes
    # the int64 columns as one block, so p's result is float64 too.
    pd.testing.assert_frame_equal(run_binop("rfloordiv.table.scalar", ints, np.int32(3)), 3 // ints)
    # A zoned and a naive timestamp column stay as they are.
    dates = df.iloc[:, 3:]
    pd.testing.assert_frame_equal(run_binop("add.table.scalar", dates, pd.Timedelta("1s")),
                                  dates + pd.Timedelta("1s"))
    # An empty table keeps its index, even with a null scalar.
    empty = df.iloc[:, :0]
    result = run_binop("add.table.scalar", empty, None)
    pd.testing.assert_index_equal(result.index, empty.index)
    assert result.shape == (3, 0)


def test_datetime_against_strings_parses_the_column():
    when = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2020-01-02", None])})
    texts = pd.DataFrame({"s": [None, "2020-01-02", ""]})  # the first text is missing
    # pandas compares a datetime Series with strings after parsing them.
    expected = when["t"] == pd.to_datetime(texts["s"])
    result = run_binop("eq.vector.vector", when, texts)
    assert list(result.iloc[:, 0]) == list(expected)
    result = run_binop("lt.vector.vector", texts, when)
    assert list(result.iloc[:, 0]) == [False, False, False]
    with pytest.raises(TypeError, match="Invalid comparison between dtype=datetime64 and string"):
        run_binop("eq.vector.vector", when, pd.DataFrame({"s": ["2020-01-01", "x", None]}))


def test_table_and_table_on_equal_indexes():
    left = pd.DataFrame({"a": [1, 2, 3], "b": [1.5, 2.5, np.nan]}, index=[3, 1, 2])
    right = pd.DataFrame({"a": [10, 20, 30], "b": [1.0, 0.0, 2.0]}, index=[3, 1, 2])
    pd.testing.assert_frame_equal(run_binop("add.table.table", left, right), left + right)
    pd.testing.assert_frame_equal(run_binop("gt.table.table", left, right), left > right)
    # Labels matched by name, sorted; one-sided labels give float64 nulls.
    other = pd.DataFrame({"c": [1, 1, 1], "a": [1, 1, 1]}, index=[3, 1, 2])
    pd.testing.assert_frame_equal(run_binop("sub.table.table", left, other), left - other)
    with pytest.raises(ValueError, match="^Can only compare identically-labeled DataFrame objects$"):
        run_binop("eq.table.table", left, other)
    with pytest.raises(v.NotImplementedError, match="different indexes"):
        run_binop("add.table.table", left, right.set_axis([1, 2, 3]))


def test_a_python_error_inside_a_kernel_leaves_execute_unchanged(python_subprocess):
    # pandas' format guess raises: execute raises that same exception.
    code = """
import pandas as pd, pandas.core.tools.datetimes as dt
from frame_programs import run_binop
frame = pd.DataFrame({"t": pd.to_datetime(["2020-01-01"])})
def guess(sample):
    raise KeyError("boom: " + sample)
dt.guess_datetime_format = guess
try:
    run_binop("gt.vector.scalar", frame, "2020-01-02")
except KeyError as error:
    print("raised", repr(error))
"""
    r = python_subprocess(code)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "raised KeyError('boom: 2020-01-02')"
