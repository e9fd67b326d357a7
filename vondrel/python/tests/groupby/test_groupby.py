"""Group-by aggregation, transformation, head and tail, duplicate rows and
set_index through `execute`, compared with pandas on random frames."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

ENGINES = ("Zelk", "Arrow", "SplitAndZelk", "SplitAndArrow", "Auto")


def make_frame(rows=400, seed=0, keys=("k1", "k2", "k3")):
    rng = np.random.default_rng(seed)
    f = rng.normal(0, 10, rows)
    f[rng.random(rows) < 0.08] = np.nan
    f[rng.random(rows) < 0.02] = np.inf
    f[rng.random(rows) < 0.02] = -np.inf
    g = rng.normal(5, 2, rows)
    g[rng.random(rows) < 0.1] = np.nan
    data = {
        "k1": rng.integers(0, 6, rows),
        "k2": pd.Series(rng.choice(["x", "y", "zz", None], rows), dtype=object),
        "k3": rng.choice([True, False], rows),
        "kt": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 4, rows), "D"),
        "kf": np.where(rng.random(rows) < 0.1, np.nan, rng.integers(0, 4, rows).astype(float)),
        "a": f,
        "b": g,
        "c": rng.integers(-100, 100, rows),
    }
    return pd.DataFrame(data)


DF = make_frame()
FINITE = DF.assign(a=DF["a"].where(np.isfinite(DF["a"])))


def agg(df, keys, funcs, columns=(), relabels=(), selection=None, as_index=True, dropna=True,
        sort=True, flags=("", "-O0"), series=None):
    if selection is None:
        return ph.run_op("groupby_agg", df, list(keys), funcs, list(columns), list(relabels),
                         as_index=as_index, dropna=dropna, sort=sort, flags=flags, series=series)
    return ph.run_op("groupby_select_agg", df, list(keys), funcs, list(columns), list(relabels),
                     selection, as_index=as_index, dropna=dropna, sort=sort, flags=flags,
                     series=series)


def expected_agg(df, keys, how, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return how(df.groupby(list(keys), **kw))


def kurt(s):
    """pandas 2.3 group-by has no kurt of its own."""
    return s.kurt()


def pandas_funcs(funcs):
    if isinstance(funcs, str):
        return kurt if funcs == "kurt" else funcs
    return [pandas_funcs(f) for f in funcs]


NUMERIC = ["sum", "mean", "min", "max", "count", "size", "first", "last", "std", "var",
           "median", "nunique", "prod", "skew", "kurt", "quantile"]


@pytest.mark.parametrize("keys", [["k1"], ["k2"], ["k3"], ["kt"], ["kf"], ["k1", "k2"],
                                  ["k2", "k3", "kt"]])
@pytest.mark.parametrize("dropna", [True, False])
def test_every_function_over_every_key_kind(keys, dropna):
    df = FINITE[list(keys) + ["a", "b", "c"]]
    funcs = [f for f in NUMERIC if f != "prod"]
    ours = agg(df, keys, [funcs], dropna=dropna)
    exp = expected_agg(df, keys, lambda g: g.agg(pandas_funcs(funcs)), dropna=dropna)
    # A missing text key shows as None in our index levels and as NaN in
    # pandas' (the values compare equal; the inferred type differs).
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9, atol=1e-9,
                          check_index_type=dropna or "k2" not in keys)


@pytest.mark.parametrize("func", NUMERIC)
def test_each_function_as_one_name_with_infinities(func):
    df = DF[["k1", "a", "b", "c"]]
    ours = agg(df, ["k1"], [func], series=True if func == "size" else None)
    exp = expected_agg(df, ["k1"], lambda g: g.agg(pandas_funcs(func)))
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9, atol=1e-9)


def test_lone_nan_values_anywhere_in_long_columns():
    # Values are checked for NaN in pieces of 65536 rows: one NaN in a late
    # piece, one in the last row of a float32 column, none at all, and one
    # column named by two entries (sum and mean of "a").
    rows = 300_000
    rng = np.random.default_rng(5)
    a = rng.random(rows)
    a[200_001] = np.nan
    b = rng.random(rows).astype("float32")
    b[-1] = np.nan
    df = pd.DataFrame({"k": rng.integers(0, 7, rows), "a": a, "b": b, "c": rng.random(rows)})
    named = {"sa": ("a", "sum"), "ma": ("a", "mean"), "xb": ("b", "max"), "cb": ("b", "count"),
             "xc": ("c", "max"), "ca": ("a", "count")}
    ours = agg(df, ["k"], [f for _, f in named.values()], columns=[c for c, _ in named.values()],
               relabels=list(named))
    ph.assert_like_pandas(ours, df.groupby("k").agg(**named), check_exact=False, rtol=1e-9)


def _nan_frames():
    """Float columns as they come in: NaN anywhere, no NaN at all, a column of
    a 2-D block laid out by rows (its values gathered), float32."""
    rng = np.random.default_rng(8)
    rows = 200_000
    a = rng.normal(size=rows)
    a[rng.random(rows) < 0.05] = np.nan
    a[rng.random(rows) < 0.01] = np.inf
    k = rng.integers(0, 9, rows)
    by_rows = pd.DataFrame(np.column_stack([k.astype(float), a]), columns=["k", "a"])
    return {
        "nan": pd.DataFrame({"k": k, "a": a}),
        "no nan": pd.DataFrame({"k": k, "a": np.abs(np.nan_to_num(a, posinf=1.0))}),
        "by rows": by_rows.assign(k=by_rows["k"].astype(np.int64)),
        "float32": pd.DataFrame({"k": k, "a": a.astype(np.float32)}),
    }


@pytest.mark.parametrize("case", ["nan", "no nan", "by rows", "float32"])
def test_nan_values_read_from_numpy_or_made_by_the_program(case):
    # NaN of a column read from NumPy are missing values, as are those that
    # an earlier operation of the program makes (inf - inf) in the same
    # column's values.
    df = _nan_frames()[case]
    named = {"s": ("a", "sum"), "m": ("a", "mean"), "md": ("a", "median"), "c": ("a", "count"),
             "d": ("d", "sum"), "dc": ("d", "count"), "dm": ("d", "median")}
    b = ph.Body()
    t = b.table(df)
    col = lambda name: b.op("project", t, name)  # noqa: E731
    d = b.op("sub.vector.vector", col("a"), col("a"))
    frame = b.op("create_table.from_columns", [col("k"), col("a"), d], ["k", "a", "d"])
    b.output(b.op("groupby_agg", frame, ["k"], [f for _, f in named.values()],
                  [c for c, _ in named.values()], list(named), as_index=True, dropna=True,
                  sort=True))
    ours = b.run()
    exp = df.assign(d=df["a"] - df["a"]).groupby("k").agg(**named)
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-6 if case == "float32" else 1e-9)


@pytest.mark.parametrize("engine", ["Auto", "Zelk", "Arrow"])
@pytest.mark.parametrize("keys", [["k"], ["k", "j"], ["s"]])
def test_medians_of_every_numeric_kind(keys, engine):
    # Exact medians (even and odd counts, NaN and missing values skipped, a
    # group with none: NaN, or NA for pandas' nullable kinds) over few integer
    # key combinations, two keys, a text key, on the native and Arrow engines.
    rng = np.random.default_rng(12)
    rows = 30_000
    k = rng.integers(0, 50, rows)
    f = rng.normal(size=rows).round(2)
    f[rng.random(rows) < 0.1] = np.nan
    f[k == 7] = np.nan
    df = pd.DataFrame({
        "k": k, "j": rng.integers(0, 3, rows), "s": np.array([f"g{x}" for x in k], dtype=object),
        "f64": f, "f32": f.astype(np.float32), "i64": rng.integers(-10**6, 10**6, rows),
        "i32": rng.integers(-50, 50, rows).astype(np.int32),
        "F64": pd.array(f, dtype="Float64"),
        "I64": pd.array(np.where(k == 3, None, rng.integers(0, 9, rows)), dtype="Int64")})
    cols = ["f64", "f32", "i64", "i32", "F64", "I64"]
    try:
        ours = agg(df[keys + cols], keys, ["median"],
                   flags=(f"-Bzelk,groupby.algo={engine}", "-O0"))
        exp = df[keys + cols].groupby(keys).median()
        ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-6)
    finally:
        agg(df[["k", "f64"]], ["k"], ["sum"], flags=("-Bzelk,groupby.algo=Auto",))


def test_mean_beside_the_sum_of_the_same_column():
    # A mean is taken from the sum of the same column when both are asked for:
    # groups of missing values only, of negative zeros, of one value, with
    # infinities, a categorical key with an unused category, missing keys kept.
    df = pd.DataFrame({
        "k": pd.Categorical(["a", "a", "b", "b", "c", None, "d", "d", "e"],
                            categories=["a", "b", "c", "d", "e", "unused"]),
        "a": [np.nan, np.nan, -0.0, -0.0, 2.5, 1.0, np.inf, 1.0, 3.0],
        "i": np.arange(9)})
    named = {"s": ("a", "sum"), "m": ("a", "mean"), "c": ("a", "count"), "mi": ("i", "mean"),
             "si": ("i", "sum"), "m2": ("a", "mean")}
    for dropna in (True, False):
        ours = agg(df, ["k"], [f for _, f in named.values()],
                   columns=[c for c, _ in named.values()], relabels=list(named), dropna=dropna)
        exp = expected_agg(df, ["k"], lambda g: g.agg(**named), dropna=dropna, observed=False)
        ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-12)
    # Both as lists of functions per column, over long data with NaN values.
    rng = np.random.default_rng(3)
    big = pd.DataFrame({"k": rng.integers(0, 5, 700_000), "v": rng.normal(size=700_000)})
    big.loc[rng.random(700_000) < 0.05, "v"] = np.nan
    ours = agg(big, ["k"], [["sum", "mean", "std"]])
    ph.assert_like_pandas(ours, big.groupby("k").agg(["sum", "mean", "std"]),
                          check_exact=False, rtol=1e-9)


@pytest.mark.parametrize("sort", [True, False])
def test_keys_in_ascending_runs(sort):
    # Keys that arrive sorted (an order key and the columns that go with it,
    # as after a join on it) are grouped run by run: runs across many pieces
    # of rows, one run longer than a piece, values with NaN, infinities and
    # -0.0, a float and a text key constant on each run, a nullable integer
    # value. A key out of order in the last row, or a further key that
    # changes within a run, gives the same answer through the hash engines.
    rng = np.random.default_rng(11)
    lengths = rng.integers(1, 8, 60_000)
    lengths[777] = 150_000
    k = np.repeat(np.arange(len(lengths)) * 3 - 5000, lengths)
    rows = len(k)
    a = rng.normal(0, 1e3, rows)
    a[rng.random(rows) < 0.03] = np.nan
    a[rng.random(rows) < 0.001] = np.inf
    a[:40] = -0.0
    df = pd.DataFrame({
        "k": k, "f": (k % 11) * 0.25, "t": pd.Series(k % 13, dtype=object).map(lambda x: f"t{x}"),
        "a": a, "i": pd.array(np.where(rng.random(rows) < 0.05, None, k % 100), dtype="Int64")})
    named = {"s": ("a", "sum"), "m": ("a", "mean"), "lo": ("a", "min"), "hi": ("a", "max"),
             "c": ("a", "count"), "si": ("i", "sum"), "mi": ("i", "max")}
    funcs = [f for _, f in named.values()]
    columns = [c for c, _ in named.values()]
    unsorted = df.assign(k=np.where(np.arange(rows) == rows - 1, -10**9, k))
    varying = df.assign(f=np.where(np.arange(rows) == 1000, 99.5, df["f"]))
    for frame, keys in [(df, ["k"]), (df, ["k", "f", "t"]), (unsorted, ["k"]),
                        (varying, ["k", "f"])]:
        ours = agg(frame[keys + ["a", "i"]], keys, funcs, columns=columns, relabels=list(named),
                   sort=sort, as_index=False)
        exp = expected_agg(frame, keys, lambda g: g.agg(**named), sort=sort, as_index=False)
        ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("sort", [True, False])
@pytest.mark.parametrize("as_index", [True, False])
def test_sort_and_as_index(sort, as_index):
    df = FINITE[["k1", "k2", "a", "c"]]
    for funcs in (["sum"], [["mean", "max"]]):
        ours = agg(df, ["k1", "k2"], funcs, as_index=as_index, sort=sort)
        f = funcs[0]
        exp = expected_agg(df, ["k1", "k2"], lambda g: g.agg(f), as_index=as_index, sort=sort)
        ph.assert_like_pandas(ours, exp)


def test_selection_order_named_aggregation_size_and_selected_key():
    df = FINITE[["k1", "k2", "a", "b"]]
    ph.assert_like_pandas(agg(df, ["k1", "k2"], ["mean"], selection=["b", "a"]),
                          df.groupby(["k1", "k2"])[["b", "a"]].mean())
    ph.assert_like_pandas(agg(df, ["k1"], ["sum", "max"], columns=["a", "b"],
                              relabels=["x", "y"]),
                          df.groupby("k1").agg(x=("a", "sum"), y=("b", "max")))
    ph.assert_like_pandas(agg(df, ["k1", "k2"], ["size"], series=True), df.groupby(["k1", "k2"]).size())
    ph.assert_like_pandas(agg(df, ["k1"], ["size"], as_index=False),
                          df.groupby("k1", as_index=False).size())
    # The sizes of one selected column are named by it; of a selected list
    # of columns, unnamed; under as_index=False, a column "size".
    ph.assert_like_pandas(agg(df, ["k1"], ["size"], selection="a", series=True),
                          df.groupby("k1")["a"].size())
    ph.assert_like_pandas(agg(df, ["k1", "k2"], ["size"], selection=["a"], series=True),
                          df.groupby(["k1", "k2"])[["a"]].size())
    ph.assert_like_pandas(agg(df, ["k1"], ["size"], selection="a", as_index=False),
                          df.groupby("k1", as_index=False)["a"].size())
    # So are every row's sizes (transform): by the one selected column, else
    # unnamed.
    ph.assert_like_pandas(ph.run_op("groupby_select_transform", df, ["k1"], ["size"], [], [], "a",
                                    series=True),
                          df.groupby("k1")["a"].transform("size"))
    ph.assert_like_pandas(ph.run_op("groupby_select_transform", df, ["k1"], ["size"], [], [],
                                    ["a"], series=True),
                          df.groupby("k1")[["a"]].transform("size"))
    # A key that is also selected: pandas keeps it as a column and does not
    # insert it again.
    ph.assert_like_pandas(agg(df, ["k1"], ["sum"], selection=["k1", "a"], as_index=False),
                          df.groupby("k1", as_index=False)[["k1", "a"]].sum())
    ph.assert_like_pandas(agg(df, ["k1"], ["sum"], selection=["k1", "a"]),
                          df.groupby("k1")[["k1", "a"]].sum())


@pytest.mark.parametrize("funcs,columns,selection,expected", [
    (["sum"], [], ["a", "a"], lambda g: g[["a", "a"]].sum()),
    (["sum"], [], ["a", "b", "a"], lambda g: g[["a", "b", "a"]].sum()),
    ([["sum", "min"]], [], ["a", "b", "a"], lambda g: g[["a", "b", "a"]].agg(["sum", "min"])),
    (["first"], ["a"], ["a", "a"], lambda g: g[["a", "a"]].agg({"a": "first"})),
    (["first", "sum"], ["a", "b"], ["b", "a"], lambda g: g[["b", "a"]].agg({"a": "first", "b": "sum"})),
])
def test_selection_with_repeats_and_named_columns_in_their_order(funcs, columns, selection, expected):
    # The result's columns are the ones the compiler describes: a selection's
    # order with its repeats, or the order of the named columns.
    df = FINITE[["k1", "a", "b"]]
    ph.assert_like_pandas(agg(df, ["k1"], funcs, columns=columns, selection=selection),
                          expected(df.groupby("k1")))


def test_string_values_and_type_errors():
    df = FINITE[["k1", "k2", "a"]].fillna({"k2": "n"})
    ph.assert_like_pandas(agg(df, ["k1"], [["count", "nunique", "min", "max", "first"]],
                              columns=["k2"]),
                          df.groupby("k1").agg({"k2": ["count", "nunique", "min", "max",
                                                       "first"]}))
    ph.assert_error_like(lambda: agg(df, ["k1"], ["mean"]), TypeError,
                         "agg function failed [how->mean,dtype->object]")
    ph.assert_error_like(lambda: agg(df, ["nope"], ["mean"]), KeyError)


@pytest.mark.parametrize("engine", ENGINES)
def test_every_engine_gives_the_same_result(engine):
    df = FINITE[["k1", "k2", "a", "b", "c"]]
    funcs = ["sum", "mean", "min", "max", "count", "std", "median", "first", "last", "nunique",
             "prod", "skew", "var", "size"]
    flags = (f"-Bzelk,groupby.algo={engine}",)
    try:
        ours = agg(df, ["k1", "k2"], [funcs], flags=flags)
        tr = ph.run_op("groupby_select_transform", df, ["k1"], ["median"], [], [],
                       ["a", "b", "c"], flags=flags)
    finally:
        agg(df[["k1", "a"]], ["k1"], ["sum"], flags=("-Bzelk,groupby.algo=Auto",))
    ph.assert_like_pandas(ours, df.groupby(["k1", "k2"]).agg(funcs), check_exact=False,
                          rtol=1e-9)
    ph.assert_like_pandas(tr, df.groupby("k1")[["a", "b", "c"]].transform("median"))


@pytest.mark.parametrize("func", ["mean", "sum", "skew", "median", "size", "std", "max",
                                  "count", "kurt", "nunique", "first"])
def test_transform(func):
    df = FINITE[["k1", "k2", "a", "b"]].set_index(pd.RangeIndex(10, 410))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if func == "size":
            ours = ph.run_op("groupby_transform", df, ["k1"], ["size"], [], [], series=True)
            exp = df.groupby("k1").transform("size")
        else:
            ours = ph.run_op("groupby_select_transform", df, ["k1"], [func], [], [], ["a", "b"])
            exp = df.groupby("k1")[["a", "b"]].transform(kurt if func == "kurt" else func)
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9, atol=1e-9)


def test_transform_selection_order_and_two_keys():
    df = FINITE[["k1", "k2", "a", "b"]]
    ours = ph.run_op("groupby_select_transform", df, ["k1", "k2"], ["mean"], [], [], ["b", "a"])
    ph.assert_like_pandas(ours, df.groupby(["k1", "k2"])[["b", "a"]].transform("mean"))


@pytest.mark.parametrize("op, n", [("head", 2), ("tail", 2), ("head", 0), ("tail", -1),
                                   ("head", -2), ("tail", 1)])
@pytest.mark.parametrize("dropna", [True, False])
def test_head_and_tail(op, n, dropna):
    df = FINITE[["k1", "k2", "a"]].set_index(pd.RangeIndex(100, 500))
    ours = ph.run_op(f"groupby_{op}", df, ["k2"], [], n, dropna=dropna, with_selector=False)
    exp = getattr(df.groupby("k2", dropna=dropna), op)(n)
    ph.assert_like_pandas(ours, exp, check_index_type=False)
    ours = ph.run_op(f"groupby_{op}", df, ["k2"], ["a"], n, dropna=dropna, with_selector=True)
    exp = getattr(df.groupby("k2", dropna=dropna)[["a"]], op)(n)
    ph.assert_like_pandas(ours, exp, check_index_type=False)


DUPS = pd.DataFrame({
    "a": [1, 1, 2, 2, 1, 3, 3, 1],
    "b": ["x", "x", None, None, "y", "z", "z", "x"],
    "c": [1.0, 1.0, np.nan, np.nan, 2.0, np.nan, 5.0, 1.0],
})


@pytest.mark.parametrize("keep", ["first", "last", False])
@pytest.mark.parametrize("subset", [[], ["a"], ["b", "c"], ["c"]])
@pytest.mark.parametrize("ignore_index", [True, False])
def test_drop_duplicates_and_duplicated(keep, subset, ignore_index):
    for df in (DUPS, DUPS.set_index(pd.Index(list("pqrstuvw"), name="i"))):
        ours = ph.run_op("drop_duplicates", df, subset, "none" if keep is False else keep,
                         ignore_index=ignore_index, keep_org_index_when_no_dup=False)
        exp = df.drop_duplicates(subset=subset or None, keep=keep, ignore_index=ignore_index)
        ph.assert_like_pandas(ours, exp, check_index_type=False)
        ours = ph.run_op("duplicated", df, subset, "none" if keep is False else keep,
                         series=True)
        exp = df.duplicated(subset=subset or None, keep=keep)
        ph.assert_like_pandas(ours, exp)


def test_drop_duplicates_on_a_large_random_frame():
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"a": rng.integers(0, 50, 20000), "b": rng.choice(["p", "q", None], 20000),
                       "c": rng.integers(0, 3, 20000).astype(float)})
    ours = ph.run_op("drop_duplicates", df, ["a", "b"], "last", ignore_index=False,
                     keep_org_index_when_no_dup=False)
    ph.assert_like_pandas(ours, df.drop_duplicates(["a", "b"], keep="last"),
                          check_index_type=False)


def int_key_frame(rows, seed=0):
    """Integer-like keys (nullable, small, negative, dates, booleans) and values
    with NaN, inf and nulls."""
    rng = np.random.default_rng(seed)
    k = pd.array(rng.integers(-3, 40, rows), dtype="Int64")
    k[rng.random(rows) < 0.05] = pd.NA
    a = rng.normal(0, 10, rows)
    a[rng.random(rows) < 0.05] = np.nan
    a[rng.random(rows) < 0.01] = np.inf
    c = pd.array(rng.integers(-50, 50, rows), dtype="Int64")
    c[rng.random(rows) < 0.05] = pd.NA
    return pd.DataFrame({
        "k": k,
        "j": rng.integers(-2, 2, rows).astype(np.int8),
        "t": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 5, rows), "D"),
        "f": rng.choice([True, False], rows),
        "a": a,
        "c": c,
    })


# 1,100 rows: few groups; 600,000 rows: more than one morsel of rows.
@pytest.mark.parametrize("rows", [1100, 600_000])
@pytest.mark.parametrize("keep", ["first", "last", False])
def test_drop_duplicates_on_integer_keys(rows, keep):
    df = int_key_frame(rows, seed=rows)
    df.loc[df.index[-1]] = df.loc[df.index[0]]  # first and last row equal
    for subset in (["k"], ["k", "j"], ["t", "f"], ["j"], ["k", "t"]):
        for ignore_index in (False, True):
            ours = ph.run_op("drop_duplicates", df, subset, "none" if keep is False else keep,
                             ignore_index=ignore_index, keep_org_index_when_no_dup=False,
                             flags=("",))
            exp = df.drop_duplicates(subset, keep=keep, ignore_index=ignore_index)
            ph.assert_like_pandas(ours, exp, check_index_type=False)
        ours = ph.run_op("duplicated", df, subset, "none" if keep is False else keep,
                         series=True, flags=("",))
        ph.assert_like_pandas(ours, df.duplicated(subset, keep=keep))


def test_drop_duplicates_on_integer_keys_edge_cases():
    # every key unique, every key equal, all keys null, a key spanning the int64 range
    big = np.iinfo(np.int64)
    cases = [
        pd.DataFrame({"k": np.arange(50), "v": np.arange(50.0)}),
        pd.DataFrame({"k": np.full(50, 7), "v": np.arange(50.0)}),
        pd.DataFrame({"k": pd.array([pd.NA] * 5, dtype="Int64"), "v": np.arange(5.0)}),
        pd.DataFrame({"k": np.array([big.min, big.max, big.min, 0], dtype=np.int64),
                      "v": np.arange(4.0)}),
    ]
    for df in cases:
        for keep in ("first", "last", False):
            ours = ph.run_op("drop_duplicates", df, ["k"], "none" if keep is False else keep,
                             ignore_index=False, keep_org_index_when_no_dup=False)
            ph.assert_like_pandas(ours, df.drop_duplicates(["k"], keep=keep),
                                  check_index_type=False)


@pytest.mark.parametrize("rows", [1100, 600_000])
def test_transform_sums_means_counts_on_integer_keys(rows):
    df = int_key_frame(rows, seed=rows + 1)
    df["kf"] = df["k"].astype("float64")  # NaN keys
    for key in ("k", "kf", "j"):
        for func in ("mean", "sum", "count"):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                ours = ph.run_op("groupby_select_transform", df, [key], [func], [], [],
                                 ["a", "c"], flags=("",))
                exp = df.groupby(key)[["a", "c"]].transform(func)
            ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9, atol=1e-9,
                                  check_dtype=False)
        ours = ph.run_op("groupby_transform", df[[key, "a"]], [key], ["size"], [], [],
                         series=True, flags=("",))
        ph.assert_like_pandas(ours, df[[key, "a"]].groupby(key).transform("size"),
                              check_dtype=False)


def test_transform_groups_of_missing_and_infinite_values():
    df = pd.DataFrame({"k": [1, 1, 2, 3, 3, 4, 4, 1],
                       "a": [np.nan, np.nan, 1.0, np.inf, -np.inf, np.inf, 2.0, np.nan],
                       "c": [5, 6, 7, 8, 9, 10, 11, 12]})
    for func in ("mean", "sum", "count"):
        ours = ph.run_op("groupby_select_transform", df, ["k"], [func], [], [], ["a", "c"])
        ph.assert_like_pandas(ours, df.groupby("k")[["a", "c"]].transform(func),
                              check_dtype=False)


def test_drop_duplicates_errors():
    ph.assert_error_like(lambda: ph.run_op("drop_duplicates", DUPS, ["nope"], "first",
                                           ignore_index=False, keep_org_index_when_no_dup=False),
                         KeyError)


@pytest.mark.parametrize("keys, drop, append", [(["a"], True, False), (["a", "b"], False, True),
                                                (["b"], True, True), (["a", "b"], True, False)])
def test_set_index(keys, drop, append):
    df = DUPS.set_index(pd.Index(list("pqrstuvw"), name="i"))
    ours = ph.run_op("set_index", df, keys, df, [], as_axis=False, as_new=False, drop=drop,
                     to_append=append, verify_integrity=False)
    ph.assert_like_pandas(ours, df.set_index(keys, drop=drop, append=append))


def test_set_index_verify_integrity_and_missing_key():
    df = DUPS
    ph.assert_error_like(lambda: ph.run_op("set_index", df, ["a"], df, [], as_axis=False,
                                           as_new=False, drop=True, to_append=False,
                                           verify_integrity=True),
                         ValueError, "Index has duplicate keys")
    ours = ph.run_op("set_index", df.iloc[[0, 2, 4, 5]], ["a", "b"], df, [], as_axis=False,
                     as_new=False, drop=True, to_append=False, verify_integrity=True)
    ph.assert_like_pandas(ours, df.iloc[[0, 2, 4, 5]].set_index(["a", "b"],
                                                                 verify_integrity=True))
    ph.assert_error_like(lambda: ph.run_op("set_index", df, ["zz"], df, [], as_axis=False,
                                           as_new=False, drop=True, to_append=False,
                                           verify_integrity=False),
                         KeyError, "None of ['zz'] are in the columns")


RANKED = FINITE[["k1", "k2", "a", "c"]].set_index(pd.RangeIndex(5, 405))


@pytest.mark.parametrize("method", ["average", "min", "max", "first", "dense"])
@pytest.mark.parametrize("na_option", ["keep", "top", "bottom"])
@pytest.mark.parametrize("ascending", [True, False])
def test_rank(method, na_option, ascending):
    df = RANKED[["k1", "a", "c"]]
    ours = ph.run_op("groupby_rank", df, ["k1"], method, na_option, ascending=ascending,
                     dropna=True)
    exp = df.groupby("k1").rank(method=method, na_option=na_option, ascending=ascending)
    ph.assert_like_pandas(ours, exp)
    ours = ph.run_op("groupby_select_rank", RANKED, ["k2"], ["c", "a"], method, na_option,
                     ascending=ascending, dropna=True)
    exp = RANKED.groupby("k2")[["c", "a"]].rank(method=method, na_option=na_option,
                                                 ascending=ascending)
    ph.assert_like_pandas(ours, exp)


@pytest.mark.parametrize("periods", [1, -2, 0, 3])
def test_shift(periods):
    df = RANKED
    ours = ph.run_op("groupby_shift", df, ["k1"], [], periods, dropna=True, with_selector=False)
    ph.assert_like_pandas(ours, df.groupby("k1").shift(periods))
    ours = ph.run_op("groupby_shift", df, ["k2"], ["a"], periods, dropna=True, with_selector=True)
    ph.assert_like_pandas(ours, df.groupby("k2")[["a"]].shift(periods))


@pytest.mark.parametrize("as_index", [True, False])
def test_corrwith(as_index):
    df = RANKED[["k1", "a"]]
    other = FINITE["b"].set_axis(df.index)
    ours = ph.run_op("groupby_corrwith", df, ["k1"], [], other.to_frame(), as_index=as_index,
                     dropna=True, sort=True, with_selector=False)
    exp = df.groupby("k1", as_index=as_index).corrwith(other)
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9)


def corrwith(df, keys, other, **kw):
    kw = dict(dict(as_index=True, dropna=True, sort=True), **kw)
    return ph.run_op("groupby_corrwith", df, keys, [], other.to_frame(), with_selector=False,
                     **kw)


_RNG = np.random.default_rng(21)
_OTHER = pd.Series(_RNG.normal(0, 1, len(RANKED)), index=RANKED.index, name="o")


@pytest.mark.parametrize("case, other", [
    ("reversed", _OTHER.iloc[::-1]),
    ("fewer labels and some unknown", _OTHER.iloc[::-3].set_axis(
        np.r_[RANKED.index[::-3][:-20], np.arange(1000, 1020)])),
    ("repeated labels", pd.Series(np.arange(12.0) ** 1.5,
                                  index=np.repeat(RANKED.index[:6], 2))),
    ("no common label", _OTHER.set_axis(_OTHER.index + 10_000)),
    ("empty", _OTHER.iloc[:0]),
])
def test_corrwith_pairs_rows_by_label(case, other):
    df = RANKED[["k1", "a"]]
    exp = df.groupby("k1").corrwith(other)
    ph.assert_like_pandas(corrwith(df, ["k1"], other), exp, check_exact=False, rtol=1e-9)
    # Repeated labels in the grouped table pair each row with each.
    twice = pd.concat([df.iloc[:40], df.iloc[:40]])
    ph.assert_like_pandas(corrwith(twice, ["k1"], other, sort=False),
                          twice.groupby("k1", sort=False).corrwith(other),
                          check_exact=False, rtol=1e-9)


def test_corrwith_on_a_multi_level_index_and_categorical_keys():
    rows = len(RANKED)
    df = RANKED[["a"]].set_axis(pd.MultiIndex.from_arrays(
        [RANKED.index.to_numpy(), RANKED["k1"].to_numpy()], names=["i", "k1"]))
    other = _OTHER.rename_axis("i").iloc[::-1]
    ph.assert_like_pandas(corrwith(df, ["k1"], other), df.groupby("k1").corrwith(other),
                          check_exact=False, rtol=1e-9)
    cats = categorical_frame(rows)[["c1", "k", "f"]].set_axis(RANKED.index)
    for keys in (["c1"], ["k", "c1"]):
        for kw in (dict(sort=False), dict(dropna=False), dict(as_index=False)):
            if kw.get("as_index") is False and len(keys) > 1:
                continue  # pandas itself fails to insert the key columns here
            df = cats[keys + ["f"]]
            ours = corrwith(df, keys, other, **kw)
            exp = pandas_groupby(df, keys, lambda g: g.corrwith(other), **kw)
            ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-9)


def test_corrwith_with_several_columns_is_not_available():
    two = FINITE[["a", "b"]].set_axis(RANKED.index)
    ph.assert_error_like(lambda: ph.run_op("groupby_corrwith", RANKED[["k1", "a", "c"]], ["k1"],
                                           [], two, as_index=True, dropna=True, sort=True,
                                           with_selector=False),
                         v.NotImplementedError, "Unsupported GroupByCorrwith: N:N")


ROLL = pd.DataFrame({"a": DF["a"].to_numpy(), "c": DF["c"].to_numpy()},
                    index=pd.RangeIndex(3, 403))


@pytest.mark.parametrize("func", ["sum", "mean", "std", "var", "min", "max", "median", "count"])
@pytest.mark.parametrize("window, min_periods", [(1, -1), (3, -1), (3, 1), (100, 10), (100, -1)])
def test_rolling(func, window, min_periods):
    df = ROLL.assign(a=ROLL["a"].where(np.isfinite(ROLL["a"])))
    ours = ph.run_op("rolling_aggregate", df, window, min_periods, func)
    exp = getattr(df.rolling(window, min_periods=None if min_periods < 0 else min_periods), func)()
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-7, atol=1e-7)


def test_rolling_errors():
    ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", ROLL, 3, -1, ["sum", "mean"]),
                         v.NotImplementedError, "size of aggregate functions is not 1")
    ph.assert_error_like(lambda: ph.run_op("rolling_aggregate", ROLL, -1, -1, "sum"),
                         ValueError, "window must be an integer 0 or greater")
    empty = ph.run_op("rolling_aggregate", ROLL[[]], -1, -1, "sum")
    ph.assert_like_pandas(empty, ROLL[[]])


def test_groups_without_values_and_size_among_other_functions():
    df = pd.DataFrame({"k": [1, 1, 2, 3, 3, 3], "a": [np.nan, np.nan, 1.5, np.nan, 2.0, -1.0],
                       "c": [1, 2, 3, 4, 5, 6]})
    funcs = ["sum", "prod", "mean", "count", "min", "first", "median", "std", "nunique", "size"]
    ph.assert_like_pandas(agg(df, ["k"], [funcs]), df.groupby("k").agg(funcs))
    ph.assert_error_like(lambda: agg(df, [], ["sum"]), ValueError)


def order_frame(rows=4000, seed=3):
    """Many groups (so that every engine form is reached) with missing keys
    whose first rows lie inside the frame, not at its start or end."""
    rng = np.random.default_rng(seed)
    k1 = rng.integers(0, 300, rows).astype(float)
    k1[rng.random(rows) < 0.05] = np.nan
    k1[:5] = [7.0, 250.0, 3.0, 250.0, 12.0]
    k2 = pd.Series(rng.choice([f"s{i}" for i in range(40)] + [None], rows), dtype=object)
    k2[:3] = ["s9", "s1", "s9"]
    return pd.DataFrame({"k1": k1, "k2": k2, "k3": rng.integers(0, 5, rows),
                         "k4": rng.choice([True, False], rows),
                         "a": rng.normal(0, 1, rows), "c": rng.integers(-50, 50, rows)})


ORDER = order_frame()


def key_rows(frame, keys):
    """The key columns' values in row order, None where missing."""
    return [frame[k].astype(object).where(frame[k].notna(), None).tolist() for k in keys]


@pytest.mark.parametrize("keys", [["k1"], ["k2"], ["k3", "k1"], ["k2", "k3", "k4"],
                                  ["k3", "k2", "k1", "k4"]])
@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("engine", ENGINES)
def test_unsorted_groups_in_order_of_first_appearance(keys, dropna, engine):
    """sort=False lists the groups as they first appear, the group of missing
    keys (dropna=False) included, on every engine; sort=True puts it last."""
    df = ORDER[keys + ["a", "c"]]
    flags = (f"-Bzelk,groupby.algo={engine}",)
    try:
        for sort in (False, True):
            for as_index in (True, False):
                ours = agg(df, keys, ["sum", "count"], columns=["c", "a"], relabels=["x", "y"],
                           as_index=as_index, dropna=dropna, sort=sort, flags=flags)
                exp = df.groupby(keys, as_index=as_index, dropna=dropna, sort=sort).agg(
                    x=("c", "sum"), y=("a", "count"))
                got = ours.reset_index() if as_index else ours
                want = exp.reset_index() if as_index else exp
                assert key_rows(got, keys) == key_rows(want, keys)
                ph.assert_like_pandas(ours, exp, check_index_type=dropna or "k2" not in keys)
    finally:
        agg(ORDER[["k3", "a"]], ["k3"], ["sum"], flags=("-Bzelk,groupby.algo=Auto",))


def _sorted_keys():
    """Keys in non-decreasing order with runs of one and of many rows (the
    first and last rows alone in their runs), over 200,000 rows."""
    rng = np.random.default_rng(9)
    runs = rng.integers(1, 4, 90000)
    keys = np.repeat(np.arange(len(runs)) * 3, runs)[:200000]
    keys[-1] = keys[-2] + 1
    return keys


@pytest.mark.parametrize("keep", ["first", "last", False])
@pytest.mark.parametrize("dtype", ["int64", "int32", "datetime64[ns]"])
def test_drop_duplicates_on_a_key_in_order(keep, dtype):
    keys = _sorted_keys()
    k = pd.Series(keys).astype(dtype) if dtype != "datetime64[ns]" else \
        pd.Series(pd.Timestamp("2001-01-01") + pd.to_timedelta(keys, unit="s"))
    df = pd.DataFrame({"k": k, "v": np.arange(len(keys)) * 0.5}, index=np.arange(len(keys)) * 2)
    for frame, ignore_index in [(df, False), (df, True), (df.reset_index(drop=True), False)]:
        ours = ph.run_op("drop_duplicates", frame, ["k"], "none" if keep is False else keep,
                         ignore_index=ignore_index, keep_org_index_when_no_dup=False)
        exp = frame.drop_duplicates(subset=["k"], keep=keep, ignore_index=ignore_index)
        ph.assert_like_pandas(ours, exp, check_index_type=False)


def test_drop_duplicates_on_a_key_nearly_in_order_or_with_nulls():
    # One step down, or a missing key: the rows are found by grouping.
    keys = _sorted_keys().astype(float)
    down = keys.copy()
    down[150000] = 0
    holes = keys.copy()
    holes[[5, 70000]] = np.nan
    for values in (down, holes):
        df = pd.DataFrame({"k": pd.Series(values).astype("Int64" if values is holes else "int64"),
                           "v": np.arange(len(values))})
        for keep in ("first", "last", False):
            ours = ph.run_op("drop_duplicates", df, ["k"], "none" if keep is False else keep,
                             ignore_index=False, keep_org_index_when_no_dup=False)
            ph.assert_like_pandas(ours, df.drop_duplicates(subset=["k"], keep=keep),
                                  check_index_type=False)


# ---------------------------------------------------------------------------
# Categorical keys: pandas lists every category as a group by default, the
# ones no row holds included (0 for sums and counts, missing otherwise).

def categorical_frame(rows=240, seed=11):
    rng = np.random.default_rng(seed)
    c1 = rng.choice(["x", "y", "v", None], rows, p=[0.4, 0.3, 0.2, 0.1])
    k = rng.integers(0, 3, rows)
    k[np.flatnonzero(c1 == None)[:2]] = 9  # noqa: E711  a value only beside missing c1
    f = rng.normal(0, 1, rows)
    f[rng.random(rows) < 0.1] = np.nan
    return pd.DataFrame({
        # unused categories "w" and "z", not in alphabetical order
        "c1": pd.Categorical(c1, categories=["z", "y", "x", "w", "v"]),
        "c2": pd.Categorical(rng.choice([30, 10, None], rows), categories=[10, 20, 30],
                             ordered=True),
        "c3": pd.Categorical(rng.choice(["p", "q"], rows)),
        "k": k,
        "ks": pd.Series(rng.choice(["s", "t", None], rows), dtype=object),
        "i": rng.integers(-5, 9, rows),
        "f": f,
        "b": rng.choice([True, False], rows),
        "s": rng.choice(["aa", "bb", "cc"], rows),
        "t": pd.Timestamp("2024-03-01") + pd.to_timedelta(rng.integers(0, 9, rows), "h"),
    })


CATS = categorical_frame()


def pandas_groupby(df, keys, how, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pandas' warning on the observed default
        return how(df.groupby(list(keys), **kw))


def keep_ordered(expected, df):
    """pandas drops the ordered flag of a categorical key's index level when
    the missing key forms a group (dropna=False); we keep the key's dtype."""
    index = expected.index
    levels = list(index.levels) if isinstance(index, pd.MultiIndex) else [index]
    fixed = []
    for level in levels:
        dtype = df[level.name].dtype if level.name in df.columns else None
        if isinstance(dtype, pd.CategoricalDtype) and level.dtype != dtype:
            level = level.astype(dtype)
        fixed.append(level)
    if isinstance(index, pd.MultiIndex):
        return expected.set_axis(index.set_levels(fixed), axis=0)
    return expected.set_axis(fixed[0], axis=0)


def with_engine(engine, fn):
    try:
        return fn((f"-Bzelk,groupby.algo={engine}",))
    finally:
        agg(ORDER[["k3", "a"]], ["k3"], ["sum"], flags=("-Bzelk,groupby.algo=Auto",))


CAT_FUNCS = ["sum", "prod", "mean", "min", "max", "count", "size", "first", "last", "std",
             "median", "nunique"]


@pytest.mark.parametrize("keys", [["c1"], ["c2"], ["c3"], ["c1", "c2"], ["k", "c1"],
                                  ["c2", "ks", "k"], ["c1", "ks", "c2"], ["b", "c3"]])
@pytest.mark.parametrize("engine", ENGINES)
def test_categorical_keys_list_every_category(keys, engine):
    """One to three keys: the groups are the product of every key's values
    (all categories of a categorical key), in category order or, unsorted,
    in order of appearance with the unused categories last; the fill of an
    unused group depends on the function and, for prod, on the key count."""
    df = CATS[keys + [c for c in ["i", "f", "b"] if c not in keys]]

    def run(flags):
        for sort in (True, False):
            for dropna in (True, False):
                ours = agg(df, keys, [CAT_FUNCS], sort=sort, dropna=dropna, flags=flags)
                exp = pandas_groupby(df, keys, lambda g: g.agg(CAT_FUNCS), sort=sort,
                                     dropna=dropna)
                ph.assert_like_pandas(ours, keep_ordered(exp, df), check_exact=False,
                                      rtol=1e-9)
        if len(keys) == 1:
            ours = agg(df, keys, ["sum"], as_index=False, sort=False, flags=flags)
            exp = pandas_groupby(df, keys, lambda g: g.sum(), as_index=False, sort=False)
            ph.assert_like_pandas(ours, exp)

    with_engine(engine, run)


@pytest.mark.parametrize("keys", [["c1"], ["c1", "ks"], ["k", "c2"]])
def test_categorical_keys_over_text_time_and_bool_values(keys):
    df = CATS[keys + ["s", "t", "b"]]
    funcs = ["min", "max", "first", "last", "count", "nunique"]
    for sort in (True, False):
        ours = agg(df, keys, [funcs], sort=sort)
        exp = pandas_groupby(df, keys, lambda g: g.agg(funcs), sort=sort)
        ph.assert_like_pandas(ours, exp)


def test_categorical_keys_size_selection_named_and_index_level():
    df = CATS[["c1", "k", "i", "f"]]
    for keys in (["c1"], ["k", "c1"]):
        ph.assert_like_pandas(agg(df, keys, ["size"], series=True),
                              pandas_groupby(df, keys, lambda g: g.size()))
        ph.assert_like_pandas(agg(df, keys, ["mean"], selection=["f", "i"], sort=False),
                              pandas_groupby(df, keys, lambda g: g[["f", "i"]].mean(),
                                             sort=False))
        ph.assert_like_pandas(agg(df, keys, ["sum", "max"], columns=["i", "f"],
                                  relabels=["x", "y"], dropna=False),
                              keep_ordered(pandas_groupby(
                                  df, keys, lambda g: g.agg(x=("i", "sum"), y=("f", "max")),
                                  dropna=False), df))
    ph.assert_like_pandas(agg(df, ["c1"], ["size"], as_index=False),
                          pandas_groupby(df, ["c1"], lambda g: g.size(), as_index=False))
    indexed = df.set_index("c1")
    ph.assert_like_pandas(agg(indexed, ["c1", "k"], ["sum"]),
                          pandas_groupby(indexed, ["c1", "k"], lambda g: g.sum()))


def test_categorical_keys_with_values_first_met_late_in_a_long_frame():
    """Key values whose first row lies far into the frame (beyond any first
    block a scan reads) keep their place in the unsorted order."""
    rows = 300_000
    rng = np.random.default_rng(8)
    p = rng.integers(0, 3, rows).astype(float)
    p[rng.random(rows) < 0.01] = np.nan
    p[200_000] = 7.0
    s = pd.Series(rng.choice(["m", "n"], rows), dtype=object)
    s[250_000] = None
    s[260_000] = "late"
    c = pd.Categorical(rng.choice(["b", "a"], rows), categories=["a", "b", "c", "d"])
    c[150_000] = "d"
    df = pd.DataFrame({"p": p, "s": s, "c": c, "v": rng.integers(0, 5, rows)})
    for keys in (["c"], ["s", "c"], ["c", "p"], ["p", "s", "c"]):
        for dropna in (True, False):
            ours = agg(df[keys + ["v"]], keys, [["sum", "count"]], sort=False, dropna=dropna,
                       flags=("",))
            exp = pandas_groupby(df, keys, lambda g: g["v"].agg(["sum", "count"]), sort=False,
                                 dropna=dropna)
            ph.assert_like_pandas(ours.droplevel(0, axis=1), keep_ordered(exp, df),
                                  check_index_type=False)


def test_categorical_keys_of_an_empty_frame():
    empty = CATS.iloc[:0]
    for keys in (["c1"], ["c1", "c2"], ["c1", "ks"]):
        df = empty[keys + ["i", "f"]]
        ours = agg(df, keys, [["sum", "count", "mean"]])
        ph.assert_like_pandas(ours, pandas_groupby(df, keys,
                                                   lambda g: g.agg(["sum", "count", "mean"])))


def test_categorical_product_too_large_is_refused():
    cats = pd.Categorical([0, 1], categories=range(2000))
    df = pd.DataFrame({"a": cats, "b": cats, "c": cats, "v": [1, 2]})
    ph.assert_error_like(lambda: agg(df, ["a", "b", "c"], ["sum"]), ValueError,
                         "Product space too large to allocate arrays!")


def test_categorical_keys_add_no_rows_to_row_wise_operations():
    df = CATS[["c1", "c2", "i", "f"]].set_index(pd.RangeIndex(7, 7 + len(CATS)))
    for keys in (["c1"], ["c1", "c2"]):
        ph.assert_like_pandas(
            ph.run_op("groupby_select_transform", df, keys, ["sum"], [], [], ["f", "i"]),
            pandas_groupby(df, keys, lambda g: g[["f", "i"]].transform("sum")))
        ph.assert_like_pandas(
            ph.run_op("groupby_head", df, keys, [], 2, dropna=True, with_selector=False),
            pandas_groupby(df, keys, lambda g: g.head(2)))
        ph.assert_like_pandas(
            ph.run_op("groupby_select_rank", df, keys, ["f"], "min", "keep", ascending=True,
                      dropna=True),
            pandas_groupby(df, keys, lambda g: g[["f"]].rank(method="min")))


# ---------------------------------------------------------------------------
# Medians of timestamps and durations keep their type.

def temporal_frame(rows=300, seed=3):
    rng = np.random.default_rng(seed)
    k = rng.integers(0, 7, rows)
    # Units whose values a float holds exactly: pandas' median goes through
    # floats, ours is exact in integers.
    t = pd.Series((pd.Timestamp("2024-01-01")
                   + pd.to_timedelta(rng.integers(0, 10**9, rows), "ms")).as_unit("ms"))
    t[rng.random(rows) < 0.1] = pd.NaT
    t[k == 6] = pd.NaT  # a group without any time
    return pd.DataFrame({
        "k": k, "t": t,
        "d": pd.to_timedelta(rng.integers(-10**6, 10**6, rows), "ns"),
        "z": (pd.Timestamp("2024-06-01") + pd.to_timedelta(rng.integers(0, 10**6, rows), "s")
              ).tz_localize("Europe/Paris").as_unit("s"),
        "s": (pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**6, rows), "s")
              ).as_unit("s"),
    })


TIMES = temporal_frame()


def median_skipping_nat(s):
    """pandas 2.3 takes a group's NaT into its timestamp median as a huge
    negative number (a plainly wrong time); the median of the other values
    is what we give."""
    return s.dropna().median()


@pytest.mark.parametrize("engine", ENGINES)
def test_median_of_times_and_durations(engine):
    df = TIMES

    def run(flags):
        ours = agg(df, ["k"], [["median", "min", "count"]], flags=flags)
        exp = df.groupby("k").agg(["median", "min", "count"])
        exp[("t", "median")] = df.groupby("k")["t"].agg(median_skipping_nat).astype(
            df["t"].dtype)
        ph.assert_like_pandas(ours, exp)
        tr = ph.run_op("groupby_select_transform", df, ["k"], ["median"], [], [], ["d", "t"],
                       flags=flags)
        exp = df.groupby("k")[["d"]].transform("median").assign(
            t=df.groupby("k")["t"].transform(median_skipping_nat).astype(df["t"].dtype))
        ph.assert_like_pandas(tr, exp)

    with_engine(engine, run)


def test_median_midpoint_of_durations_truncates_towards_zero():
    df = pd.DataFrame({"k": [1, 1, 2, 2, 3, 3, 3, 3, 4],
                       "d": pd.to_timedelta([-3, 0, 5, 8, -7, -2, 4, 10, 2**62], "ns")})
    ph.assert_like_pandas(agg(df, ["k"], ["median"]), df.groupby("k").median())
    # Exact at full range, where a float median would round.
    big = pd.DataFrame({"k": [1, 1], "d": pd.to_timedelta([2**62 + 1, 2**62 + 3], "ns")})
    assert agg(big, ["k"], ["median"])["d"].iloc[0] == pd.Timedelta(2**62 + 2, "ns")


@pytest.mark.parametrize("engine", ENGINES)
def test_time_keys_with_nat_above_a_positive_minimum(engine):
    """Keys of a narrow range far above zero (the engines give them direct
    slots) with NaT among them: a missing key stays its own group, or goes."""
    rng = np.random.default_rng(11)
    rows = 3000
    times = pd.Series(pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 40, rows), "ns"))
    spans = pd.Series(pd.to_timedelta(rng.integers(5, 40, rows), "ns"))
    for keys in (times, spans):
        keys[rng.random(rows) < 0.1] = pd.NaT
    df = pd.DataFrame({"t": times, "d": spans, "v": rng.normal(size=rows)})
    for key in ("t", "d"):
        for dropna in (True, False):
            ph.assert_like_pandas(
                agg(df[[key, "v"]], [key], [["sum", "count"]], dropna=dropna,
                    flags=(f"-Bzelk,groupby.algo={engine}",)),
                df[[key, "v"]].groupby(key, dropna=dropna).agg(["sum", "count"]))


def test_categorical_key_whose_chunks_have_different_dictionaries(tmp_path):
    """A file read in row groups gives a categorical column whose chunks
    carry dictionaries of their own (here in another order)."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    first = pa.table({"c": pa.array(["b", "a", "b", None]).dictionary_encode(),
                      "v": [1, 2, 3, 4]})
    second = pa.table({"c": pa.DictionaryArray.from_arrays(pa.array([0, 1, 0], pa.int32()),
                                                           pa.array(["d", "a"])),
                       "v": [5, 6, 7]})
    path = tmp_path / "cats.parquet"
    with pq.ParquetWriter(path, first.schema) as writer:
        writer.write_table(first)
        writer.write_table(second.cast(first.schema))
    df = pq.read_table(path).to_pandas()
    for sort in (True, False):
        for dropna in (True, False):
            b = ph.Body()
            t = b.op("read_parquet", str(path), [])
            b.output(b.op("groupby_agg", t, ["c"], [["sum", "count"]], [], [], as_index=True,
                          dropna=dropna, sort=sort))
            ph.assert_like_pandas(b.run(), pandas_groupby(
                df, ["c"], lambda g: g.agg(["sum", "count"]), sort=sort, dropna=dropna))


# ---------------------------------------------------------------------------
# Categorical values: first, last, min and max stay categorical (min and max
# need ordered categories); counting works; arithmetic is refused as pandas
# refuses it.

CAT_VALUES = pd.DataFrame({
    "k": [1, 1, 2, 2, 3, 1],
    "u": pd.Categorical(["x", "y", None, "y", None, "z"], categories=["y", "x", "z", "w"]),
    "o": pd.Categorical(["x", "y", None, "y", None, "x"], categories=["y", "x", "z"],
                        ordered=True),
})


@pytest.mark.parametrize("engine", ENGINES)
def test_categorical_values(engine):
    df = CAT_VALUES
    funcs = ["first", "last", "count", "nunique", "size"]

    def run(flags):
        ph.assert_like_pandas(agg(df, ["k"], [funcs], flags=flags), df.groupby("k").agg(funcs))
        ph.assert_like_pandas(agg(df, ["k"], [["min", "max", "first"]], selection=["o"],
                                  sort=False, flags=flags),
                              df.groupby("k", sort=False)[["o"]].agg(["min", "max", "first"]))
        keyed = df.assign(k=pd.Categorical(df["k"], categories=[3, 2, 1, 0]))
        ph.assert_like_pandas(agg(keyed, ["k"], [["last", "count"]], selection=["k", "o"],
                                  flags=flags),
                              pandas_groupby(keyed, ["k"],
                                             lambda g: g[["k", "o"]].agg(["last", "count"])))

    with_engine(engine, run)


@pytest.mark.parametrize("func", ["sum", "mean", "median", "std", "prod", "min"])
def test_categorical_values_refuse_arithmetic(func):
    df = CAT_VALUES
    ph.assert_error_like(lambda: agg(df, ["k"], [func], selection=["u"]), TypeError,
                         lambda: df.groupby("k")[["u"]].agg(func))


# ---------------------------------------------------------------------------
# NaN in float values is missing for every aggregate, wherever it falls in a
# long column (the columns are scanned in blocks), in float64 and float32,
# and on a sliced input.

@pytest.mark.parametrize("where", ["nowhere", "first block", "last row", "everywhere"])
def test_nan_values_are_missing_in_long_columns(where):
    rows = 200_003
    rng = np.random.default_rng(21)
    f = rng.normal(0, 1, rows)
    nan = {"nowhere": np.zeros(rows, bool), "first block": np.arange(rows) < 3,
           "last row": np.arange(rows) == rows - 1,
           "everywhere": rng.random(rows) < 0.2}[where]
    f[nan] = np.nan
    df = pd.DataFrame({"k": rng.integers(0, 50, rows), "f": f, "g": f.astype("float32")})
    # float32 keeps its type in sums, counts and extremes only (pandas keeps
    # it in means and spreads too: not compared here).
    for columns, funcs in ((["k", "f"], ["sum", "mean", "count", "std", "min", "median"]),
                           (["k", "g"], ["sum", "count", "min", "max"])):
        for frame in (df[columns], df[columns].iloc[7:]):
            got = ph.run_op("groupby_agg", frame, ["k"], [funcs], [], [], as_index=True,
                            dropna=True, sort=True)
            expected = pandas_groupby(frame, ["k"], lambda g: g.agg(funcs), sort=True)
            ph.assert_like_pandas(got, expected, check_exact=False, rtol=1e-5)


def arrow_text_frame(rows, distinct, seed):
    """Keys held as string[pyarrow] over several Arrow chunks (large offsets),
    with missing keys, beside the same frame with object keys."""
    import pyarrow as pa
    rng = np.random.default_rng(seed)
    words = np.array([f"k{i}" * (1 + i % 3) for i in range(distinct)] + ["é", ""], dtype=object)
    k1 = words[rng.integers(0, len(words), rows)]
    k1[rng.random(rows) < 0.05] = None
    k2 = np.array(["x", "yy"], dtype=object)[rng.integers(0, 2, rows)]
    v = rng.integers(-50, 50, rows)
    w = rng.random(rows)
    cut = [0, rows // 3, rows // 3, rows - 7, rows]
    chunk = lambda values: pa.chunked_array(  # noqa: E731
        [pa.array(list(values[a:b]), pa.large_string()) for a, b in zip(cut, cut[1:])])
    table = pa.table({"k1": chunk(k1), "k2": chunk(k2), "v": v, "w": w})
    arrow = table.to_pandas(types_mapper={pa.large_string(): pd.StringDtype("pyarrow")}.get)
    objects = pd.DataFrame({"k1": k1, "k2": k2, "v": v, "w": w})
    return arrow, objects


@pytest.mark.parametrize("distinct", [5, 3000])
@pytest.mark.parametrize("keys", [["k1"], ["k1", "k2"]])
@pytest.mark.parametrize("dropna,sort", [(True, True), (False, True), (True, False), (False, False)])
def test_groupby_arrow_text_keys(distinct, keys, dropna, sort):
    arrow, objects = arrow_text_frame(20000, distinct, seed=distinct + len(keys))
    assert arrow["k1"].array._pa_array.num_chunks > 1
    arrow, objects = arrow[keys + ["v", "w"]], objects[keys + ["v", "w"]]
    funcs = [["sum", "mean", "count", "min", "max", "first"]]
    ours = agg(arrow, keys, funcs, as_index=True, dropna=dropna, sort=sort)
    expected = expected_agg(objects, keys, lambda g: g.agg(funcs[0]), dropna=dropna, sort=sort)
    ph.assert_like_pandas(ours, expected, check_index_type=False)
