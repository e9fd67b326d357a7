"""Conjunctions of comparisons of one frame's columns through `execute`,
compared with pandas and with the program at -O0 (where the comparisons and
the "and"s run apart): the optimiser turns c1 & c2 & ... into one
compare_all, which tests plain columns of numbers and times in one pass and
runs the comparisons one by one otherwise. Every operator with series and
scalar operands; floats with NaN, timestamps and durations with NaT (lent by
pandas, and read from Parquet as nulls), pandas' nullable integers, text,
zoned times, operands of two types; columns chunked unlike each other, frames
without rows; errors in the program's order; the conjunctions the optimiser
leaves as they are."""

import numpy as np
import pandas as pd
import pytest

import program_helper as ph

ROWS = 3000
OPS = {"eq": "__eq__", "ne": "__ne__", "lt": "__lt__", "le": "__le__", "gt": "__gt__",
       "ge": "__ge__"}
T0 = pd.Timestamp("2020-01-10")


def _frame(seed=0, rows=ROWS):
    rng = np.random.default_rng(seed)

    def floats():
        f = rng.integers(0, 8, rows) / 2.0
        f[rng.random(rows) < 0.1] = np.nan
        return f

    def times():
        t = pd.Series(pd.Timestamp("2020-01-01")
                      + pd.to_timedelta(rng.integers(0, 20, rows), unit="D"))
        t[rng.random(rows) < 0.1] = pd.NaT
        return t

    nullable = pd.array(rng.integers(0, 5, rows), dtype="Int64")
    nullable[rng.random(rows) < 0.1] = pd.NA
    t, u = times(), times()
    return pd.DataFrame({
        "f": floats(), "g": floats(),
        "i": rng.integers(-3, 3, rows), "j": rng.integers(-3, 3, rows),
        "t": t, "u": u,
        "d": t - pd.Timestamp("2020-01-01"), "e": u - pd.Timestamp("2020-01-05"),
        "i32": rng.integers(-3, 3, rows).astype(np.int32),
        "n": nullable,
        "s": pd.Series(rng.choice(["a", "b", None], rows), dtype=object),
        "z": t.dt.tz_localize("UTC"),
    })


def _term(p, t, term):
    """One comparison: ("lt", "f", "g") of two series, ("lt", "f", 1.5) of a
    series and a scalar, ("between", "f", lo, hi, inclusive)."""
    if term[0] == "between":
        _, column, lo, hi, inclusive = term
        return p.op("between", p.op("project", t, column), lo, hi, inclusive)
    op, left, right = term
    if isinstance(right, str) and right in _COLUMNS:
        return p.op(f"{op}.vector.vector", p.op("project", t, left), p.op("project", t, right))
    return p.op(f"{op}.vector.scalar", p.op("project", t, left), right)


_COLUMNS = set(_frame(0, 1).columns)


def _body(df, terms, order="python", table=None):
    """The program of `terms[0] & terms[1] & ...` over `df` (or the table
    `table` builds): with `order` "python" each "and" runs as soon as its
    operands have (as Python evaluates the expression), with "last" the
    comparisons run first and the "and"s after them."""
    p = ph.Body()
    t = table(p) if table else p.table(df)
    if order == "python":
        mask = _term(p, t, terms[0])
        for term in terms[1:]:
            mask = p.op("and.vector.vector", mask, _term(p, t, term))
    else:
        masks = [_term(p, t, term) for term in terms]
        mask = masks[0]
        for m in masks[1:]:
            mask = p.op("and.vector.vector", mask, m)
    p.output(mask)
    p.force_series = True
    return p


def _expected(df, terms):
    out = None
    for term in terms:
        if term[0] == "between":
            _, column, lo, hi, inclusive = term
            r = df[column].between(lo, hi, inclusive)
        else:
            op, left, right = term
            other = df[right] if isinstance(right, str) and right in _COLUMNS else right
            r = getattr(df[left], OPS[op])(other)
        out = r if out is None else out & r
    return out


@pytest.mark.parametrize("op", list(OPS))
@pytest.mark.parametrize("order", ["python", "last"])
def test_each_operator_like_pandas(op, order):
    # Series with series and with scalars, of floats with NaN (and an
    # integer scalar), integers, timestamps (naive and zoned) and durations
    # with NaT: one compare_all, one pass.
    df = _frame(1)
    terms = [(op, "f", "g"), (op, "i", "j"), (op, "t", "u"), (op, "d", "e"),
             (op, "f", 1.5), (op, "t", T0), (op, "i", 0), (op, "z", "z"), (op, "f", 2)]
    p = _body(df, terms, order)
    ph.assert_like_pandas(p.run(), _expected(df, terms))
    kernels = ph.kernels_run(p)
    assert "vondrel.compare_all" in kernels
    assert not {f"vondrel.{op}.vector.vector", "vondrel.and.vector.vector"} & set(kernels)


# Conjunctions with a comparison that is no plain comparison of one type:
# they run one by one, with the results pandas gives.
SLOW = [
    [("lt", "f", "g"), ("gt", "n", 1)],                          # nullable: NA
    [("ge", "n", "i"), ("lt", "f", 3.0)],
    [("le", "i", 1.5), ("ne", "f", "g")],                        # int with a float
    [("lt", "f", 2**60 + 1), ("ne", "f", -(2**60) - 1)],         # float, wide int
    [("lt", "i32", "i"), ("lt", "i32", 2)],                      # int32 with int64
    [("eq", "s", "a"), ("ne", "f", "g")],                        # text
    [("eq", "z", "t"), ("lt", "t", "u")],                        # zoned, naive
    [("eq", "f", np.nan), ("ne", "f", np.nan), ("lt", "i", 2)],  # NaN scalar
    [("ne", "i", "t"), ("lt", "t", "u")],                        # times, numbers
    [("lt", "f", None), ("ne", "f", None), ("eq", "i", 1)],      # None
    [("between", "f", 1.0, 3.0, "both"), ("between", "i", -1, 1.5, "neither"),
     ("lt", "t", "u")],
]


@pytest.mark.parametrize("terms", SLOW, ids=[str(i) for i in range(len(SLOW))])
def test_other_comparisons_like_pandas(terms):
    df = _frame(2)
    p = _body(df, terms)
    ph.assert_like_pandas(p.run(), _expected(df, terms))
    assert "vondrel.compare_all" in ph.kernels_run(p)


def test_ranges_and_a_comparison_like_pandas():
    # q6's shape: two ranges (each a pair of comparisons of one column with
    # scalars) and a comparison with a scalar.
    df = _frame(3)
    p = ph.Body()
    t = p.table(df)

    def col(c):
        return p.op("project", t, c)

    parts = [p.op("ge.vector.scalar", col("t"), T0),
             p.op("lt.vector.scalar", col("t"), T0 + pd.Timedelta(days=5)),
             p.op("ge.vector.scalar", col("f"), 0.5), p.op("le.vector.scalar", col("f"), 2.5),
             p.op("lt.vector.scalar", col("i"), 1)]
    mask = parts[0]
    for m in parts[1:]:
        mask = p.op("and.vector.vector", mask, m)
    p.output(mask)
    p.force_series = True
    ph.assert_like_pandas(p.run(), (df.t >= T0) & (df.t < T0 + pd.Timedelta(days=5))
                          & (df.f >= 0.5) & (df.f <= 2.5) & (df.i < 1))
    kernels = ph.kernels_run(p)
    assert kernels.count("vondrel.compare_all") == 1
    assert "vondrel.between" not in kernels


def test_labels_index_and_small_frames():
    # The label is kept only when every comparison gives it; the index stays.
    df = _frame(4, rows=40).set_index(pd.Index([f"r{k}" for k in range(40)], name="key"))
    for terms in ([("lt", "f", 3.0), ("gt", "f", 0.5)], [("lt", "f", 3.0), ("gt", "g", 0.5)],
                  [("lt", "f", "f"), ("ge", "f", 1.0)], [("lt", "f", "g"), ("ge", "f", 1.0)]):
        ph.assert_like_pandas(_body(df, terms).run(), _expected(df, terms))
    for rows in (0, 1, 63, 64, 65):
        small = _frame(5, rows=rows)
        terms = [("lt", "t", "u"), ("ge", "f", 1.0), ("ne", "i", "j")]
        ph.assert_like_pandas(_body(small, terms).run(), _expected(small, terms))


def test_after_a_membership_test_like_pandas():
    # q12's shape: isin(...) & c1 & c2 & range: isin stays, the rest is one
    # compare_all.
    df = _frame(6)
    p = ph.Body()
    t = p.table(df)
    mask = p.op("isin", p.op("project", t, "i"), [0, 2])
    for term in [("lt", "t", "u"), ("lt", "f", "g")]:
        mask = p.op("and.vector.vector", mask, _term(p, t, term))
    low = p.op("ge.vector.scalar", p.op("project", t, "d"), pd.Timedelta(days=2))
    high = p.op("lt.vector.scalar", p.op("project", t, "d"), pd.Timedelta(days=9))
    mask = p.op("and.vector.vector", mask, p.op("and.vector.vector", low, high))
    p.output(mask)
    p.force_series = True
    ph.assert_like_pandas(p.run(), df.i.isin([0, 2]) & (df.t < df.u) & (df.f < df.g)
                          & (df.d >= pd.Timedelta(days=2)) & (df.d < pd.Timedelta(days=9)))
    kernels = ph.kernels_run(p)
    assert kernels.count("vondrel.compare_all") == 1
    assert kernels.count("vondrel.and.vector.vector") == 1


def _read(path):
    def table(p):
        meta = ph.Body()
        meta.outputs.append(((meta.op("read_parquet_metadata", str(path), []),),
                             "!vondrel.metadata"))
        return p.op("read_parquet_with_metadata", str(path), [], meta.run_once("-O0"))
    return table


@pytest.mark.parametrize("op", ["lt", "ne", "ge"])
def test_columns_read_from_parquet_with_nulls(tmp_path, op):
    # NaT and NaN read from a file are nulls; row groups make several chunks.
    df = _frame(7, rows=1000)[["f", "g", "i", "j", "t", "u"]]
    path = tmp_path / "f.parquet"
    df.to_parquet(path, row_group_size=130)
    terms = [(op, "t", "u"), (op, "f", "g"), (op, "i", 0), (op, "t", T0)]
    p = _body(df, terms, table=_read(path))
    ph.assert_like_pandas(p.run(), _expected(df, terms))
    assert "vondrel.compare_all" in ph.kernels_run(p)


@pytest.mark.parametrize("rows, groups", [(1000, (97, 250)), (300_007, (70_001, 65_536))])
def test_columns_chunked_unlike_each_other(tmp_path, rows, groups):
    # Columns of one frame from files of other row groups: their chunks end
    # at other rows (with many rows, in the pool's tasks).
    df = _frame(8, rows=rows)
    df[["f", "t"]].to_parquet(tmp_path / "a.parquet", row_group_size=groups[0])
    df[["g", "u"]].to_parquet(tmp_path / "b.parquet", row_group_size=groups[1])
    a, b = _read(tmp_path / "a.parquet"), _read(tmp_path / "b.parquet")

    def table(p):
        x, y = a(p), b(p)
        cols = [p.op("project", x, "f"), p.op("project", y, "g"), p.op("project", x, "t"),
                p.op("project", y, "u")]
        return p.op("create_table.from_columns", cols, ["f", "g", "t", "u"])

    terms = [("le", "f", "g"), ("lt", "t", "u"), ("ne", "g", 2.0)]
    p = _body(df, terms, table=table)
    ph.assert_like_pandas(p.run(), _expected(df, terms))
    assert "vondrel.compare_all" in ph.kernels_run(p)


def test_errors_in_the_programs_order():
    df = _frame(9, rows=50)
    # The first failing step raises, whether a projection or a comparison.
    ph.assert_error_like(lambda: _body(df, [("lt", "s", 1), ("lt", "nope", 1)]).run(),
                         TypeError, "less: not supported between instances of 'str' and others")
    ph.assert_error_like(lambda: _body(df, [("lt", "f", "g"), ("lt", "nope", 1),
                                            ("lt", "s", 1)]).run(), KeyError, "'nope'")
    ph.assert_error_like(lambda: _body(df, [("lt", "f", 1.0), ("gt", "t", 5)]).run(),
                         TypeError, "Invalid comparison between dtype=datetime64[ns] and int")
    ph.assert_error_like(lambda: _body(df, [("lt", "f", 1.0), ("gt", "t", 5)], "last").run(),
                         TypeError, "Invalid comparison between dtype=datetime64[ns] and int")


def test_conjunctions_left_as_they_are():
    df = _frame(10, rows=100)
    # A comparison read twice.
    p = ph.Body()
    t = p.table(df)
    low = p.op("lt.vector.vector", p.op("project", t, "f"), p.op("project", t, "g"))
    both = p.op("and.vector.vector", low, p.op("gt.vector.scalar", p.op("project", t, "i"), 0))
    p.output(both)
    p.output(low)
    p.force_series = True
    got, lower = p.run()
    ph.assert_like_pandas(got, (df.f < df.g) & (df.i > 0))
    ph.assert_like_pandas(lower, df.f < df.g)
    assert "vondrel.compare_all" not in ph.kernels_run(p)
    # Comparisons of two frames.
    other = _frame(11, rows=100)
    p = ph.Body()
    t, u = p.table(df), p.table(other)
    p.output(p.op("and.vector.vector",
                  p.op("lt.vector.scalar", p.op("project", t, "f"), 2.0),
                  p.op("lt.vector.scalar", p.op("project", u, "f"), 2.0)))
    p.force_series = True
    ph.assert_like_pandas(p.run(), (df.f < 2.0) & (other.f < 2.0))
    assert "vondrel.compare_all" not in ph.kernels_run(p)
    # Another operation between the comparisons on the chain.
    p = ph.Body()
    t = p.table(df)
    first = p.op("lt.vector.scalar", p.op("project", t, "f"), 2.0)
    p.op("print.table", t)
    second = p.op("gt.vector.scalar", p.op("project", t, "i"), 0)
    p.output(p.op("and.vector.vector", first, second))
    p.force_series = True
    assert "vondrel.compare_all" not in ph.kernels_run(p)
    # x & c1 & c2 with x of another kind than a mask of the frame.
    p = ph.Body()
    t = p.table(df)
    x = p.op("project", t, "i")
    for term in [("lt", "f", 2.0), ("lt", "t", "u")]:
        x = p.op("and.vector.vector", x, _term(p, t, term))
    p.output(x)
    p.force_series = True
    ph.assert_like_pandas(p.run(), df.i & (df.f < 2.0) & (df.t < df.u))
    assert "vondrel.compare_all" not in ph.kernels_run(p)
