"""Binary operators on the backend "zelk" against pandas: every operator x dtype x
operand shape, with the intended differences in one table."""
import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import vondrel_frames as vf
import program_helper as ph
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


# Intended differences from pandas: (dtype, verbs, shapes, scalar) -> what we give.
# A list is the values of every result column; a function maps pandas' result
# to ours; an exception class is what we raise.
_ALL = tuple(SHAPES)
_VECTORS = ("table.vector", "vector.vector")
INTENDED = {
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
    # Nullable integers: a zero divisor gives +-inf or NaN, not 0.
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
     "Cannot perform 'xor' with a dtyped [float64] array and scalar of type [bool]"),
    ("gt.vector.scalar", pd.DataFrame({"t": pd.to_datetime(["2020-01-01"])}), "garbage", TypeError,
     "Invalid comparison between dtype=datetime64 and string"),
    ("lt.vector.scalar", pd.DataFrame({"d": pd.to_timedelta(["1h"])}), "not a duration", TypeError,
     "Invalid comparison between dtype=duration and str"),
    ("pow.table.scalar", pd.DataFrame({"i": [1, 2]}), -1, ValueError,
     "Integers to negative integer powers are not allowed."),
    ("add.table.scalar", pd.DataFrame({"i": [1, 2]}), None, TypeError,
     "unsupported operand type(s) for +: 'int' and 'NoneType'"),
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
    # A text that is no date: pandas compares the values as objects, unequal
    # everywhere (even where another text is a date), and refuses to order them.
    garbled = pd.DataFrame({"s": ["2020-01-01", "x", None]})
    expected = when["t"] == garbled["s"]
    assert list(run_binop("eq.vector.vector", when, garbled).iloc[:, 0]) == list(expected)
    assert list(run_binop("ne.vector.vector", when, garbled).iloc[:, 0]) == list(~expected)
    with pytest.raises(TypeError, match="Invalid comparison between dtype=datetime64 and string"):
        run_binop("lt.vector.vector", when, garbled)
    # Either way round, and of pandas' string dtype: after the dates NumPy's
    # bool, before them the string dtype's boolean (NA where a text is missing).
    for texts in (garbled, garbled.astype("string")):
        for a, b in ((when, texts), (texts, when)):
            ph.assert_like_pandas(run_binop("eq.vector.vector", a, b).iloc[:, 0].rename(None),
                                  (a.iloc[:, 0] == b.iloc[:, 0]).rename(None))


# A text compared with a value of another kind (a date that is no text, a
# number): unequal; ordered, pandas' TypeError, except where no row is there
# to compare. In arithmetic a Timestamp after a text column refuses it, rows
# or none.
TEXT_AGAINST_OTHER_KINDS = {
    "dates == text that is no date": ("eq", {"t": pd.to_datetime(["2020-01-01", None])}, "foo"),
    "dates != text that is no date": ("ne", {"t": pd.to_datetime(["2020-01-01", None])}, "foo"),
    "dates < text that is no date": ("lt", {"t": pd.to_datetime(["2020-01-01", None])}, "foo"),
    "text == Timestamp": ("eq", {"s": ["a", None]}, pd.Timestamp("2020-01-01")),
    "text != Timestamp": ("ne", {"s": ["a", None]}, pd.Timestamp("2020-01-01")),
    "text < Timestamp": ("lt", {"s": ["a", None]}, pd.Timestamp("2020-01-01")),
    "no text < Timestamp": ("lt", {"s": pd.Series([], dtype=object)}, pd.Timestamp("2020-01-01")),
    "no text > number": ("gt", {"s": pd.Series([], dtype=object), "i": pd.Series([], dtype=int)},
                         5.0),
    "no text >= bool": ("ge", {"s": pd.Series([], dtype=object)}, True),
    "no numbers > text": ("gt", {"i": pd.Series([], dtype=int)}, "a"),
    "no text - Timestamp": ("sub", {"s": pd.Series([], dtype=object)}, pd.Timestamp("2020-01-01")),
    "no text + Timestamp": ("add", {"s": pd.Series([], dtype=object)}, pd.Timestamp("2020-01-01")),
    "Timestamp - no text": ("rsub", {"s": pd.Series([], dtype=object)}, pd.Timestamp("2020-01-01")),
    "no text - number": ("sub", {"s": pd.Series([], dtype=object)}, 1),
}


@pytest.mark.parametrize("case", TEXT_AGAINST_OTHER_KINDS)
def test_text_against_values_of_another_kind(case):
    op, columns, scalar = TEXT_AGAINST_OTHER_KINDS[case]
    frame = pd.DataFrame(columns)
    try:
        expected = getattr(frame, f"__{op}__")(scalar)
    except TypeError:
        with pytest.raises(TypeError):
            run_binop(f"{op}.table.scalar", frame, scalar)
        return
    ph.assert_like_pandas(run_binop(f"{op}.table.scalar", frame, scalar), expected)


# Columns held as objects without rows (pandas' own, and those astype(object)
# makes in the program): no pair of values to compare, whatever the scalar.
# pandas' remainder by an integer zero fails there (NumPy's isnan of
# objects).
NO_OBJECT_ROWS = {
    "no integers as objects >= Timestamp": ("ge", np.int64, pd.Timestamp("2020-06-01")),
    "no integers as objects == Timestamp": ("eq", np.int64, pd.Timestamp("2020-06-01")),
    "no floats as objects < text": ("lt", np.float64, "a"),
    "no datetimes as objects >= number": ("ge", "datetime64[ns]", 1),
    "no objects >= Timestamp": ("ge", object, pd.Timestamp("2020-06-01")),
    "no integers as objects % 0": ("mod", np.uint8, 0),
    "no floats as objects % 0": ("mod", np.float64, 0),
    "no objects % 0": ("mod", object, 0),
}


@pytest.mark.parametrize("case", NO_OBJECT_ROWS)
def test_objects_without_rows_against_a_scalar(case):
    op, dtype, scalar = NO_OBJECT_ROWS[case]
    frame = pd.DataFrame({"a": pd.Series([], dtype=dtype)})
    b = ph.Body()
    b.output(b.op(f"{op}.table.scalar", b.op("cast", frame, [], ["object"]), vf.scalar(scalar)))
    objects = frame.astype(object)
    try:
        expected = getattr(objects, f"__{op}__")(scalar)
    except TypeError:
        ph.assert_error_like(b.run, TypeError, lambda: getattr(objects, f"__{op}__")(scalar))
        return
    ph.assert_like_pandas(b.run(), expected)


# Periods and intervals against a missing scalar: equal to nothing and, like
# dates, not ordered against None; pandas' intervals compared with its NA
# are NA, in its boolean.
PERIODS_AND_INTERVALS = {
    "periods": pd.DataFrame({"p": pd.period_range("2020-01-01", periods=2, freq="D")}),
    "intervals": pd.DataFrame({"i": pd.interval_range(0, 2),
                               "f": pd.interval_range(0.5, 2.5, closed="left")}),
}


@pytest.mark.parametrize("missing", [None, pd.NA], ids=["None", "NA"])
@pytest.mark.parametrize("op", ["eq", "ne", "lt", "ge"])
@pytest.mark.parametrize("kind", list(PERIODS_AND_INTERVALS))
def test_periods_and_intervals_against_a_missing_scalar(kind, op, missing):
    frame = PERIODS_AND_INTERVALS[kind]
    shapes = [(f"{op}.table.scalar", frame), (f"{op}.vector.scalar", frame.iloc[:, 0])]
    for verb, operand in shapes:
        theirs = lambda: getattr(operand, f"__{op}__")(missing)  # noqa: E731
        try:
            expected = theirs()
        except TypeError:
            # (pandas names NA's type NAType; the engine's text, NoneType)
            text = theirs if missing is None else None
            ph.assert_error_like(lambda: ph.run_op(verb, operand, vf.scalar(missing)), TypeError,
                                 text)
            continue
        ph.assert_like_pandas(ph.run_op(verb, operand, vf.scalar(missing)), expected)


def test_table_and_table_on_equal_indexes():
    left = pd.DataFrame({"a": [1, 2, 3], "b": [1.5, 2.5, np.nan]}, index=[3, 1, 2])
    right = pd.DataFrame({"a": [10, 20, 30], "b": [1.0, 0.0, 2.0]}, index=[3, 1, 2])
    pd.testing.assert_frame_equal(run_binop("add.table.table", left, right), left + right)
    pd.testing.assert_frame_equal(run_binop("gt.table.table", left, right), left > right)
    # Labels matched by name, sorted; one-sided labels give float64 nulls.
    other = pd.DataFrame({"c": [1, 1, 1], "a": [1, 1, 1]}, index=[3, 1, 2])
    pd.testing.assert_frame_equal(run_binop("sub.table.table", left, other), left - other)
    with pytest.raises(ValueError, match=r"^Can only compare identically-labeled \(both index and "
                                         r"columns\) DataFrame objects$"):
        run_binop("eq.table.table", left, other)
    # Different indexes: rows matched by label over the sorted union.
    moved = right.set_axis([1, 2, 3])
    pd.testing.assert_frame_equal(run_binop("add.table.table", left, moved), left + moved)


_TABLE_VECTOR_VERBS = [verb for verb in VERBS if verb not in LOGICAL]
# (case, frame's index, vector's index): the vector's labels never matter.
_UNALIGNED = [
    ("numbers against a default index", [10, 20, 30], None),
    ("text against a default index", pd.Index(["x", "y", "z"], name="k"), None),
    ("the same labels in another order", [3, 1, 2], [2, 3, 1]),
    ("text against numbers", ["p", "q", "r"], [7, 8, 9]),
    ("two levels against other labels",
     pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", 1)], names=["u", "w"]), ["x", "y", "z"]),
]


@pytest.mark.parametrize("verb", _TABLE_VECTOR_VERBS)
def test_table_and_vector_pair_rows_by_position(verb):
    # pandas' df.<verb>(values, axis=0) with the vector's values: the result has
    # the frame's index and as many rows, whatever the vector's labels.
    for case, index, vector_index in _UNALIGNED:
        df = pd.DataFrame({"a": [1, -2, 5], "b": [0.5, 3.0, -4.0]}, index=index)
        vector = pd.DataFrame({"v": [2.0, 3.0, -1.5]}, index=vector_index)
        expected = getattr(df, verb)(vector["v"].to_numpy(), axis=0)
        for flags in ("", "-O0"):
            ours = run_binop(f"{verb}.table.vector", df, vector, flags=flags)
            pd.testing.assert_frame_equal(ours, expected, obj=f"{verb}: {case} {flags!r}")


def test_table_and_vector_refuse_another_length():
    df = pd.DataFrame({"a": [1, 2, 3]}, index=[10, 20, 30])
    for vector in (pd.DataFrame({"v": [1, 2]}), pd.DataFrame({"v": [1, 2, 3, 4]}, index=[10, 20, 30, 40])):
        with pytest.raises(ValueError) as raised:
            run_binop("mul.table.vector", df, vector)
        with pytest.raises(ValueError) as theirs:
            df.mul(vector["v"].to_numpy(), axis=0)
        assert str(raised.value) == str(theirs.value)
    # A frame without data columns checks the length as well.
    with pytest.raises(ValueError, match=r"^Unable to coerce to Series, length must be 3: given 2$"):
        run_binop("add.table.vector", df[[]], pd.DataFrame({"v": [1, 2]}))
    empty = run_binop("add.table.vector", df[[]], pd.DataFrame({"v": [1, 2, 3]}))
    assert empty.shape == (3, 0)
    pd.testing.assert_index_equal(empty.index, df.index)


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


# ---------------------------------------------------------------------------
# Cases found by a differential run against pandas, one per pattern. Each is
# (operator and shape, left frame, right operand) and is compared with
# pandas' own answer: the same values and dtypes, or the same error class.

def _frame(**columns):
    return pd.DataFrame(columns)


_ORDERED = pd.Categorical(["a", "zz", None], categories=["zz", "a"], ordered=True)
_UNORDERED = pd.Categorical(["a", "zz", None], categories=["zz", "a"])
_TD = pd.to_timedelta(["-1ns", "1h", None])
_TZ = pd.to_datetime(["2020-01-01", None]).tz_localize("UTC")

PATTERNS = [
    # Ordered categoricals compare by category order.
    ("ordered categorical > category", "gt.vector.scalar", _frame(c=_ORDERED), "zz"),
    ("ordered categorical <= category", "le.table.scalar", _frame(c=_ORDERED, d=_ORDERED), "a"),
    ("ordered categorical < other value", "lt.vector.scalar", _frame(c=_ORDERED), "b"),
    ("ordered categoricals compared", "lt.vector.vector", _frame(c=_ORDERED), _frame(d=_ORDERED[::-1])),
    ("ordered categorical == text column", "eq.vector.vector", _frame(c=_ORDERED), _frame(s=["a", "b", None])),
    # int64 with uint64 computes in float64.
    ("int64 + uint64", "add.vector.vector", _frame(i=[2**63 - 1, -5]),
     _frame(u=np.array([2, 2**64 - 1], dtype="uint64"))),
    ("int64 * uint64 scalar", "mul.table.scalar", _frame(i=[3, -5]), np.uint64(2)),
    ("uint64 ** int8", "pow.vector.vector", _frame(u=np.array([2, 3], dtype="uint64")),
     _frame(i=np.array([3, 2], dtype="int8"))),
    # Labels of one side only: the operator with a column of NaN.
    ("one-sided labels **", "pow.table.table", _frame(a=[1, 2]), _frame(b=[0, 3])),
    ("one-sided labels rpow", "rpow.table.table", _frame(a=[1.5, 2.0]), _frame(b=[0, 3])),
    ("one-sided object labels", "add.table.table", _frame(a=["x", None], c=[1, 2]), _frame(b=[0.5, 3.0])),
    ("one-sided bool labels", "mul.table.table", _frame(a=[True, False]), _frame(b=[1, 2])),
    ("one-sided duration labels", "mul.table.table", _frame(a=_TD[:2]), _frame(b=[1, 2])),
    # timedelta // float truncates toward zero.
    ("timedelta // float", "floordiv.vector.scalar", _frame(t=_TD), 3.0),
    ("timedelta / int", "truediv.vector.scalar", _frame(t=_TD), np.int64(2)),
    ("timedelta % float", "mod.vector.scalar", _frame(t=_TD), 1.5),
    ("timedelta * float", "mul.table.scalar", _frame(t=_TD), -2.5),
    ("timedelta // 0", "floordiv.vector.scalar", _frame(t=_TD), np.int64(0)),
    # NumPy's int8 -128 // -1 wraps; uint32 ** float32 is float64; zeros keep their sign as NumPy's.
    ("int8 minimum // -1", "floordiv.vector.vector", _frame(i=np.array([-128, 7], dtype="int8")),
     _frame(j=np.array([-1, 2], dtype="int8"))),
    ("uint32 ** float32", "pow.vector.scalar", _frame(u=np.array([4, 0], dtype="uint32")), np.float32(1.5)),
    ("float32 / float32", "truediv.vector.vector", _frame(f=np.array([1, 0], dtype="float32")),
     _frame(g=np.array([3, -2], dtype="float32"))),
    ("int8 * float32", "mul.vector.scalar", _frame(i=np.array([0, -3], dtype="int8")), np.float32(-1.5)),
    # int % False is 0, as NumPy computes it.
    ("int % False", "mod.vector.scalar", _frame(i=[5, -3, 0]), False),
    ("int32 % bool column", "mod.vector.vector", _frame(i=np.array([5, 7], dtype="int32")), _frame(b=[True, False])),
    ("bool % bool", "mod.vector.vector", _frame(a=[True, False]), _frame(b=[False, False])),
    # Wide values against floats and signed operands.
    ("uint64 above 2**63 - int64", "sub.vector.vector", _frame(u=np.array([2**63 + 1, 0], dtype="uint64")),
     _frame(i=[-1, 3])),
    ("uint64 above 2**63 ** int", "pow.vector.scalar", _frame(u=np.array([2**63 + 1, 2], dtype="uint64")), 1),
    ("one-sided labels beside shared ones", "add.table.table", _frame(a=["x", None], c=[1, 2]),
     _frame(b=[0.5, 3.0], c=[1, 1])),
    ("one-sided labels beside shared ones **", "pow.table.table", _frame(a=[True, False], c=[1, 2]),
     _frame(b=[0.5, 3.0], c=[1, 1])),
    ("int64 beyond 2**53 + float", "add.vector.scalar", _frame(i=[2**53 + 1, 1]), 0.5),
    ("int64 beyond 2**53 < float", "lt.vector.vector", _frame(i=[2**53 + 1, 1]), _frame(f=[2.0**53, 0.5])),
    ("uint64 > int64", "gt.vector.vector", _frame(u=np.array([2**63, 1], dtype="uint64")), _frame(i=[-1, 2])),
    # Text times an integer; empty and missing text columns against numbers.
    ("str * int", "mul.table.scalar", _frame(s=["ab", None, "c"]), 2),
    ("int * str", "rmul.vector.scalar", _frame(s=["ab", "c"]), np.int8(-1)),
    ("str * int column", "mul.vector.vector", _frame(s=["ab", "c"]), _frame(n=[3, 0])),
    ("str * float", "mul.vector.scalar", _frame(s=["ab"]), 1.5),
    ("empty object + int", "add.table.scalar", _frame(s=pd.Series([], dtype=object)), 1),
    ("missing text - int", "sub.vector.scalar", _frame(s=[None, None]), 1),
    # string[pyarrow] operands.
    ("string[pyarrow] + text", "add.vector.scalar", _frame(s=pd.array(["a", "b"], dtype="string[pyarrow]")), "x"),
    ("string[pyarrow] + str column", "add.vector.vector", _frame(s=pd.array(["a", "b"], dtype="string[pyarrow]")),
     _frame(t=["x", "y"])),
    # Object columns of missing values compare as pandas' missing objects.
    ("missing objects == int", "eq.vector.scalar", _frame(s=[None, None]), 1),
    ("missing objects < text", "lt.table.scalar", _frame(s=[None, None]), "a"),
    ("missing objects != column", "ne.vector.vector", _frame(s=[None, None]), _frame(i=[1, 2])),
    ("int < missing objects", "lt.vector.vector", _frame(i=[1, 2]), _frame(s=[None, None])),
    ("empty object >= int", "ge.vector.scalar", _frame(s=pd.Series([], dtype=object)), 1),
    # Dates and durations with booleans and numbers.
    ("timedelta * bool", "mul.vector.scalar", _frame(t=_TD), True),
    ("int * timedelta column", "mul.vector.vector", _frame(i=[2, 3, 4]), _frame(t=_TD)),
    ("timedelta / bool", "truediv.vector.scalar", _frame(t=_TD), True),
    ("timedelta + int", "add.vector.scalar", _frame(t=_TD), 2),
    ("datetime - float", "sub.vector.scalar", _frame(t=_TZ), 1.5),
    ("int / timedelta", "rtruediv.vector.scalar", _frame(t=_TD), 2),
    ("datetime == bool", "eq.vector.scalar", _frame(t=_TZ), True),
    # Unordered categoricals and arithmetic on categoricals are refused.
    ("unordered categorical >", "gt.vector.scalar", _frame(c=_UNORDERED), "zz"),
    ("unordered categorical == text", "eq.vector.scalar", _frame(c=_UNORDERED), "zz"),
    ("categorical + text", "add.vector.scalar", _frame(c=_UNORDERED), "x"),
    ("categorical // int", "floordiv.vector.scalar", _frame(c=_UNORDERED), np.int64(0)),
    ("categorical & bool", "and.vector.scalar", _frame(c=_UNORDERED), True),
    # Bit-wise operators of integers of every width, of two widths or signs
    # in NumPy's common type, nullable ones too.
    *[(f"{a} {verb} {b}", f"{verb}.vector.vector", _frame(i=pd.Series([0, 1, 6, 3], dtype=a)),
       _frame(j=pd.Series([1, 1, 3, 2], dtype=b)))
      for verb in ("and", "or", "xor")
      for a, b in (("int8", "int8"), ("int64", "int8"), ("int16", "int32"), ("uint8", "int64"),
                   ("uint32", "int32"), ("uint16", "uint8"), ("Int64", "int8"),
                   ("int8", "Int32"))],
    ("int16 & int8 scalar", "and.vector.scalar", _frame(i=pd.Series([3, 6], dtype="int16")),
     np.int8(2)),
    # Computed where pandas raises.
    ("float32 / Timestamp", "truediv.vector.scalar", _frame(f=np.array([1.5], dtype="float32")),
     pd.Timestamp("2020-01-01")),
    ("timedelta < NaN", "lt.vector.scalar", _frame(t=_TD), np.nan),
    ("datetime >= NaN", "ge.vector.scalar", _frame(t=_TZ), np.nan),
    # Class of the error: pandas' TypeError.
    ("tz datetime <= True", "le.vector.scalar", _frame(t=_TZ), True),
    ("datetime + datetime", "add.vector.vector", _frame(t=_TZ), _frame(u=_TZ)),
    ("timedelta ** 2", "pow.vector.scalar", _frame(t=_TD), 2),
]


def _dunder(verb):
    return {"and": "__and__", "or": "__or__", "xor": "__xor__"}.get(verb, f"__{verb}__")


def _pandas_result(verb, shape, left, right):
    """pandas' answer for `left <verb> right` in one of the kernel shapes."""
    op = _dunder(verb)
    if shape == "vector.scalar":
        return pd.DataFrame({left.columns[0]: getattr(left.iloc[:, 0], op)(right)})
    if shape == "vector.vector":
        result = getattr(left.iloc[:, 0], op)(right.iloc[:, 0])
        return pd.DataFrame({result.name: result})
    if shape == "table.vector":  # pairs rows by position
        vector = right.iloc[:, 0].set_axis(left.index)
        return pd.DataFrame({c: getattr(left[c], op)(vector) for c in left.columns}, index=left.index)
    return getattr(left, op)(right)


def _run(verb, shape, left, right, left_sent=None, right_sent=None):
    """Ours; `*_sent` are the frames that go in (the same data, maybe chunked)."""
    from frame_programs import FRAME_RESULT, binop_program
    inputs = [("!vondrel.pyobj", left if left_sent is None else left_sent),
              ("!vondrel.metadata", vf.frame_metadata(left))]
    if shape.endswith("scalar"):
        inputs.append(("!vondrel.scalar", vf.scalar(right, like=left.dtypes.iloc[0] if left.shape[1] else None)))
    else:
        inputs += [("!vondrel.pyobj", right if right_sent is None else right_sent),
                   ("!vondrel.metadata", vf.frame_metadata(right))]
    inputs.append(("!tfrt.chain", None))
    frame, meta, _ = vf.run_program(binop_program(f"{verb}.{shape}"), inputs, FRAME_RESULT)
    return vf.apply_metadata(frame, meta)


def _restore_extension_dtypes(ours, expected):
    """Arrow does not tell pandas' nullable dtypes from NumPy's: the host restores them."""
    for i, (o, e) in enumerate(zip(ours.dtypes, expected.dtypes)):
        if (isinstance(e, pd.api.extensions.ExtensionDtype) and o != e
                and not isinstance(e, (pd.DatetimeTZDtype, pd.CategoricalDtype))):
            ours.isetitem(i, ours.iloc[:, i].astype(e))
    return ours


def _compare(verb, shape, left, right, left_sent=None, right_sent=None):
    """Ours against pandas: equal frames, or the same class of error. Returns
    pandas' error, if any."""
    try:
        expected = _pandas_result(verb, shape, left, right)
    except Exception as error:  # pandas refuses: so must we, with the same kind of error
        with pytest.raises(Exception) as raised:
            _run(verb, shape, left, right, left_sent, right_sent)
        assert isinstance(error, type(raised.value)) or _same_error_kind(raised.value, error), \
            (repr(raised.value), repr(error))
        return error
    ours = _run(verb, shape, left, right, left_sent, right_sent)
    assert list(ours.columns) == list(expected.columns)
    ours = _restore_extension_dtypes(ours, expected)
    pd.testing.assert_frame_equal(ours, expected, check_exact=False, rtol=1e-12)
    return None


@pytest.mark.parametrize("what, op, left, right", PATTERNS, ids=[p[0] for p in PATTERNS])
def test_reported_patterns_against_pandas(what, op, left, right):
    verb, shape = op.split(".", 1)
    _compare(verb, shape, left, right)


# Patterns kept on purpose: (what, operator, left, right, what we give, reason).
KEPT = [
    ("boolean & 3", "and.vector.scalar", _frame(b=pd.array([True, None], dtype="boolean")), 3,
     [True, False],
     "pandas' nullable boolean reaches the backend as Arrow's bool, which is also NumPy's bool: "
     "it is computed as bool & 3 is (pandas raises TypeError for the nullable dtype)"),
    ("int8 + 1000", "add.vector.scalar", _frame(i=np.array([1, -2], dtype="int8")), 1000, [1001, 998],
     "scalars are typed before they reach the backend: 1000 does not fit int8 and stays int64 "
     "(pandas raises OverflowError)"),
    ("int64 and int32 columns + 1", "add.table.scalar",
     _frame(j=np.array([2], dtype="int64"), i=np.array([1], dtype="int32")), 1, None,
     "one scalar meets every column as one type (here the first column's, int64): the int32 "
     "column gives int64 (pandas int32)"),
    ("uint64 & int8", "and.vector.vector", _frame(i=np.array([6], dtype="uint64")),
     _frame(j=np.array([3], dtype="int8")), TypeError,
     "uint64 and signed integers have no common integer type: pandas answers in Python "
     "integers held as objects, which a table column of integers does not hold"),
    ("str * a huge int", "mul.vector.vector", _frame(s=["ab", None]), _frame(n=[2**62, 1]), RuntimeError,
     "a repetition too long for Arrow's strings is refused before it is made (pandas raises "
     "OverflowError, a class the module does not raise)"),
]


@pytest.mark.parametrize("what, op, left, right, ours, reason", KEPT, ids=[k[0] for k in KEPT])
def test_kept_differences(what, op, left, right, ours, reason):
    verb, shape = op.split(".", 1)
    if isinstance(ours, type):
        with pytest.raises(ours):
            _run(verb, shape, left, right)
        return
    result = _run(verb, shape, left, right)
    if ours is None:  # every column gives the scalar's type
        assert set(result.dtypes) == {np.dtype("int64")}
    else:
        assert result.iloc[:, 0].tolist() == ours


# ---------------------------------------------------------------------------
# A random differential: every operator kernel and shape, random column kinds
# on both sides (1 to 6 rows, missing values), random scalars, and the
# operands cut into random Arrow chunks half of the time.

def _ints(rng, n, dtype, low, high):
    return pd.Series(rng.integers(low, high, n, endpoint=True).astype(dtype))


def _with_missing(rng, values, missing=None):
    values = list(values)
    for i in np.flatnonzero(rng.random(len(values)) < 0.25):
        values[i] = missing
    return values


def _texts(rng, n, choices):
    return [str(x) for x in rng.choice(choices, n)]


KINDS = {
    "int8": lambda r, n: _ints(r, n, "int8", -128, 127),
    "int16": lambda r, n: _ints(r, n, "int16", -5, 5),
    "int32": lambda r, n: _ints(r, n, "int32", -9, 9),
    "int64": lambda r, n: _ints(r, n, "int64", -9, 9),
    "int64 wide": lambda r, n: pd.Series(r.choice([2**63 - 1, -2**63, 2**53 + 1, -(2**53) - 3, 0, 5], n)),
    "uint8": lambda r, n: _ints(r, n, "uint8", 0, 255),
    "uint32": lambda r, n: _ints(r, n, "uint32", 0, 9),
    "uint64": lambda r, n: pd.Series(r.choice([0, 1, 7, 2**63, 2**64 - 1], n).astype("uint64")),
    "float32": lambda r, n: pd.Series(r.choice([1.5, -2.25, 0.0, -0.0, np.nan, 3.0], n).astype("float32")),
    "float64": lambda r, n: pd.Series(r.choice([1.5, -2.0, 0.0, -0.0, np.nan, np.inf, 0.1, 7.0], n)),
    "bool": lambda r, n: pd.Series(r.random(n) < 0.5),
    "str": lambda r, n: pd.Series(_with_missing(r, _texts(r, n, ["a", "b", "zz", ""])), dtype=object),
    "string[pyarrow]": lambda r, n: pd.Series(_with_missing(r, _texts(r, n, ["a", "zz"])), dtype="string[pyarrow]"),
    "missing objects": lambda r, n: pd.Series([None] * n, dtype=object),
    "datetime": lambda r, n: pd.Series(pd.to_datetime(_with_missing(
        r, _texts(r, n, ["2020-01-01 00:00", "2020-01-02 12:00", "1999-12-31 00:00"])))),
    "datetime tz": lambda r, n: pd.Series(pd.to_datetime(_with_missing(
        r, _texts(r, n, ["2020-01-01 00:00", "2020-03-29 02:30"])))).dt.tz_localize("UTC").dt.tz_convert("Europe/Berlin"),
    "timedelta": lambda r, n: pd.Series(pd.to_timedelta(_with_missing(r, _texts(r, n, ["1 day", "-1ns", "0s", "3h"])))),
    "category": lambda r, n: pd.Series(pd.Categorical(_with_missing(r, _texts(r, n, ["a", "zz"])), categories=["zz", "a"])),
    "category ordered": lambda r, n: pd.Series(pd.Categorical(
        _with_missing(r, _texts(r, n, ["a", "zz"])), categories=["zz", "a"], ordered=True)),
    "Int64": lambda r, n: pd.Series(_with_missing(r, r.integers(-5, 5, n).tolist()), dtype="Int64"),
    "boolean": lambda r, n: pd.Series(_with_missing(r, (r.random(n) < 0.5).tolist()), dtype="boolean"),
}

SCALARS = [0, 1, -3, 2**63 + 5, 1.5, -0.0, np.nan, True, False, "a", "zz", "2020-01-01", np.int64(0),
           np.int8(3), np.float32(1.5), np.uint64(2), pd.Timestamp("2020-01-02"), pd.Timedelta("1h"),
           pd.Timedelta(-1)]

_NULLABLE = {"Int64", "boolean", "string[pyarrow]"}
_NARROW = {"int8", "int16", "uint8", "uint32"}
_TEMPORAL = {"datetime", "datetime tz", "timedelta"}


def _scalar_kind(value):
    return f"scalar {type(value).__name__}"


# Intended differences of the random differential: (reason, test of a case).
# A case is (verb, shape, left kind, right kind); the right kind of a scalar
# shape is "scalar <type>" and the scalar itself is the fifth item.
RANDOM_INTENDED = [
    ("pandas' nullable dtypes (Int64, boolean) and string[pyarrow] reach the backend as Arrow "
     "types that do not tell them from NumPy's dtypes and object text: results follow NumPy's "
     "rules (False, not <NA>, for missing values in comparisons; Kleene logic, masked powers "
     "and the arrays' own refusals are not followed)",
     lambda v, s, lk, rk, x: bool(_NULLABLE & {lk, rk})),
    ("logical operators between integers take int32, int64 and uint64 only (the backend's rule "
     "for bit-wise operators); narrower integers are refused where NumPy computes them",
     lambda v, s, lk, rk, x: v in LOGICAL and bool(_NARROW & {lk, rk})),
    ("scalars are typed before they reach the backend: a Python or NumPy number becomes the "
     "column's type when it fits, or its own type otherwise, where pandas raises OverflowError; "
     "a NumPy integer meets a logical operator as the column's type",
     lambda v, s, lk, rk, x: s.endswith("scalar") and isinstance(x, (int, np.integer))
     and not isinstance(x, (bool, np.bool_)) and (x > 2**62 or x < 0 or v in LOGICAL)),
    ("durations divided by a zero duration give inf, NaN or NaT as numbers do, where NumPy "
     "gives 0 (floor division and modulo)",
     lambda v, s, lk, rk, x: lk == "timedelta" and v in {"floordiv", "rfloordiv", "mod", "rmod"}
     and (rk == "timedelta" or isinstance(x, pd.Timedelta))),
    ("object columns of missing values give missing values with every operand; pandas refuses "
     "some operands by their values (a zero divisor, dates and durations)",
     lambda v, s, lk, rk, x: "missing objects" in {lk, rk} and v not in COMPARISONS),
    ("dates and durations: pandas computes a few operations with numbers or Timestamps on "
     "the right of reflected operators by its own array rules; here they are refused",
     lambda v, s, lk, rk, x: v.startswith("r") and (isinstance(x, (pd.Timestamp, pd.Timedelta))
                                                      or bool(_TEMPORAL & {lk, rk}))),
    ("logical operators with dates, durations, floats and text are refused, as pandas refuses "
     "them for values; a column without values is still refused",
     lambda v, s, lk, rk, x: v in LOGICAL and bool((_TEMPORAL | {"float32", "float64", "str"}) & {lk, rk})),
    ("a text that gives no date format is refused against dates, also for equality (pandas "
     "answers all False, all True under \"ne\")",
     lambda v, s, lk, rk, x: v in COMPARISONS and lk in {"datetime", "datetime tz"}
     and (isinstance(x, str) or rk == "str")),
    ("durations with text columns in arithmetic: pandas reads the texts as durations "
     "(ValueError for other texts); here text is no duration operand (TypeError)",
     lambda v, s, lk, rk, x: v not in COMPARISONS and {lk, rk} == {"timedelta", "str"}),
]


def _random_intended(verb, shape, lk, rk, scalar):
    for reason, applies in RANDOM_INTENDED:
        if applies(verb, shape, lk, rk, scalar):
            return reason
    return None


def _chunked(series, rng):
    """The series as Arrow-backed data in random chunks (empty ones too)."""
    import pyarrow as pa
    array = pa.Table.from_pandas(series.to_frame("x"), preserve_index=False).column(0).combine_chunks()
    n = len(array)
    cuts = sorted(rng.integers(0, n, rng.integers(0, 4), endpoint=True).tolist())
    bounds = [0] + cuts + [n]
    pieces = [array.slice(a, b - a) for a, b in zip(bounds, bounds[1:])]
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces, type=array.type)),
                     index=series.index, name=series.name)


def _kernels():
    for verb in VERBS:
        for shape in SHAPES + ["table.table"]:
            if verb in LOGICAL and shape.startswith("table"):
                continue  # the dialect has these operators on vectors only
            yield f"{verb}.{shape}"


@pytest.mark.parametrize("kernel", list(_kernels()))
def test_every_kernel_against_pandas_random(kernel):
    import zlib
    verb, shape = kernel.split(".", 1)
    rng = np.random.default_rng(zlib.crc32(kernel.encode()))
    kinds = list(KINDS)
    for case in range(10):
        n = int(rng.integers(1, 7))
        lk = kinds[rng.integers(len(kinds))]
        rk = lk if rng.random() < 0.3 else kinds[rng.integers(len(kinds))]
        scalar = SCALARS[rng.integers(len(SCALARS))]
        chunk = bool(rng.random() < 0.5)
        first = KINDS[lk](rng, n)
        left = pd.DataFrame({"a": first}) if shape.startswith("vector") else \
            pd.DataFrame({"a": first, "b": KINDS[lk](rng, n)})
        if shape.endswith("scalar"):
            right, rkind = scalar, _scalar_kind(scalar)
        elif shape == "table.table":
            other = "c" if rng.random() < 0.3 else "b"
            right, rkind = pd.DataFrame({"a": KINDS[rk](rng, n), other: KINDS[rk](rng, n)}), rk
        else:
            right, rkind = pd.DataFrame({"v" if rng.random() < 0.5 else "a": KINDS[rk](rng, n)}), rk
        left_sent = left.apply(lambda c: _chunked(c, rng)) if chunk else None
        right_sent = right.apply(lambda c: _chunked(c, rng)) if chunk and isinstance(right, pd.DataFrame) else None
        what = f"case {case}: {lk} with {rkind} {scalar!r} rows={n} chunked={chunk}"
        reason = _random_intended(verb, shape, lk, rkind, scalar if shape.endswith("scalar") else None)
        if reason is not None:
            # An intended difference: ours still computes or refuses cleanly.
            try:
                _run(verb, shape, left, right, left_sent, right_sent)
            except (TypeError, ValueError, RuntimeError, v.NotImplementedError):
                pass
            continue
        try:
            _compare(verb, shape, left, right, left_sent, right_sent)
        except AssertionError as error:
            raise AssertionError(f"{kernel} {what}: {error}") from None


# ---------------------------------------------------------------------------
# The host-side scalar helper and the labels that come back.

@pytest.mark.parametrize("value, like, expected", [
    # A number takes the column's type when it fits there, whatever its own smallest type.
    (5, np.dtype("int8"), np.int8(5)),
    (127, np.dtype("int8"), np.int8(127)),
    (300, np.dtype("int16"), np.int16(300)),
    (70000, np.dtype("int32"), np.int32(70000)),
    (200, np.dtype("int8"), np.int64(200)),
    (-1, np.dtype("uint8"), np.int64(-1)),
    (2**63, np.dtype("int64"), np.uint64(2**63)),
    (np.int64(3), np.dtype("int8"), np.int8(3)),
    (np.float32(1.5), np.dtype("int32"), np.float64(1.5)),
    (1, np.dtype("float32"), np.float32(1.0)),
    (5, pd.Int16Dtype(), np.int16(5)),
    # Other dtypes: the value's own kind.
    (1.5, pd.CategoricalDtype(["a"]), np.float64(1.5)),
    (2, pd.StringDtype("pyarrow"), np.int64(2)),
    (2, pd.StringDtype("python"), np.int64(2)),
    (1.5, pd.DatetimeTZDtype(tz="UTC"), np.float64(1.5)),
    (True, np.dtype("int8"), True),
])
def test_scalar_helper_types_numbers_like_the_column(value, like, expected):
    got = vf.scalar(value, like=like).to_pandas()
    assert type(got) is type(expected) and got == expected


def test_labels_of_several_kinds_come_back_as_python_values():
    from frame_programs import round_trip
    df = pd.DataFrame([[1, 2, 3]], columns=[1, "a", 2.5])
    frame, meta = round_trip(df)
    back = vf.apply_metadata(frame, meta)
    assert list(back.columns) == [1, "a", 2.5]
    assert [type(x) for x in back.columns] == [int, str, float]
    # One kind of label keeps its dtype.
    frame, meta = round_trip(pd.DataFrame([[1, 2]], columns=np.array([3, 4], dtype="int64")))
    pd.testing.assert_index_equal(vf.apply_metadata(frame, meta).columns, pd.Index([3, 4]))


def test_results_do_not_depend_on_the_pool_size():
    import pyarrow as pa
    rng = np.random.default_rng(11)
    n = 200_000
    ints = pd.DataFrame({"a": rng.integers(-50, 50, n), "b": rng.integers(-5, 5, n)})
    divisors = pd.DataFrame({"v": rng.integers(-3, 3, n)})
    wide = pd.DataFrame({"u": rng.choice(np.array([0, 2**63, 2**64 - 1], dtype="uint64"), n)})
    ordered = pd.DataFrame({"c": pd.Categorical(rng.choice(["a", "zz", "b"], n), categories=["zz", "b", "a"],
                                                ordered=True)})
    cases = [("floordiv", "table.vector", ints, divisors), ("mod", "table.scalar", ints, False),
             ("gt", "vector.vector", wide, ints[["a"]]), ("le", "vector.scalar", ordered, "b"),
             ("pow", "table.table", ints, (ints.abs() % 4).rename(columns={"b": "c"}))]
    before = pa.cpu_count()
    try:
        for verb, shape, left, right in cases:
            sent_left = left.apply(lambda c: _chunked(c, rng))
            sent_right = right.apply(lambda c: _chunked(c, rng)) if isinstance(right, pd.DataFrame) else None
            results = []
            for threads in (1, 8):
                pa.set_cpu_count(threads)
                results.append(_run(verb, shape, left, right, sent_left, sent_right))
            pd.testing.assert_frame_equal(results[0], results[1])
            pd.testing.assert_frame_equal(_restore_extension_dtypes(results[0], results[0]),
                                          _pandas_result(verb, shape, left, right))
    finally:
        pa.set_cpu_count(before)


def test_frame_results_that_need_missing_values_by_block_or_by_column():
    # pandas computes the columns of one dtype as one block when the frame
    # holds them so (then a missing value in one column's result makes every
    # column of the block float64), else column by column. A table has no
    # blocks: integers by a zero divisor make every integer column float64,
    # durations floor-divided beside NaT only the column that meets it.
    ints = pd.DataFrame({"a": [3, 4], "b": [0, 3]})
    got = _run("mod", "table.table", ints, ints)
    assert list(got.dtypes) == [np.float64, np.float64]
    assert got["a"].tolist() == [0.0, 0.0]
    days = pd.Series(pd.to_timedelta(["1 day", "2 days"]))
    durations = pd.DataFrame({"a": days, "b": days})
    other = pd.DataFrame({"a": days, "b": pd.Series(pd.to_timedelta(["1 day", None]))})
    got = _run("floordiv", "table.table", durations, other)
    assert list(got.dtypes) == [np.int64, np.float64]
    assert list((durations // other).dtypes) == [np.float64, np.float64]  # one block
