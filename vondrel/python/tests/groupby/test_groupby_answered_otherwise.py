"""Group-by answers that are knowingly not pandas' (rows of the README's
"What it does not do"): each case runs pandas too, so that a case whose
pandas answer changed, or whose difference was mended, fails here."""
import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph


def _group(df, keys, funcs, sort=True, dropna=True, select=None):
    if select is None:
        return ph.run_op("groupby_agg", df, keys, funcs, [], [], as_index=True, dropna=dropna,
                         sort=sort)
    return ph.run_op("groupby_select_agg", df, keys, funcs, [], [], select, as_index=True,
                     dropna=dropna, sort=sort)


ORDERED = pd.CategoricalDtype([1, 4, 3, 2], ordered=True)
TWO_CATEGORICAL_KEYS = pd.DataFrame({"a": pd.Series([2, 1, 2, 3]).astype(ORDERED),
                                     "b": pd.Series([2, 1, 2, 3]).astype(ORDERED),
                                     "v": [0, 1, 2, 3]})
WHOLE_SKEWS = pd.DataFrame({"a": [99, 99, 99, 88, 88, 88], "b": [1, 2, 3, 4, 5, 6],
                            "c": [10, 20, 30, 40, 50, 60]})
UNOBSERVED_PAIRS = pd.DataFrame({"a": pd.Categorical(list("aaaabbbbc")),
                                 "b": pd.Categorical([3, 3, 4, 4, 4, 4, 4, 3, 3]),
                                 "d": pd.Categorical(list("aaaabbbbc"))})
ALL_MISSING_KEY = pd.DataFrame({"a": [np.nan, np.nan], "b": ["a", "b"], "v": [1, 2]})


def _pandas(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


# (our call, pandas' call, the test our answer passes and pandas' fails)
ANSWERED = {
    # By several categorical keys under sort=False (observed=False), the
    # groups come in the order of the other reductions, pandas' own included;
    # pandas' nunique alone orders them by category.
    "nunique by categorical keys under sort=False": (
        lambda: _group(TWO_CATEGORICAL_KEYS, ["a", "b"], ["nunique"], sort=False),
        lambda: TWO_CATEGORICAL_KEYS.groupby(["a", "b"], sort=False, observed=False).nunique(),
        lambda a: list(a.index) == list(_pandas(lambda: TWO_CATEGORICAL_KEYS.groupby(
            ["a", "b"], sort=False, observed=False).sum()).index)),
    # Keys of several levels without a group (every row has a missing key):
    # pandas' MultiIndex keeps the values of the levels; ours hold none.
    "keys of two levels without a group": (
        lambda: _group(ALL_MISSING_KEY, ["a", "b"], ["count"], select="v"),
        lambda: ALL_MISSING_KEY.groupby(["a", "b"])["v"].count(),
        lambda a: len(a) == 0 and list(a.index.names) == ["a", "b"] and
        all(len(level) == 0 for level in a.index.levels)),
    # pandas' skews of integer columns that are whole numbers come back as
    # int64 (it casts the block's results back); a skew is a float.
    "skew of integers whose skews are whole numbers": (
        lambda: _group(WHOLE_SKEWS, ["a"], ["skew"]),
        lambda: WHOLE_SKEWS.groupby("a").skew(),
        lambda a: list(a.dtypes) == [np.float64, np.float64] and (a == 0).all().all()),
    # all/any transformed by two categorical keys with unobserved pairs:
    # pandas' reduction gives NaN for those pairs, so its transform is of
    # objects; the rows' answers are booleans.
    "all transformed by categorical keys with unobserved pairs": (
        lambda: ph.run_op("groupby_select_transform", UNOBSERVED_PAIRS, ["a", "b"], ["all"], [],
                          [], "d", series=True),
        lambda: UNOBSERVED_PAIRS.groupby(["a", "b"], observed=False)["d"].transform("all"),
        lambda a: a.dtype == bool and a.all()),
}


@pytest.mark.parametrize("case", ANSWERED)
def test_answered_otherwise(case):
    ours, theirs, answer = ANSWERED[case]
    expected, result = _pandas(theirs), ours()
    assert answer(result), result
    assert not answer(expected), expected


def test_a_dict_of_names_for_one_selected_column_is_refused():
    # pandas renames the column under as_index=False (deprecated: a
    # FutureWarning) and raises SpecificationError under as_index=True; the
    # engine raises it under both.
    import vondrel_ext as v
    df = pd.DataFrame({"A": ["a", "a", "b"], "C": [1.0, 2.0, 3.0]})
    with pytest.warns(FutureWarning):
        assert list(df.groupby("A", as_index=False)["C"].agg({"Q": "sum"}).columns) == ["A", "Q"]
    with pytest.raises(v.SpecificationError, match="nested renamer is not supported"):
        ph.run_op("groupby_select_agg", df, ["A"], ["sum"], ["Q"], [], "C", as_index=False,
                  dropna=True, sort=True)
