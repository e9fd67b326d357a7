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

def run_cases(python_subprocess, body, timeout=120):
    """Runs `body` (a table of cases and the checks) in a child interpreter;
    it must finish on its own and print "done"."""
    code = textwrap.dedent("""
        import warnings
        warnings.simplefilter("ignore")
        import numpy as np
        import pandas as pd
        import program_helper as ph
        import vondrel_ext as v
    """) + textwrap.dedent(body) + "\nprint('done')\n"
    result = python_subprocess(code, timeout=timeout)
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
    # Arrow's lookup fails with its KeyError code, raised as KeyError (pandas
    # raises AttributeError for a name that is no function).
    ph.assert_error_like(lambda: ph.run_op("aggregate", df, "foo", v.AggregateOptions(), axis=0),
                         KeyError, "No function registered with name: foo")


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
        ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", df, 2, 1, "foo"),
                             KeyError, "No function registered with name: foo")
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
