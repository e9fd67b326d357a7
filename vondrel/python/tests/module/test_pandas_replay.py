"""The replay of pandas' own tests (testing/replay/) on a few calls: the
recording plugin under pytest, the translation and comparison of recorded
calls, and the worker pool's watchdog (a worker that dies or hangs is a
finding and is replaced)."""
import argparse
import os
import pickle
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v

REPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                      "testing", "replay")
sys.path.insert(0, os.path.abspath(REPLAY))

import compare  # noqa: E402
import listed  # noqa: E402
import replay  # noqa: E402
import run_call  # noqa: E402


def _record(op, receiver, fn, *args, **kwargs):
    """A record as the plugin writes it: pandas' answer or its exception."""
    try:
        outcome = ("ok", fn(*args, **kwargs))
    except Exception as e:  # noqa: BLE001
        outcome = ("raise", f"{type(e).__module__}.{type(e).__qualname__}", str(e))
    return {"op": op, "test": "t", "inputs": pickle.dumps((receiver, args, kwargs)),
            "outcome": pickle.dumps(outcome)}


LEFT = pd.DataFrame({"k": [1, 2, 2, 3], "v": [1.5, np.nan, 2.5, 3.5], "s": ["x", "y", None, "x"]})
RIGHT = pd.DataFrame({"k": [2, 3, 4], "w": ["p", "q", "r"]})
PAIRS = pd.Series([(1, 1), (1, 2)])
WORDS = pd.Series(["a,b_c", "c_d,e", None, "f,g[,_]h"])
COUNTS = pd.Series([1, None, 3], dtype="Int64")
TWO_LEVELS = pd.DataFrame([[1, 2, 3], [4, 5, 6]],
                          columns=pd.MultiIndex.from_tuples([("a", "i"), ("a", "j"), ("b", "j")]))
ONE_TEXT = pd.DataFrame({0: ["a"]})
SETS = pd.Series([{"a", "b", "c"}], index=[1])
ORDERED = pd.Series(pd.Categorical(list("abca"), categories=list("bac"), ordered=True))


def _groupby(frame, keys, selection=None, series=False):
    return {"obj": frame, "keys": keys, "level": None, "as_index": True, "sort": True,
            "dropna": True, "observed": False, "group_keys": True, "selection": selection,
            "axis": 0, "series": series}


CALLS = [
    (_record("merge", None, pd.merge, LEFT, RIGHT, how="outer", on="k"), "agree"),
    (_record("DataFrame.sort_values", LEFT, LEFT.sort_values, "v", ascending=False,
             na_position="first"), "agree"),
    (_record("DataFrame.sort_values", LEFT, LEFT.sort_values, "zz"), "agree"),
    (_record("GroupBy.agg", _groupby(LEFT, "k"), LEFT.groupby("k").agg,
             {"v": ["min", "max"], "s": "count"}), "agree"),
    (_record("GroupBy.mean", _groupby(LEFT, "k", "v", True), LEFT.groupby("k")["v"].mean),
     "agree"),
    (_record("str.upper", LEFT.s, LEFT.s.str.upper), "agree"),
    # rsplit's pattern is literal text; a slice stepping back from no start
    # starts at the last character.
    (_record("str.rsplit", WORDS, WORDS.str.rsplit, "[,_]"), "agree"),
    (_record("str.rsplit", WORDS, WORDS.str.rsplit, "_,"), "agree"),
    (_record("str.slice", WORDS, WORDS.str.slice, None, 2, -1), "agree"),
    (_record("concat", None, pd.concat, [LEFT, RIGHT], axis=1), "not expressible"),
    # Operators and flex methods, by the front end's shapes.
    (_record("Series.__add__", LEFT.v, LEFT.v.__add__, 2), "agree"),
    (_record("Series.__rsub__", LEFT.v, LEFT.v.__rsub__, 1.5), "agree"),
    (_record("Series.__gt__", LEFT.v, LEFT.v.__gt__, LEFT.v[::-1]), "agree"),
    (_record("DataFrame.__mul__", LEFT[["k", "v"]], LEFT[["k", "v"]].__mul__, LEFT[["k", "v"]]),
     "agree"),
    (_record("DataFrame.sub", LEFT[["k", "v"]], LEFT[["k", "v"]].sub, LEFT.k, axis=0), "agree"),
    (_record("DataFrame.add", LEFT[["v"]], LEFT[["v"]].add, 1, fill_value=10), "agree"),
    (_record("Series.__and__", LEFT.k > 1, (LEFT.k > 1).__and__, LEFT.v > 2), "agree"),
    (_record("Series.__invert__", LEFT.k > 1, (LEFT.k > 1).__invert__), "agree"),
    # A tuple is one value to a comparison, values to arithmetic.
    (_record("Series.__eq__", PAIRS, PAIRS.__eq__, (1, 2)), "not expressible"),
    (_record("Series.__add__", LEFT.k[:2], LEFT.k[:2].__add__, (1, 2)), "agree"),
    # A flex comparison aligns differently labelled operands; `==` refuses them.
    (_record("Series.eq", LEFT.v, LEFT.v.eq, LEFT.v[1:]), "not expressible"),
    (_record("Series.__eq__", LEFT.v, LEFT.v.__eq__, LEFT.v[1:]), "agree"),
    (_record("Series.le", LEFT.v, LEFT.v.le, LEFT.v[::-1].sort_index()), "agree"),
    # A nullable column reads a list as pandas' array of it: Int64 beside None.
    (_record("Series.__add__", COUNTS, COUNTS.__add__, [1, None, 3]), "agree"),
    (_record("Series.__radd__", COUNTS, COUNTS.__radd__, [1.5, None, 3]), "agree"),
    (_record("DataFrame.add", LEFT[["v"]], LEFT[["v"]].add, LEFT[["v"]], fill_value=0),
     "not expressible"),
    (_record("DataFrame.__add__", LEFT[["k", "v"]], LEFT[["k", "v"]].__add__, LEFT.v),
     "not expressible"),
    # Lists of replacements as chained replaces, when no value is replaced again.
    (_record("Series.replace", LEFT.k, LEFT.k.replace, [1, 3], [10, 30]), "agree"),
    (_record("Series.replace", LEFT.k, LEFT.k.replace, {1: 2, 2: 1}), "not expressible"),
    # A key given as the frame's own column.
    (_record("GroupBy.sum", dict(_groupby(LEFT, LEFT.k, "v", True)),
             LEFT.groupby(LEFT.k)["v"].sum), "agree"),
    # A transform groups as dropna=True does: dropna=False over a missing key
    # is not stated by it.
    (_record("GroupBy.transform", dict(_groupby(LEFT, "v"), dropna=False),
             LEFT.groupby("v", dropna=False).transform, "sum"), "not expressible"),
    (_record("GroupBy.transform", dict(_groupby(LEFT, "k", "v", True), dropna=False),
             LEFT.groupby("k", dropna=False)["v"].transform, "sum"), "agree"),
    (_record("GroupBy.sum", _groupby(LEFT, "k"), LEFT.groupby("k").sum, numeric_only=True),
     "not expressible"),
    # A tuple subset that is no label is a list of labels; on two column
    # levels a tuple is one label of both.
    (_record("DataFrame.drop_duplicates", LEFT, LEFT.drop_duplicates, ("k", "s"), keep="last"),
     "agree"),
    (_record("DataFrame.duplicated", LEFT, LEFT.duplicated, ("k", "s")), "agree"),
    (_record("DataFrame.astype", TWO_LEVELS, TWO_LEVELS.astype, {("a", "j"): "float64"}),
     "agree"),
    # CategoricalDtype() drops an ordered categorical's order, which "category"
    # keeps.
    (_record("Series.astype", ORDERED, ORDERED.astype, pd.CategoricalDtype()), "not expressible"),
    (_record("Series.astype", ORDERED, ORDERED.astype, "category"), "agree"),
    # A NumPy integer replacing every value keeps its width.
    (_record("DataFrame.replace", ONE_TEXT, ONE_TEXT.replace, {"a": np.int8(1), "b": np.int8(1)}),
     "agree"),
    # A set's order is that of the process holding it.
    (_record("Series.explode", SETS, SETS.explode), "not expressible"),
]


@pytest.mark.parametrize("record,expected", CALLS, ids=[f"{r['op']}-{i}" for i, (r, _) in
                                                        enumerate(CALLS)])
def test_recorded_calls_replay_in_their_class(record, expected):
    assert run_call.run(record)["class"] == expected


def test_differences_are_told_apart_by_what_differs():
    base = pd.DataFrame({"a": [1, 2]}, index=pd.Index([5, 6], name="i"))
    cases = [
        (base, None),
        (base.astype("float64"), ("dtype", "float64 vs int64")),
        (base.rename_axis(None), ("index", "names")),
        (base.set_axis(pd.Index([5, 6], dtype="int32", name="i")),
         ("index", "dtype int32 vs int64")),
        (base.rename(columns={"a": "b"}), ("columns", "values")),
        (base * 2, ("values", "int64")),
        (base["a"], ("kind", "Series vs DataFrame")),
    ]
    for ours, expected in cases:
        assert compare.difference(ours, base) == expected
    assert compare.difference(base["a"].rename("z"), base["a"]) == ("name", "series name")
    # Missing index names: two NaN objects (of Python and of NumPy) are one
    # name; None, NaN and NaT are three.
    for ours_name, theirs_name, expected in [
            (np.float64("nan"), float("nan"), None), (float("nan"), float("nan"), None),
            (None, float("nan"), ("index", "names")), (None, pd.NaT, ("index", "names")),
            (pd.NaT, float("nan"), ("index", "names"))]:
        assert compare.difference(base.rename_axis(ours_name),
                                  base.rename_axis(theirs_name)) == expected
        assert compare.difference(base.rename_axis(columns=ours_name),
                                  base.rename_axis(columns=theirs_name)) == \
            (None if expected is None else ("columns", "names"))
    # pandas' own rule for axis kinds: a range stands for the int64 labels it holds.
    ranged = pd.DataFrame({"a": [1, 2]})
    assert compare.difference(ranged, ranged.set_axis(pd.Index([0, 1]))) is None
    assert compare.difference(ranged, ranged.set_axis(pd.Index([0, 1], dtype="int32"))) == \
        ("index", "dtype int64 vs int32")
    assert compare.difference(np.float64(1.0), 1.0 + 1e-12) is None
    # Categories of object text and of pandas' str dtype are named; other
    # categoricals are told apart as dtypes.
    texts = pd.Series(["a", "b"], dtype=object).astype("category")
    strs = pd.Series(["a", "b"], dtype=pd.StringDtype(na_value=np.nan)).astype("category")
    assert compare.difference(texts, strs) == (
        "dtype", "category of object vs category of str")
    assert compare.difference(texts.to_frame().set_index(0, drop=False),
                              strs.to_frame().set_index(0, drop=False)) == (
        "index", "dtype category of object vs category of str")
    assert compare.difference(texts, texts.cat.as_ordered()) == ("dtype", "category vs category")
    assert compare.difference(1, True)[0] == "type"
    # One sub-class for one message of different values.
    assert compare.message_key("KeyError: 'x' at 12") == compare.message_key("KeyError: 'y' at 3")
    assert compare.same_class(v.NotImplementedError("x"), "builtins.NotImplementedError")
    assert compare.same_class(KeyError("x"), "builtins.LookupError")
    assert not compare.same_class(ValueError("x"), "pandas.errors.MergeError")
    assert compare.base_class(ValueError("x"), "pandas.errors.MergeError")


def test_multiindex_levels_are_told_from_their_labels():
    # pandas' comparison checks the kind of each level's values: a level
    # without values, or of floats where pandas keeps integers beside a
    # missing label, differs though every label is the same.
    names = pd.MultiIndex.from_product([["a", "b"], [1, 2]])
    missing = pd.MultiIndex(levels=[[1, 12], [2, 3]], codes=[[0, -1], [0, 1]])
    cases = [
        (names[:0], names[:0].remove_unused_levels(), ("index", "level 0 kind string vs empty")),
        (names[:0].remove_unused_levels(), names[:0], ("index", "level 0 kind empty vs string")),
        (pd.MultiIndex.from_arrays([[1.0, np.nan], [2, 3]]), missing,
         ("index", "level 0 kind floating vs integer")),
        (names[:2], names[:2].remove_unused_levels(), None),
        (names[1:3], names[:2], ("index", "values")),
    ]
    for ours, theirs, expected in cases:
        frame = pd.DataFrame({"v": range(len(theirs))})
        assert compare.difference(frame.set_axis(ours), frame.set_axis(theirs)) == expected


def test_missing_scalars_and_times_are_told_apart():
    # NA, NaN, None and NaT are four answers; a time's unit is part of it.
    assert compare.difference(pd.NA, np.nan) == ("missing", "NA vs NaN")
    assert compare.difference(None, np.nan) == ("missing", "None vs NaN")
    assert compare.difference(np.float32("nan"), np.nan) is None
    assert compare.difference(pd.NaT, pd.NaT) is None
    stamp = pd.Timestamp("2021-01-01")
    assert compare.difference(stamp.as_unit("us"), stamp.as_unit("ns")) == \
        ("type", "unit us vs ns")
    assert compare.difference(pd.Timedelta("1s").as_unit("s"), pd.Timedelta("1s")) == \
        ("type", "unit s vs ns")
    # In object columns NA is apart from NaN and None (which pandas' own
    # comparison takes as one).
    objects = pd.Series(["a", None], dtype=object)
    assert compare.difference(objects, pd.Series(["a", pd.NA], dtype=object)) == \
        ("missing", "None vs NA in object values")
    assert compare.difference(objects, pd.Series(["a", np.nan], dtype=object)) is None
    # Names that are missing are one name; NA names compare without an error.
    assert compare.difference(LEFT.v.rename(pd.NA), LEFT.v.rename(pd.NA)) is None
    assert compare.difference(LEFT.v.rename(np.nan), LEFT.v.rename(None)) == \
        ("name", "series name")


def test_index_differences_tell_how_the_labels_differ():
    # A missing key held among a level's values (pandas' group keys under
    # dropna=False) against the same labels with a missing code; the levels
    # of an index of no rows; the same rows in another order.
    codes = pd.MultiIndex.from_arrays([["A", "A", "B"], ["B", None, "A"]], names=["a", "b"])
    held = codes.set_levels([["A", "B"], ["A", "B", np.nan]]).set_codes([[0, 0, 1], [1, 2, 0]])
    frame = pd.DataFrame({"v": [1, 2, 3]}, index=codes)
    assert compare.difference(frame, frame.set_axis(held)) == \
        ("index", "a missing code vs a missing key among a level's values")
    assert compare.difference(frame, frame.set_axis(codes[::-1])) == ("index", "values")
    empty = pd.MultiIndex.from_arrays([[], []], names=["a", "b"])
    unused = pd.MultiIndex(levels=[[], ["x"]], codes=[[], []], names=["a", "b"])
    assert compare.difference(pd.Series([], index=empty, dtype="int64"),
                              pd.Series([], index=unused, dtype="int64")) == \
        ("index", "level 1 kind empty vs string")
    assert compare.difference(frame.iloc[::-1], frame) == ("index", "order of the same rows")
    assert compare.difference(frame.iloc[::-1].set_axis(codes), frame) == ("values", "int64")
    assert compare.difference(frame["v"].iloc[[2, 0, 1]], frame["v"]) == \
        ("index", "order of the same rows")
    # An object axis of no labels where pandas' is of numbers or times.
    none = pd.Series([], dtype="float64", index=pd.Index([], dtype=object))
    assert compare.difference(none, none.set_axis(pd.RangeIndex(0))) == \
        ("index", "no labels: dtype object vs int64")
    assert compare.difference(none, none.set_axis(pd.DatetimeIndex([]))) == \
        ("index", "no labels: Index vs DatetimeIndex")
    assert compare.difference(none, none.set_axis(pd.Index([], dtype="string"))) == \
        ("index", "dtype object vs string")


def test_scalars_of_times_pandas_takes_as_equal_agree():
    import dateutil.tz
    # Durations pandas sums or averages through doubles: equal to the
    # nanoseconds' rounding of a double, not beyond it.
    exact = pd.Timedelta(1798167800001000000)
    assert compare.difference(exact, pd.Timedelta(1798167800000999936)) is None
    assert compare.difference(exact, pd.Timedelta(1798167800000990000)) == ("values", "Timedelta")
    # A zone object of another library at the same offset is told from
    # another zone.
    stamp = pd.Timestamp("2001-01-06", tz="UTC")
    assert compare.difference(stamp, stamp.tz_convert(dateutil.tz.tzutc())) == \
        ("values", "time zone object of the same offset")
    assert compare.difference(stamp, stamp.tz_convert("Europe/Paris")) == ("values", "time zone")


def test_a_frame_refused_as_it_comes_in_is_told_by_its_text():
    objects = pd.DataFrame({"k": [1, 1], "b": [object, object]})
    record = _record("DataFrame.sum", objects, objects.sum)
    reply = run_call.run(record)
    assert reply["class"] == compare.OTHER_CLASS
    assert reply["sub"].startswith("DataFrame.sum: NotImplementedError for pandas TypeError "
                                   "(refused as it comes in: a column of objects of several kinds")
    found, missing = listed.tally({reply["class"]: {reply["sub"]: 1}}, False, "")
    assert f"{reply['class']} | {reply['sub']}" in found


SECTION = """## What it does not do
| `s.max(axis=1)` | answers | NotImplementedError "unsupported function: median" | not built | `t.py::t` |
| `astype("string")` | converts | TypeError "data type 'string' not understood" | not built | `t.py::t` |
"""


@pytest.mark.parametrize("cls, sub, with_kind, named", [
    # A refusal whose text stands in a row, with other values put into it.
    (compare.REFUSED, "DataFrame.max: NotImplementedError: unsupported function: max", False, True),
    (compare.REFUSED, "int8: Series.astype: TypeError: data type '…' not understood", True, True),
    (compare.REFUSED, "Series.astype: TypeError: data type '…' is odd", False, False),
    # A difference only INTENDED names, by its column kind.
    (compare.DIFFER, "double[pyarrow]: Series.abs: dtype (float64 vs double[pyarrow])", True, True),
    (compare.DIFFER, "float64: Series.abs: dtype (float32 vs float64)", True, False),
    (compare.DIFFER, "Series.__add__: name (series name)", False, False),
])
def test_the_classes_the_readme_names_are_told_from_the_rest(cls, sub, with_kind, named):
    found, missing = listed.tally({cls: {sub: 3}, compare.AGREE: {"": 9}}, with_kind, SECTION)
    assert (f"{cls} | {sub}" in found) == named
    assert (f"{cls} | {sub}" in missing) == (not named)


def test_a_refusal_the_readme_names_before_pandas_error_is_told_apart():
    # pandas' TypeError over objects of several kinds, which the table refuses
    # as they come in: a class of its own, named by its refusal's row.
    mixed = pd.Series([1, "a", 2.5], dtype=object)
    reply = run_call.run(_record("Series.__radd__", mixed, mixed.__radd__, "foo_"))
    assert reply["class"] == compare.OTHER_CLASS
    assert reply["sub"].startswith("Series.__radd__: NotImplementedError for pandas TypeError "
                                   "(refused as it comes in: a column of objects of several kinds")
    op, _, what = reply["sub"].partition(": ")
    assert listed.intended(compare.OTHER_CLASS, "", op, what) is not None
    # A complex column: its refusal named by an entry of the README's reasons.
    complex_frame = pd.DataFrame({"a": np.array([1 + 2j, 3j])})
    reply = run_call.run(_record("DataFrame.__mod__", complex_frame, complex_frame.__mod__, 2))
    assert " (refused as it comes in: a column of dtype complex" in reply["sub"] or \
        reply["sub"].endswith("(a refusal the README names)"), reply
    op, _, what = reply["sub"].partition(": ")
    assert listed.intended(compare.OTHER_CLASS, "", op, what) is not None
    # A refusal no row names stays a class of its own.
    assert not run_call._named_refusal(v.NotImplementedError("no row names this text at all"))


def test_the_parquet_writer_is_compared_by_what_pandas_reads_back(tmp_path):
    frame = LEFT.set_index("k")
    path = tmp_path / "f.parquet"
    frame.to_parquet(path)
    record = {"op": "DataFrame.to_parquet", "test": "t",
              "inputs": pickle.dumps((frame, (), {"compression": None})),
              "outcome": pickle.dumps(("ok", pd.read_parquet(path)))}
    assert run_call.run(record)["class"] == "agree"
    source = ("path", "f.parquet", path.read_bytes())
    record = {"op": "read_parquet", "test": "t",
              "inputs": pickle.dumps((None, (source,), {"columns": ["v"]})),
              "outcome": pickle.dumps(("ok", pd.read_parquet(path, columns=["v"])))}
    assert run_call.run(record)["class"] == "agree"


def test_the_plugin_records_only_calls_the_tests_make(tmp_path):
    tests = tmp_path / "pandas" / "tests"
    tests.mkdir(parents=True)
    # A conftest that imports a pandas function by name before any test runs.
    (tests / "conftest.py").write_text("from pandas import concat as early_concat\n")
    (tests / "test_tiny.py").write_text(textwrap.dedent("""
        import pandas as pd
        import pytest
        from conftest import early_concat

        def test_calls():
            df = pd.DataFrame({"k": [1, 1, 2], "v": [1.0, 2.0, 3.0]})
            df.groupby("k")["v"].sum()
            df.describe()          # pandas calls quantile inside: not recorded
            df.describe()          # the same inputs again: kept once
            pd.merge(df, df, on="k")
            with pytest.raises(KeyError):
                df.sort_values("nope")
            early_concat([df, df])
            df.rolling(2)[["v"]].sum()   # a selection on the window
    """))
    out = tmp_path / "calls"
    out.mkdir()
    env = dict(os.environ, REPLAY_OUT=str(out / "tiny.calls"),
               PYTHONPATH=os.pathsep.join([os.path.abspath(REPLAY), os.environ.get(
                   "PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "record_plugin", "-p",
                           "no:cacheprovider", str(tests / "test_tiny.py")], env=env,
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout[-2000:]
    records, _, _ = replay.read_records(str(out))
    assert [r["op"] for r in records] == ["GroupBy.sum", "DataFrame.describe", "merge",
                                          "DataFrame.sort_values", "concat", "Rolling.sum"]
    outcome = pickle.loads(records[3]["outcome"])
    assert outcome[:2] == ("raise", "builtins.KeyError")
    src, args, kwargs = pickle.loads(records[0]["inputs"])
    assert (src["keys"], src["selection"], src["series"]) == ("k", "v", True)
    assert list(pickle.loads(records[5]["inputs"])[0]["obj"].columns) == ["v"]
    assert [run_call.run(r)["class"] for r in records] == ["agree"] * 6


class _Exit:
    def __reduce__(self):
        return (os._exit, (3,))


class _Sleep:
    def __reduce__(self):
        return (time.sleep, (60,))


def test_workers_that_die_or_hang_are_findings_and_are_replaced(monkeypatch):
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        [os.path.dirname(os.path.abspath(v.__file__)), os.environ.get("PYTHONPATH", "")]))
    good = CALLS[0][0]
    dies = dict(good, inputs=pickle.dumps(_Exit()))
    hangs = dict(good, inputs=pickle.dumps(_Sleep()))
    args = argparse.Namespace(workers=1, seconds=5.0, memory_mb=4096)
    replies = replay.run_all([dies, good, hangs, good], args)
    assert [r["class"] for r in replies] == ["crash or hang", "agree", "crash or hang", "agree"]
    assert replies[0]["sub"] == "exit 3" and replies[2]["sub"] == "hang (time limit)"


def test_texts_that_spell_a_missing_value_or_a_number_otherwise_are_told_apart():
    # "nan" for "<NA>", "12.0" for "12": classes of their own; any other text
    # that differs stays a difference of values.
    cases = [
        (["a", "nan"], ["a", "<NA>"], ("values", "the text of a missing value")),
        (["12.0", None], ["12", None], ("values", "the text of the same number")),
        (["12.0", "nan"], ["12", "<NA>"],
         ("values", "the text of a missing value and the text of the same number")),
        (["a", "nan"], ["b", "<NA>"], ("values", "object")),
        (["12.5"], ["12"], ("values", "object")),
    ]
    for ours, theirs, expected in cases:
        assert compare.difference(pd.Series(ours, dtype=object),
                                  pd.Series(theirs, dtype=object)) == expected
    # The levels of a MultiIndex in another order, told from other names.
    ab = pd.MultiIndex.from_tuples([(1, 2)], names=["a", "b"])
    ba = pd.MultiIndex.from_tuples([(2, 1)], names=["b", "a"])
    frame = pd.DataFrame({"v": [1]})
    assert compare.difference(frame.set_axis(ab), frame.set_axis(ba)) == \
        ("index", "levels in another order")
    assert compare.difference(frame.set_axis(ab), frame.set_axis(ab.set_names(["a", "c"]))) == \
        ("index", "names")
