"""(s >= a) & (s < b) through `execute`, compared with pandas and with the
program at -O0 (where the two comparisons and the "and" run apart): the
optimiser turns the pair of comparisons of one column into a range test,
which tests plain number and timestamp columns in one pass and runs the two
comparisons otherwise. Every pairing of lower and upper operators; floats
with NaN, integers, timestamps with NaT, durations with NaT, text
with None, pandas' nullable integers with NA (NA in the result), bounds of
another type than the column (int column, float bounds), bounds that give
an empty range, the range read twice, and errors raised as the comparisons
raise them."""

import numpy as np
import pandas as pd
import pytest

import program_helper as ph

ROWS = 3000

OPS = {"ge": "__ge__", "gt": "__gt__", "le": "__le__", "lt": "__lt__"}


def _frame(seed=0, rows=ROWS):
    rng = np.random.default_rng(seed)
    f = rng.integers(0, 20, rows) / 4.0
    f[rng.random(rows) < 0.05] = np.nan
    t = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 40, rows), unit="D")
    t = pd.Series(t)
    t[rng.random(rows) < 0.05] = pd.NaT
    s = pd.Series(rng.choice(["b", "a", "cc", "d", None], rows), dtype=object)
    nullable = pd.array(rng.integers(0, 10, rows), dtype="Int64")
    nullable[rng.random(rows) < 0.1] = pd.NA
    return pd.DataFrame({
        "f": f,
        "i": rng.integers(-5, 5, rows),
        "t": t,
        "td": t - pd.Timestamp("2020-01-01"),
        "s": s,
        "n": nullable,
        "other": rng.random(rows),
    })


def _range_body(df, column, lower_op, lo, upper_op, hi, then=None):
    """The program pandas records for (df[column] <lower_op> lo) &
    (df[column] <upper_op> hi), each comparison on its own projection."""
    p = ph.Body()
    t = p.table(df)
    low = p.op(f"{lower_op}.vector.scalar", p.op("project", t, column), lo)
    high = p.op(f"{upper_op}.vector.scalar", p.op("project", t, column), hi)
    mask = p.op("and.vector.vector", low, high)
    p.output(then(p, t, mask) if then else mask)
    p.force_series = True
    return p


def _expected(df, column, lower_op, lo, upper_op, hi):
    s = df[column]
    return getattr(s, OPS[lower_op])(lo) & getattr(s, OPS[upper_op])(hi)


T0, T1 = pd.Timestamp("2020-01-10"), pd.Timestamp("2020-01-25")
CASES = [
    ("f", 1.0, 3.5),
    ("f", 3.5, 1.0),                      # empty range
    ("i", -2, 3),
    ("i", -1.5, 2.5),                     # float bounds on an int column
    ("t", T0, T1),
    ("td", pd.Timedelta(days=3), pd.Timedelta(days=9)),
    ("s", "a", "cc"),
    ("n", 2, 7),
]


@pytest.mark.parametrize("column, lo, hi", CASES)
@pytest.mark.parametrize("lower_op, upper_op", [("ge", "lt"), ("ge", "le"), ("gt", "lt"),
                                                ("gt", "le")])
def test_range_like_pandas(column, lo, hi, lower_op, upper_op):
    df = _frame(1)
    got = _range_body(df, column, lower_op, lo, upper_op, hi).run()
    ph.assert_like_pandas(got, _expected(df, column, lower_op, lo, upper_op, hi))


@pytest.mark.parametrize("column, lo, hi", [c for c in CASES if c[0] != "n"])
def test_rows_of_a_range_like_pandas(column, lo, hi):
    # The range as a filter, the rows then read by another column.
    df = _frame(2)
    got = _range_body(df, column, "ge", lo, "lt", hi,
                      then=lambda p, t, m: p.op("project", p.op("filter", t, m, no_align=False),
                                                "other")).run()
    ph.assert_like_pandas(got, df[(df[column] >= lo) & (df[column] < hi)]["other"])


def test_range_under_another_index_and_of_small_frames():
    df = _frame(3, rows=40).set_index(pd.Index([f"r{k}" for k in range(40)], name="key"))
    ph.assert_like_pandas(_range_body(df, "f", "ge", 1.0, "lt", 4.0).run(),
                          (df["f"] >= 1.0) & (df["f"] < 4.0))
    for rows in (0, 1):
        small = _frame(4, rows=rows)
        ph.assert_like_pandas(_range_body(small, "t", "ge", T0, "le", T1).run(),
                              (small["t"] >= T0) & (small["t"] <= T1))


def test_range_errors_like_the_comparisons():
    df = _frame(5, rows=50)
    # The lower comparison's error comes first, as in the program.
    ph.assert_error_like(lambda: _range_body(df, "s", "ge", 1, "lt", "b").run(), TypeError,
                         "greater_equal: not supported between instances of 'str' and others")
    ph.assert_error_like(lambda: _range_body(df, "t", "ge", T0, "lt", 5).run(), TypeError,
                         "Invalid comparison between dtype=datetime64[ns] and int")
    ph.assert_error_like(lambda: _range_body(df, "nope", "ge", 1, "lt", 2).run(), KeyError,
                         "'nope'")


def test_comparison_read_twice_is_kept():
    # The lower comparison is also an output: the pair stays as it is.
    df = _frame(6, rows=100)
    p = ph.Body()
    t = p.table(df)
    low = p.op("ge.vector.scalar", p.op("project", t, "f"), 1.0)
    high = p.op("lt.vector.scalar", p.op("project", t, "f"), 4.0)
    p.output(p.op("and.vector.vector", low, high))
    p.output(low)
    p.force_series = True
    both, lower = p.run()
    ph.assert_like_pandas(both, (df["f"] >= 1.0) & (df["f"] < 4.0))
    ph.assert_like_pandas(lower, df["f"] >= 1.0)
    assert "vondrel.between" not in ph.kernels_run(p, "")


def test_the_pair_runs_as_one_range_test():
    df = _frame(7, rows=100)
    p = _range_body(df, "t", "ge", T0, "lt", T1)
    optimised, plain = ph.kernels_run(p, ""), ph.kernels_run(p, "-O0")
    assert "vondrel.between" in optimised
    assert not {"vondrel.ge.vector.scalar", "vondrel.lt.vector.scalar",
                "vondrel.and.vector.vector"} & set(optimised)
    assert {"vondrel.ge.vector.scalar", "vondrel.lt.vector.scalar",
            "vondrel.and.vector.vector"} <= set(plain)



@pytest.mark.parametrize("verb", ["and", "or", "xor"])
def test_nullable_booleans_combine_with_three_valued_logic(verb):
    # NA & False is False, NA | True is True, NA otherwise, as pandas' nullable
    # booleans combine (comparisons of nullable integers give them).
    left = pd.Series(pd.array([True, False, None, True, None, False, None], dtype="boolean"))
    right = pd.Series(pd.array([None, None, None, True, True, False, False], dtype="boolean"))
    expected = {"and": left & right, "or": left | right, "xor": left ^ right}[verb]
    ph.assert_like_pandas(ph.run_op(f"{verb}.vector.vector", left, right), expected)


def _regrouped_body(df, first, other=None, ands_last=False):
    """first & (df.f >= 1.0) & (df.f <= 3.5), `first` a comparison of column
    `first` of df (or of `other`, a frame with other row labels); the first
    "and" runs before the upper comparison, as Python evaluates the
    expression, or with `ands_last` after it (the comparisons made first)."""
    p = ph.Body()
    t = p.table(df)
    x = p.op("gt.vector.scalar", p.op("project", p.table(other) if other is not None else t, first),
             0.5)
    low = p.op("ge.vector.scalar", p.op("project", t, "f"), 1.0)
    if ands_last:
        high = p.op("le.vector.scalar", p.op("project", t, "f"), 3.5)
        both = p.op("and.vector.vector", x, low)
    else:
        both = p.op("and.vector.vector", x, low)
        high = p.op("le.vector.scalar", p.op("project", t, "f"), 3.5)
    p.output(p.op("and.vector.vector", both, high))
    p.force_series = True
    return p


@pytest.mark.parametrize("first", ["other", "f", "n"])
@pytest.mark.parametrize("ands_last", [False, True])
def test_range_after_another_condition_like_pandas(first, ands_last):
    # x & (s >= a) & (s <= b): the pair is tested as one range (x, a
    # comparison of the same frame, joins it in one compare_all); the values,
    # the label (kept only when every operand carries it) and NA stay.
    df = _frame(8)
    p = _regrouped_body(df, first, ands_last=ands_last)
    ph.assert_like_pandas(p.run(), (df[first] > 0.5) & (df["f"] >= 1.0) & (df["f"] <= 3.5))
    assert {"vondrel.between", "vondrel.compare_all"} & set(ph.kernels_run(p, ""))


def test_range_after_a_condition_on_other_row_labels_like_pandas():
    df = _frame(9, rows=60)
    other = _frame(10, rows=50).set_index(pd.Index(np.arange(50) * 2 + 5))
    got = _regrouped_body(df, "other", other=other).run()
    ph.assert_like_pandas(got, (other["other"] > 0.5) & (df["f"] >= 1.0) & (df["f"] <= 3.5))
