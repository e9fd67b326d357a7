"""A missing scalar (None) as an operand, through `execute` and compared with
pandas: the bounds of between (both, or one of them), comparisons (False,
"!=" True; dates, durations, pandas' nullable numbers and categoricals not
ordered against it), and the arithmetic and logical operators, which pandas
refuses with Python's TypeError texts. Every column kind the front end sends:
floats with NaN, integers, booleans, object text with None, timestamps (naive
and zoned) and durations with NaT, nullable Int64/Float64/boolean, and
categoricals (ordered or not)."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

INTENDED = {
    # The engine's comparisons of string[pyarrow] columns give NumPy booleans
    # (missing as False), as for object text; pandas gives bool[pyarrow] with NA.
    "str_pa": "string[pyarrow] comparisons come back as bool",
}

COLUMNS = {
    "f64": pd.Series([1.0, np.nan, 3.0]),
    "i64": pd.Series([1, 2, 3]),
    "bool": pd.Series([True, False, True]),
    "obj": pd.Series(["a", None, "c"]),
    "dt": pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03"])),
    "dtz": pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03"]).tz_localize("UTC")),
    "td": pd.Series(pd.to_timedelta([1, None, 3], unit="s")),
    "Int64": pd.Series([1, None, 3], dtype="Int64"),
    "Float64": pd.Series([1.5, None, 3.0], dtype="Float64"),
    "boolean": pd.Series([True, None, False], dtype="boolean"),
    "cat": pd.Series(pd.Categorical(["a", "b", "a"])),
    "catord": pd.Series(pd.Categorical(["a", "b", "a"], ordered=True)),
    "str_pa": pd.Series(["a", None, "c"], dtype="string[pyarrow]"),
}


def _like_pandas(ours, theirs, case):
    """ours() gives pandas' answer, or raises pandas' error (class and text)."""
    try:
        expected = theirs()
    except Exception as e:  # noqa: BLE001
        ph.assert_error_like(ours, type(e), theirs)
        return
    ph.assert_like_pandas(ours(), expected, intended=INTENDED, case=case)


def _present(s):
    return s.dropna().iloc[0]


# A zoned bound is not among the scalars the program helper writes: the zoned
# column meets missing bounds only.
BETWEEN_CASES = [(kind, bounds) for kind in COLUMNS
                 for bounds in ["none, none", "value, none", "none, value"]
                 if not (kind == "dtz" and "value" in bounds)]


@pytest.mark.parametrize("kind, bounds", BETWEEN_CASES)
@pytest.mark.parametrize("inclusive", ["both", "neither"])
def test_between_with_missing_bounds_like_pandas(kind, bounds, inclusive):
    s = COLUMNS[kind]
    lo, hi = [None if b == "none" else _present(s) for b in bounds.split(", ")]
    _like_pandas(lambda: ph.run_op("between", s, lo, hi, inclusive),
                 lambda: s.between(lo, hi, inclusive=inclusive), kind)


def test_between_with_missing_bounds_on_a_long_column():
    # The parallel paths of the comparisons.
    s = pd.Series(np.where(np.arange(100_000) % 7 == 0, np.nan, np.arange(100_000.0)))
    for lo, hi in [(None, None), (10.0, None), (None, 10.0)]:
        ph.assert_like_pandas(ph.run_op("between", s, lo, hi, "both"), s.between(lo, hi))


COMPARISONS = {"eq": "__eq__", "ne": "__ne__", "lt": "__lt__", "ge": "__ge__"}
OPERATORS = {"add": "__add__", "radd": "__radd__", "sub": "__sub__", "rsub": "__rsub__",
             "mul": "__mul__", "truediv": "__truediv__", "mod": "__mod__", "pow": "__pow__",
             "rpow": "__rpow__", "and": "__and__", "or": "__or__", "xor": "__xor__"}


@pytest.mark.parametrize("kind", list(COLUMNS))
@pytest.mark.parametrize("op", list(COMPARISONS))
def test_comparison_with_none_like_pandas(kind, op):
    s = COLUMNS[kind]
    _like_pandas(lambda: ph.run_op(f"{op}.vector.scalar", s, None),
                 lambda: getattr(s, COMPARISONS[op])(None), kind)


# Kinds whose refusal texts the engine writes as pandas does (durations, the
# nullable booleans and categoricals have texts of their own in pandas for
# some operators; those still raise TypeError, checked below).
ARITHMETIC_KINDS = ["f64", "i64", "bool", "obj", "dt", "dtz", "Int64", "Float64", "str_pa"]


@pytest.mark.parametrize("kind", ARITHMETIC_KINDS)
@pytest.mark.parametrize("op", list(OPERATORS))
def test_operator_with_none_like_pandas(kind, op):
    s = COLUMNS[kind]
    _like_pandas(lambda: ph.run_op(f"{op}.vector.scalar", s, None),
                 lambda: getattr(s, OPERATORS[op])(None), kind)


@pytest.mark.parametrize("kind", ["td", "boolean", "cat", "str_pa"])
@pytest.mark.parametrize("op", ["add", "mul", "and"])
def test_operator_with_none_refused_as_a_type_error(kind, op):
    s = COLUMNS[kind]
    with pytest.raises(TypeError):
        getattr(s, OPERATORS[op])(None)
    with pytest.raises(TypeError) as ours:
        ph.run_op(f"{op}.vector.scalar", s, None)
    for internal in ("vondrel::", "arrow:", "Datum"):
        assert internal not in str(ours.value)


def test_frame_compared_with_none_like_pandas():
    df = pd.DataFrame({k: COLUMNS[k] for k in ["f64", "i64", "obj", "Int64"]})
    ph.assert_like_pandas(ph.run_op("eq.table.scalar", df, None), df == None)  # noqa: E711
    ph.assert_like_pandas(ph.run_op("ne.table.scalar", df, None), df != None)  # noqa: E711
