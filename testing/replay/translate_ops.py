"""Recorded binary and unary operators, flex methods (`add`, `sub`, ... with
`fill_value` and `axis`, comparisons), logical operators and the Parquet
reader and writer as programs.

The shapes are the front end's: a Series with a scalar is "vector.scalar",
two Series "vector.vector", a frame with a scalar "table.scalar", two frames
"table.table", a frame with values along its rows (`axis=0`) "table.vector"
(which pairs rows by position, so a Series there must have the frame's own
index). A scalar is typed by the column it meets (`vondrel_frames.scalar`
with `like=`), as the front end does. A flex method's `fill_value` with a
scalar operand fills the receiver first, as pandas does; with two tables it
has no program.
"""
import datetime
import os
import tempfile

import numpy as np
import pandas as pd

import vondrel_ext as v
import vondrel_frames as vf

from translate import (NotExpressible, Plan, _NO_DEFAULT, bind, frame_input, labels,
                       scalar_value, translator)
import translate_columns

__all__ = []

_ARITH = ("add", "sub", "mul", "truediv", "floordiv", "mod", "pow")
_COMPARE = ("eq", "ne", "lt", "le", "gt", "ge")
_LOGICAL = ("and", "or", "xor")
_FLEX_ALIASES = {"div": "truediv", "rdiv": "rtruediv"}


def _verb_of(op):
    """("Series.__radd__" | "DataFrame.radd") -> ("radd", dunder?)."""
    name = op.partition(".")[2]
    if name.startswith("__"):
        return name.strip("_"), True
    return _FLEX_ALIASES.get(name, name), False


def _scalar_other(x):
    return not isinstance(x, (pd.DataFrame, pd.Series, pd.Index, np.ndarray, list, tuple,
                              dict, set, pd.api.extensions.ExtensionArray))


def _like(frame):
    """The dtype a scalar takes: the column's, or the one dtype of every column."""
    if isinstance(frame, pd.Series):
        return frame.dtype
    dtypes = set(map(str, frame.dtypes))
    return frame.dtypes.iloc[0] if len(dtypes) == 1 else None


def _scalar(x, frame):
    # Python's and NumPy's times and durations as pandas' own (the front
    # end's scalars); a missing one has no typed constructor.
    if isinstance(x, (datetime.datetime, np.datetime64)) and not isinstance(x, pd.Timestamp):
        x = pd.Timestamp(x)
    elif isinstance(x, (datetime.timedelta, np.timedelta64)) and not isinstance(x, pd.Timedelta):
        x = pd.Timedelta(x)
    if isinstance(x, (pd.Timestamp, pd.Timedelta)) and x is not pd.NaT:
        return vf.scalar(x)
    if x is pd.NaT:
        raise NotExpressible("an operand NaT")
    scalar_value(x, "an operand")  # the kinds the scalar constructors take
    return vf.scalar(x, like=_like(frame))


def _operator_plan(verb, receiver, other, axis, fill_value, name_rule):
    """The program of `receiver <verb> other`; `name_rule` gives the name of a
    Series result."""
    frame = frame_input(receiver, "the receiver")
    series = isinstance(frame, pd.Series)
    base = verb[1:] if verb.startswith("r") and verb[1:] in _ARITH + _LOGICAL else verb
    if base in _LOGICAL and not series:
        raise NotExpressible("a logical operator of a frame")
    if base in _LOGICAL and verb.startswith("r") and not _scalar_other(other):
        raise NotExpressible("a reflected logical operator of two tables")
    if base in _COMPARE and isinstance(other, tuple):
        # pandas compares each value with the tuple as one value (a row of a
        # MultiIndex): no scalar holds it.
        raise NotExpressible("a tuple compared as one value")
    if _scalar_other(other):
        value = _scalar(other, frame)
        shape = "vector.scalar" if series else "table.scalar"

        def build(body):
            t = body.table(frame)
            if fill_value is not None:
                t = body.op("fillna_scalar", t, scalar_value(fill_value, "fill_value"), [], [])
            return [body.op(f"{verb}.{shape}", t, value)]
        return Plan(build, _series_shape(series, frame.name if series else None))
    if fill_value is not None:
        raise NotExpressible("fill_value with two tables")
    if isinstance(other, (list, tuple, np.ndarray, pd.api.extensions.ExtensionArray,
                          pd.Index)):
        # An index names the result as a Series does; other values keep the
        # receiver's name.
        name = name_rule(frame, other) if series and isinstance(other, pd.Index) else \
            getattr(frame, "name", None)
        values = other
        if isinstance(other, (list, tuple)):
            # pandas' nullable kinds read a list as pandas' own array of it
            # ([1, None] is Int64); NumPy columns as a NumPy array.
            masked = series and isinstance(getattr(frame, "dtype", None),
                                           pd.core.dtypes.dtypes.BaseMaskedDtype)
            values = pd.array(list(other)) if masked else np.asarray(other)
        if getattr(values, "ndim", 1) != 1:
            raise NotExpressible("an operand of several dimensions")
        if len(values) != len(frame):
            raise NotExpressible("values of another length")
        if not series and axis not in (0, "index", "rows"):
            raise NotExpressible("values along the columns")
        try:
            other = pd.Series(values, index=frame.index, name="__values__")
        except Exception as e:  # noqa: BLE001
            raise NotExpressible(f"values pandas does not take as a Series "
                                 f"({type(e).__name__})") from None
        if series:
            return _two_tables(f"{verb}.vector.vector", frame, other, _series_shape(True, name))
        return _two_tables(f"{verb}.table.vector", frame, other, None)
    if isinstance(other, pd.DataFrame):
        if series:
            raise NotExpressible("a Series with a frame")
        frame_input(other, "the operand")
        if frame.columns.nlevels != other.columns.nlevels:
            raise NotExpressible("frames of different column depths")
        return _two_tables(f"{verb}.table.table", frame, other, None)
    if isinstance(other, pd.Series):
        if series:
            return _two_tables(f"{verb}.vector.vector", frame, other,
                               _series_shape(True, name_rule(frame, other)))
        if axis not in (0, "index", "rows"):
            raise NotExpressible("a Series along the columns")
        if not frame.index.equals(other.index) or frame.index.has_duplicates:
            raise NotExpressible("a Series along the rows of another index")
        return _two_tables(f"{verb}.table.vector", frame, other, None)
    raise NotExpressible(f"an operand of type {type(other).__name__}")


def _series_shape(series, name):
    def shape(r):
        if series and isinstance(r, pd.DataFrame) and r.shape[1] == 1:
            return r.iloc[:, 0].rename(name)
        return r
    return shape


def _two_tables(op, left, right, shape):
    def build(body):
        body.force_series = False
        return [body.op(op, body.table(left), body.table(right))]
    return Plan(build, shape)


def _pandas_name(a, b):
    """pandas' name of the result of two Series (or a Series and an index)."""
    from pandas.core.ops.common import _maybe_match_name
    return _maybe_match_name(a, b)


@translator(*[f"{o}.__{n}__" for o in ("Series", "DataFrame")
              for n in _ARITH + tuple(f"r{x}" for x in _ARITH) + _COMPARE + _LOGICAL +
              tuple(f"r{x}" for x in _LOGICAL)])
def _dunder(op, receiver, args, kwargs):
    verb, _ = _verb_of(op)
    if len(args) != 1 or kwargs:
        raise NotExpressible("an operator of other arguments")
    return _operator_plan(verb, receiver, args[0], "columns", None, _pandas_name)


@translator(*[f"{o}.{n}" for o in ("Series", "DataFrame")
              for n in _ARITH + tuple(f"r{x}" for x in _ARITH) + _COMPARE + ("div", "rdiv")])
def _flex(op, receiver, args, kwargs):
    owner, _, name = op.partition(".")
    cls = pd.Series if owner == "Series" else pd.DataFrame
    b = bind(getattr(cls, name), receiver, *args, **kwargs)
    if b.get("level") is not None:
        raise NotExpressible("level given")
    if b.get("__extra__"):
        raise NotExpressible(f"keywords {sorted(b['__extra__'])}")
    verb, _ = _verb_of(op)
    axis = b.get("axis", "columns")
    if owner == "Series":
        if axis not in (0, "index", "rows", None):
            raise NotExpressible(f"axis={axis!r}")
    elif axis in (1, "columns") and isinstance(b["other"], pd.Series):
        raise NotExpressible("a Series along the columns")
    fill_value = b.get("fill_value")
    if fill_value is not None and not (isinstance(fill_value, float) and np.isnan(fill_value)) \
            and verb in _COMPARE and owner == "DataFrame":
        raise NotExpressible("fill_value of a comparison")
    if isinstance(fill_value, float) and np.isnan(fill_value):
        fill_value = None
    other = b["other"]
    if verb in _COMPARE and isinstance(other, (pd.Series, pd.DataFrame)) and \
            type(other) is type(receiver) and (
                not receiver.index.equals(other.index) or (
                    isinstance(other, pd.DataFrame) and not receiver.columns.equals(other.columns))):
        # The flex comparisons align their operands first; the dialect's
        # comparisons take identically-labelled ones (pandas' `==`).
        raise NotExpressible("a flex comparison of differently labelled operands")
    return _operator_plan(verb, receiver, other, axis, fill_value, _pandas_name)


@translator("Series.__invert__", "DataFrame.__invert__", "Series.__neg__",
            "DataFrame.__neg__")
def _unary(op, receiver, args, kwargs):
    if args or kwargs:
        raise NotExpressible("an operator of other arguments")
    frame = frame_input(receiver, "the receiver")
    kernel = "invert" if op.endswith("__invert__") else "negate"
    series = isinstance(frame, pd.Series)

    def build(body):
        body.force_series = False
        return [body.op(kernel, body.table(frame))]
    return Plan(build, _series_shape(series, frame.name if series else None))


# ---------------------------------------------------------------------------
# Parquet

def _scratch():
    if translate_columns.scratch_dir[0] is None:
        translate_columns.scratch_dir[0] = tempfile.mkdtemp(prefix="replay-csv-")
    return translate_columns.scratch_dir[0]


@translator("read_parquet")
def _read_parquet(op, receiver, args, kwargs):
    source, rest = args[0], args[1:]
    b = bind(pd.read_parquet, "x", *rest, **kwargs)
    for name, default in (("engine", ("auto", "pyarrow")), ("storage_options", (None,)),
                          ("use_nullable_dtypes", (_NO_DEFAULT, False)),
                          ("dtype_backend", (_NO_DEFAULT,)), ("filesystem", (None,)),
                          ("filters", (None,))):
        if name in b and not any(b[name] is d or b[name] == d for d in default):
            raise NotExpressible(f"{name}={b[name]!r}")
    if b.get("__extra__"):
        raise NotExpressible(f"keywords {sorted(b['__extra__'])}")
    columns = b.get("columns")
    cols = [] if columns is None else labels(list(columns), "columns")
    if columns is not None and not cols:
        raise NotExpressible("an empty list of columns")
    kind, name, data = source
    fd, path = tempfile.mkstemp(suffix=".parquet", dir=_scratch())
    with os.fdopen(fd, "wb") as f:
        f.write(data)

    def build(body):
        body.force_series = False
        return [body.op("read_parquet", path, cols)]
    return Plan(build)


@translator("DataFrame.to_parquet")
def _to_parquet(op, receiver, args, kwargs):
    frame = frame_input(receiver)
    b = bind(pd.DataFrame.to_parquet, frame, "x", *args, **kwargs)
    if b.get("engine") not in ("auto", "pyarrow"):
        raise NotExpressible(f"engine={b.get('engine')!r}")
    if b.get("partition_cols") is not None:
        raise NotExpressible("partition_cols given")
    if b.get("storage_options") is not None:
        raise NotExpressible("storage_options given")
    extra = b.get("__extra__") or {}
    if extra:
        raise NotExpressible(f"keywords {sorted(extra)}")
    o = v.WriteParquetOptions()
    compression = b.get("compression")
    o.compression = "none" if compression is None else str(compression)
    index = b.get("index")
    o.preserve_index = index is not False
    o.keep_range = index is None
    fd, path = tempfile.mkstemp(suffix=".parquet", dir=_scratch())
    os.close(fd)

    def build(body):
        body.op("write_parquet", body.table(frame), path, o)
        return []
    return Plan(build, lambda r: pd.read_parquet(path))
