"""Result labels of the join, group-by and projection rules against pandas:
generated cases (label_cases.py), the cases that once differed, and the
intended divergences."""
import collections

import numpy as np
import pandas as pd
import pytest

import label_cases as lc
import program_helper as ph
import vondrel_ext as v
from label_cases import Frame, groupby_case, join_case, projection_case


@pytest.fixture(scope="module")
def generated():
    return [(case, *lc.run(case)) for case in lc.generated_cases()]


def test_generated_cases_agree_with_pandas(generated):
    faults, explained, agreed = [], collections.Counter(), collections.Counter()
    for case, ours, theirs in generated:
        if lc.compare(ours, theirs):
            agreed[(case["rule"], ours[0])] += 1
            continue
        why = lc.intended(case, ours, theirs)
        if why is None:
            faults.append(f"{case['text']}\n  ours   {ours}\n  pandas {theirs}")
        else:
            assert why in lc.INTENDED
            explained[why] += 1
    assert not faults, f"{len(faults)} mismatches:\n" + "\n".join(faults[:20])
    # Most cases agree, with results and with errors, for every rule.
    for rule in ("projection", "join", "groupby"):
        assert agreed[(rule, "ok")] > 1000 and agreed[(rule, "error")] > 300, agreed


def test_compile_time_rules_agree_with_the_plans(generated):
    """Where the compile-time rules know a shape, it is the run-time plan's."""
    known = 0
    for case, _, _ in generated:
        if case["rule"] == "join":
            md = case["compile_time"]()
            if md is None:
                continue
            plan = case["compile_time_reference"]()
        elif case["rule"] == "groupby" and case["selection"] is None:
            md = case["compile_time"]()
            if md is None:
                continue
            plan = case["ours"]()
        else:
            continue
        known += 1
        assert str(md) == str(plan), case["text"]
        assert v.metadata._index_names(md) == v.metadata._index_names(plan), case["text"]
    assert known > 1500


def flat(*columns, index=(None,), axis=None):
    return Frame(columns, axis_names=[axis], index_names=index)


def multi(*columns, axis=None, index=(None,)):
    levels = len(columns[0])
    return Frame(columns, axis_names=axis or [None] * levels, index_names=index)


# The faults once found: each now agrees with pandas exactly.
FIXED = {
    "selected keys are not inserted again":
        groupby_case(flat(2, 7, 9), [2, 7], False, [7, 2], "mean"),
    "a key aggregated in a dictionary":
        groupby_case(flat(1, 3), 1, False, None, [["sum"]], columns=[1]),
    "the key as the selected column":
        groupby_case(flat(2, 7, 9), 7, False, 7, "first"),
    "a key relabelled onto":
        groupby_case(flat("k", "a"), "k", False, None, ["sum"], columns=["a"], relabels=["k"]),
    "an index-level key paired with a right column of another name":
        join_case(flat(1, index=["v"]), flat(2), "inner", None, ["v"], [2], ("_x", "_y")),
    "the same among two-level columns":
        join_case(multi(("a", "x"), index=["v"]), multi(("k", ""), ("b", "y")), "outer", None,
                  ["v"], [("b", "y")], ("_x", "_y")),
    "an index-level key paired with a right string column":
        join_case(flat(1, index=["v"]), flat("w"), "left", None, ["v"], ["w"], ("_x", "_y")),
    "a key naming two two-level columns":
        join_case(multi(("k", ""), ("k", "y")), multi(("k", ""), ("k", "y")), "inner", ["k"],
                  None, None, ("_x", "_y")),
    "a key naming a right column with more levels":
        join_case(multi(("k", ""), ("a", "x")), multi(("k", "y"), ("b", "")), "inner", ["k"],
                  None, None, ("_x", "_y")),
    "a key naming one column with empty levels":
        join_case(multi(("k", ""), ("a", "x")), multi(("k", ""), ("b", "y")), "inner", ["k"],
                  None, None, ("_x", "_y")),
    "a tuple and a plain name in one list":
        projection_case(multi(("b", ""), ("c", "z"), axis=["l0", "l1"]), [("b", ""), "b"], True),
    "a plain name and a tuple in one list":
        projection_case(multi(("b", ""), ("c", "z"), axis=["l0", "l1"]), ["b", ("c", "z")], True),
    "an empty level after the selected name":
        projection_case(multi(("k", "", "x"), ("m", "n", "o"), axis=["l0", "l1", "l2"]), "k",
                        False),
    "a list of bools":
        projection_case(flat(1), [True], True),
    "a list of bools over two columns":
        projection_case(flat(1, "a"), [True, False], True),
    "functions over a frame of keys only":
        groupby_case(flat("k"), "k", True, None, ["sum", "mean"]),
    "a tuple as one selected name":
        groupby_case(flat("k", "a", "b"), "k", True, ("a", "b"), "sum"),
    "a tuple key inserted among three levels":
        groupby_case(multi(("k", "x"), ("a", "y"), axis=["l0", "l1"]), ("k", "x"), False, None,
                     [["sum"]], columns=[("a", "y")]),
    "an index-level key among three levels":
        groupby_case(multi(("a", "x"), axis=["l0", "l1"], index=["i"]), "i", False, None,
                     ["sum"]),
}


@pytest.mark.parametrize("name", list(FIXED))
def test_once_different_now_as_pandas(name):
    ours, theirs = lc.run(FIXED[name])
    assert lc.compare(ours, theirs), f"ours {ours}, pandas {theirs}"


# Divergences kept on purpose, each shown once.
KEPT = [
    ("joins without keys",
     join_case(flat("k", "a"), flat("k", "b"), "inner", None, [], [], ("_x", "_y"))),
    ("repeated keys",
     groupby_case(flat("b", "a"), ["b", "b"], False, None, "sum")),
    ("the suffix duplicate check",
     join_case(flat("k", "v", "v_x"), flat("k", "v", "v_x"), "inner", ["k"], None, None,
               ("_x", "_y"))),
    ("float label text in suffixes",
     join_case(flat(3e9, "k"), flat(3e9, "k"), "inner", ["k"], None, None, ("_x", "_y"))),
    ("index-level keys kept with as_index=False",
     groupby_case(flat("a", index=["i"]), "i", False, None, "sum")),
    ("int 2^53+1 equal to float 2^53",
     projection_case(flat(2.0**53), [2**53 + 1], True)),
]


@pytest.mark.parametrize("name, case", KEPT, ids=[k for k, _ in KEPT])
def test_intended_divergences(name, case):
    ours, theirs = lc.run(case)
    assert not lc.compare(ours, theirs)
    assert lc.intended(case, ours, theirs) == name


def pandas_error(call):
    with pytest.raises(Exception) as info:
        call()
    return info.value


@pytest.mark.parametrize("left, right, key", [
    (flat(0.25, index=[0.25]), flat(0.25), 0.25),
    (flat("k", index=["k"]), flat("k"), "k"),
    (multi(("k", ""), ("k", "y")), multi(("k", "")), "k"),
    (multi(("k", "x", "z")), multi(("k", "x", "z")), ("k", "x")),
])
def test_join_error_texts_as_pandas(left, right, key):
    case = join_case(left, right, "inner", [key], None, None, ("_x", "_y"))
    ours, theirs = pandas_error(case["ours"]), pandas_error(case["pandas"])
    assert (type(ours).__name__, str(ours)) == (type(theirs).__name__, str(theirs))


@pytest.mark.parametrize("key", [2, 0.25, "q", ("a", "x")])
def test_missing_labels_are_written_as_pandas_writes_them(key):
    """Python's repr of the label, as in pandas' KeyError."""
    case = groupby_case(flat("k", "a"), [key], True, None, "sum")
    error = pandas_error(case["ours"])
    assert isinstance(error, KeyError)
    assert error.args[0] == f"Column not found: {key!r}"
    assert pandas_error(case["pandas"]).args[0] == key


def test_row_mask_keeps_the_columns_and_the_axis():
    md = Frame([1, "a"], axis_names=["c"]).metadata()
    mask = v.VectorOrScalarOfColumnNames.make_vector([lc.label(True), lc.label(False)])
    got = v.metadata.project(md, mask, False)
    assert got.column_names == [1, "a"] and got.column_index_names == ["c"]
    assert list(pd.DataFrame([[0, 0], [1, 1]], columns=[1, "a"])[[True, False]].columns) == [1, "a"]


@pytest.mark.parametrize("name", [None, float("nan"), pd.NaT, np.datetime64("NaT"), pd.NA],
                         ids=["None", "NaN", "NaT", "NumPy NaT", "NA"])
def test_missing_axis_names_keep_their_kind(name):
    # An index name, a column-axis name and a column label that are missing
    # come back as the same kind of missing value pandas keeps.
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}, index=pd.Index([5, 6], name=name))
    frame.columns.name = name
    frame = frame.rename(columns={"b": name})
    expected = frame + 1
    # (one run: pandas' assertions between the two runs take no NaN name)
    got = ph.run_op("add.table.scalar", frame, 1.0, flags=("",))

    def kind(x):
        if x is pd.NaT or isinstance(x, np.datetime64):
            return "NaT"
        return "NA" if x is pd.NA else "None" if x is None else "NaN" if np.isnan(x) else x

    for ours, theirs in [(got.index.name, expected.index.name),
                         (got.columns.name, expected.columns.name),
                         (got.columns[1], expected.columns[1])]:
        assert kind(ours) == kind(theirs)
