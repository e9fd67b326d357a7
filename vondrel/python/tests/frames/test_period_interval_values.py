"""Periods and intervals, plain and as categoricals, through the kernels that
sort, compare, look up, count, drop and put columns together, via `execute`
on "zelk" (optimised and at -O0), against pandas: values, dtypes (the
frequency, the closed side and the bounds' type, the categories) and
pandas' exception class where it refuses."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

MONTHS = pd.PeriodIndex(["2021-03", "2021-01", None, "2021-02", "2021-03", "2020-12"], freq="M")
BREAKS = pd.IntervalIndex.from_breaks([0, 1, 2, 4])
INTERVALS = pd.arrays.IntervalArray([BREAKS[2], BREAKS[0], None, BREAKS[1], BREAKS[2],
                                     pd.Interval(0, 2)])

# (name, column): the values of every case below, missing ones among them.
COLUMNS = {
    "period": pd.Series(MONTHS),
    "period categorical": pd.Series(pd.Categorical(MONTHS, categories=MONTHS.dropna().unique()[::-1])),
    "interval": pd.Series(INTERVALS),
    "interval categorical": pd.Series(pd.Categorical(INTERVALS)),
}


def frame(name):
    return pd.DataFrame({"c": COLUMNS[name], "v": [3, 1, 2, 3, 0, 1]})


@pytest.mark.parametrize("na_first", [False, True], ids=["na last", "na first"])
@pytest.mark.parametrize("ascending", [True, False], ids=["ascending", "descending"])
@pytest.mark.parametrize("name", list(COLUMNS))
def test_sort_values_like_pandas(name, ascending, na_first):
    df = frame(name)
    position = "first" if na_first else "last"
    for keys, orders in ((["c"], [ascending]), (["c", "v"], [ascending, not ascending]),
                         (["v", "c"], [True, ascending])):
        ph.assert_like_pandas(
            ph.run_op("sort_values", df, keys, orders, ignore_index=False, is_series=False,
                      na_pos=not na_first, stable=True),
            df.sort_values(keys, ascending=orders, na_position=position, kind="stable"))


def test_sort_values_of_a_concat_of_period_categoricals():
    a = frame("period categorical")
    b = a.assign(c=pd.Categorical(MONTHS))
    body = ph.Body()
    joined = body.op("concat", [a, b], ignore_index=True, no_align=False)
    body.output(body.op("sort_values", joined, ["c"], [True], ignore_index=False,
                        is_series=False, na_pos=True, stable=True))
    ph.assert_like_pandas(body.run(), pd.concat([a, b], ignore_index=True)
                          .sort_values("c", kind="stable"))


@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("name", list(COLUMNS))
def test_value_counts_like_pandas(name, dropna):
    df = frame(name)
    ph.assert_like_pandas(ph.run_op("value_counts", df["c"], is_series=True, sort=True,
                                    ascending=False, dropna=dropna, normalize=False),
                          df["c"].value_counts(dropna=dropna))
    # A frame's rows, the categorical's among other columns.
    ph.assert_like_pandas(ph.run_op("value_counts", df, is_series=False, sort=True,
                                    ascending=False, dropna=dropna, normalize=False, series=True),
                          df.value_counts(dropna=dropna))


QUARTERS = pd.Series(pd.PeriodIndex(["2021Q1", "2021Q2", None, "2021Q1", "2021Q1", "2020Q4"],
                                    freq="Q"))
OTHER_MONTHS = pd.Series(pd.PeriodIndex(["2021-03", "2021-02", None, "2021-02", "2021-04",
                                         "2020-12"], freq="M"))
CATEGORIES = MONTHS.dropna().unique()

# (name, left, right): two period columns compared row by row.
PERIOD_PAIRS = [
    ("period[M]", pd.Series(MONTHS), OTHER_MONTHS),
    ("categorical against plain", pd.Series(pd.Categorical(MONTHS)), OTHER_MONTHS),
    ("ordered categoricals of one dtype",
     pd.Series(pd.Categorical(MONTHS, categories=CATEGORIES, ordered=True)),
     pd.Series(pd.Categorical(OTHER_MONTHS.where(OTHER_MONTHS.isin(CATEGORIES)),
                              categories=CATEGORIES, ordered=True))),
    ("unordered categoricals in another order",
     pd.Series(pd.Categorical(MONTHS, categories=CATEGORIES)),
     pd.Series(pd.Categorical(OTHER_MONTHS.where(OTHER_MONTHS.isin(CATEGORIES)),
                              categories=CATEGORIES[::-1]))),
    ("two frequencies", pd.Series(MONTHS), QUARTERS),
    ("period against numbers", pd.Series(MONTHS), pd.Series([1, 2, 3, 4, 5, 6])),
]


@pytest.mark.parametrize("op", ["eq", "ne", "lt"])
@pytest.mark.parametrize("name,left,right", PERIOD_PAIRS, ids=[p[0] for p in PERIOD_PAIRS])
def test_period_comparisons_like_pandas(name, left, right, op):
    theirs = lambda: getattr(left, f"__{op}__")(right)  # noqa: E731
    ours = lambda: ph.run_op(f"{op}.vector.vector", left, right)  # noqa: E731
    try:
        expected = theirs()
    except TypeError:
        ph.assert_error_like(ours, TypeError, theirs)
        return
    ph.assert_like_pandas(ours(), expected)


def test_period_and_interval_keys_of_merges_and_index_joins():
    for name in COLUMNS:
        df = frame(name)
        other = df.iloc[[0, 3, 2, 5]].rename(columns={"v": "w"})
        for how in ("inner", "left", "right", "outer"):
            ph.assert_like_pandas(ph.run_op("join", df, other, how, ["c"], [], [], "_x", "_y",
                                            leftIndex=False, rightIndex=False),
                                  df.merge(other, how=how, on="c"))
    # An index that repeats its periods.
    left = pd.DataFrame({"v": range(4)}, index=pd.PeriodIndex(
        ["2021-03", "2021-01", "2021-03", "2021-02"], freq="M"))
    right = pd.DataFrame({"w": range(3)}, index=pd.PeriodIndex(
        ["2021-03", "2021-02", "2021-03"], freq="M"))
    for how in ("inner", "left", "right", "outer"):
        ph.assert_like_pandas(ph.run_op("join", left, right, how, [], [], [], "_x", "_y",
                                        leftIndex=True, rightIndex=True),
                              left.join(right, how=how))


def _labels(index):
    return pd.DataFrame(index=index)


def test_drop_labels_of_categorical_indexes():
    zoned = pd.to_datetime(["2021-01-01 10:00", "2021-01-01 08:00", "2021-07-02 00:00"]) \
        .tz_localize("Europe/Paris")
    for categories in (BREAKS, zoned, CATEGORIES[:3]):
        index = pd.CategoricalIndex(categories[[0, 1, 2, 1]], categories=categories)
        labels = pd.CategoricalIndex(categories[:2], categories=categories)
        for df in (pd.DataFrame({"v": range(4)}, index=index), pd.DataFrame(index=index)):
            ph.assert_like_pandas(ph.run_op("drop_rows", df, _labels(labels)),
                                  df.drop(index=labels))
            # A frame without data columns comes in with its index as it is.
            ph.assert_like_pandas(ph.run_op("project", df, list(df.columns)), df)


def like_pandas_or_its_error(ours, theirs):
    try:
        expected = theirs()
    except (TypeError, ValueError) as error:
        ph.assert_error_like(ours, TypeError if isinstance(error, TypeError) else ValueError)
        return
    ph.assert_like_pandas(ours(), expected)


@pytest.mark.parametrize("missing", [False, True], ids=["complete", "missing other"])
def test_where_of_an_interval_categorical_with_plain_intervals(missing):
    df = pd.DataFrame({"c": pd.Categorical(BREAKS[[2, 0, 1, 2, 1, 0]], categories=BREAKS)})
    other = pd.DataFrame({"c": pd.arrays.IntervalArray(
        [BREAKS[1], None if missing else BREAKS[0], BREAKS[0], BREAKS[2], BREAKS[1], BREAKS[2]])})
    cond = pd.DataFrame({"c": [True, False, True, False, True, False]})
    for negate in (False, True):
        ph.assert_like_pandas(
            ph.run_op("where.table", df, ~cond if negate else cond, other, None,
                      cond_is_series=False),
            df.mask(cond, other) if negate else df.where(cond, other))


@pytest.mark.parametrize("missing", [False, True], ids=["complete", "missing interval"])
def test_concat_of_interval_categoricals_with_plain_intervals(missing):
    # Categories of integer intervals: with a missing value they cannot be
    # decoded to intervals of integers (pandas' IntCastingNaNError).
    values = [BREAKS[2], BREAKS[0], None if missing else BREAKS[1], BREAKS[1]]
    cat = pd.DataFrame({"c": pd.Categorical(values, categories=BREAKS), "v": range(4)})
    plain = pd.DataFrame({"c": pd.arrays.IntervalArray(BREAKS[[1, 0]]), "v": [5, 6]})
    for pieces in ([cat, plain], [plain, cat]):
        like_pandas_or_its_error(
            lambda: ph.run_op("concat", pieces, ignore_index=True, no_align=False),
            lambda: pd.concat(pieces, ignore_index=True))


def test_astype_category_of_periods_and_intervals():
    for name in ("interval", "period"):
        df = frame(name)
        ph.assert_like_pandas(ph.run_op("cast", df, ["c"], ["category"]),
                              df.astype({"c": "category"}))


@pytest.mark.parametrize("dtype", ["float64", "float32", "int32", "int8", "uint64"])
def test_astype_of_periods_to_numbers_as_pandas(dtype):
    # Periods are their ordinals as int64 only: pandas' TypeError for floats
    # and the other widths.
    df = frame("period")
    like_pandas_or_its_error(lambda: ph.run_op("cast", df, ["c"], [dtype]),
                             lambda: df.astype({"c": dtype}))


# Intervals as keys: group-by keys and duplicates match intervals by their two
# bounds (a missing interval is one key of its own under dropna=False).
FLOAT_INTERVALS = pd.arrays.IntervalArray([pd.Interval(0.5, 1.0), np.nan, pd.Interval(0.0, 0.5),
                                           pd.Interval(0.5, 1.0), np.nan, pd.Interval(0.5, 1.5)])


@pytest.mark.parametrize("intervals", [INTERVALS, FLOAT_INTERVALS], ids=["integers", "floats"])
@pytest.mark.parametrize("sort", [True, False])
@pytest.mark.parametrize("dropna", [True, False])
def test_interval_group_by_keys_like_pandas(intervals, sort, dropna):
    df = pd.DataFrame({"c": pd.Series(intervals), "k": [1, 1, 2, 1, 2, 2],
                       "v": [3.0, 1.0, 2.0, 3.0, 0.0, 1.0]})
    attrs = dict(dropna=dropna, sort=sort)
    ph.assert_like_pandas(
        ph.run_op("groupby_agg", df, ["c"], ["sum"], [], [], as_index=True, **attrs),
        df.groupby("c", **attrs).sum())
    ph.assert_like_pandas(
        ph.run_op("groupby_agg", df, ["k", "c"], ["max"], [], [], as_index=False, **attrs),
        df.groupby(["k", "c"], as_index=False, **attrs).max())
    ph.assert_like_pandas(
        ph.run_op("groupby_agg", df, ["c"], ["size"], [], [], as_index=True, series=True,
                  **attrs), df.groupby("c", **attrs).size())
    empty = df.iloc[:0]
    ph.assert_like_pandas(
        ph.run_op("groupby_agg", empty, ["c"], ["sum"], [], [], as_index=True, **attrs),
        empty.groupby("c", **attrs).sum())


@pytest.mark.parametrize("intervals", [INTERVALS, FLOAT_INTERVALS], ids=["integers", "floats"])
@pytest.mark.parametrize("keep", ["first", "last"])
def test_interval_duplicates_like_pandas(intervals, keep):
    df = pd.DataFrame({"c": pd.Series(intervals), "v": [3, 1, 2, 3, 1, 1]})
    for subset in (["c"], []):
        ph.assert_like_pandas(
            ph.run_op("drop_duplicates", df, subset, keep, ignore_index=False,
                      keep_org_index_when_no_dup=False),
            df.drop_duplicates(subset or None, keep=keep))
    ph.assert_like_pandas(ph.run_op("duplicated", df, ["c"], keep, series=True),
                          df.duplicated(["c"], keep=keep))


@pytest.mark.parametrize("op", ["eq", "ne", "lt", "le", "gt", "ge"])
def test_interval_comparisons_like_pandas(op):
    # pandas: equal when both bounds are, ordered by the left bound, then the
    # right one; a missing interval is unequal to every interval.
    left = pd.DataFrame({"c": FLOAT_INTERVALS})
    right = pd.DataFrame({"c": pd.arrays.IntervalArray(
        [pd.Interval(0.5, 1.0), pd.Interval(0.0, 0.5), np.nan, pd.Interval(0.5, 1.5),
         np.nan, pd.Interval(0.5, 1.0)])})
    expected = getattr(left, f"__{op}__")(right)
    ph.assert_like_pandas(ph.run_op(f"{op}.table.table", left, right), expected)
    ph.assert_like_pandas(ph.run_op(f"{op}.vector.vector", left, right)["c"].rename("c"),
                          getattr(left["c"], f"__{op}__")(right["c"]))
    # Intervals of integers against intervals of floats compare by value.
    ints = pd.DataFrame({"c": INTERVALS})
    ph.assert_like_pandas(ph.run_op(f"{op}.table.table", ints, right),
                          getattr(ints, f"__{op}__")(right))
    # Another closed side: unequal, and not ordered (pandas' TypeError).
    other = pd.DataFrame({"c": pd.arrays.IntervalArray(FLOAT_INTERVALS, closed="left")})
    if op in ("eq", "ne"):
        ph.assert_like_pandas(ph.run_op(f"{op}.table.table", left, other),
                              getattr(left, f"__{op}__")(other))
    else:
        ph.assert_error_like(lambda: ph.run_op(f"{op}.table.table", left, other), TypeError,
                             lambda: getattr(left, f"__{op}__")(other))


_DAYS = pd.to_timedelta([0, 1, 2, 3], unit="D")
_DATES = pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-04", "2020-01-05"])


@pytest.mark.parametrize("op", ["eq", "ne", "lt", "ge"])
@pytest.mark.parametrize("breaks", [_DAYS, _DATES], ids=["durations", "dates"])
def test_intervals_of_times_compare_by_their_bounds(op, breaks):
    # Bounds of times or durations compare exactly, as pandas compares them;
    # against intervals of numbers they are unequal and not ordered.
    left = pd.DataFrame({"c": pd.arrays.IntervalArray.from_breaks(breaks)})
    right = pd.DataFrame({"c": pd.arrays.IntervalArray.from_arrays(
        [breaks[0], breaks[1], breaks[1]], [breaks[1], breaks[3], breaks[2]])})
    ph.assert_like_pandas(ph.run_op(f"{op}.table.table", left, right),
                          getattr(left, f"__{op}__")(right))
    numbers = pd.DataFrame({"c": pd.arrays.IntervalArray.from_breaks([0, 1, 2, 3])})
    if op in ("eq", "ne"):
        ph.assert_like_pandas(ph.run_op(f"{op}.table.table", left, numbers),
                              getattr(left, f"__{op}__")(numbers))
    else:
        ph.assert_error_like(lambda: ph.run_op(f"{op}.table.table", left, numbers), TypeError,
                             lambda: getattr(left, f"__{op}__")(numbers))
