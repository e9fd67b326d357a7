"""NumPy floats, datetimes and timedeltas a frame lends a call keep their NaN
and NaT until a kernel first reads them: comparisons and range tests read
the values raw where a marker gives the settled answer, a filter moves them
raw and makes the markers of the rows it keeps nulls, and every other
reader gets them settled. Each program is compared with pandas over frames
whose markers sit nowhere, everywhere, only in the last row (beyond the
first slice of rows the read works in) or only in a 2-D block (read by
gathering, settled at once), at 1 and 8 threads."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph

ROWS = 70_000  # more than one slice of 65,536 rows
T0 = pd.Timestamp("2020-01-01")


def _frame(where, rows=ROWS, seed=0):
    rng = np.random.default_rng(seed)
    f = rng.integers(0, 20, rows) / 4.0
    g = rng.random(rows) * 10
    t = T0 + pd.to_timedelta(rng.integers(0, 40, rows), unit="D")
    t = np.array(t, dtype="datetime64[ns]")
    # A second time, often equal to the first, its NaT in rows of its own.
    u = t + np.array(rng.integers(-2, 3, rows), dtype="timedelta64[D]")
    nat = np.datetime64("NaT")
    if where == "some":
        for values, marker in ((f, np.nan), (g, np.nan), (t, nat), (u, nat)):
            values[rng.random(rows) < 0.05] = marker
    elif where == "first" and rows:
        # Row 0: NaT on both sides; row 1: on the second only.
        f[0] = g[0] = np.nan
        t[0] = u[0] = u[1] = nat
    elif where == "last" and rows:
        f[-1] = g[-1] = np.nan
        t[-1] = u[-1] = u[-2] = nat
    elif where == "all":
        f[:] = g[:] = np.nan
        t[:] = u[:] = nat
    df = pd.DataFrame({"f": f, "g": g, "t": t, "i": rng.integers(-5, 5, rows), "u": u})
    df["td"] = df["t"] - T0
    df["ud"] = df["u"] - T0
    if where == "block":
        # One 2-D float block, its columns strided: gathered, not lent.
        block = np.column_stack([f, g])
        block[rng.random(rows) < 0.05, 0] = np.nan
        block[-1, 1] = np.nan
        df = pd.concat([pd.DataFrame(block, columns=["f", "g"]),
                        df[["t", "i", "u", "td", "ud"]]], axis=1)
    return df


def _one(result):
    """The one value of a reduction's result."""
    values = np.asarray(result).ravel()
    assert values.size == 1, result
    return values[0]


FRAMES = ["none", "some", "first", "last", "all", "block", "empty"]


def _make(where):
    return _frame("none", rows=0) if where == "empty" else _frame(where)


@pytest.fixture(params=[1, 8], ids=["1-thread", "8-threads"])
def threads(request):
    before = pa.cpu_count()
    pa.set_cpu_count(request.param)
    yield request.param
    pa.set_cpu_count(before)


# (column, operator, scalar): every operator on floats and on times (NaT is
# neither equal to, below nor above any time).
COMPARISONS = [("f", op, 2.5) for op in ("eq", "ne", "lt", "le", "gt", "ge")] + [
    ("g", "lt", 3),  # an integer scalar
    ("t", "ge", pd.Timestamp("2020-01-20")),
    ("t", "gt", pd.Timestamp("2020-01-20")),
    ("t", "eq", pd.Timestamp("2020-01-20")),
    ("t", "ne", pd.Timestamp("2020-01-20")),
    ("t", "lt", pd.Timestamp("2020-01-20")),
    ("t", "le", pd.Timestamp("2020-01-20")),
    ("td", "ge", pd.Timedelta(days=9)),
    ("td", "lt", pd.Timedelta(days=9)),
    ("td", "le", pd.Timedelta(days=9)),
    ("td", "ne", pd.Timedelta(days=9)),
    ("f", "lt", np.nan),  # a NaN scalar: settled first
]


FILLS = {"f": 0.5, "g": 0.5, "t": T0, "td": pd.Timedelta(0), "u": T0, "ud": pd.Timedelta(0)}


@pytest.mark.parametrize("where", FRAMES)
def test_comparisons_of_lent_values_like_pandas(where, threads):
    df = _make(where)
    for column, op, scalar in COMPARISONS:
        p = ph.Body()
        t = p.table(df)
        mask = p.op(f"{op}.vector.scalar", p.op("project", t, column), scalar)
        # The mask, its negation (a null among it would stay null) and the
        # column read again by a kernel that trusts its nulls.
        p.output(mask)
        p.output(p.op("invert", mask))
        fill = FILLS[column]
        p.output(p.op("fillna_scalar", p.op("project", t, column), fill, [], []))
        p.force_series = True
        got, inverted, filled = p.run()
        expected = getattr(df[column], f"__{op}__")(scalar)
        ph.assert_like_pandas(got, expected)
        ph.assert_like_pandas(inverted, ~expected)
        ph.assert_like_pandas(filled, df[column].fillna(fill))


OPERATORS = ("eq", "ne", "lt", "le", "gt", "ge")


@pytest.mark.parametrize("where", FRAMES)
def test_comparisons_of_two_lent_time_columns_like_pandas(where, threads):
    # q4's and q12's shape (a commit date before a receipt date): both sides
    # lent, NaT on one side, the other or both; then the columns read again
    # by kernels that trust their nulls.
    df = _make(where)
    for left, right in (("t", "u"), ("td", "ud")):
        p = ph.Body()
        t = p.table(df)
        for op in OPERATORS:
            p.output(p.op(f"{op}.vector.vector", p.op("project", t, left),
                          p.op("project", t, right)))
        p.output(p.op("fillna_scalar", p.op("project", t, [left, right]), FILLS[left], [], []))
        p.force_series = True
        *masks, filled = p.run()
        for op, got in zip(OPERATORS, masks):
            expected = getattr(df[left], f"__{op}__")(df[right])
            ph.assert_like_pandas(got, expected.rename(None) if left != right else expected)
        ph.assert_like_pandas(filled, df[[left, right]].fillna(FILLS[left]))


@pytest.mark.parametrize("where", ["some", "first", "last", "all"])
def test_lent_times_compared_with_settled_ones_like_pandas(where, threads):
    # One side lent, the other already settled (read by a kernel first, or
    # filtered: its NaT are nulls by then), and rows of q12's shape kept by a
    # comparison of two lent columns.
    df = _make(where)
    p = ph.Body()
    t = p.table(df)
    p.output(p.op("isnull", p.op("project", t, "u")))  # settles u
    p.output(p.op("lt.vector.vector", p.op("project", t, "t"), p.op("project", t, "u")))
    p.output(p.op("ne.vector.vector", p.op("project", t, "u"), p.op("project", t, "t")))
    kept = p.op("filter", t, p.op("lt.vector.vector", p.op("project", t, "t"),
                                  p.op("project", t, "u")), no_align=False)
    p.output(kept)
    p.output(p.op("ge.vector.vector", p.op("project", kept, "t"),
                  p.op("project", kept, "u")))
    p.force_series = True
    missing, less, unequal, frame, after = p.run()
    ph.assert_like_pandas(missing, df["u"].isna())
    ph.assert_like_pandas(less, (df["t"] < df["u"]).rename(None))
    ph.assert_like_pandas(unequal, (df["u"] != df["t"]).rename(None))
    rows = df[df["t"] < df["u"]]
    ph.assert_like_pandas(frame, rows)
    ph.assert_like_pandas(after, (rows["t"] >= rows["u"]).rename(None))


RANGES = [("f", 1.0, 3.5), ("g", 2.0, 8.0), ("t", pd.Timestamp("2020-01-10"),
                                              pd.Timestamp("2020-01-25"))]


@pytest.mark.parametrize("where", FRAMES)
def test_rows_of_a_range_over_lent_values_like_pandas(where, threads):
    # q6's shape: a range and a comparison select rows; the lent columns the
    # filter moves (tested or not) then reach kernels that trust their nulls.
    df = _make(where)
    for column, lo, hi in RANGES:
        p = ph.Body()
        t = p.table(df)
        low = p.op("ge.vector.scalar", p.op("project", t, column), lo)
        high = p.op("lt.vector.scalar", p.op("project", t, column), hi)
        small = p.op("lt.vector.scalar", p.op("project", t, "g"), 9.0)
        mask = p.op("and.vector.vector", p.op("and.vector.vector", low, high), small)
        kept = p.op("filter", t, mask, no_align=False)
        p.output(kept)
        p.output(p.op("fillna_scalar", p.op("project", kept, "f"), -1.0, [], []))
        p.output(p.op("isnull", p.op("project", kept, "t")))
        p.output(p.op("aggregate", p.op("project", kept, "g"), "sum", ph.v.AggregateOptions(),
                      axis=0))
        frame, filled, missing, total = p.run()
        rows = df[(df[column] >= lo) & (df[column] < hi) & (df["g"] < 9.0)]
        ph.assert_like_pandas(frame, rows)
        ph.assert_like_pandas(filled, rows[["f"]].fillna(-1.0))
        ph.assert_like_pandas(missing, rows[["t"]].isna())
        assert _one(total) == pytest.approx(rows["g"].sum())


@pytest.mark.parametrize("where", ["some", "last", "all"])
def test_filter_by_another_column_settles_the_rows_it_keeps(where, threads):
    # Lent columns no comparison read, moved raw by a filter and read by a
    # sum that skips nulls, a count of missing values and the way out.
    df = _make(where)
    p = ph.Body()
    t = p.table(df)
    kept = p.op("filter", t, p.op("ge.vector.scalar", p.op("project", t, "i"), 0), no_align=False)
    p.output(kept)
    p.output(p.op("aggregate", p.op("project", kept, "f"), "sum", ph.v.AggregateOptions(), axis=0))
    p.output(p.op("aggregate", p.op("project", kept, "t"), "count", ph.v.AggregateOptions(),
                  axis=0))
    frame, total, count = p.run()
    rows = df[df["i"] >= 0]
    ph.assert_like_pandas(frame, rows)
    assert _one(total) == pytest.approx(rows["f"].sum())
    assert _one(count) == rows["t"].count()


@pytest.mark.parametrize("where", ["some", "last", "all", "empty"])
@pytest.mark.parametrize("how", ["inner", "left"])
def test_merge_of_rows_selected_from_lent_values_like_pandas(where, how, threads):
    # q14's shape: rows selected by a range, merged with a small frame (the
    # filter joins the merge as its mask); the lent columns then reach
    # arithmetic and a sum that skip their missing values.
    df = _make(where)
    keys = pd.DataFrame({"k": np.arange(-5, 3), "w": np.linspace(0.5, 4.0, 8)})
    keys.loc[3, "w"] = np.nan
    lo, hi = pd.Timestamp("2020-01-05"), pd.Timestamp("2020-01-30")
    p = ph.Body()
    t = p.table(df)
    mask = p.op("and.vector.vector", p.op("ge.vector.scalar", p.op("project", t, "t"), lo),
                p.op("lt.vector.scalar", p.op("project", t, "t"), hi))
    kept = p.op("filter", t, mask, no_align=False)
    j = p.op("join", kept, p.table(keys), how, [], ["i"], ["k"], "_x", "_y",
             leftIndex=False, rightIndex=False)
    p.output(j)
    p.output(p.op("fillna_scalar", p.op("project", j, "f"), -1.0, [], []))
    p.output(p.op("aggregate", p.op("mul.vector.vector", p.op("project", j, "g"),
                                    p.op("project", j, "w")), "sum", ph.v.AggregateOptions(),
                  axis=0))
    joined, filled, total = p.run()
    rows = df[(df["t"] >= lo) & (df["t"] < hi)].merge(keys, left_on="i", right_on="k", how=how)
    ph.assert_like_pandas(joined, rows)
    ph.assert_like_pandas(filled, rows[["f"]].fillna(-1.0))
    assert _one(total) == pytest.approx((rows["g"] * rows["w"]).sum())
