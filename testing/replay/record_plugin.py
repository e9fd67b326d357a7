"""A pytest plugin that records the pandas calls a test suite makes, with their
inputs and pandas' answers, for the replay through `execute`.

    REPLAY_OUT=calls/merge.calls python -m pytest -p record_plugin <test files>

While the tests run, the pandas entry points listed in `ENTRY_POINTS` are
wrapped. A call is recorded only when the test code itself makes it (the
caller's file lies under a `pandas/tests/` folder), never when pandas calls
itself. Each record is appended to the file `REPLAY_OUT` as one pickle: the
operation's name, the test's id, the pickled inputs (the receiver described
as plain values, the arguments and keywords, taken before the call) and the
pickled outcome (("ok", result) or ("raise", class path, text)). Calls whose
inputs or result cannot be pickled, or whose inputs are too large, are counted
in the file's last record ({"summary": ...}) and not kept. Equal inputs of one
operation are kept once.
"""
import collections
import functools
import hashlib
import io
import os
import pickle
import sys
import threading

import pandas as pd

MAX_INPUT_BYTES = 1 << 20
MAX_PER_TEST_OP = 40
_TESTS_DIR = os.sep + os.path.join("pandas", "tests") + os.sep

_state = threading.local()
_current_test = ["?"]
_seen = set()
_per_test = collections.Counter()
_skipped = collections.Counter()
_recorded = collections.Counter()
_out = None


def _from_tests(depth):
    try:
        frame = sys._getframe(depth + 2)
    except ValueError:
        return False
    return _TESTS_DIR in frame.f_code.co_filename


def _groupby_source(gb):
    """The group-by object as plain values: the frame it groups, its keys
    and options, and the columns selected on it."""
    src = getattr(gb, "_replay_source", None)
    if src is not None:
        return dict(src)
    return {"obj": gb.obj, "keys": gb.keys, "level": gb.level, "as_index": gb.as_index,
            "sort": gb.sort, "dropna": gb.dropna, "observed": gb.observed,
            "group_keys": gb.group_keys, "selection": None, "axis": getattr(gb, "axis", 0),
            "series": isinstance(gb, pd.core.groupby.SeriesGroupBy)}


def _rolling_source(r):
    # The object the window runs over: a selection on it (`r.A`,
    # `r[["A", "B"]]`) keeps the whole frame as `obj`.
    return {"obj": r._selected_obj, "window": r.window, "min_periods": r.min_periods,
            "center": r.center, "win_type": r.win_type, "on": r.on, "closed": r.closed,
            "step": r.step, "method": r.method, "axis": getattr(r, "axis", 0),
            "kind": type(r).__name__}


def _receiver(kind, obj):
    if kind == "groupby":
        return _groupby_source(obj)
    if kind == "rolling":
        return _rolling_source(obj)
    if kind == "str":
        return obj._orig
    if kind == "dt":
        return obj._parent
    return obj


def _csv_source(args, kwargs, keyword="filepath_or_buffer"):
    """A reader's first argument as the bytes it holds (a path's or a
    buffer's), or None when it cannot be read back."""
    src = args[0] if args else kwargs.get(keyword)
    try:
        if isinstance(src, (str, os.PathLike)):
            path = os.fspath(src)
            if os.path.isfile(path) and os.path.getsize(path) <= MAX_INPUT_BYTES:
                with open(path, "rb") as f:
                    return ("path", os.path.basename(path), f.read())
            return None
        if isinstance(src, io.StringIO):
            return ("text", None, src.getvalue().encode())
        if isinstance(src, io.BytesIO):
            return ("bytes", None, src.getvalue())
    except Exception:  # noqa: BLE001 - a source that cannot be read is not kept
        return None
    return None


def _record(op, kind, receiver, args, kwargs, call):
    """Runs `call()`; records it when the tests made it."""
    if getattr(_state, "busy", False) or not _from_tests(2 if kind == "dt" else 1):
        return call()
    _state.busy = True
    try:
        test = _current_test[0]
        if _per_test[(test, op)] >= MAX_PER_TEST_OP:
            _skipped[(op, "calls beyond the cap of one test")] += 1
            inputs = None
        else:
            inputs = _pickle_inputs(op, kind, receiver, args, kwargs)
    finally:
        _state.busy = False
    try:
        result = call()
    except BaseException as e:
        if inputs is not None and isinstance(e, Exception):
            _save(op, test, inputs, ("raise", f"{type(e).__module__}.{type(e).__qualname__}",
                                     str(e)[:2000]))
        raise
    if inputs is not None:
        if op == "DataFrame.to_parquet":
            back = getattr(_state, "read_back", None)
            if back is None:
                _skipped[(op, "a file that is not read back")] += 1
            else:
                _save(op, test, inputs, ("ok", back))
        else:
            _save(op, test, inputs, ("ok", result))
    return result


def _pickle_inputs(op, kind, receiver, args, kwargs):
    try:
        if op in _READERS:
            keyword = _READERS[op]
            source = _csv_source(args, kwargs, keyword)
            if source is None:
                _skipped[(op, "a source other than a file or buffer")] += 1
                return None
            args = (source,) + tuple(args[1:])
            kwargs = {k: v for k, v in kwargs.items() if k != keyword}
            data = pickle.dumps((None, args, kwargs), protocol=5)
        elif op == "DataFrame.to_parquet":
            # The destination is the replay's own: the arguments after it.
            args = tuple(args[1:])
            kwargs = {k: v for k, v in kwargs.items() if k != "path"}
            data = pickle.dumps((receiver, args, kwargs), protocol=5)
        else:
            data = pickle.dumps((_receiver(kind, receiver), args, kwargs), protocol=5)
    except Exception:  # noqa: BLE001 - lambdas, open files, generators ...
        _skipped[(op, "inputs that do not pickle")] += 1
        return None
    if len(data) > MAX_INPUT_BYTES:
        _skipped[(op, "inputs over 1 MB")] += 1
        return None
    key = hashlib.sha1(op.encode() + b"\0" + data).digest()
    if key in _seen:
        _skipped[(op, "inputs seen before")] += 1
        return None
    _seen.add(key)
    return data


def _save(op, test, inputs, outcome):
    try:
        result = pickle.dumps(outcome, protocol=5)
    except Exception:  # noqa: BLE001
        _skipped[(op, "a result that does not pickle")] += 1
        return
    if len(result) > 4 * MAX_INPUT_BYTES:
        _skipped[(op, "a result over 4 MB")] += 1
        return
    _per_test[(test, op)] += 1
    _recorded[op] += 1
    pickle.dump({"op": op, "test": test, "inputs": inputs, "outcome": result}, _out, protocol=5)


# ---------------------------------------------------------------------------
# The entry points

_FRAME_METHODS = [
    "merge", "join", "melt", "sort_values", "sort_index", "drop_duplicates", "duplicated",
    "fillna", "replace", "astype", "dropna", "isin", "shift", "diff", "quantile", "describe",
    "explode", "sum", "mean", "median", "min", "max", "std", "var", "prod", "count",
    "nunique", "any", "all", "agg", "aggregate", "value_counts", "round", "abs", "isna",
    "isnull", "notna", "head", "tail", "corr", "sem", "skew", "kurt"]
_SERIES_METHODS = _FRAME_METHODS + ["unique"]
_GROUPBY_METHODS = [
    "sum", "mean", "median", "min", "max", "std", "var", "count", "size", "nunique", "first",
    "last", "prod", "sem", "skew", "agg", "aggregate", "transform", "head", "tail", "rank",
    "shift", "any", "all", "quantile", "corrwith"]
_ROLLING_METHODS = ["sum", "mean", "median", "min", "max", "std", "var", "count", "skew",
                    "kurt", "sem"]
_STR_METHODS = [
    "upper", "lower", "len", "title", "capitalize", "swapcase", "casefold", "strip", "lstrip",
    "rstrip", "startswith", "endswith", "contains", "replace", "split", "rsplit", "slice",
    "pad", "center", "ljust", "rjust", "zfill", "cat", "get", "isdigit", "isalpha",
    "isalnum", "isspace", "islower", "isupper", "istitle", "isnumeric", "isdecimal"]
_FUNCTIONS = ["merge", "concat", "melt", "get_dummies", "to_datetime", "read_csv",
              "read_parquet"]
_READERS = {"read_csv": "filepath_or_buffer", "read_parquet": "path"}
# The binary and unary operators (recorded as "Series.__add__", ...) and the
# flex methods ("DataFrame.add", ...); comparisons and logical operators too.
_ARITH = ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow"]
_DUNDERS = ([f"__{n}__" for n in _ARITH] + [f"__r{n}__" for n in _ARITH] +
            [f"__{n}__" for n in ("eq", "ne", "lt", "le", "gt", "ge", "and", "or", "xor",
                                  "rand", "ror", "rxor", "invert", "neg")])
_FLEX = _ARITH + [f"r{n}" for n in _ARITH] + ["div", "rdiv", "eq", "ne", "lt", "le", "gt",
                                               "ge"]


def _method_wrapper(owner, name, op, kind):
    original = owner.__dict__[name] if name in owner.__dict__ else getattr(owner, name)

    @functools.wraps(original)
    def wrapper(self, *args, **kwargs):
        return _record(op, kind, self, args, kwargs, lambda: original(self, *args, **kwargs))

    wrapper._replay_original = original
    return wrapper


def _function_wrapper(module, name):
    original = getattr(module, name)

    @functools.wraps(original)
    def wrapper(*args, **kwargs):
        return _record(name, None, None, args, kwargs, lambda: original(*args, **kwargs))

    wrapper._replay_original = original
    return wrapper


def _getitem_wrapper(original):
    """DataFrameGroupBy.__getitem__: the selected object remembers the frame
    and keys it came from (a SeriesGroupBy holds only the selected column)."""

    @functools.wraps(original)
    def wrapper(self, key):
        out = original(self, key)
        try:
            src = _groupby_source(self)
            src["selection"] = key
            src["series"] = isinstance(out, pd.core.groupby.SeriesGroupBy)
            out._replay_source = src
        except Exception:  # noqa: BLE001
            pass
        return out

    return wrapper


def _dt_wrapper(original, op_prefix):
    @functools.wraps(original)
    def wrapper(self, name, *rest):
        return _record(f"{op_prefix}.{name}", "dt", self, (), {}, lambda: original(self, name,
                                                                                   *rest))

    return wrapper


def _dt_method_wrapper(original, op_prefix):
    @functools.wraps(original)
    def wrapper(self, name, *args, **kwargs):
        return _record(f"{op_prefix}.{name}", "dt", self, args, kwargs,
                       lambda: original(self, name, *args, **kwargs))

    return wrapper


_installed = []
_INHERITED = object()


def _install():
    from pandas.core.groupby import DataFrameGroupBy, SeriesGroupBy
    from pandas.core.groupby.groupby import GroupBy
    from pandas.core.indexes import accessors
    from pandas.core.strings.accessor import StringMethods
    from pandas.core.window.rolling import Rolling, RollingAndExpandingMixin

    def patch(owner, name, value):
        _installed.append((owner, name, owner.__dict__.get(name, _INHERITED)))
        setattr(owner, name, value)

    for owner, names, prefix in ((pd.DataFrame, _FRAME_METHODS + _DUNDERS + _FLEX,
                                  "DataFrame"),
                                 (pd.Series, _SERIES_METHODS + _DUNDERS + _FLEX, "Series")):
        for name in names:
            # Methods pandas defines on the shared base class are wrapped
            # on each of the two classes.
            if callable(getattr(owner, name, None)):
                patch(owner, name, _method_wrapper(owner, name, f"{prefix}.{name}", "method"))
    for name in _GROUPBY_METHODS:
        for owner in (DataFrameGroupBy, SeriesGroupBy, GroupBy):
            if name in owner.__dict__:
                patch(owner, name, _method_wrapper(owner, name, f"GroupBy.{name}", "groupby"))
    patch(DataFrameGroupBy, "__getitem__", _getitem_wrapper(DataFrameGroupBy.__dict__[
        "__getitem__"]))
    for name in _ROLLING_METHODS:
        for owner in (Rolling, RollingAndExpandingMixin):
            if name in owner.__dict__:
                patch(owner, name, _method_wrapper(owner, name, f"Rolling.{name}", "rolling"))
    for name in _STR_METHODS:
        if name in StringMethods.__dict__:
            patch(StringMethods, name, _method_wrapper(StringMethods, name, f"str.{name}", "str"))
    for cls in (accessors.DatetimeProperties, accessors.TimedeltaProperties):
        prefix = "dt"
        if "_delegate_property_get" in cls.__dict__:
            patch(cls, "_delegate_property_get",
                  _dt_wrapper(cls.__dict__["_delegate_property_get"], prefix))
        if "_delegate_method" in cls.__dict__:
            patch(cls, "_delegate_method",
                  _dt_method_wrapper(cls.__dict__["_delegate_method"], prefix))
    base = accessors.Properties
    for name in ("_delegate_property_get", "_delegate_method"):
        if name in base.__dict__:
            wrap = _dt_wrapper if name == "_delegate_property_get" else _dt_method_wrapper
            patch(base, name, wrap(base.__dict__[name], "dt"))
    for name in _FUNCTIONS:
        _installed.append((pd, name, getattr(pd, name)))
        setattr(pd, name, _function_wrapper(pd, name))
    patch(pd.DataFrame, "to_parquet", _to_parquet_wrapper(pd.DataFrame.to_parquet))


def _written_parquet(args, kwargs, returned):
    """The frame pandas reads back from the file `to_parquet` wrote."""
    dest = args[0] if args else kwargs.get("path")
    if dest is None:
        return pd.read_parquet(io.BytesIO(returned))
    if isinstance(dest, io.BytesIO):
        return pd.read_parquet(io.BytesIO(dest.getvalue()))
    if isinstance(dest, (str, os.PathLike)) and os.path.isfile(os.fspath(dest)):
        return pd.read_parquet(os.fspath(dest))
    raise ValueError("a destination the replay does not read back")


def _to_parquet_wrapper(original):
    """DataFrame.to_parquet: the outcome is the frame pandas reads back from
    the file it wrote (the replay writes its own file and reads it alike)."""

    @functools.wraps(original)
    def wrapper(self, *args, **kwargs):
        def call():
            returned = original(self, *args, **kwargs)
            if getattr(_state, "busy", False):
                return returned
            _state.busy = True
            try:
                _state.read_back = _written_parquet(args, kwargs, returned)
            except Exception:  # noqa: BLE001 - kept as not recorded
                _state.read_back = None
            finally:
                _state.busy = False
            return returned
        _state.read_back = None
        return _record("DataFrame.to_parquet", "method", self, args, kwargs, call)

    wrapper._replay_original = original
    return wrapper


def _start():
    """Wraps the entry points when the plugin is loaded (`-p`), before the
    first conftest imports a pandas function by name."""
    global _out
    path = os.environ.get("REPLAY_OUT")
    if path and _out is None:
        _out = open(path, "wb")
        _install()


_start()


def pytest_runtest_setup(item):
    _current_test[0] = item.nodeid


def pytest_unconfigure(config):
    if _out is None:
        return
    for owner, name, original in reversed(_installed):
        if original is _INHERITED:
            delattr(owner, name)
        else:
            setattr(owner, name, original)
    pickle.dump({"summary": {"skipped": dict(_skipped), "recorded": dict(_recorded)}}, _out)
    _out.close()
