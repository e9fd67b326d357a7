"""The random differential of chains (testing/chains/) on a row of chains per
column kind: fixed seeds, each chain through `execute` with the pipeline and
at -O0, compared with pandas by value, dtype, index and exception class.

A chain that does not agree must be one the tables below name: `INTENDED`
holds the differences the README lists, each with its reason; `OPEN` those
still apart from pandas that later work mends. A chain of any other class
(a new difference, the pipeline and -O0 disagreeing, a crash) fails the test
with its reproducer. The long run is on demand:

    PYTHONPATH=build/python python testing/chains/chains.py run --seed 1 \\
        --chains 20000 --workers 4 --out /tmp/chains
"""
import fnmatch
import os
import sys

import pytest

CHAINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                      "testing", "chains")
sys.path.insert(0, os.path.abspath(CHAINS))

import chains  # noqa: E402
import compare  # noqa: E402
import frames  # noqa: E402

SEED = 106
PER_KIND = 8

_ARROW = "*[[]pyarrow[]]"
_WIDENED = ("int8", "int16", "uint8", "uint64", "float32", "UInt*", "Int8", "Int16", "Int32",
            "Float32")
_OPERATORS = ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__pow__",
              "__truediv__", "__floordiv__", "__mod__", "add", "radd", "sub", "rsub", "mul",
              "pow", "truediv", "floordiv", "mod")
_FLEX = ("add", "radd", "sub", "rsub", "mul", "rmul", "truediv", "rtruediv", "floordiv",
         "rfloordiv", "mod", "rmod", "pow", "rpow")
_OBJECT_BOOLS = "arithmetic and negation of booleans held as objects follow NumPy's rules"

# (class, column kinds, step, what differs): reason. Globs (fnmatch); the
# step is the operation of the first step whose answer differs.
INTENDED = {
    (compare.DIFFER, _ARROW, "*", "dtype (* vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    (compare.DIFFER, _ARROW, "*", "index (dtype * vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    (compare.DIFFER, _ARROW, "*", "dtype (category vs category)"):
        "pyarrow-backed dtypes come back as NumPy dtypes (also as categories)",
    (compare.DIFFER, _ARROW, "*", "values (object)"):
        "pyarrow-backed dtypes come back as NumPy dtypes (their text is NumPy's)",
    (compare.ANSWERS, _ARROW, "*", "pandas NotImplementedError"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: NumPy's "
        "rule answers where pandas has no ArrowDtype method",
    (compare.REFUSED, _ARROW, "*.astype", "*"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: astype "
        "follows the NumPy dtype's rules",
    (compare.OTHER_CLASS, _ARROW, "*.astype", "*"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: astype "
        "follows the NumPy dtype's rules",
    (compare.DIFFER, "*", "*", "dtype (* vs bool[[]pyarrow[]])"):
        "comparisons of string[pyarrow] and of pyarrow-backed columns give NumPy's bool",
    (compare.DIFFER, "string[[]p*", "roundtrip.parquet", "dtype (object vs string)"):
        "a string column of a Parquet file comes back as object",
    (compare.OTHER_CLASS, "*", "*", "* (a base class of pandas')"):
        "pandas raises a NumPy or pyarrow subclass (UFuncTypeError, IntCastingNaNError, "
        "ArrowInvalid, ...); ours is its base class",
    (compare.REFUSED, "*", "*fillna", "NotImplementedError: fillna: a column of * cannot take *"):
        "a fill of another kind is refused (pandas makes an object column)",
    **{(compare.DIFFER, kind, f"*.*{verb}*", "dtype (Float64 vs *Int*)"):
       "nullable integers divided by zero give inf or NaN"
       for kind in ("Int*", "UInt*") for verb in ("mod", "floordiv")},
    # Operators and element-wise steps.
    **{(compare.REFUSED, "*", f"*.{verb}", "NotImplementedError: fillna: a column of * cannot take *"):
       "a fill_value of another kind is refused (pandas makes an object column)" for verb in _FLEX},
    **{(compare.OTHER_CLASS, "*", f"DataFrame.{verb}", "NotImplementedError for pandas *"):
       "a fill_value of another kind is refused before the error pandas meets in another column"
       for verb in _FLEX},
    (compare.REFUSED, "*", "*.__neg__", "NotImplementedError: negation of booleans held as objects*"):
        "negation of booleans held as objects with missing values (None and NaN alike)",
    (compare.OTHER_CLASS, "*", "*.__neg__", "NotImplementedError for pandas TypeError"):
        "negation of booleans held as objects with missing values (None and NaN alike)",
    (compare.OTHER_CLASS, "*", "*.__floordiv__", "NotImplementedError for pandas ZeroDivisionError"):
        _OBJECT_BOOLS,
    (compare.REFUSED, "*", "*", "TypeError: numpy boolean subtract*"): _OBJECT_BOOLS,
    **{(compare.DIFFER, "*", f"*.{verb}", "dtype (float64 vs object)"):
       _OBJECT_BOOLS + " (numbers held as objects give the computed dtype)" for verb in _OPERATORS},
    **{(compare.REFUSED, "*", f"Series.{verb}", "NotImplementedError: operator '…' not implemented "
        "for bool dtypes"): "the methods of two boolean Series refuse as the operators do"
       for verb in ("pow", "rpow", "truediv", "rtruediv", "floordiv", "rfloordiv")},
    (compare.DIFFER, "*", "Series.shift", "dtype (*int* vs float64)"):
        "an empty Series shifted keeps its dtype, as a frame's column does",
    (compare.DIFFER, "*", "Series.shift", "dtype (bool vs object)"):
        "an empty Series shifted keeps its dtype, as a frame's column does",
    (compare.ANSWERS, "*", "Series.round", "pandas TypeError"):
        "Series.round of objects answers as a frame's round",
    (compare.REFUSED, "*", "*.__sub__", "TypeError: subtract: not supported between instances of '…' "
        "and others"): "text with a Timedelta is refused (pandas reads each text as a duration)",
    (compare.DIFFER, "*", "*.__sub__", "dtype (object vs float64)"):
        "text of no rows with a Timedelta is an empty object column (pandas: float64)",
    # Conversions, values, text and files.
    (compare.REFUSED, "category[[]*", "*.astype",
     "NotImplementedError: astype(str) of a categorical with missing values*"):
        "astype(str) of a categorical of times or nullable kinds with missing values: pandas "
        "gives NaT or NA objects among the texts",
    (compare.REFUSED, "*", "*.astype", "NotImplementedError: astype(object) is not supported*"):
        "astype(object) of periods, intervals, or NA among numbers and texts: a table column "
        "holds one type and kind",
    (compare.REFUSED, "*", "*.astype", "NotImplementedError: astype to pandas' string dtype*"):
        "astype('string') of a categorical of times is not built",
    (compare.DIFFER, "*", "*.astype", "dtype (object vs string)"):
        "the kind of text results is the program's: one that reads text of another kind gives "
        "pandas' strings back as object",
    (compare.REFUSED, "*", "*.astype", "TypeError: data type '…' not understood"):
        "astype to a pyarrow-backed, zoned, period, interval or timedelta64 dtype is not built",
    (compare.OTHER_CLASS, "category[[]*", "roundtrip.parquet", "NotImplementedError for *"):
        "period and interval categoricals to Parquet: pandas' writer fails too (pyarrow's "
        "errors); ours refuses before the file is touched",
    (compare.DIFFER, "*", "roundtrip.parquet", "dtype (object vs string)"):
        "a string column of a Parquet file comes back as object",
    (compare.DIFFER, _ARROW, "*", "index (DatetimeIndex vs Index)"):
        "pyarrow-backed dtypes come back as NumPy dtypes (keys of times as a DatetimeIndex)",
    (compare.DIFFER, "datetime64*", "GroupBy.median", "values (datetime64*)"):
        "a group's median of times is that of its present values (pandas counts a NaT as "
        "the smallest time)",
    (compare.DIFFER, "timedelta64*", "GroupBy.median", "values (timedelta64*)"):
        "a group's median of durations is that of its present values (pandas counts a NaT "
        "as the smallest duration)",
    (compare.ANSWERS, "interval*", "GroupBy.*", "pandas IndexError"):
        "group-by minima of intervals where pandas' own aggregation fails (pandas' failure, "
        "not a refusal)",
    (compare.REFUSED, "*", "*__neg__",
     "NotImplementedError: negation of booleans held as objects with missing values*"):
        "the negation of booleans held as objects beside a missing value is refused (the "
        "column holds None and NaN alike as missing)",
    (compare.DIFFER, "category[[]*", "GroupBy.*", "index (dtype category vs category)"):
        "ordered categorical keys with missing keys under dropna=False stay ordered (pandas "
        "drops ordered)",
    **{(compare.DIFFER, kind, f"GroupBy.{f}", "dtype (*int* vs *int64)"):
       "a frame's group-wise sum of narrow integers keeps each column's dtype where its "
       "results fit (pandas widens every column of the dtype together)"
       for kind in ("int8", "int16", "int32", "uint8", "uint16", "uint32") for f in ("sum", "prod")},
    **{(compare.DIFFER, "*", step, "dtype (* vs object)"):
       "numbers held as objects come back in the computed dtype after arithmetic, diff, shift, "
       "abs or negation: a table column holds one type"
       for step in ("*.diff", "*.shift", "*.abs", "*.__neg__",
                    *(f"*.{verb}" for verb in _OPERATORS))},
    **{(compare.DIFFER, kind, f"DataFrame.{verb}", "dtype (* vs *)"):
       "one scalar meets every column of a frame as one type (widening narrower columns)"
       for kind in _WIDENED for verb in _OPERATORS},
}

# Still apart from pandas; mended by later work, each named by what it is.
OPEN = {
    (compare.DIFFER, "category[[]Int64[]]", "*", "*category vs category*"):
        "categoricals of nullable categories lose their category dtype",
    (compare.DIFFER, "category[[]string[]]", "*", "*category vs category*"):
        "categoricals of nullable categories lose their category dtype",
    (compare.REFUSED, "*", "*", "*to_csv of columns of type dictionary<values=extension<pandas.in*"):
        "CSV of interval categoricals",
    (compare.REFUSED, "*", "GroupBy.*", "*"):
        "group-by reductions pandas takes over text, periods, intervals and objects",
    (compare.REFUSED, "*", "Series.*", "NotImplementedError: Function '…' has no kernel*"):
        "reductions of intervals and periods",
    (compare.REFUSED, "*", "*.astype", "*Unsupported cast from struct*"):
        "astype(str) of intervals",
    (compare.REFUSED, "*", "*.sum", "*does not support reduction*"):
        "sum of text",
    (compare.DIFFER, "*", "GroupBy.size", "dtype (int64 vs Int64)"):
        "group sizes of a nullable column",
    (compare.DIFFER, "*", "*replace", "dtype (category vs category)"):
        "categoricals of nullable categories lose their category dtype",
    (compare.DIFFER, "string[[]p*", "*", "dtype (object vs string)"):
        "text results of string[python] and string[pyarrow] as object",
    (compare.DIFFER, "*", "*", "dtype (bool vs object)"):
        "object columns of booleans come back as bool",
    (compare.DIFFER, "*", "*", "dtype (object vs bool)"):
        "object columns of booleans come back as bool",
    (compare.REFUSED, "*", "*", "*dense_union*"):
        "object columns of booleans and NaN are not sorted or negated",
    (compare.OTHER_CLASS, "*", "*", "NotImplementedError for pandas TypeError"):
        "refusals of another class",
    (compare.OTHER_CLASS, "*", "*astype", "TypeError for pandas ValueError"):
        "refusals of another class",
    (compare.DIFFER, "category[[]bool[]]", "roundtrip.parquet", "*"):
        "Parquet of boolean categoricals",
}


def _listed(reply, table):
    sub = reply.get("sub", "")
    kind, _, rest = sub.partition(": ")
    op, _, what = rest.partition(": ")
    for (cls, kinds, step, detail), reason in table.items():
        if reply["class"] == cls and fnmatch.fnmatchcase(kind, kinds) and \
                fnmatch.fnmatchcase(op, step) and fnmatch.fnmatchcase(what, detail):
            return reason
    return None


@pytest.mark.parametrize("kind", frames.KINDS)
def test_chains_of_a_column_kind(kind):
    unlisted = []
    for number in range(PER_KIND):
        chain = chains.make_chain(SEED, number, [kind])
        reply = chains.run_chain(chain)
        if reply["class"] in (compare.AGREE, compare.NOT_EXPRESSIBLE):
            continue
        if _listed(reply, INTENDED) or _listed(reply, OPEN):
            continue
        unlisted.append(f"{reply['class']}: {reply.get('sub')}\n  {reply.get('call')}\n"
                        f"  ours: {reply.get('ours')}\n  pandas: {reply.get('pandas')}\n"
                        f"  {chains.reproducer(chain, reply)}")
    assert not unlisted, "\n".join(unlisted)


def test_a_chain_runs_the_same_as_its_calls_one_by_one():
    # Every step of a chain of several operations feeds the next straight
    # from the previous table: the answer is pandas' one, and each prefix of
    # the chain is located to the first step whose answer differs.
    import pandas as pd
    df = pd.DataFrame({"k": [1, 2, 1, 3], "a": [1.5, None, -2.0, 4.0], "b": ["x", "y", None, "x"]})
    chain = {"seed": 0, "number": 0, "kind": "float64", "frame": df, "steps": [
        chains._m("DataFrame.sort_values", ["k", "a"], ascending=False, kind="stable"),
        chains._m("DataFrame.dropna"),
        chains._m("roundtrip.parquet"),
        chains._m("DataFrame.__getitem__", "a"),
        chains._m("Series.__mul__", 2)]}
    assert chains.run_chain(chain)["class"] == compare.AGREE
    # A step that pandas refuses ends the chain; ours refuses with its class.
    chain["steps"] = chain["steps"][:1] + [chains._m("DataFrame.__getitem__", "b"),
                                           chains._m("Series.__sub__", 1)]
    assert chains.run_chain(chain)["class"] == compare.AGREE


def test_the_report_names_a_class_by_its_first_differing_step(tmp_path):
    import argparse
    import pandas as pd
    df = pd.DataFrame({"k": [1, 1], "a": [1.0, 2.0]})
    chain = {"seed": 0, "number": 0, "kind": "float64", "frame": df, "steps": [
        chains._m("DataFrame.sort_index")]}
    step = chains._m("GroupBy.size")
    step["group"] = {"keys": ["k"], "selection": "a", "as_index": True, "sort": True,
                     "dropna": True, "observed": False}
    chain["steps"].append(step)
    chain["steps"].append(chains._m("Series.__add__", 1))
    reply = chains.run_chain(chain)
    assert reply["class"] == compare.AGREE, reply
    args = argparse.Namespace(out=str(tmp_path), seed=0, workers=1, reasons=5)
    records = [{"seed": 0, "number": 0, "kinds": ["float64"]}]
    chains.report(records, [{"class": compare.DIFFER, "sub": "float64: GroupBy.size: name (x)",
                             "kind": "float64", "call": "c", "repro": "print(1)\n", "step": 2}],
                  args, 1.0)
    text = (tmp_path / "report.txt").read_text()
    assert "differ: GroupBy.size: name (x)  [float64]" in text
    assert (tmp_path / "repro" / "001.py").read_text() == "print(1)\n"
