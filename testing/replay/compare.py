"""Our answer against pandas' recorded one: the class of an outcome and what
differs (kind, columns, index, dtype, values, exception class), and short
texts of calls and values for the report."""
import importlib
import json
import math
import os
import re
import warnings

import numpy as np
import pandas as pd

AGREE = "agree"
DIFFER = "differ"
REFUSED = "refused where pandas answers"
ANSWERS = "answers where pandas raises"
OTHER_CLASS = "other exception class"
DISAGREE = "pipeline and -O0 disagree"
CRASH = "crash or hang"
NOT_EXPRESSIBLE = "not expressible"
CLASSES = (AGREE, DIFFER, REFUSED, ANSWERS, OTHER_CLASS, DISAGREE, CRASH)


def write_report(out, lines, counts, findings, summary, with_kind=False):
    """Ends a run's report with the classes the README names and those it
    does not (listed.py; sub-classes "kind: step: what" when `with_kind`, else
    "step: what") and its counts by class, prints it and writes it to `out`
    with the findings and the summary (report.txt, findings.json,
    summary.json)."""
    import listed
    more, summary["readme"] = listed.report_lines(summary.get("subclasses", {}), with_kind)
    lines.extend(more)
    lines.append("\ncounts: " + ", ".join(f"{c} {counts.get(c, 0)}"
                                          for c in CLASSES + (NOT_EXPRESSIBLE,)))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(out, "report.txt"), "w") as f:
        f.write(text + "\n")
    with open(os.path.join(out, "findings.json"), "w") as f:
        json.dump(findings, f, indent=1, default=str)
    with open(os.path.join(out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1, default=str)


def pandas_class(path):
    module, _, name = path.rpartition(".")
    try:
        obj = importlib.import_module(module)
        for part in name.split("."):
            obj = getattr(obj, part)
        return obj if isinstance(obj, type) else None
    except Exception:  # noqa: BLE001
        return None


def same_class(ours, theirs_path):
    """Our exception is pandas' class: the same name, or an instance of it."""
    name = theirs_path.rpartition(".")[2]
    if type(ours).__name__ == name:
        return True
    cls = pandas_class(theirs_path)
    return cls is not None and isinstance(ours, cls)


def base_class(ours, theirs_path):
    """pandas raised a subclass of our exception's class."""
    cls = pandas_class(theirs_path)
    return cls is not None and any(type(ours).__name__ == b.__name__ for b in cls.__mro__[1:])


def message_key(text, limit=90):
    """An error text with its numbers and quoted parts stood in for, so that
    equal messages of different values fall into one sub-class."""
    text = str(text).split("\n")[0]
    text = re.sub(r"'[^']{0,60}'", "'…'", text)
    text = re.sub(r"\d+(\.\d+)?", "N", text)
    return text[:limit]


# ---------------------------------------------------------------------------
# Comparing answers

def _dtype_text(d):
    return str(d)


def _dtypes_text(a, b):
    """Two dtypes that differ, as "a vs b"; categoricals whose categories are
    of pandas' str dtype on one side only name their categories' dtypes."""
    if isinstance(a, pd.CategoricalDtype) and isinstance(b, pd.CategoricalDtype):
        kinds = (str(a.categories.dtype), str(b.categories.dtype))
        if "str" in kinds and kinds[0] != kinds[1]:
            return f"category of {kinds[0]} vs category of {kinds[1]}"
    return f"{a} vs {b}"


def _index_difference(ours, theirs):
    """What differs between two row or column axes, with pandas' own test
    rule for their kinds ("equiv": a RangeIndex stands for the int64 Index
    of the same labels)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.testing.assert_index_equal(ours, theirs, exact="equiv", check_exact=False,
                                          check_names=False)
        same = _same_names(ours, theirs)
    except AssertionError:
        same = False
    if same:
        if ours.nlevels == 1 and getattr(ours, "freq", None) != getattr(theirs, "freq", None):
            return "freq"
        return None
    if type(ours) is not type(theirs) and not {type(ours), type(theirs)} <= {
            pd.Index, pd.RangeIndex}:
        if _object_axis_of_no_labels(ours, theirs):
            return f"no labels: {type(ours).__name__} vs {type(theirs).__name__}"
        return f"{type(ours).__name__} vs {type(theirs).__name__}"
    if ours.nlevels != theirs.nlevels:
        return f"{ours.nlevels} vs {theirs.nlevels} levels"
    if not _same_names(ours, theirs):
        if ours.nlevels > 1 and sorted(map(str, ours.names)) == sorted(map(str, theirs.names)):
            return "levels in another order"
        return "names"
    if len(ours) != len(theirs):
        return "length"
    if ours.nlevels == 1 and ours.dtype != theirs.dtype:
        if _object_axis_of_no_labels(ours, theirs):
            return f"no labels: dtype {ours.dtype} vs {theirs.dtype}"
        return f"dtype {_dtypes_text(ours.dtype, theirs.dtype)}"
    if ours.nlevels > 1:
        for i in range(ours.nlevels):
            a, b = ours.get_level_values(i), theirs.get_level_values(i)
            if a.dtype != b.dtype:
                return f"level {i} dtype {a.dtype} vs {b.dtype}"
        same_labels = all(ours.get_level_values(i).equals(theirs.get_level_values(i))
                          for i in range(ours.nlevels))
        if same_labels and len(ours):
            # The labels agree level by level; what differs is how a level
            # stores them: a missing key held as one of a level's values
            # (pandas' group keys under dropna=False) against a missing code.
            held = [bool(lv.isna().any()) for lv in theirs.levels]
            ours_held = [bool(lv.isna().any()) for lv in ours.levels]
            if held != ours_held:
                return "a missing code vs a missing key among a level's values"
        levels = _levels_difference(ours, theirs)
        if levels:
            return levels
        if same_labels:
            # Or the unused values of the levels of an index of no rows.
            return "levels of no rows" if len(ours) == 0 else "levels"
    return "values"


def _same_names(ours, theirs):
    """The axes' level names are one by one the same label: two NaN names are
    one name (pandas keeps the very object it was given, which no answer
    that went through a program can be), None, NaN and NaT three."""
    return len(ours.names) == len(theirs.names) and all(
        _same_label(a, b) for a, b in zip(ours.names, theirs.names))


def _object_axis_of_no_labels(ours, theirs):
    """Ours an object axis without labels where pandas' is one of NumPy
    numbers or times (a RangeIndex, a DatetimeIndex) without labels."""
    return len(ours) == 0 and len(theirs) == 0 and ours.nlevels == theirs.nlevels == 1 and \
        ours.dtype == object and isinstance(theirs.dtype, np.dtype) and theirs.dtype != object


def _levels_difference(ours, theirs):
    """What differs in the levels of two MultiIndexes whose labels are the
    same: the kind pandas infers of a level's values (its comparison checks
    it), as of a level without values, or of integers beside a missing label
    held as floats; None when a label differs."""
    for i in range(ours.nlevels):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                pd.testing.assert_index_equal(ours.get_level_values(i), theirs.get_level_values(i),
                                              exact="equiv", check_exact=False)
        except AssertionError:
            return None
    for i in range(ours.nlevels):
        a, b = ours.levels[i].inferred_type, theirs.levels[i].inferred_type
        if a != b:
            return f"level {i} kind {a} vs {b}"
    return None


def _values_equal(a, b):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.testing.assert_series_equal(a, b, check_dtype=False, check_index=False,
                                           check_names=False, check_exact=False,
                                           check_categorical=False, check_freq=False)
        return True
    except (AssertionError, TypeError, ValueError):
        return False


_MISSING_TEXTS = frozenset(("nan", "NaN", "None", "<NA>", "NaT"))


def _text_difference(ours, theirs):
    """Texts that differ only in how they spell a missing value ("nan" for
    "<NA>") or the same number ("12.0" for "12"), told as such; None when
    any other text differs."""
    if len(ours) != len(theirs):
        return None
    kinds = set()
    for a, b in zip(ours.array, theirs.array):
        if _missing(a) and _missing(b):
            continue
        if not (isinstance(a, str) and isinstance(b, str)):
            return None
        if a == b:
            continue
        if a in _MISSING_TEXTS and b in _MISSING_TEXTS:
            kinds.add("the text of a missing value")
            continue
        try:
            if float(a) == float(b):
                kinds.add("the text of the same number")
                continue
        except ValueError:
            pass
        return None
    return " and ".join(sorted(kinds)) if kinds else None


def _series_difference(ours, theirs):
    if ours.dtype != theirs.dtype:
        return "dtype", _dtypes_text(ours.dtype, theirs.dtype)
    if isinstance(ours.dtype, pd.CategoricalDtype):
        if not ours.dtype.categories.equals(theirs.dtype.categories) or \
                ours.dtype.ordered != theirs.dtype.ordered:
            return "dtype", "categories"
    if not _values_equal(ours, theirs):
        text = _text_difference(ours, theirs)
        return "values", text if text else _dtype_text(theirs.dtype)
    if ours.dtype == object:
        # pandas' NA and NaT are other answers than NaN; None and NaN, which
        # pandas' own comparison of object values takes as one, agree.
        for a, b in zip(ours.array, theirs.array):
            if _missing(a) and _missing(b) and missing_kind(a) != missing_kind(b) and \
                    {missing_kind(a), missing_kind(b)} != {"None", "NaN"}:
                return "missing", f"{missing_kind(a)} vs {missing_kind(b)} in object values"
    return None


def difference(ours, theirs):
    """None when `ours` is pandas' answer `theirs`; else (aspect, detail)."""
    if isinstance(theirs, pd.DataFrame):
        if not isinstance(ours, pd.DataFrame):
            return "kind", f"{type(ours).__name__} vs DataFrame"
        if ours.shape != theirs.shape:
            return "shape", f"{ours.shape} vs {theirs.shape}"
        if theirs.shape[1] == 0 and ours.shape[1] == 0:
            ours = ours.set_axis(theirs.columns, axis=1)
        try:
            pd.testing.assert_index_equal(ours.columns, theirs.columns, exact="equiv",
                                          check_exact=True, check_names=False)
            if not _same_names(ours.columns, theirs.columns):
                raise AssertionError("names")
        except AssertionError:
            return "columns", _index_difference(ours.columns, theirs.columns) or "labels"
        d = _index_difference(ours.index, theirs.index)
        if d:
            return "index", _reordered(ours, theirs) or d
        for i in range(theirs.shape[1]):
            d = _series_difference(ours.iloc[:, i], theirs.iloc[:, i])
            if d:
                return d
        return None
    if isinstance(theirs, pd.Series):
        if not isinstance(ours, pd.Series):
            return "kind", f"{type(ours).__name__} vs Series"
        if len(ours) != len(theirs):
            return "shape", f"{len(ours)} vs {len(theirs)} rows"
        if not _same_label(ours.name, theirs.name):
            return "name", "series name"
        d = _index_difference(ours.index, theirs.index)
        if d:
            return "index", _reordered(ours, theirs) or d
        return _series_difference(ours, theirs)
    if isinstance(theirs, (pd.Index, np.ndarray, pd.api.extensions.ExtensionArray)):
        if not isinstance(ours, (pd.Index, np.ndarray, pd.api.extensions.ExtensionArray)):
            return "kind", f"{type(ours).__name__} vs {type(theirs).__name__}"
        a, b = pd.Series(ours), pd.Series(theirs)
        if len(a) != len(b):
            return "shape", f"{len(a)} vs {len(b)} values"
        return _series_difference(a, b)
    return _scalar_difference(ours, theirs)


def _reordered(ours, theirs):
    """"order of the same rows" when `ours` holds pandas' rows (labels and
    values) in another order, else None."""
    if ours.index.has_duplicates or theirs.index.has_duplicates or \
            ours.index.equals(theirs.index):
        return None
    try:
        if not ours.index.sort_values().equals(theirs.index.sort_values()):
            return None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            moved = ours.reindex(theirs.index)
        return "order of the same rows" if difference(moved, theirs) is None else None
    except Exception:  # noqa: BLE001 - labels that do not sort or reindex
        return None


def _same_label(a, b):
    """Two labels are one: equal, or both missing of one kind."""
    if _nan(a) or _nan(b):
        return _nan(a) and _nan(b) and missing_kind(a) == missing_kind(b)
    try:
        return bool(a == b) and isinstance(a, (bool, np.bool_)) == isinstance(b, (bool, np.bool_))
    except Exception:  # noqa: BLE001 - labels that do not compare
        return False


def _nan(x):
    try:
        return x is None or x is pd.NaT or x is pd.NA or (isinstance(x, float) and math.isnan(x))
    except Exception:  # noqa: BLE001
        return False


def _missing(x):
    try:
        return bool(pd.isna(x)) if np.ndim(x) == 0 else False
    except Exception:  # noqa: BLE001
        return False


def _scalar_difference(ours, theirs):
    if isinstance(ours, (pd.DataFrame, pd.Series)):
        return "kind", f"{type(ours).__name__} vs scalar"
    if _missing(theirs) or _missing(ours):
        if _missing(theirs) and _missing(ours):
            if missing_kind(ours) != missing_kind(theirs):
                return "missing", f"{missing_kind(ours)} vs {missing_kind(theirs)}"
            return None
        return "values", "missing"
    kinds = (bool, np.bool_), (int, np.integer), (float, np.floating), (pd.Timestamp,), \
        (pd.Timedelta,), (str,)

    def kind(x):
        for i, k in enumerate(kinds):
            if isinstance(x, k) and not (i == 1 and isinstance(x, (bool, np.bool_))):
                return i
        return type(x).__name__
    if kind(ours) != kind(theirs):
        return "type", f"{type(ours).__name__} vs {type(theirs).__name__}"
    if isinstance(theirs, (np.generic,)) and isinstance(ours, np.generic) and \
            ours.dtype != theirs.dtype:
        return "type", f"{ours.dtype} vs {theirs.dtype}"
    try:
        if isinstance(theirs, (float, np.floating)):
            equal = math.isclose(float(ours), float(theirs), rel_tol=1e-5, abs_tol=1e-8) or \
                float(ours) == float(theirs)
        elif isinstance(theirs, pd.Timedelta):
            # pandas sums and averages durations of many rows through
            # floats: its own tests take them as equal to the nanoseconds'
            # rounding of a double.
            equal = ours == theirs or math.isclose(ours.value, theirs.value, rel_tol=1e-15)
        else:
            equal = bool(ours == theirs)
    except Exception:  # noqa: BLE001
        equal = False
    if not equal:
        return "values", type(theirs).__name__
    if isinstance(theirs, pd.Timestamp) and str(ours.tz) != str(theirs.tz):
        if ours.tz is not None and theirs.tz is not None and \
                ours.utcoffset() == theirs.utcoffset():
            return "values", "time zone object of the same offset"
        return "values", "time zone"
    if isinstance(theirs, (pd.Timestamp, pd.Timedelta)) and ours.unit != theirs.unit:
        return "type", f"unit {ours.unit} vs {theirs.unit}"
    return None


def missing_kind(x):
    """The kind of a missing scalar: pandas' NA, NaT (of dates or of
    durations), NaN, None; NA and NaN are different answers."""
    if x is pd.NA:
        return "NA"
    if x is None:
        return "None"
    if x is pd.NaT or isinstance(x, (np.datetime64, np.timedelta64)):
        return "NaT"
    if isinstance(x, (float, np.floating)):
        return "NaN"
    return type(x).__name__


def _nan_names(x):
    """`x` with NaN names (of itself, its index and columns) as None: two NaN
    names are the same name, which pandas' assertions do not take."""
    if not isinstance(x, (pd.DataFrame, pd.Series)):
        return x

    def fixed(names):
        return [None if _nan(n) else n for n in names]
    x = x.copy(deep=False)
    x.index = x.index.set_names(fixed(x.index.names))
    if isinstance(x, pd.DataFrame):
        x.columns = x.columns.set_names(fixed(x.columns.names))
    elif _nan(x.name):
        x.name = None
    return x


def same_results(a, b):
    """The pipeline's and -O0's answers are the same (values, dtypes, labels)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same_results(x, y) for x, y in zip(a, b))
    a, b = _nan_names(a), _nan_names(b)
    try:
        if isinstance(a, pd.DataFrame):
            pd.testing.assert_frame_equal(a, b, check_exact=True)
        elif isinstance(a, pd.Series):
            pd.testing.assert_series_equal(a, b, check_exact=True)
        else:
            return difference(a, b) is None
    except (AssertionError, TypeError, ValueError):
        return False
    return True


# ---------------------------------------------------------------------------
# Short texts

def describe(x, depth=0):
    """A short text of a value: frames by shape and dtypes, others by repr."""
    if isinstance(x, pd.DataFrame):
        cols = ", ".join(f"{c!r}:{t}" for c, t in list(x.dtypes.items())[:6])
        more = ", ..." if x.shape[1] > 6 else ""
        return f"DataFrame[{x.shape[0]}x{x.shape[1]}]({cols}{more}; index {_index_text(x.index)})"
    if isinstance(x, pd.Series):
        return f"Series[{len(x)}, {x.dtype}, name={x.name!r}; index {_index_text(x.index)}]"
    if isinstance(x, pd.Index):
        return f"{type(x).__name__}[{len(x)}, {x.dtype}]"
    if isinstance(x, dict) and depth == 0 and "obj" in x:
        keys = {k: x[k] for k in ("keys", "selection", "as_index", "sort", "dropna", "window",
                                  "min_periods") if k in x}
        return f"{describe(x['obj'], 1)} by {_short(repr(keys))}"
    if isinstance(x, (list, tuple)) and depth < 2:
        inner = ", ".join(describe(i, depth + 1) for i in x[:4])
        return ("[" + inner + (", ..." if len(x) > 4 else "") + "]") if isinstance(x, list) \
            else "(" + inner + ")"
    if isinstance(x, np.ndarray):
        return f"ndarray[{x.shape}, {x.dtype}]"
    return _short(repr(x))


def _index_text(index):
    if isinstance(index, pd.RangeIndex):
        return "range"
    return f"{type(index).__name__}:{index.dtype}"


def _short(text, limit=160):
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[:limit - 3] + "..."


def call_text(op, receiver, args, kwargs):
    parts = [describe(a) for a in args] + [f"{k}={describe(v)}" for k, v in kwargs.items()]
    head = f"{describe(receiver)}." if receiver is not None else ""
    return _short(f"{head}{op}({', '.join(parts)})", 400)


def value_text(x):
    """A value's short text with a little of its content."""
    if isinstance(x, BaseException):
        return _short(f"{type(x).__name__}: {x}", 300)
    if isinstance(x, (pd.DataFrame, pd.Series)):
        body = x.head(4).to_string() if len(x) else "(no rows)"
        return _short(describe(x) + " " + body, 300)
    return _short(repr(x), 300)
