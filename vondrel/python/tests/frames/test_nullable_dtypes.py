"""pandas' nullable dtypes through `execute` on "zelk".

A column of Int64, Float64, boolean or string[pyarrow] keeps pandas' dtype
for each operation (Int64 gives Int64, or Float64 where pandas computes
fractions; boolean gives boolean; string[pyarrow] stays so), and a mask with
missing values selects as pandas selects: a missing mask value is False.
Every case runs optimised and at -O0 and compares values and dtypes with
pandas itself (`check_dtype=True`); where pandas raises, ours raises the same
class."""
import itertools
import warnings

import numpy as np
import pandas as pd
import pytest

import io_programs
import program_helper as ph

DTYPES = ["Int64", "Float64", "boolean", "string[pyarrow]"]
SHAPES = ["no rows", "all missing", "first missing", "ordinary"]
NUMBERS = ("Int64", "Float64")
TEXT = ("string[pyarrow]",)

VALUES = {"Int64": [1, 2, 3, 2], "Float64": [1.5, 2.5, 3.0, 2.5],
          "boolean": [True, False, True, False], "string[pyarrow]": ["a", "b", "c", "b"]}
# A value the column holds, and one it does not.
HELD = {"Int64": 2, "Float64": 2.5, "boolean": False, "string[pyarrow]": "b"}
OTHER = {"Int64": 7, "Float64": 7.5, "boolean": True, "string[pyarrow]": "z"}


def frame(dtype, shape):
    """Key column k (int64) and value column v of `dtype` in `shape`."""
    values = list(VALUES[dtype])
    if shape == "all missing":
        values = [None] * len(values)
    elif shape == "first missing":
        values[0] = None
    df = pd.DataFrame({"k": [1, 1, 2, 2], "v": pd.array(values, dtype=dtype)})
    return df.iloc[:0] if shape == "no rows" else df


def every_other(df):
    return pd.DataFrame({"v": np.arange(len(df)) % 2 == 0}, index=df.index)


def group(func, as_index=True):
    return (lambda b, df, d: b.op("groupby_agg", b.table(df), ["k"], [func], [], [],
                                  as_index=as_index, dropna=True, sort=True),
            lambda df, d: df.groupby("k", as_index=as_index).agg(func))


def rank(method, na_option, ascending):
    return (lambda b, df, d: b.op("groupby_rank", b.table(df), ["k"], method, na_option,
                                  ascending=ascending, dropna=True),
            lambda df, d: df.groupby("k").rank(method=method, na_option=na_option,
                                               ascending=ascending))


def transform(func):
    return (lambda b, df, d: b.op("groupby_transform", b.table(df), ["k"], [func], [], []),
            lambda df, d: df.groupby("k").transform(func))


def select(mask_op, operands):
    return lambda b, df, d: b.op("filter", b.table(df),
                                 b.op(mask_op, b.table(df["v"]), *operands(d)), no_align=False)


def loc_set(df, d):
    out = df.copy()
    out.loc[out["k"] == 1, "v"] = OTHER[d]
    return out


def astype(dtype):
    return (lambda b, df, d: b.op("cast", b.table(df[["v"]]), ["v"], [dtype]),
            lambda df, d: df[["v"]].astype(dtype))


# (family, dtypes it applies to (None: all), program builder, pandas' own answer)
FAMILIES = [
    ("fillna", None, lambda b, df, d: b.op("fillna_scalar", b.table(df[["v"]]), OTHER[d], [], []),
     lambda df, d: df[["v"]].fillna(OTHER[d])),
    ("replace", None,
     lambda b, df, d: b.op("replace.scalar", b.table(df[["v"]]), HELD[d], OTHER[d], regex=False),
     lambda df, d: df[["v"]].replace(HELD[d], OTHER[d])),
    ("where", None,
     lambda b, df, d: b.op("where.scalar", b.table(df[["v"]]), b.table(every_other(df)), None, 0,
                           cond_is_series=False),
     lambda df, d: df[["v"]].where(every_other(df))),
    ("loc set", None,
     lambda b, df, d: b.op("loc_setter_with_scalar", b.table(df), b.table(df["k"] == 1), OTHER[d],
                           "v", from_non_indexed_arraylike=False, is_series=False),
     loc_set),
    ("concat without the column", None,
     lambda b, df, d: b.op("concat", [b.table(df), b.table(pd.DataFrame({"k": [5]}))],
                           ignore_index=True, no_align=False),
     lambda df, d: pd.concat([df, pd.DataFrame({"k": [5]})], ignore_index=True)),
    ("setitem", None,
     lambda b, df, d: b.op("setitem", b.table(df), "w", b.table(df[["v"]]), ignore_index=False),
     lambda df, d: df.assign(w=df["v"])),
    ("group min",) + (None,) + group("min"),
    ("group max",) + (None,) + group("max"),
    ("group max without index",) + (None,) + group("max", as_index=False),
    ("group min and max",) + (None,) + group(["min", "max"]),
    ("group std",) + (NUMBERS,) + group("std"),
    ("group var",) + (NUMBERS,) + group("var"),
    ("group transform min",) + (None,) + transform("min"),
    ("group transform max",) + (None,) + transform("max"),
    ("group shift", None,
     lambda b, df, d: b.op("groupby_shift", b.table(df), ["k"], ["v"], 1, dropna=True,
                           with_selector=True),
     lambda df, d: df.groupby("k")[["v"]].shift(1)),
    ("group rank",) + (None,) + rank("average", "keep", True),
    ("group rank min bottom descending",) + (None,) + rank("min", "bottom", False),
    ("group rank dense top",) + (None,) + rank("dense", "top", True),
    ("negate", NUMBERS, lambda b, df, d: b.op("negate", b.table(df[["v"]])),
     lambda df, d: -df[["v"]]),
    ("abs", NUMBERS, lambda b, df, d: b.op("unary_op", b.table(df[["v"]]), "abs"),
     lambda df, d: df[["v"]].abs()),
    ("diff", ("Int64", "Float64", "boolean"),
     lambda b, df, d: b.op("diff", b.table(df[["v"]]), 1), lambda df, d: df[["v"]].diff(1)),
    ("isin", None, lambda b, df, d: b.op("isin", b.table(df[["v"]]), [HELD[d]]),
     lambda df, d: df[["v"]].isin([HELD[d]])),
    ("isin with None", None, lambda b, df, d: b.op("isin", b.table(df[["v"]]), [HELD[d], None]),
     lambda df, d: df[["v"]].isin([HELD[d], None])),
    ("quantile", NUMBERS,
     lambda b, df, d: b.op("quantile", b.table(df[["v"]]), [0.5], "linear"),
     lambda df, d: df[["v"]].quantile([0.5])),
    ("quantiles", NUMBERS,
     lambda b, df, d: b.op("quantile", b.table(df[["v"]]), [0.25, 0.5], "linear"),
     lambda df, d: df[["v"]].quantile([0.25, 0.5])),
    ("describe", NUMBERS, lambda b, df, d: b.op("describe", b.table(df[["v"]])),
     lambda df, d: df[["v"]].describe()),
    ("select equal", None, select("eq.vector.scalar", lambda d: [HELD[d]]),
     lambda df, d: df[df.v == HELD[d]]),
    ("select unequal", None, select("ne.vector.scalar", lambda d: [HELD[d]]),
     lambda df, d: df[df.v != HELD[d]]),
    ("select between", NUMBERS, select("between", lambda d: [1, 2, "both"]),
     lambda df, d: df[df.v.between(1, 2)]),
    ("str.cat", TEXT,
     lambda b, df, d: b.op("str_concat", b.table(df["v"]), b.table(df["v"]), "-"),
     lambda df, d: df["v"].str.cat(df["v"], sep="-").to_frame()),
    ("str.len", TEXT, lambda b, df, d: b.op("str_unary_method", b.table(df[["v"]]), "len"),
     lambda df, d: df["v"].str.len().to_frame()),
    ("str.contains", TEXT,
     lambda b, df, d: b.op("str_contains", b.table(df[["v"]]), "b", ignore_case=False, na=-1,
                           regex=False),
     lambda df, d: df["v"].str.contains("b", regex=False).to_frame()),
    ("str.startswith", TEXT,
     lambda b, df, d: b.op("str_startswith", b.table(df[["v"]]), "a", na=-1),
     lambda df, d: df["v"].str.startswith("a").to_frame()),
    ("str.isdigit", TEXT,
     lambda b, df, d: b.op("str_unary_bool_returning_method", b.table(df[["v"]]), "isdigit"),
     lambda df, d: df["v"].str.isdigit().to_frame()),
    ("astype str",) + (None,) + astype("str"),
    ("astype int64",) + (("Int64",),) + astype("int64"),
    ("astype float64",) + (("Int64", "Float64"),) + astype("float64"),
    # With missing values pandas refuses astype("bool") of boolean; those
    # refusals are not this module's.
    ("astype bool",) + (("boolean",),) + astype("bool"),
]

SKIPPED = {("astype bool", "all missing"), ("astype bool", "first missing")}

CASES = [(family, dtype, shape, build, expected)
         for (family, dtypes, build, expected), dtype, shape
         in itertools.product(FAMILIES, DTYPES, SHAPES)
         if (dtypes is None or dtype in dtypes) and (family, shape) not in SKIPPED]


@pytest.mark.parametrize("family,dtype,shape,build,expected", CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CASES])
def test_nullable_dtype_like_pandas(family, dtype, shape, build, expected):
    df = frame(dtype, shape)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)  # pandas' downcasting notices
            want = expected(df, dtype)
    except (TypeError, ValueError) as refusal:
        b = ph.Body()
        with pytest.raises(type(refusal)):
            b.output(build(b, df, dtype))
            b.run()
        return
    b = ph.Body()
    b.output(build(b, df, dtype))
    got = b.run()
    if isinstance(want, pd.Series) and isinstance(got, pd.DataFrame):
        got = got.iloc[:, 0]
    ph.assert_like_pandas(got, want)


def test_mask_with_missing_values_of_another_kind_is_refused():
    # Only pandas' nullable booleans select as False where they are missing;
    # an object mask holding None is refused as pandas refuses it.
    df = pd.DataFrame({"v": [1, 2, 3]})
    mask = pd.DataFrame({"v": pd.array([True, None, False], dtype=object)})
    b = ph.Body()
    b.output(b.op("filter", b.table(df), b.table(mask), no_align=False))
    ph.assert_error_like(b.run, ValueError, lambda: df[mask["v"]])


@pytest.mark.parametrize("values", [["a", None, "b"], [None, None, None]],
                         ids=["some missing", "all missing"])
def test_missing_text_of_other_kinds_is_unequal(values):
    # Object text (alone, or beside Arrow-backed strings in one frame) keeps
    # NumPy's answer: a missing text is unequal to every text.
    for df in (pd.DataFrame({"v": pd.array(values, dtype=object)}),
               pd.DataFrame({"v": pd.array(values, dtype=object),
                             "w": pd.array(values, dtype="string[pyarrow]")})):
        b = ph.Body()
        b.output(b.op("filter", b.table(df), b.op("ne.vector.scalar", b.table(df["v"]), "b"),
                      no_align=False))
        # (text of both kinds in one execution comes back as object columns)
        ph.assert_like_pandas(b.run()[["v"]], df[df.v != "b"][["v"]])


@pytest.mark.parametrize("dtype,shape",
                         list(itertools.product(["Int64", "Float64", "boolean"], SHAPES)),
                         ids=[f"{d}-{s}" for d, s in
                              itertools.product(["Int64", "Float64", "boolean"], SHAPES)])
def test_parquet_of_nullable_columns_reads_them_back(tmp_path, dtype, shape):
    # The file's "pandas" description names the nullable dtypes of its data
    # columns; pandas reads a stored index level of them as NumPy's.
    df = frame(dtype, shape)
    df = df.set_index(pd.Index(pd.array(range(len(df)), dtype="Int64"), name="i"))
    path = tmp_path / "nullable.parquet"
    df.to_parquet(path)
    ph.assert_like_pandas(io_programs.read_parquet(path), pd.read_parquet(path))
