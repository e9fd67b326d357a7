"""Keys of lists or dicts through `execute`, compared with pandas: every
group-by kernel refuses them with Python's unhashable-type error, also beside
a key that hashes and with missing values among them; drop_duplicates,
duplicated and value_counts of such columns are refused (pandas compares the
rows as Python objects)."""
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v


# Keys of lists or dicts: every group-by kernel refuses them as pandas does,
# with Python's own text, also beside a key column that hashes; missing
# values among the lists do not make them hashable.
UNHASHABLE = {
    "lists": ([[1, 2], [3], [1, 2], [3]], "list"),
    "lists with None": ([[1], None, [1], [2]], "list"),
    "text lists": ([["a"], ["b", "c"], ["a"], ["b", "c"]], "list"),
    "dicts": ([{"a": 1}, {"a": 2}, {"a": 1}, {"a": 2}], "dict"),
}
GROUP_BY_KERNELS = {
    "groupby_agg": (lambda df, by: df.groupby(by).agg("sum"),
                    lambda df, by: ph.run_op("groupby_agg", df, by, ["sum"], [], [],
                                             as_index=True, dropna=True, sort=True)),
    "groupby_agg size": (lambda df, by: df.groupby(by).size(),
                         lambda df, by: ph.run_op("groupby_agg", df, by, ["size"], [], [],
                                                  as_index=True, dropna=True, sort=True)),
    "groupby_transform": (lambda df, by: df.groupby(by).transform("sum"),
                          lambda df, by: ph.run_op("groupby_transform", df, by, ["sum"], [], [])),
    "groupby_head": (lambda df, by: df.groupby(by).head(1),
                     lambda df, by: ph.run_op("groupby_head", df, by, [], 1, dropna=True,
                                              with_selector=False)),
    "groupby_tail": (lambda df, by: df.groupby(by).tail(1),
                     lambda df, by: ph.run_op("groupby_tail", df, by, [], 1, dropna=True,
                                              with_selector=False)),
    "groupby_sorted_head": (lambda df, by: df.sort_values("v").groupby(by).head(1),
                            lambda df, by: ph.run_op("groupby_sorted_head", df, ["v"], [True], by,
                                                     [], 1, dropna=True, na_pos=True,
                                                     with_selector=False)),
    "groupby_shift": (lambda df, by: df.groupby(by).shift(1),
                      lambda df, by: ph.run_op("groupby_shift", df, by, [], 1, dropna=True,
                                               with_selector=False)),
    "groupby_rank": (lambda df, by: df.groupby(by).rank(),
                     lambda df, by: ph.run_op("groupby_rank", df, by, "average", "keep",
                                              ascending=True, dropna=True)),
}


@pytest.mark.parametrize("kernel", list(GROUP_BY_KERNELS))
@pytest.mark.parametrize("keys", list(UNHASHABLE))
@pytest.mark.parametrize("beside", [False, True])
def test_unhashable_keys_refused_like_pandas(kernel, keys, beside):
    values, name = UNHASHABLE[keys]
    df = pd.DataFrame({"i": [1, 2, 1, 2], "k": values, "v": [4.0, 3.0, 2.0, 1.0]})
    by = ["i", "k"] if beside else ["k"]
    theirs, ours = GROUP_BY_KERNELS[kernel]
    with pytest.raises(TypeError, match=f"^unhashable type: '{name}'$"):
        theirs(df, by)
    ph.assert_error_like(lambda: ours(df, by), TypeError, f"unhashable type: '{name}'")


# Intended difference: pandas compares rows of lists or dicts as Python
# objects in drop_duplicates, duplicated and value_counts; the engine refuses
# them with a NotImplementedError that names the operation and the values.
@pytest.mark.parametrize("keys", list(UNHASHABLE))
def test_rows_of_lists_or_dicts_are_not_compared(keys):
    values, name = UNHASHABLE[keys]
    df = pd.DataFrame({"k": values, "v": [4.0, 3.0, 2.0, 1.0]})
    df.drop_duplicates(["k"]), df.duplicated(["k"]), df["k"].value_counts()  # pandas answers
    cases = {
        "drop_duplicates": lambda: ph.run_op("drop_duplicates", df, ["k"], "first",
                                             ignore_index=False,
                                             keep_org_index_when_no_dup=False),
        "duplicated": lambda: ph.run_op("duplicated", df, ["k"], "first"),
        "value_counts": lambda: ph.run_op("value_counts", df[["k"]], ascending=False,
                                          dropna=True, is_series=True, normalize=False,
                                          sort=True),
    }
    for op, ours in cases.items():
        ph.assert_error_like(ours, v.NotImplementedError,
                             f"{op} of a column of {name}s is not supported")
