"""Group-by refusals through `execute`, as pandas refuses: the options of rank,
repeated function names, the cumulative and difference functions by the kind
of the column, fillna without a value, positions in groups that no row holds.
Functions no engine has are one NotImplementedError, with rows or without."""
import datetime
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

AGG = dict(as_index=True, dropna=True, sort=True)

KINDS = {
    "text": list("xyzwtyuio"),
    "datetime": [datetime.datetime(2005, 1, 1, 10, 30)] * 9,
    "timedelta": [datetime.timedelta(days=1)] * 9,
    "category": pd.Categorical(list("aaaabbbbc"), categories=list("abcd"), ordered=True),
    "int": list(range(9)),
}


def kind_frame(kind):
    return pd.DataFrame({"k": [1, 1, 1, 1, 1, 2, 2, 2, 2], "i": range(9), "d": KINDS[kind]})


def quiet(fn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return fn()


def pandas_error(fn):
    try:
        quiet(fn)
    except Exception as e:  # noqa: BLE001 - pandas' class is what ours must be
        return e
    return None


def assert_refused_like_pandas(ours, theirs, func):
    """pandas' class and text where pandas refuses; where it answers, the
    refusal of a function no engine has."""
    error = pandas_error(theirs)
    if error is None:
        ph.assert_error_like(ours, v.NotImplementedError,
                             f"group-by function '{func}' is not available")
        return
    base = next(c for c in (NotImplementedError, TypeError, ValueError) if isinstance(error, c))
    ph.assert_error_like(ours, base, lambda: quiet(theirs))


@pytest.mark.parametrize("func", ["cumsum", "cumprod", "cummax", "cummin", "pct_change", "diff",
                                  "fillna"])
@pytest.mark.parametrize("kind", list(KINDS))
def test_groupwise_functions_refuse_as_pandas(kind, func):
    # A frame's groups (the text or time column beside numbers decides) by
    # agg, and one selected column (pandas words some refusals apart) by
    # transform.
    df = kind_frame(kind)
    assert_refused_like_pandas(
        lambda: ph.run_op("groupby_agg", df, ["k"], [func], [], [], **AGG),
        lambda: df.groupby("k").agg(func), func)
    assert_refused_like_pandas(
        lambda: ph.run_op("groupby_select_transform", df, ["k"], [func], [], [], "d"),
        lambda: df.groupby("k")["d"].transform(func), func)


def test_functions_no_engine_has_refuse_without_rows_too():
    # An empty frame is refused as a frame with rows is (pandas answers both).
    df = kind_frame("int").iloc[:0]
    for op, func in (("groupby_select_transform", "pct_change"),
                     ("groupby_select_transform", "rank"), ("groupby_select_agg", "cumsum")):
        extra = AGG if op.endswith("agg") else {}
        ph.assert_error_like(lambda: ph.run_op(op, df, ["k"], [func], [], [], "d", **extra),
                             v.NotImplementedError, f"group-by function '{func}' is not available")


@pytest.mark.parametrize("method,na_option", [("average", "bad"), ("min", ""), ("bad", "keep"),
                                              ("dense", "top")])
def test_rank_options_checked_as_pandas(method, na_option):
    df = pd.DataFrame({"k": ["a", "a", "b", "b", "b"], "v": [3.0, np.nan, 1.0, 1.0, 2.0]})
    frame = lambda: ph.run_op("groupby_rank", df, ["k"], method, na_option,  # noqa: E731
                              ascending=True, dropna=True)
    column = lambda: ph.run_op("groupby_select_rank", df, ["k"], "v", method,  # noqa: E731
                               na_option, ascending=True, dropna=True)
    if pandas_error(lambda: df.groupby("k").rank(method=method, na_option=na_option)) is None:
        ph.assert_like_pandas(frame(), df.groupby("k").rank(method=method, na_option=na_option))
        return
    for ours, theirs in ((frame, lambda: df.groupby("k").rank(method=method, na_option=na_option)),
                         (column, lambda: df.groupby("k")["v"].rank(method=method,
                                                                    na_option=na_option))):
        error = pandas_error(theirs)
        ph.assert_error_like(ours, type(error), lambda: theirs())


def test_repeated_function_names():
    df = pd.DataFrame({"k": [1, 1, 2], "v": [1.0, 2.0, 3.0], "w": [4, 5, 6]})
    # Every column of a frame's groups under one list: each name labels a
    # column, so pandas takes none twice.
    ph.assert_error_like(
        lambda: ph.run_op("groupby_agg", df, ["k"], [["min", "min"]], [], [], **AGG),
        v.SpecificationError,
        "Function names must be unique if there is no new column names assigned")
    with pytest.raises(pd.errors.SpecificationError):
        df.groupby("k").agg(["min", "min"])
    # A selected column and a list per named column take repeats.
    ours = ph.run_op("groupby_select_agg", df, ["k"], [["min", "max", "min"]], [], [], "v", **AGG)
    ph.assert_like_pandas(ours, df.groupby("k")["v"].agg(["min", "max", "min"]))
    ours = ph.run_op("groupby_agg", df, ["k"], [["max", "max"]], ["w"], [], **AGG)
    ph.assert_like_pandas(ours, df.groupby("k").agg({"w": ["max", "max"]}))


@pytest.mark.parametrize("func", ["idxmax", "idxmin"])
def test_positions_of_groups_no_row_holds(func):
    key = pd.Categorical(["a", "a", "b"], categories=["a", "b", "c"])
    df = pd.DataFrame({"k": key, "v": [3, 1, 2]})
    for frame in (df, df.iloc[:0]):
        ph.assert_error_like(
            lambda: ph.run_op("groupby_select_agg", frame, ["k"], [func], [], [], "v", **AGG),
            ValueError, lambda: frame.groupby("k", observed=False)["v"].agg(func))
