"""A group-by engine asked for by name ("groupby.algo") that cannot take an
input gives way to the automatic choice: the option never turns an answer
into an error, for drop_duplicates as for the group-by calls."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

ENGINES = ("Zelk", "SplitAndZelk", "Arrow", "SplitAndArrow")
FRAMES = {
    "text key with a missing value": pd.DataFrame(
        {"s": ["b", None, "a", "b", None], "i": [1, 2, 1, 1, 2]}),
    "float key": pd.DataFrame({"s": [0.5, np.nan, 0.5, 2.0, np.nan], "i": [1, 2, 1, 1, 2]}),
    "two keys": pd.DataFrame({"s": ["x", "y", "x", "y", "x"], "i": [1, 2, 1, 2, 3]}),
}


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("frame", sorted(FRAMES))
def test_drop_duplicates_under_every_engine_like_pandas(engine, frame):
    df = FRAMES[frame]
    subset = ["s", "i"] if frame == "two keys" else ["s"]
    flags = (f"-Bzelk,groupby.algo={engine}",)
    for keep in ["first", "last", "False"]:
        expected = df.drop_duplicates(subset=subset, keep=False if keep == "False" else keep)
        ours = ph.run_op("drop_duplicates", df, subset, keep, ignore_index=False,
                         keep_org_index_when_no_dup=False, flags=flags)
        ph.assert_like_pandas(ours, expected)

