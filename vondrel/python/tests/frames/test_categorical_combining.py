"""Operations that combine categoricals or spell their categories, against pandas.

The categoricals of test_categorical_dtypes (10 category dtypes, ordered or
not, a missing value, an unused category, categories out of value order), as
one chunk or as two (the program concatenates two halves of the frame first),
through text conversion, get_dummies, concat, melt, where and group-by. Each
case runs optimised and at -O0 and compares values and dtypes: the categories'
own dtype, their order and `ordered`.
"""
import re

import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v
from io_programs import csv_options
from test_categorical_dtypes import CATEGORIES, KINDS, frame


def run(program, df, chunks):
    """`program(body, table)` over `df`, given as one chunk or as two."""
    b = ph.Body()
    if chunks == 1:
        table = b.table(df)
    else:
        table = b.op("concat", [df.iloc[:3], df.iloc[3:]], ignore_index=False, no_align=False)
    b.output(program(b, table))
    return b.run()


def reordered(df):
    """The frame with its categories reversed (the same categories, unordered)."""
    cats = df["c"].cat.categories[::-1]
    return df.assign(c=df["c"].cat.reorder_categories(cats, ordered=False))


def other_rows(df):
    """Column c of `df` in reverse row order, on df's own index."""
    return df[["c"]].iloc[::-1].set_axis(df.index)


def loc_set(df, mask, values):
    out = df.copy()
    out.loc[mask, "c"] = values
    return out


def halves_even(df):
    return (df["v"] % 2 == 0).to_frame("c")


# (name, rows, ours(body, table, df), pandas(df)): `rows` picks the rows of
# the fixture the case reads (None: all of them).
OPERATIONS = [
    ("astype(str)", None,
     lambda b, t, df: b.op("cast", t, ["c"], ["str"]),
     lambda df: df.astype({"c": str})),
    ("astype(str), none missing", [0, 2, 3, 4],
     lambda b, t, df: b.op("cast", t, ["c"], ["str"]),
     lambda df: df.astype({"c": str})),
    ("get_dummies", None,
     lambda b, t, df: b.op("get_dummies", t, ["c"], None, "_", "bool", drop_first=False),
     lambda df: pd.get_dummies(df, columns=["c"], dtype=bool)),
    ("get_dummies, no rows", [],
     lambda b, t, df: b.op("get_dummies", t, ["c"], None, "_", "bool", drop_first=False),
     lambda df: pd.get_dummies(df, columns=["c"], dtype=bool)),
    ("concat, categories in another order", None,
     lambda b, t, df: b.op("concat", [t, reordered(df)], ignore_index=True, no_align=False),
     lambda df: pd.concat([df, reordered(df)], ignore_index=True)),
    ("concat, a piece without the column", None,
     lambda b, t, df: b.op("concat", [t, df[["v"]]], ignore_index=True, no_align=False),
     lambda df: pd.concat([df, df[["v"]]], ignore_index=True)),
    ("melt of two categoricals of one dtype", None,
     lambda b, t, df: b.op("melt", b.op("setitem", t, "c2", other_rows(df), ignore_index=False),
                           None, ["c", "c2"], None, "value", ignore_index=True),
     lambda df: df.assign(c2=other_rows(df)["c"]).melt(value_vars=["c", "c2"])),
    ("where, other of the same dtype", None,
     lambda b, t, df: b.op("where.table", b.op("project", t, ["c"]), halves_even(df),
                           other_rows(df), 0, cond_is_series=False),
     lambda df: df[["c"]].where(halves_even(df), other_rows(df))),
    ("loc-set from a Series of the same dtype", None,
     lambda b, t, df: b.op("if_else_assignment_with_vector", t, halves_even(df)["c"],
                           other_rows(df)["c"], ["c"]),
     lambda df: loc_set(df, halves_even(df)["c"], other_rows(df)["c"])),
    ("astype(category)", None,
     lambda b, t, df: b.op("cast", t, ["c"], ["category"]),
     lambda df: df.astype({"c": "category"})),
    ("group-by key", None,
     lambda b, t, df: b.op("groupby_agg", t, ["c"], ["sum"], [], [], as_index=True,
                           dropna=True, sort=True),
     lambda df: df.groupby("c", observed=False).agg("sum")),
    ("group-by key, all missing", [1, 5],
     lambda b, t, df: b.op("groupby_agg", t, ["c"], ["sum"], [], [], as_index=True,
                           dropna=True, sort=True),
     lambda df: df.groupby("c", observed=False).agg("sum")),
    ("group-by value", None,
     lambda b, t, df: b.op("groupby_agg", t, ["v"], ["first"], [], [], as_index=True,
                           dropna=True, sort=True),
     lambda df: df.groupby("v").agg("first")),
]

# Kinds whose missing categories pandas converts to NaT or NA objects among
# the texts (pandas' nullable kinds among them): refused (the engine's text
# columns hold neither).
MISSING_OBJECTS = {"datetime64", "zoned", "timedelta64", "period[M]", "string[pyarrow]",
                   "string[python]", "Int64", "UInt8", "Float64", "boolean"}
REFUSED = {(kind, "astype(str)") for kind in MISSING_OBJECTS}
REFUSED |= {("interval", "group-by key"), ("interval", "group-by key, all missing")}


@pytest.mark.parametrize("chunks", [1, 2], ids=["one chunk", "two chunks"])
@pytest.mark.parametrize("ordered", [False, True], ids=["unordered", "ordered"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,rows,ours,theirs", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_combining_categoricals_like_pandas(name, rows, ours, theirs, kind, ordered, chunks):
    df = frame(kind, ordered)
    if rows is not None:
        df = df.iloc[rows]
    if (kind, name) in REFUSED:
        ph.assert_error_like(lambda: run(lambda b, t: ours(b, t, df), df, chunks),
                             v.NotImplementedError)
        return
    try:
        expected = theirs(df)
    except (TypeError, ValueError) as error:  # pandas refuses: so do we
        base = ValueError if isinstance(error, ValueError) else TypeError
        ph.assert_error_like(lambda: run(lambda b, t: ours(b, t, df), df, chunks), base)
        return
    ph.assert_like_pandas(run(lambda b, t: ours(b, t, df), df, chunks), expected)


def test_get_dummies_of_plain_times_spells_them_as_pandas():
    # Timestamps without a fraction of a second, zoned times with their
    # offset, durations and periods as pandas prints them alone.
    df = pd.DataFrame({
        "t": pd.to_datetime(["2021-03-04 05:06", "2021-03-04 00:00", None]),
        "z": pd.to_datetime(["2021-03-01 06:30", None, "2021-07-01 00:00"])
               .tz_localize("Europe/Paris"),
        "d": pd.to_timedelta(["3 days", "1 days 00:00:00.5", None]),
    })
    ours = ph.run_op("get_dummies", df, ["t", "z", "d"], None, "_", "bool", drop_first=False)
    ph.assert_like_pandas(ours, pd.get_dummies(df, columns=["t", "z", "d"], dtype=bool))


def test_text_of_categories_after_read_and_concat():
    # The categories' texts come from one home whatever made the column:
    # a concat of other categories of one dtype keeps pandas' spelling.
    cats = CATEGORIES["period[M]"]
    a = pd.DataFrame({"c": pd.Categorical.from_codes([0, 1], categories=cats[:2])})
    b = pd.DataFrame({"c": pd.Categorical.from_codes([1, 0], categories=cats[:2])})
    both = pd.concat([a, b], ignore_index=True)
    ours = run(lambda body, t: body.op("cast", t, ["c"], ["str"]), both, 2)
    ph.assert_like_pandas(ours, both.astype(str))
    # Durations of whole days only: "3 days", as pandas converts them.
    days = pd.DataFrame({"c": pd.Categorical(pd.to_timedelta(["3 days", "1 days"]))})
    ph.assert_like_pandas(ph.run_op("cast", days, ["c"], ["str"]), days.astype(str))


def test_text_of_categories_read_from_csv(tmp_path):
    path = tmp_path / "c.csv"
    path.write_text("a,b\n1,x\n2,\n3,y\n4,x\n")
    theirs = pd.read_csv(path, dtype={"b": "category"})
    for ours, expected in (
            (lambda b, t: b.op("cast", t, ["b"], ["str"]), theirs.astype({"b": str})),
            (lambda b, t: b.op("get_dummies", t, ["b"], None, "_", "bool", drop_first=False),
             pd.get_dummies(theirs, columns=["b"], dtype=bool))):
        body = ph.Body()
        table = body.op("read_csv", str(path), csv_options(column_types={"b": "category"}))
        body.output(ours(body, table))
        ph.assert_like_pandas(body.run(), expected)


def test_missing_time_categories_to_text_are_refused_by_name():
    df = frame("datetime64")
    ph.assert_error_like(lambda: ph.run_op("cast", df, ["c"], ["str"]), v.NotImplementedError,
                         re.compile(r"astype\(str\) of a categorical with missing values"))
