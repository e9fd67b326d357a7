"""Nullable kinds, missing values and numbers, through `execute` on "zelk".

One table of cases: each builds a program over pandas inputs (run optimised
and at -O0, which must agree) and the pandas call it stands for; the result
must equal pandas' in values and dtypes, and every missing value must be of
pandas' kind (NA is not NaN, None is not NaN). A case the engine refuses
names the refusal (`Refused`); one it has yet to answer as pandas does is in
KNOWN and must fail."""
import math
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

AO = v.AggregateOptions()
AO.ddof = 1


def missing_kind(x):
    if x is None:
        return "None"
    if x is pd.NA:
        return "NA"
    if x is pd.NaT:
        return "NaT"
    if isinstance(x, (float, np.floating)) and math.isnan(x):
        return "NaN"
    return None


def kinds(obj):
    """The kind of each missing value of a frame, a Series or a scalar."""
    if isinstance(obj, pd.DataFrame):
        return {c: kinds(obj.iloc[:, i]) for i, c in enumerate(obj.columns)}
    if isinstance(obj, pd.Series):
        return [missing_kind(x) for x in obj.array]
    if isinstance(obj, (list, tuple)):
        return [kinds(x) for x in obj]
    return missing_kind(obj)


def check(result, expected):
    if isinstance(expected, tuple):
        assert isinstance(result, tuple) and len(result) == len(expected)
        for r, e in zip(result, expected):
            check(r, e)
        return
    if missing_kind(expected) is not None:
        pass  # a missing scalar: its kind, below
    elif isinstance(expected, (pd.DataFrame, pd.Series)) or not hasattr(expected, "dtype"):
        ph.assert_like_pandas(result, expected)
    else:  # a NumPy or pandas scalar of a dtype
        assert type(result) is type(expected) or (
            isinstance(expected, np.floating) and isinstance(result, float)), (result, expected)
        assert kinds(result) == kinds(expected) and (
            kinds(expected) is not None or result == expected), (result, expected)
    assert kinds(result) == kinds(expected), "missing kinds differ"


class Refused:
    """The engine refuses the call (pandas answers it): the error expected."""

    def __init__(self, exc_class, pattern):
        self.exc_class, self.pattern = exc_class, pattern


def quiet(fn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn()


CASES = {}


def case(name):
    def register(fn):
        CASES[name] = fn
        return fn
    return register


def one(op, *operands, **attributes):
    """A program of one operation (the operand frames given as pandas)."""
    b = ph.Body()
    b.output(b.op(op, *operands, **attributes))
    return b


# ---------------------------------------------------------------------------
# Lost rows and wrong values

@case("text of string[python] through the engine's parquet file, then !=")
def _(tmp_path):
    df = pd.DataFrame({"s": pd.array(["a", None, "b"], dtype="string[python]"), "n": [1, 2, 3]})
    path = str(tmp_path / "s.parquet")
    b = ph.Body()
    b.op("write_parquet", df, path, v.WriteParquetOptions())
    b.run()
    b = ph.Body()
    t = b.op("read_parquet", path, [])
    b.output(b.op("filter", t, b.op("ne.table.scalar", b.op("project", t, ["s"]), "a"),
                  no_align=False))
    read = pd.read_parquet(path)
    return b, lambda: read[read.s != "a"]


BIG = {"Int64": [2**63 - 3, 2**63 - 1, None], "UInt64": [2**64 - 3, 2**64 - 1, None]}


@case("quantile of Int64 and UInt64 near the type's maximum, with NA")
def _(tmp_path):
    df = pd.DataFrame({k: pd.array(x, dtype=k) for k, x in BIG.items()})
    b = ph.Body()
    b.output(b.op("quantile", df, [0.5], "linear"))
    for c in df.columns:
        b.output(b.op("quantile_scalar", b.op("project", df, [c]), 0.5, "linear"))
    return b, lambda: (df.quantile([0.5]), *(df[c].quantile(0.5) for c in df.columns))


BOOL = pd.DataFrame({"b": [True, False, False, True]})


@case("diff of bool: its NaN is missing")
def _(tmp_path):
    b = ph.Body()
    d = b.op("diff", BOOL, 1)
    b.output(d)
    b.output(b.op("isnull", d))
    b.output(b.op("dropna", d, [], 0, ignore_index=False, is_any=True, thresh=-1))
    return b, lambda: (BOOL.diff(), BOOL.diff().isna(), BOOL.diff().dropna())


F64 = pd.DataFrame({"f": pd.array([0.0, 1.0, None, 0.0, 2.0, 1.0], dtype="Float64"),
                    "k": [1, 2, 3, 1, 2, 3]})


def f64_nan(b):
    """F64 with f / 0.0: NaN (a value of Float64), inf, NA."""
    t = b.table(F64)
    return b.op("setitem", t, ["f"], b.op("truediv.table.scalar", b.op("project", t, ["f"]), 0.0),
                ignore_index=False)


def f64_nan_pandas():
    return quiet(lambda: F64.assign(f=F64.f / 0.0))


@case("Float64 NaN is a value: sort's na_position")
def _(tmp_path):
    b = ph.Body()
    t = f64_nan(b)
    for na_last in (False, True):
        b.output(b.op("sort_values", t, ["f"], [True], ignore_index=False, is_series=False,
                      na_pos=na_last, stable=True))
    d = f64_nan_pandas()
    return b, lambda: tuple(d.sort_values("f", na_position=p, kind="stable")
                            for p in ("first", "last"))


@case("Float64 NaN is a value: drop_duplicates")
def _(tmp_path):
    b = ph.Body()
    b.output(b.op("drop_duplicates", b.op("project", f64_nan(b), ["f"]), [], "first",
                  ignore_index=False, keep_org_index_when_no_dup=False))
    return b, lambda: f64_nan_pandas()[["f"]].drop_duplicates()


@case("Float64 NaN is a value: group-by key with dropna is refused")
def _(tmp_path):
    # pandas keeps the NaN group (a value) and drops the NA one; the group-by
    # takes a NaN key for a missing one, so it refuses rather than lose it.
    b = ph.Body()
    b.output(b.op("groupby_agg", f64_nan(b), ["f"], [["sum"]], ["k"], [], as_index=True,
                  dropna=True, sort=True))
    return b, Refused(v.NotImplementedError, "^group-by of a key of pandas' nullable floats")


@case("Float64 NaN is a value: group rank is refused")
def _(tmp_path):
    # pandas ranks each such NaN above every number (4 and 5 here, no tie).
    b = ph.Body()
    t = b.op("assign.scalar", b.op("project", f64_nan(b), ["f"]), ["g"], [1])
    b.output(b.op("groupby_rank", t, ["g"], "average", "keep", ascending=True, dropna=True))
    return b, Refused(v.NotImplementedError, "^rank of pandas' nullable floats holding NaN")


@case("Float64 NaN is a value: group-wise min, max and std skip it")
def _(tmp_path):
    b = ph.Body()
    t = b.op("assign.scalar", b.op("project", f64_nan(b), ["f"]), ["g"], [1])
    b.output(b.op("groupby_agg", t, ["g"], [["min", "max", "std"]], ["f"], [], as_index=True,
                  dropna=True, sort=True))
    d = f64_nan_pandas()[["f"]].assign(g=1)
    return b, lambda: d.groupby("g").agg({"f": ["min", "max", "std"]})


@case("Float64 NaN is a value: group-wise sum is refused")
def _(tmp_path):
    # pandas sums the NaN (a NaN sum) where the group-by skips it as missing.
    b = ph.Body()
    t = b.op("assign.scalar", b.op("project", f64_nan(b), ["f"]), ["g"], [1])
    b.output(b.op("groupby_agg", t, ["g"], ["sum"], [], [], as_index=True, dropna=True,
                  sort=True))
    return b, Refused(v.NotImplementedError, "^group-by sum of pandas' nullable floats")


@case("Float64 NaN is a value: min and the other reductions")
def _(tmp_path):
    b = ph.Body()
    b.force_series = True
    t = b.op("project", f64_nan(b), ["f"])
    funcs = ("min", "max", "sum", "mean", "std", "median", "count")
    for f in funcs:
        b.output(b.op("aggregate", t, f, AO, axis=0))
    b.output(b.op("aggregate_column.scalar", t, "min", AO))
    b.output(b.op("aggregate_column.scalar", t, "median", AO))
    # (a quantile carries the NaN as a value)
    b.output(b.op("quantile_scalar", t, 0.5, "linear"))
    b.output(b.op("quantile", t, 0.5, "linear"))
    d = f64_nan_pandas()[["f"]]
    return b, lambda: (*(d.agg(f) for f in funcs), d.f.min(), d.f.median(), d.f.quantile(0.5),
                       d.quantile(0.5))


@case("Float64 NaN is a value: isin of a Series holding None")
def _(tmp_path):
    b = ph.Body()
    b.force_series = True
    b.output(b.op("isin.vector", b.op("project", f64_nan(b), ["f"]),
                  pd.DataFrame({"v": [None, 1.0, np.nan]}, dtype=object)))
    return b, lambda: f64_nan_pandas().f.isin(pd.Series([None, 1.0, np.nan], dtype=object))


@case("read_csv text: its NaN is not matched by isin([None])")
def _(tmp_path):
    path = tmp_path / "t.csv"
    path.write_text("s,n\na,1\n,2\nb,3\n")
    b = ph.Body()
    t = b.op("read_csv", str(path), v.ReadCSVOptions())
    b.output(b.op("isin", b.op("project", t, ["s"]), [None]))
    return b, lambda: pd.read_csv(path)[["s"]].isin([None])


@case("boolean isin of a Series holding NA, at the NA")
def _(tmp_path):
    df = pd.DataFrame({"b": pd.array([True, None, False], dtype="boolean")})
    values = pd.DataFrame({"v": pd.array([True, None], dtype="boolean")})
    b = one("isin.vector", df, values)
    b.force_series = True
    return b, lambda: df.b.isin(values["v"])


@case("group rank where the key and the value are missing in one row")
def _(tmp_path):
    df = pd.DataFrame({"k": [1.0, np.nan, 1.0, 2.0],
                       "v": pd.array([3, None, 2, None], dtype="Int64")})
    return (one("groupby_rank", df, ["k"], "average", "keep", ascending=True, dropna=True),
            lambda: df.groupby("k").rank())


@case("rolling var and std of windows holding inf")
def _(tmp_path):
    df = pd.DataFrame({"x": [20, 10, 10, np.inf, 1, 1, 2, 3.0],
                       "y": [5, 7, 7, 7, np.nan, np.inf, 7, 3.0]})
    b = ph.Body()
    funcs = ("var", "std", "sum", "mean", "count")
    for f in funcs:
        b.output(b.op("rolling_aggregate", df, 3, 1, f))
    return b, lambda: tuple(df.rolling(3, min_periods=1).agg(f) for f in funcs)


@case("fillna with a dict whose keys match overlapping labels: the first key fills")
def _(tmp_path):
    df = pd.DataFrame({("x", "a"): [np.nan, 2.0, 3.0], ("x", "b"): [1.0, 2.0, np.nan],
                       ("y", "c"): [1.0, 2.0, np.nan]})
    b = ph.Body()
    for keys, values in (([ph.levels("x"), ("x", "b")], [-1.0, -2.0]),
                         ([("x", "b"), ph.levels("x")], [-2.0, -1.0])):
        b.output(b.op("column_wise_apply", df, "fillna", keys, values))
    return b, lambda: (df.fillna({"x": -1.0, ("x", "b"): -2.0}),
                       df.fillna({("x", "b"): -2.0, "x": -1.0}))


@case("where of an object column with a float other")
def _(tmp_path):
    df = pd.DataFrame({"s": ["a", "b", None]})
    b = ph.Body()
    t = b.table(df)
    b.output(b.op("where.scalar", t, b.op("eq.table.scalar", t, "a"), 0.001, 0,
                  cond_is_series=False))
    return b, lambda: df.where(df == "a", 0.001)


# ---------------------------------------------------------------------------
# dtypes

NULLABLE = pd.DataFrame({"i": pd.array([1, None, 3], dtype="Int16"),
                         "u": pd.array([1, 2, None], dtype="UInt8"),
                         "f": pd.array([1.5, None, 3.0], dtype="Float64"),
                         "b": pd.array([True, None, False], dtype="boolean")})


@case("nullable kinds through to_frame and frame arithmetic")
def _(tmp_path):
    b = ph.Body()
    for c in NULLABLE.columns:
        b.output(b.op("to_frame", b.op("project", NULLABLE, [c]), "x", to_rename=True))
    nums = NULLABLE[["i", "u", "f"]]
    b.output(b.op("sub.table.table", nums, nums))
    return b, lambda: (*(NULLABLE[c].to_frame("x") for c in NULLABLE.columns), nums - nums)


@case("replace of a value no column holds keeps int64")
def _(tmp_path):
    df = pd.DataFrame({"i": [1, 2, 3], "f": [1.0, -999.0, 2.0]})
    return (one("replace.scalar", df, -999, vf.scalar(np.nan), regex=False),
            lambda: df.replace(-999, np.nan))


@case("replace of NaN by None in a float column is refused")
def _(tmp_path):
    # pandas gives an object column of floats and None, which a float column
    # cannot hold: refused as any replacement of numbers by None is.
    df = pd.DataFrame({"f": [1.0, np.nan, 3.0]})
    return (one("replace.scalar", df, vf.scalar(np.nan), None, regex=False),
            Refused(v.NotImplementedError, "^replace of numbers by None"))


@case("prod of no rows of Int64 with min_count 0")
def _(tmp_path):
    df = pd.DataFrame({"v": pd.array([], dtype="Int64")})
    b = ph.Body()
    b.force_series = True
    for f in ("prod", "product", "sum"):
        b.output(b.op("aggregate", df, f, AO, axis=0))
    return b, lambda: tuple(df.agg(f) for f in ("prod", "product", "sum"))


F16 = pd.DataFrame({"x": np.array([1.0, 2.0, 4.0], dtype="float16"),
                    "y": np.array([0.5, 2.0, 3.0], dtype="float16")})


@case("float16 with a scalar and with a frame")
def _(tmp_path):
    b = ph.Body()
    for op in ("truediv", "add", "sub", "mul", "pow"):
        b.output(b.op(f"{op}.table.scalar", F16, 2.0))
    for op in ("add", "sub", "mul", "pow"):
        b.output(b.op(f"{op}.table.table", F16, F16))
    return b, lambda: (F16 / 2.0, F16 + 2.0, F16 - 2.0, F16 * 2.0, F16 ** 2.0,
                       F16 + F16, F16 - F16, F16 * F16, F16 ** F16)


@case("no rows: sum(axis=1) of Int8")
def _(tmp_path):
    df = pd.DataFrame({"a": pd.array([], dtype="Int8"), "b": pd.array([], dtype="Int8")})
    b = one("aggregate", df, "sum", AO, axis=1)
    b.force_series = True
    return b, lambda: df.sum(axis=1)


@case("no rows: melt of UInt8 beside text")
def _(tmp_path):
    df = pd.DataFrame({"u": pd.array([], dtype="UInt8"), "s": pd.Series([], dtype=object)})
    return (one("melt", df, [], ["u", "s"], "variable", "value", ignore_index=True),
            lambda: df.melt(value_vars=["u", "s"]))


@case("quantile higher, lower, nearest of UInt16, with no rows, with NA")
def _(tmp_path):
    df = pd.DataFrame({"u": pd.array([], dtype="UInt16")})
    full = pd.DataFrame({"u": pd.array([1, 4, None, 7], dtype="UInt16")})
    whole = pd.DataFrame({"u": pd.array([1, 4, 7], dtype="UInt16")})
    b = ph.Body()
    ways = ("higher", "lower", "nearest", "linear")
    frames = (df, full, whole)
    for frame in frames:
        for how in ways:
            b.output(b.op("quantile", frame, [0.5], how))
    return b, lambda: tuple(f.quantile([0.5], interpolation=h) for f in frames for h in ways)


@case("concat of a no-row piece on a UInt64 index")
def _(tmp_path):
    a = pd.DataFrame({"x": [1, 2]})
    e = pd.DataFrame({"x": pd.Series([], dtype="int64")}, index=pd.Index([], dtype="UInt64"))
    b = ph.Body()
    for pieces in ([a, e], [e, a]):
        b.output(b.op("concat", pieces, ignore_index=False, no_align=False))
    return b, lambda: (pd.concat([a, e]), pd.concat([e, a]))


@case("shifted bool without its NA rows is object")
def _(tmp_path):
    df = pd.DataFrame({"b": [True, False, True]})
    b = ph.Body()
    s = b.op("shift", df, 1)
    b.output(b.op("dropna", s, [], 0, ignore_index=False, is_any=True, thresh=-1))
    return b, lambda: df.shift(1).dropna()


@case("agg of a list per column, its NaN row dropped")
def _(tmp_path):
    df = pd.DataFrame({"a": [1, 2, 3], "b": [1.0, 2.0, 4.0]})
    b = ph.Body()
    agg = b.op("aggregate_specified", df, [["sum"], ["mean"]], ["a", "b"], [], axis=0)
    b.output(agg)
    b.output(b.op("dropna", agg, [], 0, ignore_index=False, is_any=True, thresh=-1))
    e = df.agg({"a": ["sum"], "b": ["mean"]})
    return b, lambda: (e, e.dropna())


@case("explode after str.split of string[pyarrow]")
def _(tmp_path):
    df = pd.DataFrame({"s": pd.array(["a b", None, "c"], dtype="string[pyarrow]")})
    b = ph.Body()
    b.output(b.op("explode", b.op("str_split", df, " ", -1, expand=False, regex=False,
                                  reverse=False), ["s"], ignore_index=False))
    return b, lambda: df.assign(s=df.s.str.split(" ")).explode("s")


@case("concat with an empty unnamed piece, then a selection: no index name")
def _(tmp_path):
    # (the piece has no "x": a selection moved into the pieces kept none of
    # its columns, and the concat left it out)
    a = pd.DataFrame({"x": [1, 2], "y": [3, 4]}, index=pd.Index([5, 6], name="id"))
    e = pd.DataFrame({"y": pd.Series([], dtype="int64")})
    b = ph.Body()
    for pieces in ([a, e], [e, a]):
        b.output(b.op("project", b.op("concat", pieces, ignore_index=False, no_align=False),
                      ["x"]))
    return b, lambda: (pd.concat([a, e])[["x"]], pd.concat([e, a])[["x"]])


ASTYPE = [
    (pd.Series([1.0, np.nan], name="a"), "Int64"),
    (pd.Series([True, False], name="a"), "Int64"),
    (pd.Series([1, 2], name="a"), "Float64"),
    (pd.Series([1, 2], name="a"), "UInt32"),
    (pd.Series([1.0, np.nan], name="a"), "boolean"),
    (pd.Series(pd.array([1, None], dtype="Int64"), name="a"), "Float32"),
    (pd.Series(pd.array([1, None], dtype="Int64"), name="a"), "Int8"),
    (pd.Series(["1", None], name="a"), "Int64"),
    (pd.Series([True, None], dtype=object, name="a"), "boolean"),
]


@case("astype to the nullable kinds")
def _(tmp_path):
    b = ph.Body()
    b.force_series = True
    for s, dtype in ASTYPE:
        b.output(b.op("cast", s, [], [dtype]))
    return b, lambda: tuple(s.astype(dtype) for s, dtype in ASTYPE)


@case("astype to the nullable kinds: pandas' refusals")
def _(tmp_path):
    refused = [(pd.Series([1.5]), "Int64", TypeError), (pd.Series([300]), "Int8", TypeError),
               (pd.Series([0.5]), "boolean", TypeError), (pd.Series([np.inf]), "Int64", OverflowError),
               (pd.Series(pd.to_datetime(["2020"])), "Int64", TypeError),
               (pd.Series([2**63], dtype="uint64"), "Int64", TypeError)]
    for s, dtype, exc in refused:
        ph.assert_error_like(lambda: ph.run_op("cast", s, [], [dtype]), exc,
                             lambda: s.astype(dtype))
    return None, None


MASKED_INTS = pd.DataFrame({"u": pd.array([1, None, 3], dtype="UInt8"),
                            "i": pd.array([1, None, 3], dtype="Int32")})


@case("nullable integers keep their width: fillna, + a Python number, replace of no value")
def _(tmp_path):
    b = ph.Body()
    b.output(b.op("fillna_scalar", MASKED_INTS, 7, [], []))
    b.output(b.op("fillna_scalar", MASKED_INTS[["i"]], 2.0, [], []))
    b.output(b.op("add.table.scalar", MASKED_INTS, vf.scalar(1)))
    b.output(b.op("replace.scalar", MASKED_INTS, 0.0, 2.5, regex=False))
    return b, lambda: (MASKED_INTS.fillna(7), MASKED_INTS[["i"]].fillna(2.0), MASKED_INTS + 1,
                       MASKED_INTS.replace(0.0, 2.5))


SIZED = pd.DataFrame({"k": [1, 1, 2], "a": pd.array([1, None, 2], dtype="Int16"),
                      "s": pd.array(["x", None, "y"], dtype="string[python]")})


def sizes(as_index):
    b = ph.Body()
    b.force_series = as_index
    for sel in ("a", "s"):
        b.output(b.op("groupby_select_agg", SIZED, ["k"], ["size"], [], [], sel,
                      as_index=as_index, dropna=True, sort=True))
    return b, lambda: tuple(SIZED.groupby("k", as_index=as_index)[sel].size()
                            for sel in ("a", "s"))


# (as_index=True gives the same Int64 Series; its name is pinned with the group-by's names)
case("group sizes of one selected nullable column are Int64")(lambda tmp_path: sizes(False))


@case("fillna of float32 with a Python number stays float32")
def _(tmp_path):
    df = pd.DataFrame({"a": np.array([1, np.nan], "float32"), "b": [np.nan, 2.0]})
    b = ph.Body()
    for value in (1.5, 7, 0.1):
        b.output(b.op("fillna_scalar", df, value, [], []))
    return b, lambda: tuple(df.fillna(value) for value in (1.5, 7, 0.1))


@case("string[python] plus a text stays string[python]")
def _(tmp_path):
    df = pd.DataFrame({"s": pd.array(["a", None], dtype="string[python]")})
    return one("add.table.scalar", df, vf.scalar("b")), lambda: df + "b"


# ---------------------------------------------------------------------------
# Refused where pandas answers

@case("scalar column into no rows beside string[python]")
def _(tmp_path):
    df = pd.DataFrame({"s": pd.array([], dtype="string[python]")})
    b = ph.Body()
    b.output(b.op("assign.scalar", df, ["x"], [2]))
    return b, lambda: df.assign(x=2)


@case("rolling min and max of integers beyond 2**53")
def _(tmp_path):
    df = pd.DataFrame({"i": [2**62, 2**62 + 1, 5],
                       "n": pd.array([2**62, None, 2**62 + 3], dtype="Int64"),
                       "u": pd.array([2**64 - 1, 2**63, 3], dtype="UInt64")})
    b = ph.Body()
    for f in ("min", "max"):
        b.output(b.op("rolling_aggregate", df, 2, 1, f))
    return b, lambda: tuple(df.rolling(2, min_periods=1).agg(f) for f in ("min", "max"))


@case("rolling functions of half floats and float32")
def _(tmp_path):
    # pandas' windows run over float64 whatever the width of the floats.
    df = pd.DataFrame({"h": np.array([0, 1, 2, np.nan, 4, np.inf], dtype="float16"),
                       "f": np.array([0.1, 1, 2, 3, np.nan, 5], dtype="float32")})
    funcs = ("sum", "mean", "median", "min", "max", "std", "var", "count")
    b = ph.Body()
    for f in funcs:
        b.output(b.op("rolling_aggregate", df, 2, 1, f))
    return b, lambda: tuple(df.rolling(2, min_periods=1).agg(f) for f in funcs)


@case("group-shifted bool, all missing, compared with text")
def _(tmp_path):
    # (pandas' objects NaN compare False; a True there would raise TypeError)
    df = pd.DataFrame({"k": [1, 2, 3], "b": [True, False, True]})
    b = ph.Body()
    s = b.op("groupby_shift", df, ["k"], ["b"], 1, dropna=True, with_selector=True)
    b.output(b.op("lt.table.scalar", s, "x"))
    b.output(b.op("le.table.scalar", s, "x"))
    s_ = df.groupby("k")[["b"]].shift(1)
    return b, lambda: (s_ < "x", s_ <= "x")


@case("& and | of a bool Series with an empty Series")
def _(tmp_path):
    s = pd.Series([True, False, True], index=list("bca"), name="a")
    e = pd.Series([], dtype=object, name="a")
    b = ph.Body()
    b.output(b.op("and.vector.vector", s, e))
    b.output(b.op("or.vector.vector", s, e))
    return b, lambda: (s & e, s | e)


# Known differences, each a row that must fail until it is mended.
KNOWN = {
    "explode after str.split of string[pyarrow]":
        "pandas' lists of texts are objects, and so are their exploded texts (NA objects where "
        "missing); the engine's texts keep the string dtype",
}


@pytest.mark.parametrize("name", [
    pytest.param(n, marks=pytest.mark.xfail(reason=KNOWN[n], strict=True)) if n in KNOWN else n
    for n in CASES])
def test_like_pandas(name, tmp_path):
    body, expected = CASES[name](tmp_path)
    if body is None:  # the case checked itself
        return
    if isinstance(expected, Refused):
        ph.assert_error_like(body.run, expected.exc_class, re.compile(expected.pattern))
        return
    check(body.run(), quiet(expected))
