"""Operations that once crashed or hung the interpreter, or let an error out
of `execute` untranslated, from well-formed programs: each ends in pandas'
answer or in a clear exception of the module's kinds. Cases that could take
the interpreter down run in a child interpreter, one child per table of
cases, so that a fault fails the test instead of the test run."""
import re
import textwrap

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

def run_cases(python_subprocess, body, timeout=120, env=None):
    """Runs `body` (a table of cases and the checks) in a child interpreter
    (with `env` added to its environment); it must finish on its own and
    print "done"."""
    code = textwrap.dedent("""
        import warnings
        warnings.simplefilter("ignore")
        import numpy as np
        import pandas as pd
        import program_helper as ph
        import vondrel_ext as v
    """) + textwrap.dedent(body) + "\nprint('done')\n"
    result = python_subprocess(code, env=env, timeout=timeout)
    assert result.returncode == 0 and result.stdout.strip().endswith("done"), (
        f"exit {result.returncode}\n{result.stdout[-2000:]}\n{result.stderr[-4000:]}")


# ---------------------------------------------------------------------------
# Rounding

def test_unary_op_round_without_decimals_rounds_to_whole_numbers(python_subprocess):
    # The method name alone carries no decimals: pandas' default, 0.
    run_cases(python_subprocess, """
        frames = [
            pd.DataFrame({"f": [0.5, 1.5, 2.5, -0.5, np.nan, 2.675]}),
            pd.DataFrame({"f32": np.array([0.5, 1.5, 2.25], dtype="float32")}),
            pd.DataFrame({"i": [1, -25, 3]}),
            pd.DataFrame({"none": [None, None]}),
            pd.DataFrame({"f": [1.25, 2.5], "i": [7, 8], "s": ["a", "b"]}),
        ]
        for df in frames:
            ph.assert_like_pandas(ph.run_op("unary_op", df, "round"), df.round())
    """)


def test_round_with_extreme_decimals_ends(python_subprocess):
    # NumPy scales by 10**decimals (infinite from 309 digits on, so every
    # value becomes NaN, as in pandas); decimals beyond a C int are pandas'
    # OverflowError. Both the whole-frame and the per-column round.
    run_cases(python_subprocess, """
        df = pd.DataFrame({"f": [1.5, 2.5, -3.25, 0.0, np.nan, np.inf, 1e300, 123456.789],
                           "f32": np.array([1.5, 2.5, -3.25, 0.0, np.nan, np.inf, 3e38, 1.0],
                                           dtype="float32")})
        for d in [22, 23, 307, 308, 309, 400, -22, -23, -308, -309, -400]:
            ph.assert_like_pandas(ph.run_op("round", df, d), df.round(d))
            ph.assert_like_pandas(ph.run_op("column_wise_apply", df, "round", ["f"], [d]),
                                  df.round({"f": d}))
        # NumPy itself scales once per digit here: its answer is that of 400.
        for d in [2**31 - 1, -2**31]:
            ph.assert_like_pandas(ph.run_op("round", df, d), df.round(400))
        ints = pd.DataFrame({"i": [1, 25, -35]})
        ph.assert_like_pandas(ph.run_op("round", ints, 2**31 - 1), ints)
        for d, text in [(2**31, "signed integer is greater than maximum"),
                        (2**63 - 1, "signed integer is greater than maximum"),
                        (-2**31 - 1, "signed integer is less than minimum"),
                        (-2**63, "signed integer is less than minimum")]:
            for frame in (df, ints):
                ph.assert_error_like(lambda: ph.run_op("round", frame, d), OverflowError, text)
                ph.assert_error_like(lambda: frame.round(d), OverflowError, text)
            ph.assert_error_like(
                lambda: ph.run_op("column_wise_apply", df, "round", ["f"], [d]), OverflowError, text)
        # Columns pandas does not round take any decimals.
        other = pd.DataFrame({"s": ["x", None], "b": [True, False]})
        ph.assert_like_pandas(ph.run_op("round", other, 2**63 - 1), other.round(2**62))
    """, timeout=60)


# ---------------------------------------------------------------------------
# Reductions by a name that is not one

NOT_REDUCTIONS = ["rank", "cumulative_sum", "sort_indices", "round", "is_in", "index",
                  "select_k_unstable", "cast", "tdigest", "kurtosis", "abs", "unique"]


def test_aggregate_refuses_functions_that_are_not_reductions(python_subprocess):
    run_cases(python_subprocess, """
        names = %r
        frames = [pd.DataFrame({"a": [1.5, 2.5, None]}), pd.DataFrame({"a": [1, 2, 3]}),
                  pd.DataFrame({"a": [True, False, True]}), pd.DataFrame({"a": [None, None]}),
                  pd.DataFrame({"a": ["x", None, "z"]})]
        for name in names:
            text = f"reduction '{name}' is not supported"
            for df in frames:
                for call in [
                    lambda: ph.run_op("aggregate", df, name, v.AggregateOptions(), axis=0),
                    lambda: ph.run_op("aggregate", df, ["count", name], v.AggregateOptions(), axis=0),
                    lambda: ph.run_op("aggregate_specified", df, [[name]], ["a"], [], axis=0),
                    lambda: ph.run_op("aggregate_specified", df, [name], ["a"], [], axis=0),
                    lambda: ph.run_op("aggregate_column.scalar", df, name, v.AggregateOptions()),
                ]:
                    ph.assert_error_like(call, v.NotImplementedError, text)
    """ % NOT_REDUCTIONS)


def test_aggregate_keeps_the_reductions_of_arrow_and_its_unknown_name_failure():
    df = pd.DataFrame({"a": [1.5, 2.5, 4.0], "b": [1, 2, 3]})
    ph.assert_like_pandas(
        ph.run_op("aggregate", df, ["product", "min"], v.AggregateOptions(), axis=0),
        df.agg(["product", "min"]))
    # A name no function has is refused in the caller's words, never with the
    # name of an internal lookup (pandas raises AttributeError for a name
    # that is no function of its own).
    ph.assert_error_like(lambda: ph.run_op("aggregate", df, "foo", v.AggregateOptions(), axis=0),
                         v.NotImplementedError, "'foo' is not supported")


@pytest.mark.parametrize("values", [
    [[1], [None]],             # a missing element does not order
    [[1, 2], [1, None]],
    [[{"x": 1}], [{"x": 0}]],  # nor does a dict
], ids=["missing", "missing-later", "dicts"])
def test_arrow_type_error_of_a_sort_is_a_type_error(values):
    # Arrow's sort refuses list values with its TypeError code; the code, not
    # only a message prefix, names the exception, as pandas' own TypeError.
    s = pd.Series(values)
    with pytest.raises(TypeError):
        s.sort_values()
    with pytest.raises(TypeError):
        s.to_frame("l").sort_values("l")
    text = re.compile(r"^Sorting not supported for type list<")
    ph.assert_error_like(lambda: ph.run_op("sort_values", s, [], [True], ignore_index=False,
                                           is_series=True, na_pos="last", stable=True),
                         TypeError, text)
    ph.assert_error_like(lambda: ph.run_op("sort_values", s.to_frame("l"), ["l"], [True],
                                           ignore_index=False, is_series=False, na_pos="last",
                                           stable=True),
                         TypeError, text)


def test_rolling_aggregate_refuses_functions_that_are_not_reductions(python_subprocess):
    run_cases(python_subprocess, """
        names = ["rank", "sort_indices", "is_in", "cast", "cumulative_sum", "round", "index",
                 "tdigest", "abs"]
        frames = [pd.DataFrame({"a": [1.5, 2.5, 3.0]}), pd.DataFrame({"a": [1, 2, 3]}),
                  pd.DataFrame({"a": np.array([1, 2, 3], dtype="int8")}),
                  pd.DataFrame({"a": [True, False, True]})]
        for name in names:
            for df in frames:
                for window in (2, 0):
                    ph.assert_error_like(
                        lambda: ph.run_op("rolling_aggregate", df, window, 1, name),
                        v.NotImplementedError, f"rolling function '{name}' is not supported")
        df = frames[0]
        # A name no function bears (pandas' kurt among them) is refused alike,
        # not with the registry's text.
        for name in ("foo", "kurt"):
            ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", df, 2, 1, name),
                                 v.NotImplementedError, f"rolling function '{name}' is not supported")
        ph.assert_like_pandas(ph.run_op("rolling_aggregate", df, 2, 1, "sum"),
                              df.rolling(2, min_periods=1).sum())
    """)


# ---------------------------------------------------------------------------
# Results that are not one value per row, or have no pandas form

def test_unary_op_refuses_results_that_do_not_replace_the_column(python_subprocess):
    run_cases(python_subprocess, """
        df = pd.DataFrame({"a": [1.0, 2.0, 2.0, None], "i": [1, 2, 2, 3]})
        for name in ["approximate_median", "count", "quantile", "unique", "drop_null",
                     "indices_nonzero"]:
            ph.assert_error_like(lambda: ph.run_op("unary_op", df, name), v.NotImplementedError,
                                 f"unary_op: '{name}' does not give one value per row")
        # An element-wise function of Arrow's still answers.
        ph.assert_like_pandas(ph.run_op("unary_op", df, "sqrt"), np.sqrt(df))
    """)


def test_results_without_pandas_form_raise_the_modules_errors():
    # A run-end encoded column, and the mixed-kind column of a datetime
    # describe reaching to_numpy: pyarrow has no pandas form for either.
    df = pd.DataFrame({"a": [1, 1, 2]})
    with pytest.raises(v.NotImplementedError, match="run_end_encoded") as caught:
        ph.run_op("unary_op", df, "run_end_encode")
    assert not type(caught.value).__module__.startswith("pyarrow")

    frame = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None, "2021-01-01"])})
    b = ph.Body()
    described = b.op("describe", b.table(frame))
    b.output(b.op("to_numpy", described))
    with pytest.raises(v.NotImplementedError, match="dense_union") as caught:
        b.run()
    assert not type(caught.value).__module__.startswith("pyarrow")


# ---------------------------------------------------------------------------
# to_datetime

@pytest.mark.parametrize("errors", ["bogus", "RAISE", ""])
@pytest.mark.parametrize("values", [["2020-01-01", None], [], [1, 2], [1.5, np.nan]])
def test_to_datetime_refuses_an_unknown_errors_mode(values, errors):
    df = pd.DataFrame({"a": pd.Series(values, dtype=object if values and isinstance(values[0], str)
                                      else None)})
    ph.assert_error_like(lambda: ph.run_op("to_datetime", df, None, errors), ValueError,
                         f"errors must be one of 'raise', 'coerce' or 'ignore', got '{errors}'")
    ph.assert_error_like(lambda: ph.run_op("to_datetime", df, "%Y-%m-%d", errors), ValueError,
                         f"errors must be one of 'raise', 'coerce' or 'ignore', got '{errors}'")
    # An intended difference: pandas fails an assertion without a text.
    with pytest.raises(AssertionError):
        pd.to_datetime(df["a"], errors=errors)


@pytest.mark.parametrize("fmt", ["%", "%Y-%m-%d%", "%Q", "%Y%Q", "%é", "%-d", "%\\"])
@pytest.mark.parametrize("values", [["2020-01-01", None], [], [None, None], [1, 2]])
@pytest.mark.parametrize("errors", ["raise", "coerce"])
def test_to_datetime_refuses_a_format_with_a_bad_directive(values, fmt, errors):
    # Whatever the values (none, all missing, numbers), as pandas, which
    # compiles the format first.
    df = pd.DataFrame({"a": pd.Series(values, dtype=None if values and values[0] == 1 else object)})
    ph.assert_error_like(lambda: ph.run_op("to_datetime", df, fmt, errors), ValueError,
                         lambda: pd.to_datetime(df["a"], format=fmt, errors=errors))


def test_to_datetime_reads_empty_texts_as_missing_whatever_the_format():
    df = pd.DataFrame({"a": pd.Series(["", None, "", "2020-01-01"], dtype=object)})
    for fmt, errors in [("", "coerce"), ("%Y-%m-%d", "coerce"), ("%Y-%m-%d", "raise")]:
        ours = ph.run_op("to_datetime", df, fmt, errors, series=False)
        ph.assert_like_pandas(ours["a"], pd.to_datetime(df["a"], format=fmt, errors=errors))
    empty_only = df.iloc[:3]
    ours = ph.run_op("to_datetime", empty_only, "", "raise", series=False)
    ph.assert_like_pandas(ours["a"], pd.to_datetime(empty_only["a"], format="", errors="raise"))


@pytest.mark.filterwarnings("ignore:invalid value encountered in cast:RuntimeWarning")
@pytest.mark.parametrize("values", [[-5, 10**9, 2**62], [1e18, 1.5, np.nan, np.inf, -1.0]])
@pytest.mark.parametrize("errors", ["raise", "coerce"])
def test_to_datetime_reads_numbers_with_the_mixed_format_as_without_one(values, errors):
    df = pd.DataFrame({"a": values})
    ours = ph.run_op("to_datetime", df, "mixed", errors, series=False)
    ph.assert_like_pandas(ours["a"], pd.to_datetime(df["a"], format="mixed", errors=errors))


# ---------------------------------------------------------------------------
# String positions and widths at the ends of int64

INT64_MAX = 2**63 - 1
INT64_MIN = -2**63


def test_str_slice_at_extreme_positions_slices_as_python(python_subprocess):
    # pandas slices every object value as Python does (value[start:stop:step]),
    # and that is the answer for every text kind (pandas' own Arrow-backed
    # kernel fails or crashes on several of these). A missing position is
    # given as the end it stands for: INT64_MIN or INT64_MAX, by the step's
    # direction. Pool 8 and 1, pipeline and -O0.
    run_cases(python_subprocess, """
        import pyarrow as pa
        MAX, MIN = %d, %d
        CASES = [(MAX, 5, -1), (MAX, MIN, -1), (MIN, MAX, 1), (MIN, 5, -1), (5, MIN, -1),
                 (MAX, MIN, MIN), (MIN, MAX, MAX), (0, MAX, MAX), (MAX, 0, 1),
                 (-MAX, MAX, 2), (MAX, -MAX, -3), (-MAX, -MAX, -1), (-1, MIN, -1),
                 (-100, 100, -1), (-10, -20, -1), (3, -100, -1), (1, 5, MIN + 1), (0, 2, 1)]
        values = ["abcdef", "xy", None, "", "äöü本x", "\\U0001F600a", "z"]
        for pool in (8, 1):
            pa.set_cpu_count(pool)
            for dtype in (object, "string[pyarrow]", "category"):
                s = pd.Series(values, dtype=dtype, name="s")
                for start, stop, step in CASES:
                    expected = pd.Series([v if v is None else v[start:stop:step] for v in values],
                                         dtype=object, name="s")
                    if dtype == "string[pyarrow]":
                        expected = expected.astype(dtype)
                    ours = ph.run_op("str_slice", s, start, stop, step, as_element=False)
                    ph.assert_like_pandas(ours, expected)
        pa.set_cpu_count(8)
        s = pd.Series(values, name="s")
        for start, stop, step in [(0, 3, 0), (MAX, MIN, 0), (MIN, MAX, 0)]:
            ph.assert_error_like(lambda: ph.run_op("str_slice", s, start, stop, step,
                                                   as_element=False),
                                 ValueError, lambda: s.str.slice(start, stop, step))
        # The accessor's refusal comes first, as in pandas.
        numbers = pd.Series([1, 2], name="s")
        ph.assert_error_like(lambda: ph.run_op("str_slice", numbers, 0, 1, 0, as_element=False),
                             AttributeError, lambda: numbers.str.slice(0, 1, 0))
    """ % (INT64_MAX, INT64_MIN))


def test_str_element_at_extreme_positions(python_subprocess):
    # s.str[i]: start i, stop i + 1 (wrapping at the end of int64); missing
    # where the value is too short. pandas gives NaN for every missing row here.
    run_cases(python_subprocess, """
        import pyarrow as pa
        MAX, MIN = %d, %d
        pa.set_cpu_count(8)
        values = ["abcdef", "xy", None, "", "äöü本x"]
        wrap = lambda x: (x + 2**63) %% 2**64 - 2**63
        for dtype in (object, "string[pyarrow]", "category"):
            s = pd.Series(values, dtype=dtype, name="s")
            for i in (MAX, MIN, -MAX, MAX - 1, MIN + 1, 0, -1, 5, -5, -6):
                ours = ph.run_op("str_slice", s, i, wrap(i + 1), 1, as_element=True)
                expected = s.astype(object).str[i]
                got = [None if pd.isna(x) else x for x in ours.tolist()]
                assert got == [None if pd.isna(x) else x for x in expected.tolist()], (dtype, i, got)
    """ % (INT64_MAX, INT64_MIN))


def test_str_pad_refusals_leave_the_process_sound(python_subprocess):
    # An unknown side is pandas' ValueError, a negative width pads nothing, a
    # width no text column can hold is a MemoryError; none leaves anything
    # behind: the table input and an unrelated program afterwards (projection
    # and filter, -O0, pool 8) give pandas' answers. On the system allocator,
    # whose checks end the process at a write past a block.
    run_cases(python_subprocess, """
        import re
        import pyarrow as pa
        pa.set_cpu_count(8)
        df = pd.DataFrame({"s": ["abcdef", "xy", None, "日本", "x" * 40, ""],
                           "t": ["a", None, "bb", "ccc", "é", "dd"]})
        b = ph.Body()
        b.output(b.table(df), as_pandas=False)
        table = b.run_once("")
        for width in (-1, -18, %d, 0, 3):
            for fill in (" ", "é"):
                ph.assert_error_like(lambda: ph.run_op("str_pad", table, width, "nosuch", fill),
                                     ValueError, "Invalid side")
                ph.assert_error_like(lambda: ph.run_op("str_pad", df, width, "nosuch", fill),
                                     ValueError, lambda: df["s"].str.pad(5, side="nosuch"))
        for width in (-1, -18, %d, 0, 4):
            for side in ("left", "right", "both"):
                expected = df.apply(lambda c: c.str.pad(width, side=side, fillchar="*"))
                ph.assert_like_pandas(ph.run_op("str_pad", table, width, side, "*"), expected)
        for width in (%d, 2**62, 2**40):
            for side in ("left", "right", "both"):
                ph.assert_error_like(lambda: ph.run_op("str_pad", table, width, side, " "),
                                     MemoryError, re.compile("Unable to allocate the padded text"))
        long = pd.DataFrame({"s": ["x" * 40, "ab", None, "日本語"] * 250})
        for side in ("left", "both", "nosuch"):
            if side == "nosuch":
                ph.assert_error_like(lambda: ph.run_op("str_pad", long, -1, side, " "),
                                     ValueError, "Invalid side")
            else:
                ph.assert_like_pandas(ph.run_op("str_pad", long, -1, side, " "), long)
        # The table input and the process are unchanged.
        ph.assert_like_pandas(ph.run_op("project", table, ["s", "t"]), df)
        frame = pd.DataFrame({"a": np.arange(20), "b": np.arange(20) * 1.5, "c": ["x", None] * 10})
        b = ph.Body()
        projected = b.op("project", b.table(frame), ["a", "c"])
        b.output(b.op("filter", projected, frame["a"] %% 3 != 1, no_align=False))
        ph.assert_like_pandas(b.run_once("-O0"), frame[["a", "c"]][frame["a"] %% 3 != 1])
    """ % (INT64_MIN, INT64_MIN, INT64_MAX), env={"ARROW_DEFAULT_MEMORY_POOL": "system"})


# ---------------------------------------------------------------------------
# Texts of the engine's insides that once reached a caller

# (case, op, operands and attributes, pandas' call): the call raises pandas'
# error, class and text, or gives pandas' answer; no text names a C++ or
# Arrow type.
_B = pd.Series([True, False, True])
_F = pd.Series([1.5, np.nan, 0.0])
_S = pd.Series(["a", "", None])
_C = pd.Series(pd.Categorical([3, 1, 3]))
_COC = pd.Series(pd.Categorical(["b", "a", "b"], categories=["b", "a"], ordered=True))
INSIDES = [
    ("float compared with None", "lt.vector.scalar", (_F, None), {}, lambda: _F < None),
    ("float plus None", "add.vector.scalar", (_F, None), {}, lambda: _F + None),
    ("between None", "between", (_F, None, None, "both"), {}, lambda: _F.between(None, None)),
    ("categorical cell", "iloc_scalar", (_C, -1), {}, lambda: _C.iloc[-1]),
    ("categorical max", "aggregate_column.scalar", (_COC.to_frame(), "max", v.AggregateOptions()),
     {}, lambda: _COC.max()),
    ("unordered categorical min", "aggregate_column.scalar",
     (_C.to_frame(), "min", v.AggregateOptions()), {}, lambda: _C.min()),
    ("categorical sum", "aggregate_column.scalar", (_C.to_frame(), "sum", v.AggregateOptions()),
     {}, lambda: _C.sum()),
    ("bool or float", "or.vector.vector", (_B, _F), {}, lambda: _B | _F),
    ("bool and text", "and.vector.vector", (_B, _S), {}, lambda: _B & _S),
    ("float and bool", "and.vector.vector", (_F, _B), {}, lambda: _F & _B),
    ("float xor True", "xor.vector.scalar", (_F, True), {}, lambda: _F ^ True),
    ("invert float", "invert", (_F,), {}, lambda: ~_F),
    ("invert text", "invert", (_S,), {}, lambda: ~_S),
    ("quantile of booleans", "quantile_scalar", (_B, 0.5, "linear"), {}, lambda: _B.quantile(0.5)),
    ("pad with two characters", "str_pad", (_S, 2**31, "left", "ab"), {},
     lambda: _S.str.pad(2**31, fillchar="ab")),
    ("group-by on lists", "groupby_agg",
     (pd.DataFrame({"k": [[1], [2], [1]], "v": [1, 2, 3]}), ["k"], ["sum"], [], []),
     dict(as_index=True, dropna=True, sort=True),
     lambda: pd.DataFrame({"k": [[1], [2], [1]], "v": [1, 2, 3]}).groupby("k").sum()),
]
_INSIDE_TEXT = re.compile(r"std::|vondrel::|arrow::|arrow:|pybind|Datum|[Ii]nternal error|"
                          r"dictionary<|list<|'double'|'utf8'")


@pytest.mark.parametrize("case, op, operands, attributes, theirs", INSIDES,
                         ids=[c[0] for c in INSIDES])
def test_calls_get_pandas_answers_not_the_engines_insides(case, op, operands, attributes, theirs):
    ours = lambda: ph.run_op(op, *operands, **attributes)  # noqa: E731
    try:
        expected = theirs()
    except Exception as e:  # noqa: BLE001
        ph.assert_error_like(ours, type(e), theirs)
        with pytest.raises(Exception) as raised:
            ours()
        assert not _INSIDE_TEXT.search(str(raised.value)), str(raised.value)
        return
    got = ours()
    if isinstance(expected, (pd.Series, pd.DataFrame)):
        ph.assert_like_pandas(got, expected)
    else:
        assert got == expected, (got, expected)


def test_objects_of_several_kinds_in_one_column_are_refused_clearly():
    # pandas holds them as objects; a table column holds one kind. The
    # refusal names the limit, not Arrow's conversion.
    for values in (["a", 1.5, None], [1, "b"], [True, 2.5, "c"]):
        df = pd.DataFrame({"m": values, "i": range(len(values))})
        with pytest.raises(v.NotImplementedError,
                           match=r"^a column of objects of several kinds is not supported \("):
            ph.run_op("project", df, ["m"])
