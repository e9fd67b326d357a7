"""Which classes of a run the README names: the differences it lists with
their reasons, and the refusals whose text stands in one of its rows.

A class of the replay or of the chains is named by the README when
- it is a refusal (refused where pandas answers) whose text stands in a row of
  the README's "What it does not do" section: the text as the report keys it
  (quoted parts as '…', numbers as N), up to its first 40 characters or its
  start up to a word's end of at least 20, matched against the section with
  those parts standing for any text; or
- it matches an entry of `INTENDED`: (class, column kinds, step, what differs)
  as globs (fnmatch), each with the reason its README row gives.

`tally` splits a run's sub-classes into those two and the rest, the classes no
row names, which the report prints last; `python testing/replay/listed.py
DIR/summary.json` tallies a finished run again.
"""
import fnmatch
import os
import re

import compare
from compare import REFUSED

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECTION = "## What it does not do"

_ARROW = "*[[]pyarrow[]]"
_WIDENED = ("int8", "int16", "uint8", "uint64", "float32", "UInt*", "Int8", "Int16", "Int32",
            "Float32")
_OPERATORS = ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__pow__",
              "__truediv__", "__floordiv__", "__mod__", "add", "radd", "sub", "rsub", "mul",
              "pow", "truediv", "floordiv", "mod")
_FLEX = ("add", "radd", "sub", "rsub", "mul", "rmul", "truediv", "rtruediv", "floordiv",
         "rfloordiv", "mod", "rmod", "pow", "rpow")
_OBJECT_BOOLS = "arithmetic and negation of booleans held as objects follow NumPy's rules"

# (class, column kinds, step, what differs): the reason of the README's row.
# Globs (fnmatch); the step is the operation of the first step whose answer
# differs (the replay's call); the replay's classes carry no column kind ("").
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
    (compare.DIFFER, "*", "GroupBy.sum", "dtype (timedelta64* vs object)"):
        "a group-wise sum of durations held as objects is durations (pandas: objects, the "
        "int 0 for a group without values): a table column holds one type",
    (compare.ANSWERS, "", "GroupBy.nunique", "pandas ValueError"):
        "group-wise nunique by categorical keys with unobserved pairs under as_index=False, "
        "where pandas' own result fails (pandas' failure, not a refusal)",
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
    # The replay's classes, and refusals whose row gives their text in words.
    (compare.REFUSED, "*", "GroupBy.*", "TypeError: agg function failed*"):
        "group-wise reductions of objects beside missing values, of times, periods or "
        "intervals where pandas answers: not built",
    (compare.REFUSED, "*", "*.astype", "ValueError: Unsupported cast from struct<left*"):
        "astype(str) of intervals: not built",
    (compare.REFUSED, "*", "*.sum", "TypeError: dtype *utf* does not support reduction*"):
        "sum of text: not built",
    (compare.DIFFER, "string[[]p*", "*", "dtype (object vs string)"):
        "pandas' string dtype in a call that also reads object text comes back as object "
        "text: the kind of the text results is the program's",
    (compare.REFUSED, "*", "*", "NotImplementedError: a column of dtype Sparse*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    (compare.REFUSED, "*", "*", "NotImplementedError: a* of dtype complex*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    (compare.REFUSED, "*", "*", "NotImplementedError: Comparisons with columns of type dictionary<values="
     "extension<pandas.interval*"):
        "interval categoricals in comparisons: not built",
    (compare.REFUSED, "*", "*replace", "NotImplementedError: replace: a column of * cannot take a* as its "
     "new value*"):
        "replace where a value of another kind lands: a table column holds one kind",
    (compare.DIFFER, "*", "*.astype", "columns (dtype object vs string)"):
        "the kind of text results is the program's: one that reads text of another kind gives "
        "pandas' strings back as object",
    (compare.DIFFER, "", "*", "dtype (object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (compare.DIFFER, "", "*", "columns (dtype object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (compare.DIFFER, "", "*", "index (dtype object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (compare.DIFFER, "", "*", "index (dtype * vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    (compare.DIFFER, "", "*", "dtype (* vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    **{(compare.DIFFER, "", f"Series.{verb}", "dtype (float64 vs int64)"):
       "integers by a list with a zero divisor: float64 with inf or NaN, as for an array"
       for verb in ("mod", "rmod", "floordiv", "rfloordiv")},
    (compare.DIFFER, "", "GroupBy.*", "shape ((*, *) vs (*, 1))"):
        "a key that is an index level under as_index=False is a column of the result (later "
        "pandas' answer; pandas 2.3 leaves it out)",
    **{(compare.DIFFER, "", "GroupBy.transform", f"dtype ({ours} vs {theirs})"):
       "group-wise transform with dropna=False, a missing key: NaN (pandas' dropna=True "
       "answer; the operation carries no dropna)"
       for ours, theirs in (("float64", "*int*"), ("object", "bool"))},
    (compare.DIFFER, "", "str.*split", "missing (None vs NA in object values)"):
        "str.split of pandas' string dtype gives None where a text is missing: object text "
        "holds no NA",
    (compare.DIFFER, "", "str.cat", "shape (* vs * rows)"):
        "str.cat with another Series pairs by position (pandas aligns by index label)",
    (compare.DIFFER, "", "str.*", "dtype (object vs bool)"):
        "pandas' str dtype (its future string option) comes in as object text: its tests "
        "answer as those of object text",
    # Conversions, fills and files.
    (compare.DIFFER, "*", "*.astype", "values (bool)"):
        "astype(bool) of booleans held as objects with a missing value: the column holds None "
        "and NaN alike as missing (a None's answer)",
    (compare.OTHER_CLASS, "period[[]*", "*.astype", "TypeError for pandas ValueError"):
        "astype to a pyarrow-backed, zoned, period, interval or timedelta64 dtype is not built",
    (compare.OTHER_CLASS, "*", "*.astype", "TypeError for pandas ValueError"):
        "astype(int) of booleans held as objects with a missing value: the column holds None "
        "and NaN alike as missing (a None's answer)",
    (compare.DIFFER, "*", "*replace", "dtype (object vs float64)"):
        "replace of a number in booleans held as objects: a table column of booleans holds no "
        "numbers",
    (compare.DIFFER, "datetime64[[]*", "*.astype", "values (object)"):
        "astype(str) of a frame's datetime64 columns: each column is converted on its own",
    (compare.DIFFER, _ARROW, "*.astype", "missing (NaT vs NA in object values)"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: astype "
        "follows the NumPy dtype's rules",
    (compare.DIFFER, "datetime64[[]*, *", "roundtrip.parquet",
     "dtype (datetime64[[]*, UTC[]] vs datetime64[[]*[]])"):
        "zoned categories to Parquet: their instants, read back as UTC times (kept on purpose)",
    **{(compare.DIFFER, "", f"Series.__{verb}__", "dtype (int64 vs bool)"):
       "logical operators of integers with a list: the bit-wise int64 of an array (the values "
       "reach the backend as a column)"
       for verb in ("and", "or", "xor", "rand", "ror", "rxor")},
    **{(compare.DIFFER, "", f"{kind}.__{verb}__", f"dtype (datetime64[[]ns, {ours}[]] vs "
        f"datetime64[[]ns, {theirs}[]])"):
       "a result zoned by a Timestamp operand: pandas' zone of that name at the same instants "
       "(a scalar carries its zone by name)"
       for kind in ("Series", "DataFrame") for verb in ("add", "radd", "rsub")
       for ours, theirs in (("UTC[+-]*", "pytz.FixedOffset(*)"), ("UTC", "tzlocal()"),
                            ("US/Pacific", "US/Pacific"))},
    **{(compare.DIFFER, "", f"*.__{verb}__", "dtype (* vs object)"):
       "numbers held as objects come back in the computed dtype after arithmetic: a table "
       "column holds one type"
       for verb in ("radd", "rsub", "rmul", "rtruediv", "rfloordiv", "rmod", "rpow")},
    **{(compare.DIFFER, "", f"DataFrame.__{verb}__", f"dtype ({ours} vs {theirs})"):
       "one scalar meets every NumPy column of a frame as one type (widening narrower columns)"
       for verb in ("add", "radd", "sub", "rsub", "mul", "rmul", "truediv", "rtruediv",
                    "floordiv", "rfloordiv", "mod", "rmod", "pow", "rpow")
       for ours, theirs in (("int64", "int32"), ("float64", "float32"))},
    **{(compare.DIFFER, "", f"DataFrame.__{verb}__", what):
       "frame operators where one column's result needs missing values: pandas follows its "
       "block layout, which a table does not have"
       for verb in ("mod", "floordiv") for what in ("dtype (float64 vs int64)",
                                                    "dtype (int64 vs float64)")},
    (compare.OTHER_CLASS, "", "*", "NotImplementedError for pandas * (a refusal the README names)"):
        "pandas raises over values a table refuses as they come in (objects of several kinds, "
        "complex numbers): the refusal its row names comes first",
    (compare.DIFFER, "category[[]*", "roundtrip.parquet", "dtype (category vs object)"):
        "a categorical of no rows through Parquet twice in one program: a table column keeps "
        "its kind through a file of no rows",
    # Group-by, reductions and windows.
    **{(compare.DIFFER, "*", step, "index (a missing code vs a missing key among a level's values)"):
       "group keys of several levels with a missing key under dropna=False, a frame's "
       "value_counts(dropna=False): the missing label is a missing code"
       for step in ("GroupBy.*", "DataFrame.value_counts")},
    (compare.DIFFER, "*", "GroupBy.*", "index (levels of no rows)"):
        "group keys of several levels without a group: the levels hold no values",
    (compare.DIFFER, "*", "GroupBy.*", "index (level * kind empty vs *)"):
        "group keys of several levels without a group: the levels hold no values",
    (compare.DIFFER, "*", "GroupBy.nunique", "index (order of the same rows)"):
        "nunique by several categorical keys under sort=False and observed=False: the groups "
        "in the order of the other reductions (pandas' nunique orders them by category)",
    (compare.DIFFER, "*", "GroupBy.skew", "dtype (float64 vs *int*)"):
        "group-wise skew of integer columns whose skews are whole numbers: float64 (pandas "
        "casts the block's results back)",
    (compare.DIFFER, "", "GroupBy.transform", "dtype (bool vs object)"):
        "transform('all'/'any') by two categorical keys with unobserved pairs: booleans (pandas' "
        "reduction gives NaN for pairs no row belongs to)",
    (compare.OTHER_CLASS, "*", "*", "NotImplementedError for pandas * (refused as it comes in: "
     "a column of objects of several kinds *"):
        "a column of objects of several kinds is refused where a program reads it, before the "
        "step where pandas fails: a table column holds one kind",
    (compare.OTHER_CLASS, "*", "*", "NotImplementedError for pandas * (refused as it comes in: "
     "a column of dtype complex*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    (compare.OTHER_CLASS, "*", "*", "NotImplementedError for pandas * (refused as it comes in: "
     "a column of dtype Sparse*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    **{(compare.DIFFER, "", f"DataFrame.{verb}", what):
       "a frame's reductions and describe over a column axis of another kind (a DatetimeIndex "
       "with a frequency, a CategoricalIndex, no columns): a table's column labels carry no "
       "axis kind"
       for verb in ("sum", "prod", "mean", "median", "min", "max", "std", "var", "sem", "count",
                    "nunique", "skew", "kurt", "any", "all")
       for what in ("index (freq)", "index (no labels: *)")},
    (compare.DIFFER, "", "GroupBy.*", "columns (dtype *int64 vs object)"):
        "a group-by's columns left from an object axis of labels of several kinds take the "
        "kind of the labels left: a table's column labels carry no axis kind",
    (compare.DIFFER, "", "DataFrame.describe", "columns (Index vs CategoricalIndex)"):
        "a frame's reductions and describe over a column axis of another kind (a DatetimeIndex "
        "with a frequency, a CategoricalIndex, no columns): a table's column labels carry no "
        "axis kind",
    (compare.DIFFER, "*", "Series.*", "values (time zone object of the same offset)"):
        "a Series' reduction of times in a zone object other than pandas' own for its name: a "
        "scalar carries its zone by name",
    # Fills, duplicates, text and dummies.
    (compare.DIFFER, "", "*.fillna", "missing (* vs NA in object values)"):
        "fillna(pd.NA) of an object column leaves its missing values as they are: object text "
        "holds no NA",
    (compare.DIFFER, "*", "*", "dtype (object vs |S*)"):
        "NumPy's fixed-width bytes come back as objects of the same bytes: a table column of "
        "bytes holds no width",
    **{(compare.DIFFER, "", step, f"missing (NaN vs {kind} in object values)"):
       "object text holding pd.NA, NaT or a Decimal NaN among its missing values: NaN in the "
       "answer (the missing values of a column are one kind once read)"
       for step in ("str.startswith", "str.endswith", "*.replace", "DataFrame.drop_duplicates")
       for kind in ("NA", "NaT", "Decimal")},
    (compare.DIFFER, "", "get_dummies", "dtype (bool vs boolean)"):
        "get_dummies of pandas' string dtype without a dtype: bool (the operation takes one "
        "dtype for every dummy column)",
    (compare.DIFFER, "", "*", "dtype (category of * vs category of str)"):
        "pandas' str dtype (its future string option) comes in as object text, as categories too",
    (compare.DIFFER, "", "*", "index (dtype category of * vs category of str)"):
        "pandas' str dtype (its future string option) comes in as object text, as categories too",
    **{(compare.OTHER_CLASS, "", step, f"NotImplementedError for pandas {error}"):
       "a column of objects of several kinds is refused where a program reads it, before the "
       "error pandas meets later (a table column holds one kind)"
       for step, error in (("DataFrame.astype", "ValueError"), ("str.cat", "TypeError"),
                           ("DataFrame.explode", "ValueError"))},
    (compare.DIFFER, "", "str.*split", "dtype (object vs string)"):
        "pandas' string dtype in a call that also reads object text (an object index) comes "
        "back as object text: the kind of the text results is the program's",
    (compare.DIFFER, "", "*", "columns (dtype int64 vs uint64)"):
        "a column axis of uint64 labels comes back as int64: a label holds its value, not its "
        "axis' dtype",
    (compare.DIFFER, "", "DataFrame.melt", "dtype (object vs string)"):
        "melt's variable column of labels of pandas' string dtype is object text: a label holds "
        "its value, not its axis' dtype",
    (compare.DIFFER, "", "str.get", "dtype (object vs float64)"):
        "str.get where no text has the position: object NaN (pandas infers float64 from the "
        "missing values)",
    **{(compare.DIFFER, "", "str.isdigit", f"values ({kind})"):
       "str.isdigit of characters Python's and Arrow's rules class apart: the rule of the "
       "column's kind, not of its storage (a column of text carries no mark of it)"
       for kind in ("bool", "boolean")},
    (compare.DIFFER, "", "*.replace", "dtype (float64 vs object)"):
        "replace in numbers held as objects beside pd.NA: the numbers' dtype (object columns "
        "hold no NA)",
    (compare.DIFFER, "", "Series.duplicated", "values (bool)"):
        "duplicated of an object column of numbers with None and NaN: one missing value (the "
        "column comes in as float64)",
    # Joins, concat, slices and files.
    (compare.DIFFER, "", "DataFrame.join", "index (level * kind empty vs *)"):
        "a join of frames without rows over a MultiIndex: a table holds an index's values, "
        "not its levels",
    **{(compare.DIFFER, "", f"{kind}.{verb}", "index (level * kind empty vs *)"):
       "a slice of no rows over a MultiIndex: a table holds an index's values, not its levels"
       for kind in ("DataFrame", "Series") for verb in ("head", "tail")},
    **{(compare.DIFFER, "", f"{kind}.sort_index", "index (level * kind floating vs integer)"):
       "a MultiIndex level of integers with a missing label: a table column of integers with "
       "a missing value holds floats" for kind in ("DataFrame", "Series")},
    (compare.DIFFER, "", "concat", "dtype (datetime64[[]ns, *] vs object)"):
        "a concat of times of one zone's name in zoneinfo's and pytz's zone objects: a column "
        "carries its zone by name",
    **{(compare.DIFFER, "", "concat", f"dtype ({kind} vs object)"):
       "a frame's concat of an object column without values beside numbers: an object column "
       "without values comes in without a kind" for kind in ("int64", "float64")},
    (compare.DIFFER, "", "read_csv", "dtype (category vs category)"):
        "read_csv(dtype=\"category\") over numbers: categories of numbers (kept on purpose)",
    (compare.DIFFER, "", "read_csv", "dtype (float64 vs object)"):
        "float texts pandas' parser keeps as text are read correctly rounded (kept on purpose)",
    (compare.DIFFER, "", "DataFrame.to_parquet", "dtype (object vs string)"):
        "a string column of a Parquet file comes back as object",
    (compare.DIFFER, "", "DataFrame.to_parquet", "columns (Index vs DatetimeIndex)"):
        "to_parquet of column labels that are Timestamps or bytes: the writer stores a "
        "label's text",
    (compare.DIFFER, "", "DataFrame.to_parquet", "columns (values)"):
        "to_parquet of column labels that are Timestamps or bytes: the writer stores a "
        "label's text",
    # Spellings and blocks.
    (compare.DIFFER, "", "*.astype", "values (the text of a missing value)"):
        "astype(str) of an object column with pd.NA: \"nan\" (the missing values of a column "
        "are one kind once read)",
    (compare.DIFFER, "", "*.astype", "values (the text of the same number)"):
        "astype(str) of pyarrow-backed integers with missing values: the text of a float64 (a "
        "pyarrow-backed column is the Arrow type of its NumPy dtype in the table)",
    (compare.DIFFER, "", "DataFrame.fillna", "dtype (object vs *)"):
        "a frame's fillna infers only the filled object columns again (pandas infers every "
        "object column of the block): a table has no blocks",
    (compare.DIFFER, "", "DataFrame.join", "index (levels in another order)"):
        "a right join with a MultiIndex of one level: the left's levels in their order (a "
        "MultiIndex of one level joins as an index of one level)",
}


def split(sub, with_kind):
    """(column kind, step, what differs) of a sub-class text: the chains'
    "kind: step: what", the replay's "step: what"."""
    kind = ""
    if with_kind:
        kind, _, sub = sub.partition(": ")
    step, _, what = sub.partition(": ")
    return kind, step, what


def intended(cls, kind, step, what, table=None):
    """The reason of the entry of `table` (INTENDED) the class matches, else None."""
    for (c, kinds, s, detail), reason in (INTENDED if table is None else table).items():
        if cls == c and fnmatch.fnmatchcase(kind, kinds) and fnmatch.fnmatchcase(step, s) \
                and fnmatch.fnmatchcase(what, detail):
            return reason
    return None


def readme_section(root=ROOT):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find(SECTION)
    if start < 0:
        return ""
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end > 0 else len(text)]


def _pattern(key):
    """A regular expression of a refusal's keyed text (up to 40 characters):
    '…' stands for any quoted text, N for any number."""
    key = key[:40].rstrip()
    out = []
    for part in re.split(r"('…'|…|N)", key):
        if part in ("'…'", "…"):
            out.append(r"(?:'[^']*'|\S+)")
        elif part == "N":
            out.append(r"\d*N?")
        else:
            out.append(re.escape(part))
    return re.compile("".join(out))


def refusal_in_readme(what, section):
    """True when a refusal's "Class: text" stands in the section."""
    _, _, text = what.partition(": ")
    text = text.strip()[:40]
    if len(text) < 12:
        return False
    # The text itself, else its start up to a word's end, of at least 20
    # characters: the rows give a refusal's text with one example of the
    # values put into it ("unsupported function: median").
    cuts = [len(text)] + [m.start() for m in re.finditer(r"[ :(]", text) if m.start() >= 20][::-1]
    return any(_pattern(text[:cut]).search(section) for cut in cuts)


def tally(subs, with_kind, section=None, table=None):
    """{class: {sub: n}} of a run split into (named, unnamed) dicts of
    "class | sub": (n, reason) and "class | sub": n."""
    section = readme_section() if section is None else section
    named, unnamed = {}, {}
    for cls, by_sub in subs.items():
        if cls in ("agree", "not expressible", "runner"):
            continue
        for sub, n in by_sub.items():
            kind, step, what = split(sub, with_kind)
            reason = intended(cls, kind, step, what, table)
            if reason is None and cls == REFUSED and refusal_in_readme(what, section):
                reason = "its text stands in a row"
            if reason is None:
                unnamed[f"{cls} | {sub}"] = n
            else:
                named[f"{cls} | {sub}"] = (n, reason)
    return named, unnamed


def report_lines(subs, with_kind, section=None):
    """The report's last part: how many classes the README names, and each
    class it does not."""
    named, unnamed = tally(subs, with_kind, section)
    lines = [f"\nnamed by the README: {len(named)} classes, {sum(n for n, _ in named.values())} "
             f"runs; named nowhere: {len(unnamed)} classes, {sum(unnamed.values())} runs"]
    for key, n in sorted(unnamed.items(), key=lambda x: (-x[1], x[0])):
        lines.append(f"  {n:6d}  {key}")
    return lines, {"named": {k: n for k, (n, _) in named.items()}, "unnamed": unnamed}


def main(argv=None):
    """Tallies a finished run again (after the README or INTENDED changed):
    python testing/replay/listed.py DIR/summary.json"""
    import json
    import sys
    argv = sys.argv[1:] if argv is None else argv
    with open(argv[0]) as f:
        summary = json.load(f)
    lines, _ = report_lines(summary.get("subclasses", {}), "chains" in summary)
    print("\n".join(lines).lstrip("\n"))


if __name__ == "__main__":
    main()
