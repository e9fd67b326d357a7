"""Categorical, period and interval keys of merges and index joins through
`execute` on "zelk" (optimised and at -O0), against pandas: the key's dtype
(categories, their order, `ordered`), the rows and their order, and pandas'
exception class where it refuses.

The table pairs a categorical key of each category dtype (pandas' nullable
kinds among them) with a key of the same categories, the same in another
order (unordered and ordered), other categories, a plain key of the values
and the other `ordered` flag, on one key of both sides, on keys of two
names, as the index of both sides and as the index of one side against a
column of the other, with and without missing keys.
"""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

CATEGORIES = {
    "int64": pd.Index([30, 10, 20, 40]),
    "Int64": pd.Index(pd.array([30, 10, 20, 40], dtype="Int64")),
    "UInt8": pd.Index(pd.array([30, 10, 20, 40], dtype="UInt8")),
    "float64": pd.Index([1.5, 0.5, 2.5, 3.5]),
    "Float64": pd.Index(pd.array([1.5, 0.5, 2.5, 3.5], dtype="Float64")),
    "object": pd.Index(["c", "a", "b", "d"], dtype=object),
    "string[pyarrow]": pd.Index(["c", "a", "b", "d"], dtype="string[pyarrow]"),
    "bool": pd.Index([True, False]),
    "boolean": pd.Index(pd.array([True, False], dtype="boolean")),
    "datetime64": pd.to_datetime(["2021-03-01", "2021-01-01", "2021-02-01", "2021-04-01"]),
    "zoned": pd.to_datetime(["2021-01-01 10:00", "2021-01-01 08:00", "2021-07-02 00:00",
                             "2021-01-03 00:00"]).tz_localize("Europe/Paris"),
    "timedelta64": pd.to_timedelta(["3 days", "1 days", "2 days 01:00:00", "4 days"]),
    "period[M]": pd.PeriodIndex(["2021-03", "2021-01", "2021-02", "2021-04"], freq="M"),
    "interval": pd.IntervalIndex.from_breaks([0, 1, 2, 3, 4])[[2, 0, 1, 3]],
}
KINDS = list(CATEGORIES)
HOWS = ["inner", "left", "right", "outer"]

# Codes of the two sides' keys (-1 missing). The inner merges have another
# row count than the left side: pandas keeps the left order only then.
LEFT_CODES = [0, 1, -1, 2, 0, 3, 1]
RIGHT_CODES = [1, 2, 0, -1, 1]


def categorical(kind, codes, categories=None, ordered=False):
    categories = CATEGORIES[kind] if categories is None else categories
    codes = [min(c, len(categories) - 1) for c in codes]
    return pd.Categorical.from_codes(codes, dtype=pd.CategoricalDtype(categories, ordered))


def partner(kind, name, codes):
    """The right key: `name` says how its dtype stands to the left's."""
    c = CATEGORIES[kind]
    if name == "same":
        return categorical(kind, codes, c)
    if name == "reordered":
        return categorical(kind, codes, c[::-1])
    if name == "reordered, ordered":
        return categorical(kind, codes, c[::-1], ordered=True)
    if name == "other":
        return categorical(kind, codes, c[:-1] if len(c) > 2 else c[:1])
    if name == "flag":
        return categorical(kind, codes, c, ordered=True)
    values = pd.Series(categorical(kind, codes, c))
    # plain: the values themselves (float64 or object where one is missing)
    try:
        return values.astype(c.dtype).array
    except (TypeError, ValueError):
        return values.astype(object).infer_objects().array


PARTNERS = ["same", "reordered", "reordered, ordered", "other", "plain", "flag"]


def frames(kind, name, missing):
    left_codes = LEFT_CODES if missing else [c if c >= 0 else 0 for c in LEFT_CODES]
    right_codes = RIGHT_CODES if missing else [c if c >= 0 else 3 for c in RIGHT_CODES]
    ordered = name == "reordered, ordered"
    left = pd.DataFrame({"k": categorical(kind, left_codes, ordered=ordered), "x": range(7)})
    right = pd.DataFrame({"k": partner(kind, name, right_codes), "y": range(5)})
    return left, right


def ours(left, right, how, form):
    if form == "on":
        return ph.run_op("join", left, right, how, ["k"], [], [], "_x", "_y", leftIndex=False,
                         rightIndex=False)
    if form == "left_on/right_on":
        return ph.run_op("join", left, right.rename(columns={"k": "rk"}), how, [], ["k"], ["rk"],
                         "_x", "_y", leftIndex=False, rightIndex=False)
    if form == "left_on/right_index":
        return ph.run_op("join", left, right.set_index("k"), how, [], ["k"], [], "_x", "_y",
                         leftIndex=False, rightIndex=True)
    if form == "left_index/right_on":
        return ph.run_op("join", left.set_index("k"), right, how, [], [], ["k"], "_x", "_y",
                         leftIndex=True, rightIndex=False)
    return ph.run_op("join", left.set_index("k"), right.set_index("k"), how, [], [], [], "_x",
                     "_y", leftIndex=True, rightIndex=True)


def theirs(left, right, how, form):
    if form == "on":
        return left.merge(right, how=how, on="k")
    if form == "left_on/right_on":
        return left.merge(right.rename(columns={"k": "rk"}), how=how, left_on="k",
                          right_on="rk")
    if form == "left_on/right_index":
        return left.merge(right.set_index("k"), how=how, left_on="k", right_index=True)
    if form == "left_index/right_on":
        return left.set_index("k").merge(right, how=how, left_index=True, right_on="k")
    return left.set_index("k").join(right.set_index("k"), how=how)


def check_like_pandas(run_ours, run_theirs, plain_beside_categorical=False, any_row_order=False):
    try:
        expected = run_theirs()
    except (TypeError, ValueError) as error:
        # pandas' IntCastingNaNError comes as its base class, ValueError; the
        # refusal of a categorical against times has pandas' text.
        base = TypeError if isinstance(error, TypeError) else ValueError
        ph.assert_error_like(run_ours, base,
                             run_theirs if "You are trying to merge" in str(error) else None)
        return
    result = run_ours()
    if (plain_beside_categorical and "k" in expected and expected["k"].dtype == object
            and result["k"].dtype != object):
        # A plain key beside a categorical one keeps its dtype, where pandas
        # casts it to objects (a table column holds values of one type).
        expected = expected.assign(k=expected["k"].astype(result["k"].dtype))
    if any_row_order:
        def by_payload(frame):  # the rows in the order of their x, then y
            keys = [frame[c].astype("float64").fillna(-1).to_numpy() for c in ("y", "x")]
            return frame.iloc[np.lexsort(keys)]
        result, expected = by_payload(result), by_payload(expected)
    ph.assert_like_pandas(result, expected)


FORMS = ["on", "left_on/right_on", "index", "left_on/right_index", "left_index/right_on"]
ONE_INDEX = ["left_on/right_index", "left_index/right_on"]


def any_row_order(kind, name, form, missing, how):
    """Where the rows come in another order than pandas': an outer merge of a
    categorical key of periods cast to its values against a categorical index
    of them orders the missing key first (pandas matches the two as objects,
    the missing one last), as the engine's outer joins of two period indexes
    do."""
    return (kind == "period[M]" and form in ONE_INDEX and missing and how == "outer"
            and name in ("reordered, ordered", "other", "flag"))


@pytest.mark.parametrize("missing", [False, True], ids=["complete", "missing keys"])
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", PARTNERS)
@pytest.mark.parametrize("kind", KINDS)
def test_categorical_keys_like_pandas(kind, name, form, missing):
    left, right = frames(kind, name, missing)
    for how in HOWS:
        if how == "inner":
            assert len(theirs_or_none(left, right, how, form)) != len(left), \
                "pandas reorders an inner merge of as many rows as the left side"
        check_like_pandas(lambda: ours(left, right, how, form),
                          lambda: theirs(left, right, how, form),
                          plain_beside_categorical=name == "plain",
                          any_row_order=any_row_order(kind, name, form, missing, how))


def theirs_or_none(left, right, how, form):
    try:
        return theirs(left, right, how, form)
    except (TypeError, ValueError):
        return []


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("kind", ["int64", "object", "datetime64", "period[M]", "interval"])
def test_plain_key_beside_a_categorical(kind, how):
    # The plain key on the left: pandas matches the values; the categorical
    # on the right is not cast. (bool and float64 plain keys go the same way;
    # their merges of other categories pandas answers with a RecursionError.)
    for name in ("plain", "other"):
        right, left = frames(kind, name, missing=False)
        for form in ("on", "left_on/right_on"):
            check_like_pandas(lambda: ours(left, right, how, form),
                              lambda: theirs(left, right, how, form),
                              plain_beside_categorical=True)


# ---------------------------------------------------------------------------
# One outer merge, the same answer in every run

OUTER_PROGRAM = """
import pandas as pd
import program_helper as ph
dtype = pd.CategoricalDtype([30, 10, 20, 40])
left = pd.DataFrame({"k": pd.Categorical([10, None, 30, 20, 10, 30, 20], dtype=dtype),
                     "x": range(7)})
right = pd.DataFrame({"k": pd.Categorical([20, None, 10, 40, 40], dtype=dtype), "y": range(5)})
expected = left.merge(right, how="outer", on="k")
for _ in range(RUNS):
    for a, b in ((left, right), (right, left)):
        out = ph.run_op("join", a, b, "outer", ["k"], [], [], "_x", "_y", leftIndex=False,
                        rightIndex=False)
        assert list(out["k"].cat.categories) == [30, 10, 20, 40], out["k"].cat.categories
        ph.assert_like_pandas(out, a.merge(b, how="outer", on="k"))
print("ok")
"""


def test_outer_merge_of_categoricals_keeps_the_categories_in_every_run(python_subprocess):
    # The rows the hash join makes of one side's missing values once came
    # with categories of their own, in some runs and not others: the key's
    # categories then came back sorted.
    exec(compile(OUTER_PROGRAM.replace("RUNS", "50"), "outer", "exec"), {})
    for _ in range(3):
        done = python_subprocess(OUTER_PROGRAM.replace("RUNS", "10"))
        assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-2000:]


# ---------------------------------------------------------------------------
# Index joins of several levels, keys of other dtypes

def two_levels(frame, groups):
    return frame.assign(g=groups).set_index(["g", "k"])


@pytest.mark.parametrize("name", ["same", "other", "plain"])
@pytest.mark.parametrize("kind", ["int64", "object", "datetime64", "period[M]"])
def test_two_level_index_join_keeps_each_level_dtype(kind, name):
    # pandas joins the labels as tuples of values and keeps the left's
    # levels; a right or outer join gives rows without a left partner only
    # with missing keys (not generated: pandas' order of such rows follows
    # no rule).
    for missing, hows in ((False, HOWS), (True, ["inner", "left"])):
        left, right = frames(kind, name, missing)
        # (groups whose inner joins have another row count than the left)
        left = two_levels(left, [0, 0, 0, 0, 0, 1, 1])
        right = two_levels(right, [0, 1, 0, 1, 0])
        for how in hows:
            check_like_pandas(
                lambda: ph.run_op("join", left, right, how, [], [], [], "_x", "_y",
                                  leftIndex=True, rightIndex=True),
                lambda: left.join(right, how=how))


# (plain level with a missing label, categories of the categorical level)
MISSING_LABELS = {
    "NaT": (pd.to_datetime([None, "2021-01-01"]), pd.to_datetime(["2021-01-01", "2021-02-01"])),
    "string[pyarrow] NA": (pd.array([None, "a"], dtype="string[pyarrow]"),
                           pd.Index(["a", "b"], dtype="string[pyarrow]")),
    "Int64 NA": (pd.array([None, 10], dtype="Int64"), pd.Index(pd.array([10, 20], dtype="Int64"))),
    "object None": (pd.array([None, "a"], dtype=object), pd.Index(["a", "b"])),
    "float NaN": (np.array([np.nan, 10.0]), pd.Index([10.0, 20.0])),
}


@pytest.mark.parametrize("labels", list(MISSING_LABELS))
def test_missing_label_and_missing_category_pair_as_pandas_pairs_them(labels):
    # A missing time (NaT) or pandas' NA and a missing category (NaN) pair
    # when both indexes are unique and stay apart when one repeats a label
    # (pandas then joins the labels as tuples); None and NaN pair always.
    plain, categories = MISSING_LABELS[labels]
    left = pd.DataFrame({"g": [0, 1], "t": plain, "x": [0, 1]}).set_index(["g", "t"])
    repeated = pd.DataFrame({"g": [1, 1, 0, 1], "t": pd.Categorical.from_codes(
        [0, 0, -1, -1], categories=categories), "y": range(4)}).set_index(["g", "t"])
    unique = repeated.iloc[[0, 2]]
    for right in (repeated, unique):
        for a, b in ((left, right), (right, left)):
            for how in ("inner", "left"):
                ph.assert_like_pandas(ph.run_op("join", a, b, how, [], [], [], "_x", "_y",
                                                leftIndex=True, rightIndex=True),
                                      a.join(b, how=how))


# ---------------------------------------------------------------------------
# Keys of pandas' nullable kinds and of no rows

def test_nullable_and_empty_keys_meet_as_in_pandas():
    int8 = pd.DataFrame({"k": pd.array([1, 2, None], dtype="Int8"), "x": [1, 2, 3]})
    int64 = pd.DataFrame({"k": pd.array([2, 3, None], dtype="Int64"), "y": [4, 5, 6]})
    uint16 = pd.DataFrame({"k": pd.array([1, 2, 3], dtype="UInt16"), "x": [1, 2, 3]})
    numpy = pd.DataFrame({"k": np.array([1, 2, 3]), "x": [1, 2, 3]})
    for left, right in ((int8, int64), (uint16, int64), (numpy, int64), (int64, numpy)):
        for how in HOWS:
            check_like_pandas(lambda: ours(left, right, how, "on"),
                              lambda: theirs(left, right, how, "on"))
    # pandas' test_left_merge_empty_dataframe: the right merge of an empty
    # float64 left takes the right's keys.
    left = pd.DataFrame({"key": [1], "value": [2]})
    right = pd.DataFrame({"key": pd.Series([], dtype="float64")})
    for a, b, how in ((left, right, "left"), (right, left, "right"), (right, left, "outer")):
        ph.assert_like_pandas(ph.run_op("join", a, b, how, ["key"], [], [], "_x", "_y",
                                        leftIndex=False, rightIndex=False),
                              pd.merge(a, b, on="key", how=how))


def test_missing_times_order_outer_joins_as_pandas():
    # An outer merge orders a missing time first (NaT is the smallest
    # integer to it); an outer join of indexes orders it last.
    for make, texts in ((pd.to_datetime, ["2021-01-01", None, "2021-03-01", "2021-02-01"]),
                        (pd.to_timedelta, ["1 days", None, "3 days", "2 days"])):
        left = pd.DataFrame({"k": make(texts), "x": range(4)})
        right = pd.DataFrame({"k": make([texts[2], None, texts[3]]), "y": range(3)})
        for form in ("on", "index"):
            check_like_pandas(lambda: ours(left, right, "outer", form),
                              lambda: theirs(left, right, "outer", form))


# ---------------------------------------------------------------------------
# Keys of several concatenated pieces

def pieces(kind, name):
    """The pieces of a key column: values of the kind's categories and a
    piece of other categories that holds no value (`name`)."""
    c = CATEGORIES[kind]
    full = pd.DataFrame({"k": categorical(kind, LEFT_CODES[:4]), "x": range(4)})
    other = pd.CategoricalDtype(c[:1] if len(c) == 2 else c[2:])
    if name == "empty":
        return [full, pd.DataFrame({"k": pd.Categorical([], dtype=other), "x": []}).astype(
            {"x": "int64"})]
    if name == "empty first":
        return pieces(kind, "empty")[::-1]
    # all missing
    missing = pd.DataFrame({"k": pd.Categorical.from_codes([-1, -1], dtype=other), "x": [4, 5]})
    return [full, missing]


CONCAT_PROGRAMS = {
    "concat": (lambda b, t, right: t, lambda df, right: df),
    "then group-by": (
        lambda b, t, right: b.op("groupby_agg", t, ["k"], ["sum"], [], [], as_index=True,
                                 dropna=False, sort=True),
        lambda df, right: df.groupby("k", dropna=False, observed=False).agg("sum")),
    "then merge": (
        lambda b, t, right: b.op("join", t, right, "left", ["k"], [], [], "_x", "_y",
                                 leftIndex=False, rightIndex=False),
        lambda df, right: df.merge(right, how="left", on="k")),
}


@pytest.mark.filterwarnings("ignore:The behavior of DataFrame concatenation:FutureWarning")
@pytest.mark.parametrize("program", list(CONCAT_PROGRAMS))
@pytest.mark.parametrize("name", ["empty", "empty first", "all missing"])
@pytest.mark.parametrize("kind", [k for k in KINDS if k != "interval"])
def test_concat_keeps_the_categorical_beside_pieces_without_values(kind, name, program):
    # pandas decides the dtype of a concatenated column by the pieces that
    # hold values: a categorical piece of other categories with no value
    # (no rows, or every row missing) takes the others' categorical.
    # (Intervals as group-by keys are refused, test_categorical_dtypes.)
    ours, theirs = CONCAT_PROGRAMS[program]
    frames_in = pieces(kind, name)
    right = pd.DataFrame({"k": categorical(kind, RIGHT_CODES), "y": range(5)})
    expected = theirs(pd.concat(frames_in, ignore_index=True), right)
    b = ph.Body()
    table = b.op("concat", frames_in, ignore_index=True, no_align=False)
    b.output(ours(b, table, right))
    ph.assert_like_pandas(b.run(), expected)


INTERVALS = pd.IntervalIndex.from_breaks([0, 1, 2, 3, 4])
# (categorical piece, plain piece)
INTERVAL_PIECES = {
    "other intervals": (pd.Categorical(INTERVALS[:2]), INTERVALS[2:]),
    "a missing plain interval": (pd.Categorical(INTERVALS[:2]), pd.array([INTERVALS[2], None])),
    "intervals of floats": (pd.Categorical(INTERVALS[:2]),
                            pd.IntervalIndex.from_breaks([0.5, 1.5, 2.5])),
    "a missing category": (pd.Categorical([INTERVALS[0], None], categories=INTERVALS[:2]),
                           INTERVALS[2:]),
}


@pytest.mark.parametrize("name", list(INTERVAL_PIECES))
def test_concat_of_an_interval_categorical_and_plain_intervals(name):
    # The intervals' common dtype (those of floats where a piece holds
    # floats or a missing interval); pandas' refusal of a missing interval
    # of integers.
    categorical_piece, plain = INTERVAL_PIECES[name]
    for pieces_in in ([pd.DataFrame({"k": categorical_piece}), pd.DataFrame({"k": plain})],
                      [pd.DataFrame({"k": plain}), pd.DataFrame({"k": categorical_piece})]):
        check_like_pandas(
            lambda: ph.run_op("concat", pieces_in, ignore_index=True, no_align=False),
            lambda: pd.concat(pieces_in, ignore_index=True))
