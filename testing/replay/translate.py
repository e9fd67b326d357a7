"""Recorded pandas calls as programs of the `vondrel` dialect.

`translate(op, receiver, args, kwargs)` gives a `Plan` for a call the dialect
can express, or raises `NotExpressible` with the reason. A plan writes the
program's lines into a `program_helper.Body` (its `build`) and shapes the
program's answer the way the front end hands it to the user (its `shape`: a
one-column table as a Series where pandas answers a Series, and so on).

The call's arguments are bound to the pandas function's own signature first,
so every argument has its name and default value; an argument that the
dialect has no place for must be at its default, or the call is not
expressible. Translators are registered per operation name in `TRANSLATORS`
(this file: frames and reshaping; `translate_columns.py`: group-by, rolling,
string and datetime accessors, readers).
"""
import inspect

import numpy as np
import pandas as pd
from pandas.api.types import is_list_like

import vondrel_ext as v


class NotExpressible(Exception):
    """The dialect has no program for this call; the text is the reason."""


class Plan:
    """`build(body)` writes the program and returns the values it outputs;
    `shape(result)` turns the program's answer into the user's."""

    def __init__(self, build, shape=None, tolerate=None):
        self.build = build
        self.shape = shape or (lambda r: r)
        # pandas' answer the result may equal instead (an order pandas does
        # not fix, such as ties of an unstable sort), computed on demand.
        self.tolerate = tolerate


TRANSLATORS = {}


def translator(*names):
    def register(fn):
        for n in names:
            TRANSLATORS[n] = fn
        return fn
    return register


def translate(op, receiver, args, kwargs):
    fn = TRANSLATORS.get(op)
    if fn is None:
        raise NotExpressible(f"{op}: no translation")
    return fn(op, receiver, args, kwargs)


# ---------------------------------------------------------------------------
# Shared checks

_NO_DEFAULT = pd.api.extensions.no_default


def bind(func, *args, **kwargs):
    """The call's arguments by name, defaults filled in."""
    func = getattr(func, "_replay_original", func)
    try:
        bound = inspect.signature(func).bind(*args, **kwargs)
    except TypeError as e:
        raise NotExpressible(f"arguments pandas does not bind ({e})") from None
    bound.apply_defaults()
    out = dict(bound.arguments)
    extra = out.pop("kwargs", None) or {}
    if extra:
        out["__extra__"] = extra
    return out


def require_defaults(func, b, handled=()):
    """Every argument the translation does not read is at the default of
    pandas' signature."""
    func = getattr(func, "_replay_original", func)
    for name, param in inspect.signature(func).parameters.items():
        if name in handled or name in ("self", "args", "kwargs") or name not in b:
            continue
        if param.default is inspect.Parameter.empty:
            continue
        if not _same(b[name], param.default) and not (b[name] is param.default):
            raise NotExpressible(f"{name}={_short(b[name])}")
    if b.get("__extra__"):
        raise NotExpressible(f"keywords {sorted(b['__extra__'])}")


def require(b, **defaults):
    """Each named argument is at the given default (a tuple: one of them)."""
    for name, allowed in defaults.items():
        value = b.get(name, _NO_DEFAULT)
        choices = allowed if isinstance(allowed, tuple) else (allowed,)
        if not any(_same(value, c) for c in choices):
            raise NotExpressible(f"{name}={_short(value)}")
    if b.get("__extra__"):
        raise NotExpressible(f"keywords {sorted(b['__extra__'])}")


def _same(value, choice):
    if choice is _NO_DEFAULT or value is _NO_DEFAULT:
        return value is choice
    if choice is None or isinstance(choice, bool):
        return value is choice or (isinstance(value, (bool, np.bool_)) and not isinstance(
            choice, type(None)) and bool(value) == choice)
    numbers = (int, float, np.integer, np.floating)
    if isinstance(value, numbers) and isinstance(choice, numbers) and not isinstance(
            value, (bool, np.bool_)):
        return bool(value == choice)
    try:
        return type(value) is type(choice) and bool(value == choice)
    except Exception:  # noqa: BLE001
        return False


def _short(value):
    text = repr(value) if not isinstance(value, (pd.DataFrame, pd.Series, np.ndarray)) else \
        type(value).__name__
    return text if len(text) <= 40 else text[:37] + "..."


def flag(b, name, default=None):
    """A flag argument: a bool (a flag attribute takes nothing else)."""
    value = b.get(name, default)
    if not isinstance(value, (bool, np.bool_)):
        raise NotExpressible(f"{name} given as {type(value).__name__}")
    return bool(value)


def frame_input(x, what="input"):
    """A DataFrame or Series operand (an Index, an array or a list is not a table)."""
    if isinstance(x, (pd.DataFrame, pd.Series)):
        if isinstance(x, pd.DataFrame) and x.columns.has_duplicates:
            raise NotExpressible(f"{what}: repeated column labels")
        return x
    raise NotExpressible(f"{what} of type {type(x).__name__}")


def is_label(x):
    if isinstance(x, tuple):
        return all(is_label(i) for i in x)
    return x is None or isinstance(x, (str, int, float, bool, np.integer, np.floating,
                                       pd.Timestamp)) and not isinstance(x, np.ndarray)


def labels(x, what="keys", allow_none=True):
    """A label or a list of labels as a list (None as [])."""
    if x is None and allow_none:
        return []
    if isinstance(x, (list, pd.Index)) or (is_list_like(x) and not isinstance(x, tuple)):
        if isinstance(x, (pd.Series, np.ndarray)) and not isinstance(x, pd.Index):
            raise NotExpressible(f"{what} given as an array")
        items = list(x)
    else:
        items = [x]
    for i in items:
        if not is_label(i):
            raise NotExpressible(f"{what} given as {type(i).__name__}")
    return [_plain(i) for i in items]


def _plain(label):
    if isinstance(label, np.integer):
        return int(label)
    if isinstance(label, np.floating):
        return float(label)
    return label


def scalar_value(x, what="value"):
    """A value the scalar constructors take."""
    if x is None or isinstance(x, (bool, np.bool_, str, bytes)):
        return bool(x) if isinstance(x, np.bool_) else x
    if isinstance(x, (int, np.integer)) and not isinstance(x, np.timedelta64):
        if int(x) >= 2**64 or int(x) < -2**63:
            raise NotExpressible(f"{what}: an integer beyond 64 bits")
        return int(x) if not isinstance(x, (np.int32, np.float32)) else x
    if isinstance(x, (float, np.floating)):
        return x if isinstance(x, np.float32) else float(x)
    if isinstance(x, pd.Timestamp) and x.tz is None and x is not pd.NaT:
        return x
    if isinstance(x, pd.Timedelta) and x is not pd.NaT:
        return x
    if x is pd.NaT:
        raise NotExpressible(f"{what}: NaT")
    if x is pd.NA:
        return x
    raise NotExpressible(f"{what} of type {type(x).__name__}")


def dtype_name(d):
    """An astype or reader dtype as the cast's type name: pandas' own name of
    the dtype (a spelling pandas reads, such as "float" or "i8", by the
    name of the dtype it stands for)."""
    if isinstance(d, str):
        if d in ("str", "object", "category", "string"):
            return d
        try:
            resolved = pd.api.types.pandas_dtype(d)
        except Exception:  # noqa: BLE001 - pandas' own refusal is the answer
            return d
        if isinstance(resolved, (pd.CategoricalDtype, pd.StringDtype)):
            return d
        return dtype_name(resolved)
    if d in (int,):
        return "int64"
    if d is float:
        return "float64"
    if d is bool:
        return "bool"
    if d is str:
        return "str"
    if d is object:
        return "object"
    if isinstance(d, type) and issubclass(d, np.generic):
        return np.dtype(d).name
    if isinstance(d, np.dtype):
        return d.name
    if isinstance(d, pd.CategoricalDtype):
        if d.categories is None and not d.ordered:
            return "category"
        raise NotExpressible("astype to a categorical of given categories")
    if isinstance(d, pd.StringDtype):
        if d.na_value is not pd.NA:
            return "str"
        return "string[pyarrow]" if d.storage == "pyarrow" else "string"
    if isinstance(d, pd.api.extensions.ExtensionDtype):
        return str(d)
    raise NotExpressible(f"dtype of type {type(d).__name__}")


def as_series(name=_NO_DEFAULT):
    """Shape: a one-column table as a Series (named by its column, or `name`)."""
    def shape(r):
        if isinstance(r, pd.DataFrame) and r.shape[1] == 1:
            s = r.iloc[:, 0]
            return s if name is _NO_DEFAULT else s.rename(name)
        return r
    return shape


def as_frame(r):
    return r.to_frame() if isinstance(r, pd.Series) else r


def one_op(op, *operands, shape=None, series=None, **attrs):
    """A plan of one operation whose results are all outputs."""
    def build(body):
        if series is not None:
            body.force_series = series
        out = body.op(op, *operands, **attrs)
        return out if isinstance(out, list) else [out]
    return Plan(build, shape)


def method_args(cls, name, receiver, args, kwargs):
    return bind(getattr(cls, name), receiver, *args, **kwargs)


def _is_series(x):
    return isinstance(x, pd.Series)


AO = v.AggregateOptions


def aggregate_options(ddof=1):
    o = v.AggregateOptions()
    o.ddof = int(ddof)
    return o


# ---------------------------------------------------------------------------
# Joins and reshaping

_HOWS = ("inner", "left", "right", "outer")


def _join_operand(x, what):
    x = frame_input(x, what)
    if isinstance(x, pd.Series):
        if x.name is None:
            raise NotExpressible(f"{what}: an unnamed Series")
        x = x.to_frame()
    return x


def _suffix(s):
    if s is not None and not isinstance(s, str):
        raise NotExpressible(f"a suffix of type {type(s).__name__}")
    return s


@translator("merge", "DataFrame.merge")
def _merge(op, receiver, args, kwargs):
    if op == "merge":
        b = bind(pd.merge, *args, **kwargs)
    else:
        b = method_args(pd.DataFrame, "merge", receiver, args, kwargs)
        b["left"] = b.pop("self")
    require(b, sort=False, indicator=False, validate=None)
    if b["how"] not in _HOWS:
        raise NotExpressible(f"how={b['how']!r}")
    left, right = _join_operand(b["left"], "left"), _join_operand(b["right"], "right")
    suffixes = b["suffixes"]
    if not isinstance(suffixes, (list, tuple)) or len(suffixes) != 2:
        raise NotExpressible("suffixes not a pair")
    on = labels(b["on"], "on")
    left_on, right_on = labels(b["left_on"], "left_on"), labels(b["right_on"], "right_on")
    return one_op("join", left, right, b["how"], on, left_on, right_on, _suffix(suffixes[0]),
                  _suffix(suffixes[1]), leftIndex=flag(b, "left_index"),
                  rightIndex=flag(b, "right_index"), series=False)


@translator("DataFrame.join")
def _frame_join(op, receiver, args, kwargs):
    b = method_args(pd.DataFrame, "join", receiver, args, kwargs)
    require(b, sort=False, validate=None)
    if b["how"] not in _HOWS:
        raise NotExpressible(f"how={b['how']!r}")
    other = b["other"]
    if isinstance(other, (list, tuple, dict)):
        raise NotExpressible("a join of several frames")
    left, right = _join_operand(b["self"], "left"), _join_operand(other, "right")
    on = labels(b["on"], "on")
    return one_op("join", left, right, b["how"], [], on, [], _suffix(b["lsuffix"]),
                  _suffix(b["rsuffix"]), leftIndex=not on, rightIndex=True, series=False)


@translator("concat")
def _concat(op, receiver, args, kwargs):
    b = bind(pd.concat, *args, **kwargs)
    require(b, axis=(0, "index", "rows"), join="outer", keys=None, levels=None, names=None,
            verify_integrity=False, sort=False)
    objs = b["objs"]
    if isinstance(objs, dict) or not isinstance(objs, (list, tuple)):
        raise NotExpressible(f"objects given as {type(objs).__name__}")
    if not objs:
        raise NotExpressible("no objects")
    kinds = set()
    for o in objs:
        frame_input(o, "an object")
        if type(o) not in (pd.DataFrame, pd.Series):
            # pandas' concat gives the pieces' own class; results are pandas' frames.
            raise NotExpressible(f"a piece of a subclass ({type(o).__name__})")
        kinds.add(type(o).__name__)
    if len(kinds) > 1:
        raise NotExpressible("frames beside series")
    series = isinstance(objs[0], pd.Series)
    return one_op("concat", list(objs), ignore_index=flag(b, "ignore_index"),
                  no_align=series, series=series)


@translator("melt", "DataFrame.melt")
def _melt(op, receiver, args, kwargs):
    if op == "melt":
        b = bind(pd.melt, *args, **kwargs)
    else:
        b = method_args(pd.DataFrame, "melt", receiver, args, kwargs)
        b["frame"] = b.pop("self")
    require(b, col_level=None)
    frame = frame_input(b["frame"])
    if isinstance(frame, pd.Series):
        raise NotExpressible("melt of a Series")

    def vars_of(x, what):
        if x is None:
            return None
        if isinstance(x, tuple) and not isinstance(frame.columns, pd.MultiIndex):
            x = list(x)  # pandas reads a tuple as a list of labels here
        items = labels(x, what)
        return items if isinstance(x, (list, tuple, pd.Index, np.ndarray)) and not isinstance(
            x, tuple) or len(items) != 1 else items[0]

    var_name, value_name = b["var_name"], b["value_name"]
    for n in (var_name, value_name):
        if not is_label(n):
            raise NotExpressible("a var_name or value_name that is not a label")
    return one_op("melt", frame, vars_of(b["id_vars"], "id_vars"),
                  vars_of(b["value_vars"], "value_vars"), _plain(var_name), _plain(value_name),
                  ignore_index=flag(b, "ignore_index"), series=False)


@translator("get_dummies")
def _get_dummies(op, receiver, args, kwargs):
    b = bind(pd.get_dummies, *args, **kwargs)
    require(b, dummy_na=False, sparse=False)
    data = frame_input(b["data"], "data")
    if isinstance(data, pd.Series):
        raise NotExpressible("get_dummies of a Series")
    prefix = b["prefix"]
    if isinstance(prefix, dict):
        raise NotExpressible("prefix given as a dict")
    if prefix is not None and not (isinstance(prefix, str) or isinstance(prefix, list)):
        raise NotExpressible(f"prefix of type {type(prefix).__name__}")
    sep = b["prefix_sep"]
    if not isinstance(sep, str):
        raise NotExpressible("prefix_sep not a text")
    columns = b["columns"]
    if columns is not None and not isinstance(columns, (list, tuple, pd.Index)):
        raise NotExpressible(f"columns given as {type(columns).__name__}")
    cols = None if columns is None else labels(list(columns), "columns")
    dtype = "bool" if b["dtype"] is None else dtype_name(b["dtype"])
    return one_op("get_dummies", data, cols, prefix, sep, dtype,
                  drop_first=flag(b, "drop_first"), series=False)


@translator("DataFrame.explode", "Series.explode")
def _explode(op, receiver, args, kwargs):
    frame = frame_input(receiver)
    if _is_series(frame):
        b = method_args(pd.Series, "explode", receiver, args, kwargs)
        cols = [_plain(frame.name)]
    else:
        b = method_args(pd.DataFrame, "explode", receiver, args, kwargs)
        cols = labels(b["column"], "column", allow_none=False)
    columns = [frame] if _is_series(frame) else [frame[c] for c in cols if c in frame.columns]
    for column in columns:
        values = column.values if isinstance(column, pd.Series) else column.to_numpy().ravel()
        if any(isinstance(x, (set, frozenset)) and len(x) > 1 for x in values):
            # A set's order is that of the process holding it: pandas' answer
            # was recorded in another.
            raise NotExpressible("explode of sets")
    return one_op("explode", frame, cols, ignore_index=flag(b, "ignore_index"))


from translate_rows import *  # noqa: E402,F401,F403 - registers the row translators
from translate_columns import *  # noqa: E402,F401,F403 - registers the column translators
from translate_ops import *  # noqa: E402,F401,F403 - registers the operators and Parquet
