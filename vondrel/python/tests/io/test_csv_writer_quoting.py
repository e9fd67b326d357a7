"""Quoting of the CSV writer of the backend "zelk" as pandas quotes: under
quoting 0 value by value (a CR is written as it is), under quoting 3
(csv.QUOTE_NONE) nothing, with the csv module's refusals where a value would
need quotes. Each frame goes through `execute` (`to_csv` and `write_csv`,
pipeline and -O0); the bytes must be pandas' own `to_csv` bytes. Intervals
are written as pandas spells them ("(0, 1]")."""
import csv

import numpy as np
import pandas as pd
import pytest

from io_programs import to_csv, write_csv

TEXTS = ['q"x', "cr\rx", "n\nx", "c,x", "", None, "plain"]

# name -> (frame, writer options)
CASES = {
    "texts under quoting 0": (pd.DataFrame({"a": TEXTS, "b": np.arange(7) + 0.5}), {}),
    "texts under quoting 0, no index or header": (
        pd.DataFrame({"a": TEXTS, "b": range(7)}), {"index": False, "header": False}),
    "a CR in a header name": (pd.DataFrame({"c\rx": ["y"], "q\"": [1]}), {}),
    "a header name with the separator": (pd.DataFrame({"a;b": ["x;y", "z"]}), {"sep": ";"}),
    "one column with an empty text": (pd.DataFrame({"a": ["", "x"]}), {"index": False}),
    "texts under quoting 3": (pd.DataFrame({"a": ['q"x', "cr\rx", "ok"], "b": [1.5, 2, 3]}),
                              {"quoting": csv.QUOTE_NONE}),
    "missing values under quoting 3": (
        pd.DataFrame({"a": ["x", None], "b": ["", "y"]}), {"quoting": csv.QUOTE_NONE}),
    "an empty field beside another under quoting 3": (
        pd.DataFrame({"a": [""]}), {"quoting": csv.QUOTE_NONE}),
}

# A plain interval column (not categorical) as pandas spells its intervals.
INTERVALS = pd.DataFrame({
    "i": pd.arrays.IntervalArray.from_breaks([0, 1, 2]),
    "f": pd.arrays.IntervalArray.from_tuples([(0.5, 1.0), None], closed="left"),
    "b": pd.arrays.IntervalArray.from_breaks([-3, 0, 7], closed="both"),
    "n": pd.arrays.IntervalArray.from_breaks(np.array([1e-5, 2.5, 1e16]), closed="neither"),
})
CASES.update({
    f"intervals under quoting {q}": (INTERVALS, {"quoting": q, "sep": ";", "na_rep": "NA"})
    for q in (0, 2, 3)})


@pytest.mark.parametrize("flags", ["", "-O0"])
@pytest.mark.parametrize("name", list(CASES))
def test_quoting_is_pandas_quoting(tmp_path, name, flags):
    df, options = CASES[name]
    expected = df.to_csv(**options)
    assert to_csv(df, flags=flags, **options) == expected
    path = tmp_path / "out.csv"
    write_csv(df, path, flags=flags, **options)
    assert path.read_bytes() == expected.encode()


# Values the csv module refuses under QUOTE_NONE: pandas' exception, not a
# quoted text.
@pytest.mark.parametrize("df, options", [
    (pd.DataFrame({"a": ["c,x"]}), {}),
    (pd.DataFrame({"a": ["n\nx"]}), {}),
    (pd.DataFrame({"a": ["x;y"]}), {"sep": ";"}),
    (pd.DataFrame({"a": [""]}), {"index": False}),
    (pd.DataFrame({"a": [None]}), {"index": False}),
    (pd.DataFrame({"a,b": ["x"]}), {}),
])
def test_quoting_none_refuses_as_pandas(tmp_path, df, options):
    with pytest.raises(csv.Error) as theirs:
        df.to_csv(quoting=csv.QUOTE_NONE, **options)
    for flags in ["", "-O0"]:
        with pytest.raises(csv.Error) as ours:
            to_csv(df, quoting=csv.QUOTE_NONE, flags=flags, **options)
        assert str(ours.value) == str(theirs.value)
        with pytest.raises(csv.Error):
            write_csv(df, tmp_path / "out.csv", quoting=csv.QUOTE_NONE, flags=flags, **options)
