"""reset_index(drop=True) after an operation that can reset its own index:
the pipeline folds some of these pairs into one operation, which must give
the index, columns and dtypes that the pair gives at -O0 and pandas gives,
also where pandas' operation keeps its index in spite of ignore_index (a sort
without keys, drop_duplicates of an empty frame) and for empty frames."""
import pandas as pd
import pytest

import program_helper as ph


def _frame(rows, index):
    df = pd.DataFrame({"a": [3, 1, 3, 2, 1][:rows], "s": list("xyxzy")[:rows]})
    df.columns.name = "cols"
    if index == "named":
        df.index = pd.Index([10, 11, 12, 13, 14][:rows], name="i")
    elif index == "dates":
        df.index = pd.DatetimeIndex(pd.date_range("2021-01-01", periods=rows), name="t")
    elif index == "two":
        df.index = pd.MultiIndex.from_arrays([list(range(rows)), list("pqrst")[:rows]],
                                             names=[None, "k1"])
    return df


def _sort(b, t, keys, ignore):
    return b.op("sort_values", t, keys, [True] * len(keys), ignore_index=ignore,
                is_series=False, na_pos=True, stable=True)


# (name, our operation on a Body, pandas' operation)
OPS = [
    ("sort", lambda b, t, ignore: _sort(b, t, ["a"], ignore),
     lambda df, ignore: df.sort_values(["a"], kind="stable", ignore_index=ignore)),
    ("sort without keys", lambda b, t, ignore: _sort(b, t, [], ignore),
     lambda df, ignore: df.sort_values([], ignore_index=ignore)),
    ("drop_duplicates", lambda b, t, ignore: b.op("drop_duplicates", t, ["a"], "first",
                                                  ignore_index=ignore,
                                                  keep_org_index_when_no_dup=True),
     lambda df, ignore: df.drop_duplicates(["a"], ignore_index=ignore)),
    ("explode", lambda b, t, ignore: b.op("explode", t, ["s"], ignore_index=ignore),
     lambda df, ignore: df.explode("s", ignore_index=ignore)),
    ("melt", lambda b, t, ignore: b.op("melt", t, ["a"], ["s"], None, "value",
                                       ignore_index=ignore),
     lambda df, ignore: df.melt(["a"], ["s"], ignore_index=ignore)),
]


@pytest.mark.parametrize("rows", [5, 0])
@pytest.mark.parametrize("index", ["range", "named", "dates", "two"])
@pytest.mark.parametrize("name,ours,theirs", OPS, ids=[o[0] for o in OPS])
def test_reset_after_an_operation_like_pandas(name, ours, theirs, rows, index):
    df = _frame(rows, index)
    for ignore in (False, True):
        # The operation alone, then followed by the reset.
        b = ph.Body()
        b.output(ours(b, b.table(df), ignore))
        # (A date index's frequency is pandas' own bookkeeping.)
        ph.assert_like_pandas(b.run(), theirs(df, ignore), check_freq=False)
        b = ph.Body()
        op = ours(b, b.table(df), ignore)
        b.output(b.op("reset_index", op, allow_duplicates=False, drop=True, is_series=False))
        ph.assert_like_pandas(b.run(), theirs(df, ignore).reset_index(drop=True))
