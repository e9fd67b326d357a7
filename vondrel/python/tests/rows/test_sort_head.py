"""sort_values(...).head(n) through `execute`, compared with pandas and with
the program at -O0 (where the sort and the slice run apart): the pattern
rewrite turns the pair into one sort that gathers only the rows kept. Ties
keep their row order, NaN and None keys follow na_position, and n of 0, n
beyond the row count, a negative n and no n at all give what the slice
gives; string, float (with and without NaN, -0.0 beside 0.0), integer and
datetime keys, several keys with mixed orders, index labels kept or dropped, a Series, and a sort key that is an
index level."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

ROWS = 5000


def _frame(seed=0, rows=ROWS):
    rng = np.random.default_rng(seed)
    f = rng.integers(0, 40, rows).astype(float)          # many ties
    f[rng.random(rows) < 0.05] = np.nan
    s = pd.Series(rng.choice(["b", "a", "cc", None], rows), dtype=object)
    g = rng.integers(-20, 20, rows) * 0.5                # no NaN, -0.0 beside 0.0
    g[rng.random(rows) < 0.1] = -0.0
    return pd.DataFrame({
        "f": f,
        "g": g,
        "i": rng.integers(-5, 5, rows),
        "s": s,
        "t": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 50, rows), unit="D"),
        "txt": [f"row {k}" for k in range(rows)],
    }, index=pd.Index(rng.permutation(rows) * 2, name="k"))


def _sort_head(df, keys, ascending, n, na_last=True, ignore_index=False):
    p = ph.Body()
    t = p.table(df)
    s = p.op("sort_values", t, list(keys), list(ascending), ignore_index=ignore_index,
             is_series=False, na_pos=na_last, stable=False)
    p.output(p.op("slice", s, 0, n, 1))
    return p.run()


def _expected(df, keys, ascending, n, na_last=True, ignore_index=False):
    out = df.sort_values(list(keys), ascending=list(ascending), kind="stable",
                         na_position="last" if na_last else "first", ignore_index=ignore_index)
    return out.iloc[:n] if n is not None else out


CASES = [
    (["f"], [False], 20, True),
    (["f"], [True], 20, False),
    (["i"], [True], 37, True),
    (["s"], [True], 15, True),
    (["s"], [False], 15, False),
    (["t"], [False], 9, True),
    (["i", "f"], [False, True], 50, True),
    (["s", "i", "f"], [True, False, False], 100, False),
    (["g"], [False], 20, True),
    (["g"], [True], 41, True),
    (["g", "t"], [False, True], 30, True),
    (["t", "i"], [True, False], 40, False),
]


@pytest.mark.parametrize("keys, ascending, n, na_last", CASES)
@pytest.mark.parametrize("ignore_index", [False, True])
def test_sort_head_like_pandas(keys, ascending, n, na_last, ignore_index):
    df = _frame(1)
    got = _sort_head(df, keys, ascending, n, na_last, ignore_index)
    ph.assert_like_pandas(got, _expected(df, keys, ascending, n, na_last, ignore_index))


@pytest.mark.parametrize("n", [0, 1, ROWS - 1, ROWS, ROWS + 7, -3, None])
def test_sort_head_counts_like_the_slice(n):
    df = _frame(2)
    got = _sort_head(df, ["f", "i"], [False, True], n)
    ph.assert_like_pandas(got, _expected(df, ["f", "i"], [False, True], n))


def test_sort_head_all_ties_and_all_missing_keep_row_order():
    df = _frame(3, rows=300)
    df["one"] = 1.0
    df["none"] = np.nan
    for key in ("one", "none"):
        for na_last in (True, False):
            got = _sort_head(df, [key], [False], 25, na_last)
            ph.assert_like_pandas(got, _expected(df, [key], [False], 25, na_last))


def test_sort_head_of_a_series_and_by_an_index_level():
    df = _frame(4)
    s = df["f"]
    p = ph.Body()
    t = p.table(s)
    out = p.op("sort_values", t, [], [True], ignore_index=False, is_series=True, na_pos=True,
               stable=False)
    p.output(p.op("slice", out, 0, 11, 1))
    got = p.run()
    got = got.iloc[:, 0] if isinstance(got, pd.DataFrame) else got
    ph.assert_like_pandas(got, s.sort_values(kind="stable").head(11))
    got = _sort_head(df, ["k", "f"], [False, True], 13)
    ph.assert_like_pandas(got, df.sort_values(["k", "f"], ascending=[False, True],
                                              kind="stable").head(13))


def test_sort_head_of_small_and_empty_frames():
    for rows in (0, 1, 2):
        df = _frame(5, rows=rows)
        got = _sort_head(df, ["f"], [True], 1)
        ph.assert_like_pandas(got, _expected(df, ["f"], [True], 1))


def test_sort_read_twice_is_not_cut():
    # The sorted frame is also returned whole: the sort must stay complete.
    df = _frame(6, rows=200)
    p = ph.Body()
    t = p.table(df)
    s = p.op("sort_values", t, ["i"], [True], ignore_index=False, is_series=False, na_pos=True,
             stable=False)
    p.output(p.op("slice", s, 0, 5, 1))
    p.output(s)
    head, whole = p.run()
    expected = df.sort_values("i", kind="stable")
    ph.assert_like_pandas(head, expected.head(5))
    ph.assert_like_pandas(whole, expected)


def test_sort_head_errors_like_the_pair():
    df = _frame(7, rows=50)
    ph.assert_error_like(lambda: _sort_head(df, ["nope"], [True], 3), KeyError, "'nope'")


def test_the_pair_runs_as_one_sort_that_keeps_the_head():
    import json
    import vondrel_ext as v
    df = _frame(8, rows=100)
    p = ph.Body()
    t = p.table(df)
    s = p.op("sort_values", t, ["f"], [False], ignore_index=False, is_series=False, na_pos=True,
             stable=False)
    p.output(p.op("slice", s, 0, 3, 1))
    kernels = {}
    for flags in ("", "-O0"):
        v.tracing.enable_tracing(v.tracing.TracingLevel.Verbose)
        try:
            p.run_once(flags)
        finally:
            v.tracing.disable_tracing()
        kernels[flags] = {e["name"].split(" ")[1] for e in json.loads(v.tracing.to_json())
                          ["traceEvents"] if e and e["name"].startswith("kernel ")}
    assert "vondrel.sort_values.head" in kernels[""]
    assert "vondrel.sort_values" not in kernels[""]
    assert {"vondrel.sort_values", "vondrel.slice"} <= kernels["-O0"]
