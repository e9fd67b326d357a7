"""Recorded DataFrame and Series methods as programs: sorting, duplicates,
missing values, casts, membership, shifts, reductions and quantiles."""
import numpy as np
import pandas as pd

import program_helper as ph
import vondrel_frames as vf
from translate import (NotExpressible, Plan, _NO_DEFAULT, aggregate_options, as_series,
                       dtype_name, flag, frame_input, labels, method_args, one_op, require,
                       require_defaults, scalar_value, translator, _is_series)

__all__ = []


def _owner(receiver):
    return pd.Series if _is_series(receiver) else pd.DataFrame


def _bound(receiver, name, args, kwargs):
    frame = frame_input(receiver)
    b = method_args(_owner(frame), name, frame, args, kwargs)
    return frame, b


def _no_inplace(b):
    if b.get("inplace"):
        raise NotExpressible("inplace=True")


def _column_labels(frame, x, what):
    """Labels of the frame's columns: a tuple on a multi-level column axis is
    one label of its levels."""
    items = labels(x, what)
    depth = frame.columns.nlevels
    if depth > 1:
        items = [ph.levels(*i) if isinstance(i, tuple) and len(i) == depth else i for i in items]
    return items


def _subset(frame, b):
    """drop_duplicates' and duplicated's subset: a tuple that is not one of
    the columns' labels is a list of labels, as pandas reads it."""
    subset = b.get("subset")
    if isinstance(subset, tuple) and subset not in frame.columns:
        subset = list(subset)
    return _column_labels(frame, subset, "subset")


def _axis0(b, name="axis"):
    if b.get(name, 0) not in (0, "index", "rows", None):
        raise NotExpressible(f"{name}={b.get(name)!r}")


def _orders(asc):
    """ascending: a bool, or a list of them."""
    items = list(asc) if isinstance(asc, (list, tuple)) else [asc]
    for a in items:
        if not isinstance(a, (bool, np.bool_)):
            raise NotExpressible(f"ascending given as {type(a).__name__}")
    return [bool(a) for a in items] if isinstance(asc, (list, tuple)) else bool(asc)


def _stable_sort(kind):
    return kind in ("stable", "mergesort")


@translator("DataFrame.sort_values", "Series.sort_values")
def _sort_values(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "sort_values", args, kwargs)
    require(b, key=None)
    _no_inplace(b)
    _axis0(b)
    if b["na_position"] not in ("first", "last"):
        raise NotExpressible(f"na_position={b['na_position']!r}")
    series = _is_series(frame)
    keys = [] if series else labels(b["by"], "by", allow_none=False)
    asc = b["ascending"]
    orders = _orders(asc)
    orders = orders if isinstance(orders, list) else [orders] * max(len(keys), 1)
    plan = one_op("sort_values", frame, keys, orders, ignore_index=flag(b, "ignore_index"),
                  is_series=series, na_pos=b["na_position"] == "last",
                  stable=_stable_sort(b["kind"]))
    if not _stable_sort(b["kind"]):
        # Ties of an unstable sort come in an order pandas does not fix.
        kw = {k: b[k] for k in ("ascending", "na_position", "ignore_index")}
        if not series:
            kw["by"] = b["by"]
        plan.tolerate = lambda: frame.sort_values(kind="stable", **kw)
    return plan


@translator("DataFrame.sort_index", "Series.sort_index")
def _sort_index(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "sort_index", args, kwargs)
    require(b, level=None, sort_remaining=True, key=None)
    _no_inplace(b)
    _axis0(b)
    if b["na_position"] not in ("first", "last"):
        raise NotExpressible(f"na_position={b['na_position']!r}")
    orders = _orders(b["ascending"])
    plan = one_op("sort_index", frame, orders, ignore_index=flag(b, "ignore_index"),
                  is_series=_is_series(frame), na_pos=b["na_position"] == "last",
                  stable=_stable_sort(b["kind"]))
    if not _stable_sort(b["kind"]):
        kw = {k: b[k] for k in ("ascending", "na_position", "ignore_index")}
        plan.tolerate = lambda: frame.sort_index(kind="stable", **kw)
    return plan


def _keep(keep):
    if keep is False:
        return "none"
    if keep in ("first", "last"):
        return keep
    raise NotExpressible(f"keep={keep!r}")


@translator("DataFrame.drop_duplicates", "Series.drop_duplicates")
def _drop_duplicates(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "drop_duplicates", args, kwargs)
    _no_inplace(b)
    subset = [] if _is_series(frame) else _subset(frame, b)
    return one_op("drop_duplicates", frame, subset, _keep(b["keep"]),
                  ignore_index=flag(b, "ignore_index", False),
                  keep_org_index_when_no_dup=False)


@translator("DataFrame.duplicated", "Series.duplicated")
def _duplicated(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "duplicated", args, kwargs)
    subset = [] if _is_series(frame) else _subset(frame, b)
    name = frame.name if _is_series(frame) else None
    return one_op("duplicated", frame, subset, _keep(b["keep"]), shape=as_series(name),
                  series=False)


@translator("DataFrame.fillna", "Series.fillna")
def _fillna(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "fillna", args, kwargs)
    _no_inplace(b)
    require(b, method=None, limit=None, downcast=_NO_DEFAULT)
    _axis0(b)
    value = b["value"]
    if isinstance(value, (dict, pd.Series, pd.DataFrame, list)):
        raise NotExpressible(f"fill value given as {type(value).__name__}")
    if value is None:
        raise NotExpressible("no fill value")
    return one_op("fillna_scalar", frame, scalar_value(value, "fill value"), [], [])


@translator("DataFrame.replace", "Series.replace")
def _replace(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "replace", args, kwargs)
    _no_inplace(b)
    require(b, limit=None, method=_NO_DEFAULT)
    to_replace, value, regex = b["to_replace"], b["value"], b["regex"]
    if not isinstance(regex, bool):
        raise NotExpressible("regex given as a pattern")
    pairs = _replace_pairs(to_replace, value)
    if pairs is None:
        if value is _NO_DEFAULT:
            raise NotExpressible("no replacement value")
        for x, what in ((to_replace, "to_replace"), (value, "value")):
            if isinstance(x, (list, dict, tuple, pd.Series, np.ndarray)):
                raise NotExpressible(f"{what} given as {type(x).__name__}")
        pairs = [(to_replace, value)]
    items = [(scalar_value(a, "to_replace"), _replacement(b)) for a, b in pairs]

    def build(body):
        body.force_series = _is_series(frame)
        t = body.table(frame)
        for a, b in items:
            t = body.op("replace.scalar", t, a, b, regex=regex)
        return [t]
    return Plan(build)


def _replacement(x):
    """A replacement value: a NumPy integer keeps its width (pandas' column
    of objects replaced by it takes its dtype)."""
    value = scalar_value(x, "value")
    return vf.scalar(x) if isinstance(x, np.integer) else value


def _replace_pairs(to_replace, value):
    """A list or flat dict of replacements as the pairs of chained scalar
    replaces, when chaining them gives pandas' simultaneous answer: no
    replacement value is replaced again by a later pair. None otherwise."""
    if isinstance(to_replace, dict) and value is None or (
            isinstance(to_replace, dict) and value is _NO_DEFAULT):
        if any(isinstance(x, (dict, list)) for x in to_replace.values()):
            return None
        pairs = list(to_replace.items())
    elif isinstance(to_replace, list) and isinstance(value, list):
        if len(to_replace) != len(value):
            return None
        pairs = list(zip(to_replace, value))
    elif isinstance(to_replace, list) and not isinstance(value, (list, dict, tuple, pd.Series,
                                                                   np.ndarray)):
        pairs = [(x, value) for x in to_replace]
    else:
        return None
    if not pairs:
        return None
    for i, (_, b) in enumerate(pairs):
        for a, _ in pairs[i + 1:]:
            try:
                if b is a or pd.isna(a) and pd.isna(b) or bool(a == b):
                    return None
            except Exception:  # noqa: BLE001 - values that do not compare
                return None
    return pairs


@translator("DataFrame.astype", "Series.astype")
def _astype(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "astype", args, kwargs)
    require(b, errors="raise")
    dtype = b["dtype"]
    if isinstance(dtype, (dict, pd.Series)):
        if _is_series(frame):
            raise NotExpressible("a Series cast by a dict")
        items = list(dtype.items())
        cols = _column_labels(frame, [k for k, _ in items], "dtype keys")
        return one_op("cast", frame, cols, [_cast_name(frame, d) for _, d in items])
    return one_op("cast", frame, [], [_cast_name(frame, dtype)])


def _cast_name(frame, dtype):
    """The cast's type name; CategoricalDtype() drops an ordered categorical's
    order where "category" keeps it, which no name says."""
    if isinstance(dtype, pd.CategoricalDtype) and dtype.categories is None \
            and not dtype.ordered:
        dtypes = [frame.dtype] if _is_series(frame) else list(frame.dtypes)
        if any(isinstance(d, pd.CategoricalDtype) and d.ordered for d in dtypes):
            raise NotExpressible("CategoricalDtype() of an ordered categorical")
    return dtype_name(dtype)


@translator("DataFrame.dropna", "Series.dropna")
def _dropna(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "dropna", args, kwargs)
    _no_inplace(b)
    axis = b.get("axis", 0)
    if not isinstance(axis, (int, str)) or isinstance(axis, bool):
        raise NotExpressible(f"axis given as {type(axis).__name__}")
    axis = {"index": 0, "rows": 0, "columns": 1}.get(axis, axis)
    if axis not in ((0,) if _is_series(frame) else (0, 1)):
        raise NotExpressible(f"axis={axis!r}")
    how, thresh = b.get("how", _NO_DEFAULT), b.get("thresh", _NO_DEFAULT)
    if how is not _NO_DEFAULT and thresh is not _NO_DEFAULT:
        raise NotExpressible("how and thresh together")
    if how is _NO_DEFAULT or how is None:
        how = "any"
    if how not in ("any", "all"):
        raise NotExpressible(f"how={how!r}")
    if thresh is not _NO_DEFAULT and thresh is not None:
        if not isinstance(thresh, (int, np.integer)) or isinstance(thresh, bool):
            raise NotExpressible(f"thresh={thresh!r}")
        is_any, limit = False, int(thresh)
    else:
        is_any, limit = how == "any", 0 if how == "any" else 1
    subset = labels(b.get("subset"), "subset")
    return one_op("dropna", frame, subset, axis, ignore_index=flag(b, "ignore_index", False),
                  is_any=is_any, thresh=limit)


@translator("DataFrame.isin", "Series.isin")
def _isin(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "isin", args, kwargs)
    values = b["values"]
    if isinstance(values, (dict, pd.Series, pd.DataFrame, pd.Index, np.ndarray)):
        raise NotExpressible(f"values given as {type(values).__name__}")
    if isinstance(values, str) or not hasattr(values, "__iter__"):
        raise NotExpressible(f"values given as {type(values).__name__}")
    items = [scalar_value(x, "a value") for x in values]
    return one_op("isin", frame, items)


@translator("DataFrame.shift", "Series.shift", "DataFrame.diff", "Series.diff")
def _shift(op, receiver, args, kwargs):
    name = op.split(".")[1]
    frame, b = _bound(receiver, name, args, kwargs)
    _axis0(b)
    if name == "shift":
        require(b, freq=None, fill_value=_NO_DEFAULT, suffix=None)
    periods = b["periods"]
    if not isinstance(periods, (int, np.integer)) or isinstance(periods, bool):
        raise NotExpressible(f"periods given as {type(periods).__name__}")
    return one_op(name, frame, int(periods))


def _interpolation(b):
    if b["interpolation"] not in ("linear", "lower", "higher", "midpoint", "nearest"):
        raise NotExpressible(f"interpolation={b['interpolation']!r}")
    return b["interpolation"]


@translator("DataFrame.quantile", "Series.quantile")
def _quantile(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "quantile", args, kwargs)
    _axis0(b)
    require_defaults(_owner(frame).quantile, b, handled=("q", "axis", "interpolation"))
    q, how = b["q"], _interpolation(b)
    if isinstance(q, (list, tuple, np.ndarray, pd.Index, pd.Series)):
        qs = [float(x) for x in q]
        return one_op("quantile", frame, qs, how, shape=as_series() if _is_series(frame) else
                      None, series=False)
    if not isinstance(q, (int, float, np.number)) or isinstance(q, bool):
        raise NotExpressible(f"q of type {type(q).__name__}")
    if _is_series(frame):
        return one_op("quantile_scalar", frame, float(q), how)
    return one_op("quantile", frame, float(q), how, shape=as_series(), series=False)


@translator("DataFrame.describe", "Series.describe")
def _describe(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "describe", args, kwargs)
    require(b, percentiles=None, include=None, exclude=None)
    return one_op("describe", frame, shape=as_series() if _is_series(frame) else None,
                  series=False)


_REDUCTIONS = ("sum", "mean", "median", "min", "max", "std", "var", "prod", "count", "nunique",
               "any", "all", "sem", "skew", "kurt")


def _ddof(b):
    ddof = b.get("ddof", 1)
    if not isinstance(ddof, (int, np.integer)) or isinstance(ddof, bool):
        raise NotExpressible(f"ddof={ddof!r}")
    return int(ddof)


@translator(*[f"{o}.{r}" for o in ("DataFrame", "Series") for r in _REDUCTIONS])
def _reduce(op, receiver, args, kwargs):
    name = op.split(".")[1]
    frame, b = _bound(receiver, name, args, kwargs)
    require_defaults(getattr(_owner(frame), name), b, handled=("axis", "ddof"))
    ddof = _ddof(b)
    options = aggregate_options(ddof)
    axis = b.get("axis", 0)
    axis = {"index": 0, "rows": 0, "columns": 1}.get(axis, axis)
    if _is_series(frame):
        if axis not in (0, None):
            raise NotExpressible(f"axis={axis!r}")
        return one_op("aggregate_column.scalar", frame, name, options)
    if axis not in (0, 1):
        raise NotExpressible(f"axis={axis!r}")
    return one_op("aggregate", frame, name, options, axis=axis, shape=as_series(None),
                  series=False)


def _func_names(func, what="func"):
    if isinstance(func, str):
        return func
    if isinstance(func, (list, tuple)) and func and all(isinstance(f, str) for f in func):
        return list(func)
    raise NotExpressible(f"{what} given as {type(func).__name__}")


@translator("DataFrame.agg", "DataFrame.aggregate", "Series.agg", "Series.aggregate")
def _agg(op, receiver, args, kwargs):
    name = op.split(".")[1]
    frame, b = _bound(receiver, name, args, kwargs)
    if b.get("__extra__") or b.get("args"):
        raise NotExpressible("arguments for the functions")
    axis = b.get("axis", 0)
    axis = {"index": 0, "rows": 0, "columns": 1}.get(axis, axis)
    if axis not in (0, 1):
        raise NotExpressible(f"axis={axis!r}")
    func = b["func"]
    if isinstance(func, dict):
        if _is_series(frame):
            raise NotExpressible("a Series aggregated by a dict")
        cols = labels(list(func.keys()), "columns")
        funcs = [_func_names(f) for f in func.values()]
        return one_op("aggregate_specified", frame, funcs, cols, [], axis=axis, series=False)
    funcs = _func_names(func)
    if isinstance(funcs, str):
        if _is_series(frame):
            return one_op("aggregate_column.scalar", frame, funcs, aggregate_options())
        return one_op("aggregate", frame, funcs, aggregate_options(), axis=axis,
                      shape=as_series(None), series=False)
    shape = as_series(frame.name) if _is_series(frame) else None
    return one_op("aggregate", frame, funcs, aggregate_options(), axis=axis, shape=shape,
                  series=False)


@translator("DataFrame.value_counts", "Series.value_counts")
def _value_counts(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "value_counts", args, kwargs)
    series = _is_series(frame)
    if series:
        require(b, bins=None)
    elif b.get("subset") is not None:
        subset = b["subset"]
        if not isinstance(subset, (list, tuple)) or isinstance(subset, tuple) and \
                subset in frame.columns:
            # One label: pandas counts that column as a Series.
            frame, series = frame[labels(subset, "subset")[0]], True
        else:
            frame = frame[labels(subset, "subset")]
    return one_op("value_counts", frame, ascending=flag(b, "ascending"),
                  dropna=flag(b, "dropna"), is_series=series, normalize=flag(b, "normalize"),
                  sort=flag(b, "sort"), shape=as_series(), series=False)


@translator("Series.unique")
def _unique(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "unique", args, kwargs)
    return one_op("unique", frame)


@translator("DataFrame.round", "Series.round")
def _round(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "round", args, kwargs)
    d = b["decimals"]
    if not isinstance(d, (int, np.integer)) or isinstance(d, bool):
        raise NotExpressible(f"decimals given as {type(d).__name__}")
    if b.get("args") or b.get("__extra__"):
        raise NotExpressible("further arguments")
    return one_op("round", frame, int(d))


@translator("DataFrame.abs", "Series.abs")
def _abs(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "abs", args, kwargs)
    return one_op("unary_op", frame, "abs")


@translator("DataFrame.isna", "Series.isna", "DataFrame.isnull", "Series.isnull",
            "DataFrame.notna", "Series.notna")
def _isna(op, receiver, args, kwargs):
    name = op.split(".")[1]
    frame, b = _bound(receiver, name, args, kwargs)
    if name != "notna":
        return one_op("isnull", frame)

    def build(body):
        return [body.op("invert", body.op("isnull", frame))]
    return Plan(build)


@translator("DataFrame.head", "Series.head", "DataFrame.tail", "Series.tail")
def _head(op, receiver, args, kwargs):
    name = op.split(".")[1]
    frame, b = _bound(receiver, name, args, kwargs)
    n = b["n"]
    if not isinstance(n, (int, np.integer)) or isinstance(n, bool):
        raise NotExpressible(f"n given as {type(n).__name__}")
    n = int(n)
    if name == "head":
        return one_op("slice", frame, 0, n, 1)
    if n == 0:
        return one_op("slice", frame, 0, 0, 1)
    return one_op("slice", frame, -n if n > 0 else abs(n), None, 1)


@translator("DataFrame.corr")
def _corr(op, receiver, args, kwargs):
    frame, b = _bound(receiver, "corr", args, kwargs)
    if b["method"] not in ("pearson", "spearman", "kendall"):
        raise NotExpressible("method given as a callable")
    mp = b["min_periods"]
    if not isinstance(mp, (int, np.integer)) or mp < 0:
        raise NotExpressible(f"min_periods={mp!r}")
    return one_op("table_corr", frame, b["method"], min_periods=int(mp),
                  numeric_only=flag(b, "numeric_only"))

