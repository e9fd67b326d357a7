"""Generated cases of the label rules of projection, join and group-by
aggregation, each run through the value model and through pandas on a tiny
frame with the same labels.

A case is a dict: `rule`, `text` (the pandas call, for reports), `ours` and
`pandas` (callables). `outcome_ours` and `outcome_pandas` turn the two runs
into comparable outcomes: ("ok", column labels, index names, column-axis
names) or ("error", exception name). `compare` says whether they agree.
"""
import math
import numbers
import random
import warnings

import numpy as np
import pandas as pd

import vondrel_ext as v

S = v.Scalar
CN = v.ColumnName
VS = v.VectorOrScalarOfColumnNames


# --- Labels and frames ------------------------------------------------------------

def scalar(x):
    if x is None:
        return S(None)
    if isinstance(x, bool):
        return S.make_bool(x)
    if isinstance(x, int):
        return S.make_int64(x)
    if isinstance(x, float):
        return S.make_float64(x)
    if isinstance(x, str):
        return S.make_string(x)
    raise TypeError(f"no scalar for {x!r}")


def element(x):
    return [element(i) for i in x] if isinstance(x, tuple) else scalar(x)


def label(x):
    """A requested label or key: a scalar, or a tuple as a single-level tuple."""
    if isinstance(x, tuple):
        return CN.SingleFromScalars(element(x))
    return CN.Single(scalar(x))


def labels(xs):
    return [label(x) for x in xs]


class Frame:
    """Column labels (tuples on a multi-level axis), column-axis names (one per
    level) and index level names; one or more rows of small integers."""

    def __init__(self, columns, axis_names=(None,), index_names=(None,)):
        self.columns = list(columns)
        self.axis_names = list(axis_names)
        self.index_names = list(index_names)

    @property
    def multi(self):
        return len(self.axis_names) > 1

    def metadata(self):
        if self.multi:
            data = [CN.MultiFromScalars([element(i) for i in c]) for c in self.columns]
            axis = CN.MultiFromScalars([element(n) for n in self.axis_names])
        else:
            data = [label(c) for c in self.columns]
            axis = label(self.axis_names[0])
        index = [v.ColumnMetadata(label(n)) for n in self.index_names]
        return v.Metadata([v.ColumnMetadata(d) for d in data], index, axis, len(index) > 1)

    def pandas(self, rows=1):
        if self.multi:
            columns = pd.MultiIndex.from_tuples(self.columns, names=self.axis_names)
        else:
            columns = pd.Index(self.columns, dtype=object, name=self.axis_names[0])
        values = np.arange(rows, dtype=np.int64)
        if len(self.index_names) == 1:
            index = pd.Index(values, name=self.index_names[0])
        else:
            index = pd.MultiIndex.from_arrays([values] * len(self.index_names),
                                              names=self.index_names)
        data = np.zeros((rows, len(self.columns)), dtype=np.int64) + values[:, None]
        return pd.DataFrame(data, index=index, columns=columns)

    def __repr__(self):
        out = f"cols={self.columns!r}"
        if self.axis_names != [None]:
            out += f" axis={self.axis_names!r}"
        if self.index_names != [None]:
            out += f" index={self.index_names!r}"
        return out


# --- Outcomes ---------------------------------------------------------------------

def norm(x):
    """A label in a form that compares as labels do: numbers (bools among them)
    by value, a missing value as None, tuples and level lists item by item."""
    if isinstance(x, (tuple, list)):
        return tuple(norm(i) for i in x)
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return None
    if isinstance(x, (bool, np.bool_, numbers.Number)):
        return ("n", float(x))
    if isinstance(x, str):
        return ("s", x)
    return ("?", repr(x))


def error_name(e):
    return type(e).__name__


def outcome_pandas(call):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = call()
    except Exception as e:  # noqa: BLE001 - every pandas error is an outcome
        return ("error", error_name(e))
    if isinstance(r, pd.Series):
        return ("ok", [norm(r.name)], [norm(n) for n in r.index.names], None)
    return ("ok", [norm(c) for c in r.columns], [norm(n) for n in r.index.names],
            [norm(n) for n in r.columns.names])


def outcome_ours(call):
    """None from a rule (no shape) counts as the error the rule's caller
    raises: a KeyError for a projection that selects nothing."""
    try:
        md = call()
    except Exception as e:  # noqa: BLE001
        return ("error", error_name(e), str(e))
    if md is None:
        return ("error", "KeyError", "")
    return ("ok", [norm(c) for c in md.column_names],
            [norm(n) for n in v.metadata._index_names(md)],
            [norm(n) for n in md.column_index_names])


def compare(ours, theirs):
    if ours[0] != theirs[0]:
        return False
    if ours[0] == "error":
        return ours[1] == theirs[1]
    if ours[1] != theirs[1] or ours[2] != theirs[2]:
        return False
    return theirs[3] is None or ours[3] == theirs[3]


def run(case):
    return outcome_ours(case["ours"]), outcome_pandas(case["pandas"])


# --- Projection -------------------------------------------------------------------

FLAT_LABELS = ["a", "b", "k", "", 1, 2, 2.0, 0.25, 7]
LEVEL0 = ["a", "b", "k"]
LEVEL1 = ["", "x", "y"]
LEVEL2 = ["", "z"]


def flat_frame(rng, vocabulary, n_min=1, n_max=4, duplicates=0.15):
    n = rng.randint(n_min, n_max)
    cols = []
    while len(cols) < n:
        c = rng.choice(vocabulary)
        if any(norm(c) == norm(d) for d in cols) and rng.random() > duplicates:
            continue
        cols.append(c)
    return cols


def multi_frame_columns(rng, levels, n_min=1, n_max=4):
    pools = [LEVEL0, LEVEL1, LEVEL2][:levels]
    n = rng.randint(n_min, n_max)
    cols = []
    for _ in range(n * 3):
        c = tuple(rng.choice(p) for p in pools)
        if c not in cols:
            cols.append(c)
        if len(cols) == n:
            break
    return cols


def projection_case(frame, request, is_list):
    """df[request]: `request` a label (scalar form) or a list (list form). A
    list of bools is a row mask: the frame gets one row per entry, since the
    row count is no part of the metadata."""
    rows = len(request) if is_list and request and all(
        isinstance(r, bool) for r in request) else 1
    names = VS.make_vector(labels(request)) if is_list else VS.make_scalar(label(request))
    md = frame.metadata()
    return {
        "rule": "projection",
        "text": f"df[{request!r}] with {frame!r}",
        "frame": frame, "request": request, "is_list": is_list,
        "ours": lambda: v.metadata.project(md, names, False),
        "pandas": lambda: frame.pandas(rows)[request],
    }


def projection_cases(rng, count):
    cases = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.45:
            frame = Frame(flat_frame(rng, FLAT_LABELS), axis_names=[rng.choice([None, "c"])])
            pool = FLAT_LABELS + [True, False, "q"]

            def flat_request():
                return rng.choice(frame.columns) if rng.random() < 0.6 else rng.choice(pool)

            if rng.random() < 0.5:
                cases.append(projection_case(frame, flat_request(), False))
            elif rng.random() < 0.15:
                mask = [rng.choice([True, False]) for _ in range(rng.randint(1, 3))]
                cases.append(projection_case(frame, mask, True))
            else:
                request = [flat_request() for _ in range(rng.randint(0, 3))]
                cases.append(projection_case(frame, request, True))
        else:
            levels = 2 if kind < 0.85 else 3
            cols = multi_frame_columns(rng, levels)
            axis = [f"l{i}" for i in range(levels)] if rng.random() < 0.7 else [None] * levels
            frame = Frame(cols, axis_names=axis)

            def any_request():
                r = rng.random()
                if r < 0.35:
                    return rng.choice(LEVEL0 + ["q"])
                c = rng.choice(cols)
                if r < 0.75:
                    return c
                return c[:rng.randint(1, levels - 1)] if levels > 2 else (rng.choice(LEVEL0),)

            if rng.random() < 0.5:
                cases.append(projection_case(frame, any_request(), False))
            else:
                request = [any_request() for _ in range(rng.randint(1, 3))]
                cases.append(projection_case(frame, request, True))
    return cases


# --- Join -------------------------------------------------------------------------

JOIN_LABELS = ["k", "a", "b", "v", 1, 2, 2.0, 3e9]
JOIN_INDEX = [[None], [None], ["k"], ["v"], ["w"], ["k", "v"]]
SUFFIXES = [("_x", "_y"), ("_x", "_y"), ("", "_r"), ("_l", ""), ("_x", None), (None, None),
            ("_x", "_x")]


def join_case(left, right, how, on, left_on, right_on, suffixes):
    lmd, rmd = left.metadata(), right.metadata()
    lkeys = labels(on if on is not None else left_on)
    rkeys = labels(on if on is not None else right_on)
    on_names = labels(on) if on is not None else []
    lo_names = labels(left_on) if left_on is not None else []
    ro_names = labels(right_on) if right_on is not None else []
    ls, rs = suffixes

    def ours():
        plan = v.metadata._join_plan(lmd, rmd, how, lkeys, rkeys, ls, rs, False)
        return plan

    def compile_time():
        return v.metadata._join(lmd, rmd, how, on_names, lo_names, ro_names, False, False, ls, rs)

    def compile_time_reference():
        return v.metadata._join_plan(lmd, rmd, how, lkeys, rkeys, ls, rs, True)

    def theirs():
        kw = {"how": how, "suffixes": suffixes}
        if on is not None:
            kw["on"] = on
        elif left_on:
            kw["left_on"], kw["right_on"] = left_on, right_on
        return pd.merge(left.pandas(), right.pandas(), **kw)

    if on is not None:
        keys = f"on={on!r}"
    else:
        keys = f"left_on={left_on!r}, right_on={right_on!r}"
    return {
        "rule": "join",
        "text": f"merge(L, R, how={how!r}, {keys}, suffixes={suffixes!r}) with L {left!r}, "
                f"R {right!r}",
        "left": left, "right": right, "how": how, "on": on, "left_on": left_on,
        "right_on": right_on, "suffixes": suffixes,
        "ours": ours, "pandas": theirs,
        "compile_time": compile_time, "compile_time_reference": compile_time_reference,
    }


def join_cases(rng, count):
    cases = []
    for _ in range(count):
        how = rng.choice(["inner", "left", "right", "outer"])
        suffixes = rng.choice(SUFFIXES)
        if rng.random() < 0.8:
            left = Frame(flat_frame(rng, JOIN_LABELS, 1, 3, 0.05),
                         index_names=rng.choice(JOIN_INDEX))
            right = Frame(flat_frame(rng, JOIN_LABELS, 1, 3, 0.05),
                          index_names=rng.choice(JOIN_INDEX))
        else:
            lv = 2
            rv = 2 if rng.random() < 0.9 else 3
            left = Frame(multi_frame_columns(rng, lv, 1, 3), axis_names=[None] * lv,
                         index_names=rng.choice(JOIN_INDEX))
            right = Frame(multi_frame_columns(rng, rv, 1, 3), axis_names=[None] * rv,
                          index_names=rng.choice(JOIN_INDEX))
        lnames = left.columns + [n for n in left.index_names if n is not None]
        rnames = right.columns + [n for n in right.index_names if n is not None]

        def pick(names):
            r = rng.random()
            if r < 0.92 and names:
                c = rng.choice(names)
                if isinstance(c, tuple) and rng.random() < 0.4:
                    return c[0]
                return c
            return rng.choice(["q", "k", 1])

        n = 1 if rng.random() < 0.8 else 2
        if rng.random() < 0.04:
            cases.append(join_case(left, right, how, None, [], [], suffixes))
        elif rng.random() < 0.5:
            common = [c for c in lnames if any(norm(c) == norm(d) for d in rnames)]
            if not common and rng.random() < 0.7:
                # Give both sides a column of the same label.
                shared = rng.choice(JOIN_LABELS[:5])
                for frame in (left, right):
                    if not any(norm(shared) == norm(c) for c in frame.columns) and not frame.multi:
                        frame.columns.append(shared)
                common = [shared] if not left.multi else []
                lnames = left.columns + [n for n in left.index_names if n is not None]
            pool = common if common and rng.random() < 0.95 else lnames
            on = [pick(pool) for _ in range(n)]
            if n == 1 and rng.random() < 0.3:
                on = on[0]
            cases.append(join_case(left, right, how, on if isinstance(on, list) else [on],
                                   None, None, suffixes))
        else:
            cases.append(join_case(left, right, how, None, [pick(lnames) for _ in range(n)],
                                   [pick(rnames) for _ in range(n)], suffixes))
    return cases


# --- Group-by ---------------------------------------------------------------------

GROUP_LABELS = ["k", "j", "a", "b", 1, 2]
GROUP_INDEX = [[None], [None], [None], ["i"], ["k"], ["i", "h"]]
FUNCS = ["sum", "mean", "first", "max"]


def groupby_case(frame, keys, as_index, selection, spec, columns=None, relabels=None):
    """df.groupby(keys, as_index)[selection].agg(...): `spec` one function or
    a list for all columns (columns None), a dict spec per column, or named
    aggregation (relabels)."""
    md = frame.metadata()
    key_names = labels(keys if isinstance(keys, list) else [keys])
    if selection is None:
        sel = None
    elif isinstance(selection, list):
        sel = VS.make_vector(labels(selection))
    else:
        sel = VS.make_scalar(label(selection))

    if relabels is not None:
        funcs = list(spec)
        cols = labels(columns)
        rel = labels(relabels)
    elif columns is not None:
        funcs = list(spec)
        cols = labels(columns)
        rel = []
    else:
        funcs = [spec]
        cols = []
        rel = []

    def ours():
        return v.metadata._groupby_agg_plan(md, key_names, funcs, cols, rel, sel, as_index)

    def compile_time():
        return v.metadata._groupby_agg(md, key_names, funcs, cols, rel, sel, as_index, False)

    def theirs():
        g = frame.pandas(3).groupby(keys, as_index=as_index)
        if selection is not None:
            g = g[selection]
        if relabels is not None:
            return g.agg(**{r: (c, f) for r, c, f in zip(relabels, columns, spec)})
        if columns is not None:
            return g.agg(dict(zip(columns, spec)))
        return g.agg(spec)

    sel_text = "" if selection is None else f"[{selection!r}]"
    if relabels is not None:
        agg = ", ".join(f"{r}=({c!r}, {f!r})" for r, c, f in zip(relabels, columns, spec))
    elif columns is not None:
        agg = repr(dict(zip(columns, spec)))
    else:
        agg = repr(spec)
    return {
        "rule": "groupby",
        "text": f"df.groupby({keys!r}, as_index={as_index}){sel_text}.agg({agg}) with {frame!r}",
        "frame": frame, "keys": keys, "as_index": as_index, "selection": selection,
        "spec": spec, "columns": columns, "relabels": relabels,
        "ours": ours, "pandas": theirs, "compile_time": compile_time,
    }


def groupby_cases(rng, count):
    cases = []
    for _ in range(count):
        as_index = rng.random() < 0.5
        if rng.random() < 0.75:
            frame = Frame(flat_frame(rng, GROUP_LABELS, 1, 4, 0.05),
                          axis_names=[rng.choice([None, "c"])],
                          index_names=rng.choice(GROUP_INDEX))
        else:
            frame = Frame(multi_frame_columns(rng, 2, 1, 4), axis_names=["l0", "l1"],
                          index_names=rng.choice(GROUP_INDEX))
        names = frame.columns + [n for n in frame.index_names if n is not None]

        def pick():
            if rng.random() < 0.9:
                c = rng.choice(names)
                if isinstance(c, tuple) and rng.random() < 0.3:
                    return c[0]
                return c
            return rng.choice(["q", 7])

        def pick_column():
            if rng.random() < 0.9:
                c = rng.choice(frame.columns)
                if isinstance(c, tuple) and rng.random() < 0.3:
                    return c[0]
                return c
            return pick()

        keys = [pick() for _ in range(1 if rng.random() < 0.75 else 2)]
        if len(keys) == 1 and rng.random() < 0.5:
            keys = keys[0]
        form = rng.random()
        selection = None
        if form < 0.5:
            if rng.random() < 0.4:
                if rng.random() < 0.5:
                    selection = pick_column()
                else:
                    selection = [pick_column() for _ in range(rng.randint(0, 3))]
            r = rng.random()
            if r < 0.45:
                spec = rng.choice(FUNCS)
            elif r < 0.55:
                spec = "size"
            else:
                spec = rng.sample(FUNCS, rng.randint(1, 2))
            cases.append(groupby_case(frame, keys, as_index, selection, spec))
        elif form < 0.85:
            n = rng.randint(1, 3)
            columns = []
            for _ in range(n):
                c = pick_column()
                if not any(norm(c) == norm(d) for d in columns):
                    columns.append(c)
            spec = [rng.choice(FUNCS) if rng.random() < 0.5 else rng.sample(FUNCS, rng.randint(1, 2))
                    for _ in columns]
            if rng.random() < 0.15:
                selection = [pick_column() for _ in range(rng.randint(1, 2))]
            cases.append(groupby_case(frame, keys, as_index, selection, spec, columns))
        else:
            n = rng.randint(1, 2)
            columns = [pick_column() for _ in range(n)]
            spec = [rng.choice(FUNCS) for _ in range(n)]
            relabels = ["x", "y"][:n]
            cases.append(groupby_case(frame, keys, as_index, None, spec, columns, relabels))
    return cases


def generated_cases(seed=27, projections=3000, joins=3500, groupbys=3000):
    rng = random.Random(seed)
    return (projection_cases(rng, projections) + join_cases(rng, joins)
            + groupby_cases(rng, groupbys))


# --- Intended divergences ---------------------------------------------------------

# The differences from pandas that the rules keep on purpose; `intended` tells
# which one explains a mismatch, or None for a fault.
INTENDED = {
    # Join.
    "joins without keys":
        "a join without keys pairs no columns; pandas joins on the common columns",
    "repeated keys":
        "a key named twice (join or group-by) is planned like two keys; pandas refuses it or "
        "keeps one",
    "the rules' own error texts":
        "'key not found: ', 'key is not unique: ' and 'given column is not selected' carry no "
        "exception name (RuntimeError); pandas raises KeyError or ValueError there",
    "order of the checks":
        "all left keys are checked before the right ones and the column axes last; pandas checks "
        "the axes first and each pair right key first, so another of two errors comes first",
    "key position of a merged index level":
        "a left index level kept as a key column comes before the left data columns; pandas puts "
        "it at the position of its key pair",
    "order of index levels joined by several keys":
        "index levels joined on the same names keep the left index order; pandas follows the "
        "key order",
    "float label text in suffixes":
        "a float label with a suffix is written with six significant digits (3e+09_x); pandas "
        "writes Python's str (3000000000.0_x)",
    "the suffix duplicate check":
        "suffixed names are checked against their own side only",
    "a suffixed key column added again":
        "a key column renamed by the suffixes keeps only its suffixed name; pandas adds the key "
        "once more under its own name when one of the key names is no string",
    "a left index-level key named like a right column":
        "a kept left index-level key and a right column of the same label are both kept, "
        "suffixed; pandas writes the key into the right column",
    # Group-by.
    "index-level keys kept with as_index=False":
        "keys that are index levels become columns with as_index=False; pandas drops them with "
        "a FutureWarning",
    "size on two-level columns":
        "the group size beside a two-level key is named ('size', '') under two null axis "
        "names; pandas puts a flat 'size' beside the key's two-level label",
    "size of selected columns":
        "the group size ignores a selection in its name; pandas names it after one selected "
        "column",
    "column-axis names of a single selected column":
        "one selected column keeps the input's column-axis names; pandas builds the result from "
        "a Series and has none",
    "dictionary keys under multi-level columns":
        "the columns of dictionary and named aggregation are found as one-column lookups (('b', "
        "'') for 'b'); pandas wants complete labels there and raises KeyError",
    "a list selection under multi-level columns":
        "a list selection of a grouped frame is resolved name by name by leading levels; "
        "pandas reads it as df[list] does",
    "a single selected name under multi-level columns":
        "one selected name that spans several levels keeps the full labels and aggregates one "
        "column; pandas selects by the first level and may aggregate a frame",
    "a key named by its first level under multi-level columns":
        "a key given by the first level of its label keeps the full label when it becomes a "
        "column; pandas uses the name as given",
    "repeated column labels":
        "pandas fails in various ways on frames whose column labels repeat",
    "int 2^53+1 equal to float 2^53":
        "an integer label equals a float label when it rounds to it (2**53 + 1 and 2.0**53); "
        "pandas compares them exactly",
    # Projection.
    "tuple of another length in a list of tuples":
        "a tuple of another length than the column levels in a list of tuples selects nothing "
        "(KeyError); pandas fails inside its indexer (AssertionError, IndexError)",
    # Both.
    "pandas fails inside its own code":
        "pandas raises TypeError or AttributeError from its own code on inputs the rules plan",
}

# Texts of the rules that carry no exception name, and the pandas error each
# stands for.
PLAIN_TEXTS = {
    "key not found: ": "KeyError",
    "key is not unique: ": "ValueError",
    "given column is not selected": "KeyError",
}


def _spelled(x):
    return len(x) if isinstance(x, tuple) else 0


def _has_repeats(names):
    seen = [norm(n) for n in names]
    return len(set(seen)) != len(seen)


def mapped_error(ours):
    """Our error's exception name, with the plain texts read as the pandas
    error they stand for."""
    if ours[1] == "RuntimeError":
        for text, name in PLAIN_TEXTS.items():
            if ours[2].startswith(text):
                return name
    return ours[1]


def _remove(columns, names):
    names = [norm(n) for n in names]
    return [c for c in columns if c not in names]


def _beyond_float(labels_):
    return any(isinstance(x, int) and not isinstance(x, bool) and abs(x) > 2**53 for x in labels_)


def _projection_intended(case, ours, theirs):
    frame, request = case["frame"], case["request"]
    if _beyond_float(request if case["is_list"] else [request]):
        return "int 2^53+1 equal to float 2^53"
    if (case["is_list"] and frame.multi and ours[0] == theirs[0] == "error"
            and theirs[1] in ("AssertionError", "IndexError")
            and any(_spelled(r) not in (0, len(frame.axis_names)) for r in request)):
        return "tuple of another length in a list of tuples"
    return None


def _single_key_errors(case):
    """The errors our plan gives for each key on its own (each side joined
    with itself), as pandas names them, and the MergeError of column axes of
    different levels: the checks that the order of checking decides between."""
    out = set()
    if len(case["left"].axis_names) != len(case["right"].axis_names):
        out.add("MergeError")
    for frame, keys in ((case["left"], case["left_on"] or case["on"]),
                        (case["right"], case["right_on"] or case["on"])):
        md = frame.metadata()
        for key in keys:
            o = outcome_ours(lambda: v.metadata._join_plan(md, md, "inner", [label(key)],
                                                           [label(key)], "_x", "_y", True))
            if o[0] == "error":
                out.add(mapped_error(o))
    return out


def _first_level(c):
    """The first level of a normalised label (itself for a one-level label)."""
    return c[0] if isinstance(c, tuple) and c and isinstance(c[0], tuple) else c


def _unsuffixed(columns, suffixes, keys):
    """Column labels with the suffixes taken off their first level and the
    key labels left out."""
    keys = [norm(k) for k in keys] + [norm((k,)) for k in keys]
    out = []
    for c in columns:
        first = _first_level(c)
        for sfx in suffixes:
            if sfx and first[0] == "s" and first[1].endswith(sfx):
                base = ("s", first[1][:-len(sfx)])
                c = (base,) + c[1:] if first is not c else base
                break
        if c in keys or _first_level(c) in keys and all(x == ("s", "") for x in c[1:]):
            continue
        out.append(c)
    return out


def _float_texts_as_pandas(columns, case):
    """Our labels with the text that a suffixed float label gets (2.0, 3e+09:
    one decimal for integral values within 32 bits, else six significant
    digits) replaced by the text pandas gives it (str of the float)."""
    texts = {}
    for c in case["left"].columns + case["right"].columns:
        if isinstance(c, float):
            ours = f"{c:.1f}" if c == int(c) and -2**31 <= c < 2**31 else f"{c:g}"
            texts[ours] = str(c)
    out = []
    for c in columns:
        if isinstance(c, tuple) and len(c) == 2 and c[0] == "s":
            for mine, theirs in texts.items():
                if c[1].startswith(mine) and (c[1] == mine or any(
                        c[1] == mine + sfx for sfx in case["suffixes"] if sfx)):
                    c = ("s", theirs + c[1][len(mine):])
                    break
        out.append(c)
    return out


def _join_intended(case, ours, theirs):
    left_keys = case["on"] if case["on"] is not None else case["left_on"]
    right_keys = case["on"] if case["on"] is not None else case["right_on"]
    if not left_keys:
        return "joins without keys"
    if _has_repeats(left_keys) or _has_repeats(right_keys):
        return "repeated keys"
    if ours[0] == theirs[0] == "error":
        mapped = mapped_error(ours)
        if mapped == theirs[1]:
            return "the rules' own error texts"
        singles = _single_key_errors(case)
        if mapped in singles and theirs[1] in singles:
            return "order of the checks"
        return None
    if ours[0] == "error" and theirs[0] == "ok" and ours[1] == "MergeError":
        return "the suffix duplicate check"
    if ours[0] == "ok" and theirs[0] == "error" and theirs[1] == "MergeError":
        return "the suffix duplicate check"
    if ours[0] != "ok" or theirs[0] != "ok":
        return None
    if ours[1] == theirs[1] and ours[3] == theirs[3] and sorted(map(repr, ours[2])) == sorted(
            map(repr, theirs[2])):
        return "order of index levels joined by several keys"
    if ours[2:] != theirs[2:]:
        return None
    mine, pandas_cols = _float_texts_as_pandas(ours[1], case), theirs[1]
    if mine == pandas_cols:
        return "float label text in suffixes"
    left_index_keys = [k for k in left_keys if k in case["left"].index_names]
    if sorted(map(repr, mine)) == sorted(map(repr, pandas_cols)) and (
            _remove(mine, left_index_keys) == _remove(pandas_cols, left_index_keys)):
        return "key position of a merged index level"
    right_firsts = [norm(c[0]) if isinstance(c, tuple) else norm(c) for c in case["right"].columns]
    suffixes = [x for x in case["suffixes"] if x]
    if _unsuffixed(mine, suffixes, left_keys) == _unsuffixed(pandas_cols, suffixes, left_keys):
        if any(norm(k) in right_firsts for k in left_index_keys):
            return "a left index-level key named like a right column"
        return "a suffixed key column added again"
    return None


PANDAS_INTERNAL = ("TypeError", "AttributeError", "AssertionError", "IndexError")


def _without_keys(columns, keys):
    """Column labels without the given key labels, also where a key's label
    is followed by empty levels."""
    keys = [norm(k) for k in keys]
    def is_key(c):
        if c in keys:
            return True
        return (isinstance(c, tuple) and c and isinstance(c[0], tuple) and c[0] in keys
                and all(x == ("s", "") for x in c[1:]))
    return [c for c in columns if not is_key(c)]


def _groupby_intended(case, ours, theirs):
    frame, keys = case["frame"], case["keys"]
    key_list = keys if isinstance(keys, list) else [keys]
    index_keys = [k for k in key_list if k in frame.index_names]
    selection = case["selection"]
    if _has_repeats(key_list):
        return "repeated keys"
    if _has_repeats(frame.columns):
        return "repeated column labels"
    if theirs[0] == "error" and theirs[1] in PANDAS_INTERNAL:
        return "pandas fails inside its own code"
    if ours[0] == theirs[0] == "error" and mapped_error(ours) == theirs[1]:
        return "the rules' own error texts"
    if frame.multi:
        named = case["columns"] if case["columns"] is not None else []
        if any(_spelled(c) != len(frame.axis_names) for c in named) and theirs[0] == "error":
            return "dictionary keys under multi-level columns"
        if (not case["as_index"] and ours[0] == theirs[0] == "ok"
                and any(_spelled(k) == 0 and k not in frame.index_names for k in key_list)
                and _without_keys(ours[1], key_list) == _without_keys(theirs[1], key_list)):
            return "a key named by its first level under multi-level columns"
        if isinstance(selection, list) and theirs[0] == "error":
            return "a list selection under multi-level columns"
        if selection is not None and not isinstance(selection, list):
            return "a single selected name under multi-level columns"
    if ours[0] == theirs[0] == "error":
        if mapped_error(ours) == theirs[1]:
            return "the rules' own error texts"
        return None
    if ours[0] == "ok" and theirs[0] == "ok":
        if (not case["as_index"] and index_keys and ours[2] == theirs[2]
                and _without_keys(ours[1], index_keys) == _without_keys(theirs[1], index_keys)):
            return "index-level keys kept with as_index=False"
        size = ["size", ("size", "")]
        if (case["spec"] == "size" and frame.multi and ours[2] == theirs[2]
                and _remove(ours[1], size) == _remove(theirs[1], size)):
            return "size on two-level columns"
        if case["spec"] == "size" and selection is not None:
            return "size of selected columns"
        if (selection is not None and not isinstance(selection, list) and not case["as_index"]
                and ours[1:3] == theirs[1:3]):
            return "column-axis names of a single selected column"
    return None


def intended(case, ours, theirs):
    """The name of the intended divergence that explains a mismatch, or None."""
    return {"projection": _projection_intended, "join": _join_intended,
            "groupby": _groupby_intended}[case["rule"]](case, ours, theirs)
