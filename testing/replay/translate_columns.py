"""Recorded group-by, rolling, string and datetime accessor calls, to_datetime
and read_csv as programs."""
import os
import tempfile

import numpy as np
import pandas as pd
from pandas.core.groupby import DataFrameGroupBy, SeriesGroupBy
from pandas.core.strings.accessor import StringMethods
from pandas.core.window.rolling import Rolling

import vondrel_ext as v

from translate import (NotExpressible, Plan, _NO_DEFAULT, as_series, bind, dtype_name, flag,
                       frame_input, is_label, labels, one_op, require, require_defaults,
                       translator, _plain)

__all__ = ["scratch_dir"]


# ---------------------------------------------------------------------------
# Group-by

def _groupby(src):
    """The grouped frame, its key labels and the selection of a recorded
    group-by object."""
    obj = src["obj"]
    if not isinstance(obj, pd.DataFrame):
        raise NotExpressible("a group-by of a Series")
    frame_input(obj)
    if src.get("level") is not None:
        raise NotExpressible("a group-by by level")
    if src.get("axis", 0) not in (0, "index"):
        raise NotExpressible("a group-by along the columns")
    keys = src["keys"]
    if keys is None:
        raise NotExpressible("no keys")
    items = [_key_label(obj, k) for k in (keys if isinstance(keys, list) else [keys])]
    for k in items:
        if not is_label(k) or isinstance(k, tuple) and len(items) == 1 and k not in obj:
            raise NotExpressible(f"keys given as {type(k).__name__}")
        if k not in obj.columns and k not in obj.index.names:
            raise NotExpressible("a key that names no column or level")
    if src.get("observed") is True and any(
            isinstance((obj[k] if k in obj.columns else obj.index.get_level_values(k)).dtype,
                       pd.CategoricalDtype) for k in items):
        raise NotExpressible("observed=True over a categorical key")
    selection = src.get("selection")
    if selection is not None:
        if isinstance(selection, (list, tuple)) and not (isinstance(selection, tuple) and
                                                          selection in obj.columns):
            selection = labels(list(selection), "selection")
        elif not is_label(selection):
            raise NotExpressible("a selection that is not a label")
    return obj, [_plain(k) for k in items], selection


def _key_label(obj, key):
    """A key given as a Series that is one of the frame's columns (the same
    name, index and values) as that column's label."""
    if not isinstance(key, pd.Series):
        return key
    name = key.name
    if not is_label(name) or name is None or name not in obj.columns:
        raise NotExpressible("keys given as a Series that is no column")
    column = obj[name]
    if isinstance(column, pd.DataFrame) or not key.index.equals(obj.index) or \
            column.dtype != key.dtype or not column.equals(key):
        raise NotExpressible("keys given as a Series that is no column")
    return name


def _series_result(src):
    return src.get("series") or False


def _gb_bound(src, name, args, kwargs):
    cls = SeriesGroupBy if _series_result(src) else DataFrameGroupBy
    return bind(getattr(cls, name), None, *args, **kwargs)


_GB_REDUCTIONS = ("sum", "mean", "median", "min", "max", "std", "var", "count", "size",
                  "nunique", "first", "last", "prod", "sem", "skew", "any", "all", "quantile")


def _gb_defaults(src, name, b):
    cls = SeriesGroupBy if _series_result(src) else DataFrameGroupBy
    require_defaults(getattr(cls, name), b)


def _agg_plan(src, funcs, columns=(), relabels=(), size=False):
    """`funcs` one entry (a name or a list of names) for every column, or
    one per column of `columns`. pandas answers a Series for one name over
    a selected column, and for the group sizes of a DataFrameGroupBy, each
    with the groups as the index."""
    obj, keys, selection = _groupby(src)
    attrs = dict(as_index=flag(src, "as_index"), dropna=flag(src, "dropna"),
                 sort=flag(src, "sort"))
    one_name = len(funcs) == 1 and isinstance(funcs[0], str) and not columns
    squeeze = src["as_index"] and one_name and (_series_result(src) or size)
    shape = as_series() if squeeze else None
    if selection is None:
        return one_op("groupby_agg", obj, keys, funcs, list(columns), list(relabels),
                      shape=shape, series=False, **attrs)
    return one_op("groupby_select_agg", obj, keys, funcs, list(columns), list(relabels),
                  selection, shape=shape, series=False, **attrs)


@translator(*[f"GroupBy.{r}" for r in _GB_REDUCTIONS])
def _gb_reduce(op, src, args, kwargs):
    name = op.split(".")[1]
    b = _gb_bound(src, name, args, kwargs)
    _gb_defaults(src, name, b)
    return _agg_plan(src, [name], size=name == "size")


def _names(func):
    if isinstance(func, str):
        return func
    if isinstance(func, (list, tuple)) and func and all(isinstance(f, str) for f in func):
        return list(func)
    raise NotExpressible(f"functions given as {type(func).__name__}")


@translator("GroupBy.agg", "GroupBy.aggregate")
def _gb_agg(op, src, args, kwargs):
    name = op.split(".")[1]
    b = _gb_bound(src, name, args, kwargs)
    func, extra = b.get("func"), b.pop("__extra__", None) or {}
    require(b, engine=None, engine_kwargs=None)
    if b.get("args"):
        raise NotExpressible("arguments for the functions")
    if func is None and extra:
        relabels, cols, funcs = [], [], []
        for out, spec in extra.items():
            if isinstance(spec, pd.NamedAgg):
                spec = tuple(spec)
            if not (isinstance(spec, tuple) and len(spec) == 2 and isinstance(spec[1], str)):
                raise NotExpressible("named aggregation of a callable")
            relabels.append(_plain(out))
            cols.append(_plain(spec[0]))
            funcs.append(spec[1])
        return _agg_plan(src, funcs, cols, relabels)
    if extra:
        raise NotExpressible("keywords for the functions")
    if isinstance(func, dict):
        cols = labels(list(func.keys()), "columns")
        return _agg_plan(src, [_names(f) for f in func.values()], cols)
    names = _names(func)
    return _agg_plan(src, [names], size=names == "size")


@translator("GroupBy.transform")
def _gb_transform(op, src, args, kwargs):
    b = _gb_bound(src, "transform", args, kwargs)
    require(b, engine=None, engine_kwargs=None)
    if b.get("args") or b.get("__extra__"):
        raise NotExpressible("arguments for the function")
    func = b["func"]
    if not isinstance(func, str):
        raise NotExpressible(f"func given as {type(func).__name__}")
    obj, keys, selection = _groupby(src)
    def holds_missing(k):
        key = obj[k] if k in obj.columns else obj.index.get_level_values(k)
        return bool(key.isna().to_numpy().any())
    if src.get("dropna") is False and any(holds_missing(k) for k in keys):
        # The operation groups as dropna=True does: the rows of a missing key
        # are missing.
        raise NotExpressible("transform with dropna=False over a missing key")
    shape = as_series() if _series_result(src) or func == "size" else None
    if selection is None:
        return one_op("groupby_transform", obj, keys, [func], [], [], shape=shape, series=False)
    return one_op("groupby_select_transform", obj, keys, [func], [], [], selection, shape=shape,
                  series=False)


def _selection_operand(selection):
    return [] if selection is None else selection


@translator("GroupBy.head", "GroupBy.tail")
def _gb_head(op, src, args, kwargs):
    name = op.split(".")[1]
    b = _gb_bound(src, name, args, kwargs)
    n = b["n"]
    if not isinstance(n, (int, np.integer)) or isinstance(n, bool):
        raise NotExpressible(f"n given as {type(n).__name__}")
    obj, keys, selection = _groupby(src)
    return one_op(f"groupby_{name}", obj, keys, _selection_operand(selection), int(n),
                  dropna=flag(src, "dropna"), with_selector=selection is not None,
                  shape=as_series() if _series_result(src) else None, series=False)


@translator("GroupBy.shift")
def _gb_shift(op, src, args, kwargs):
    b = _gb_bound(src, "shift", args, kwargs)
    require(b, freq=None, fill_value=_NO_DEFAULT, suffix=None)
    if b.get("axis", _NO_DEFAULT) not in (_NO_DEFAULT, 0):
        raise NotExpressible("axis")
    periods = b["periods"]
    if not isinstance(periods, (int, np.integer)) or isinstance(periods, bool):
        raise NotExpressible(f"periods given as {type(periods).__name__}")
    obj, keys, selection = _groupby(src)
    return one_op("groupby_shift", obj, keys, _selection_operand(selection), int(periods),
                  dropna=flag(src, "dropna"), with_selector=selection is not None,
                  shape=as_series() if _series_result(src) else None, series=False)


@translator("GroupBy.rank")
def _gb_rank(op, src, args, kwargs):
    b = _gb_bound(src, "rank", args, kwargs)
    require(b, pct=False)
    if b.get("axis", _NO_DEFAULT) not in (_NO_DEFAULT, 0):
        raise NotExpressible("axis")
    obj, keys, selection = _groupby(src)
    attrs = dict(ascending=flag(b, "ascending"), dropna=flag(src, "dropna"))
    shape = as_series() if _series_result(src) else None
    if selection is None:
        return one_op("groupby_rank", obj, keys, b["method"], b["na_option"], shape=shape,
                      series=False, **attrs)
    return one_op("groupby_select_rank", obj, keys, selection, b["method"], b["na_option"],
                  shape=shape, series=False, **attrs)


# ---------------------------------------------------------------------------
# Rolling windows

@translator(*[f"Rolling.{r}" for r in ("sum", "mean", "median", "min", "max", "std", "var",
                                       "count", "skew", "kurt", "sem")])
def _rolling(op, src, args, kwargs):
    name = op.split(".")[1]
    if src["kind"] != "Rolling":
        raise NotExpressible(f"a {src['kind']} window")
    for k, default in (("center", False), ("win_type", None), ("on", None), ("closed", None),
                       ("step", None), ("method", "single")):
        value = src.get(k)
        if not (value is default or isinstance(value, (str, bool)) and value == default):
            raise NotExpressible(f"rolling {k} given")
    if src.get("axis", 0) not in (0, "index"):
        raise NotExpressible("a window along the columns")
    window = src["window"]
    if not isinstance(window, (int, np.integer)) or isinstance(window, bool):
        raise NotExpressible(f"window given as {type(window).__name__}")
    b = bind(getattr(Rolling, name), None, *args, **kwargs)
    require_defaults(getattr(Rolling, name), b)
    obj = frame_input(src["obj"])
    mp = src["min_periods"]
    return one_op("rolling_aggregate", obj, int(window), -1 if mp is None else int(mp), name)


# ---------------------------------------------------------------------------
# The string accessor

_UNARY = ("upper", "lower", "len", "title", "capitalize", "swapcase", "casefold")
_TESTS = ("isdigit", "isalpha", "isalnum", "isspace", "islower", "isupper", "istitle",
          "isnumeric", "isdecimal")


def _na_code(na):
    if na is _NO_DEFAULT or na is None:
        return -1
    if na is False or na is np.False_:
        return 0
    if na is True or na is np.True_:
        return 1
    raise NotExpressible(f"na={na!r}")


def _text(x, what):
    if not isinstance(x, str):
        raise NotExpressible(f"{what} given as {type(x).__name__}")
    return x


def _int(x, what):
    if not isinstance(x, (int, np.integer)) or isinstance(x, bool):
        raise NotExpressible(f"{what} given as {type(x).__name__}")
    return int(x)


@translator(*[f"str.{m}" for m in _UNARY + _TESTS + (
    "strip", "lstrip", "rstrip", "startswith", "endswith", "contains", "replace", "split",
    "rsplit", "slice", "pad", "center", "ljust", "rjust", "cat", "get")])
def _str(op, series, args, kwargs):
    name = op.split(".")[1]
    if not isinstance(series, pd.Series):
        raise NotExpressible(f"the accessor of a {type(series).__name__}")
    b = bind(getattr(StringMethods, name), None, *args, **kwargs)
    if name in _UNARY:
        return one_op("str_unary_method", series, name)
    if name in _TESTS:
        return one_op("str_unary_bool_returning_method", series, name)
    if name in ("strip", "lstrip", "rstrip"):
        side = {"strip": "both", "lstrip": "left", "rstrip": "right"}[name]
        if b["to_strip"] is None:
            return one_op("str_trim_wsp", series, side)
        return one_op("str_trim", series, _text(b["to_strip"], "to_strip"), side)
    if name in ("startswith", "endswith"):
        pat = _text(b["pat"], "pat")
        return one_op(f"str_{name}", series, pat, na=_na_code(b["na"]))
    if name == "contains":
        require(b, flags=0)
        return one_op("str_contains", series, _text(b["pat"], "pat"), ignore_case=not b["case"],
                      na=_na_code(b["na"]), regex=flag(b, "regex"))
    if name == "replace":
        require(b, case=(None, True), flags=0)
        if b["regex"] not in (True, False):
            raise NotExpressible("regex")
        return one_op("str_replace", series, _text(b["pat"], "pat"), _text(b["repl"], "repl"),
                      _int(b["n"], "n"), regex=flag(b, "regex"))
    if name in ("split", "rsplit"):
        pat = b["pat"]
        if pat is None:
            raise NotExpressible("a split on white space")
        pat = _text(pat, "pat")
        # (rsplit takes no regular expression: its pattern is literal text)
        regex = b.get("regex") if name == "split" else False
        regex = (len(pat) > 1) if regex is None else bool(regex)
        expand = flag(b, "expand")
        return one_op("str_split", series.to_frame() if expand else series, pat,
                      _int(b["n"], "n"), expand=expand, regex=regex, reverse=name == "rsplit",
                      series=not expand)
    if name == "slice":
        step = 1 if b["step"] is None else _int(b["step"], "step")
        # (no start: the first character, or the last one stepping back)
        start = (0 if step > 0 else -1) if b["start"] is None else _int(b["start"], "start")
        if b["stop"] is None:
            raise NotExpressible("a slice without stop")
        return one_op("str_slice", series, start, _int(b["stop"], "stop"), step,
                      as_element=False)
    if name == "get":
        i = _int(b["i"], "i")
        if i < 0:
            raise NotExpressible("a negative position")
        return one_op("str_slice", series, i, i + 1, 1, as_element=True)
    if name in ("pad", "center", "ljust", "rjust"):
        width = _int(b["width"], "width")
        side = {"center": "both", "ljust": "right", "rjust": "left"}.get(name) or b["side"]
        return one_op("str_pad", series, width, side, _text(b["fillchar"], "fillchar"))
    if name == "cat":
        require(b, na_rep=None, join="left")
        other = b["others"]
        if not isinstance(other, pd.Series):
            raise NotExpressible("others not one Series")
        sep = "" if b["sep"] is None else _text(b["sep"], "sep")
        return one_op("str_concat", series, other, sep)
    raise NotExpressible(f"str.{name}")


# ---------------------------------------------------------------------------
# The datetime accessor

_FIELDS = {"year": "year", "month": "month", "day": "day", "hour": "hour", "minute": "minute",
           "second": "second", "microsecond": "microsecond", "nanosecond": "nanosecond",
           "dayofweek": "day_of_week", "day_of_week": "day_of_week", "weekday": "day_of_week",
           "dayofyear": "day_of_year", "day_of_year": "day_of_year", "quarter": "quarter",
           "days_in_month": "days_in_month", "daysinmonth": "days_in_month", "date": "date",
           "time": "time", "is_leap_year": "is_leap_year"}


@translator(*[f"dt.{f}" for f in _FIELDS] + ["dt.total_seconds", "dt.strftime"])
def _dt(op, series, args, kwargs):
    name = op.split(".")[1]
    if not isinstance(series, pd.Series):
        raise NotExpressible(f"the accessor of a {type(series).__name__}")
    if name == "total_seconds":
        return one_op("datetime_total_seconds", series)
    if name == "strftime":
        fmt = args[0] if args else kwargs.get("date_format")
        return one_op("strftime", series, _text(fmt, "date_format"), "")
    if name in ("date", "time", "year", "month", "day", "hour", "minute", "second") and \
            isinstance(series.dtype, pd.PeriodDtype):
        raise NotExpressible("fields of periods")
    return one_op("datetime_extract", series, _FIELDS[name])


@translator("to_datetime")
def _to_datetime(op, receiver, args, kwargs):
    b = bind(pd.to_datetime, *args, **kwargs)
    require(b, dayfirst=False, yearfirst=False, utc=False, unit=None, origin="unix",
            exact=_NO_DEFAULT, infer_datetime_format=_NO_DEFAULT)
    arg = b["arg"]
    if not isinstance(arg, pd.Series):
        raise NotExpressible(f"arg of type {type(arg).__name__}")
    if b["errors"] not in ("raise", "coerce", "ignore"):
        raise NotExpressible(f"errors={b['errors']!r}")
    fmt = b["format"]
    if fmt is not None and not isinstance(fmt, str):
        raise NotExpressible("format")
    return one_op("to_datetime", arg, fmt, b["errors"])


# ---------------------------------------------------------------------------
# read_csv

scratch_dir = [None]


def _csv_file(source):
    kind, name, data = source
    if scratch_dir[0] is None:
        scratch_dir[0] = tempfile.mkdtemp(prefix="replay-csv-")
    suffix = os.path.splitext(name or "")[1] or ".csv"
    if suffix not in (".csv", ".txt", ".tsv", ".data", ".dat"):
        raise NotExpressible(f"a file of kind {suffix}")
    fd, path = tempfile.mkstemp(suffix=suffix, dir=scratch_dir[0])
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


_CSV_DEFAULTS = dict(
    header="infer", usecols=None, converters=None, true_values=None, false_values=None,
    skipinitialspace=False, skipfooter=0, nrows=None, na_values=None, keep_default_na=True,
    na_filter=True, skip_blank_lines=True, parse_dates=(None, False), date_format=None,
    dayfirst=False, cache_dates=True, iterator=False, chunksize=None, compression="infer",
    thousands=None, decimal=".", lineterminator=None, quotechar='"', quoting=0, doublequote=True,
    escapechar=None, encoding=None, encoding_errors="strict", dialect=None,
    on_bad_lines="error", low_memory=(True, False), memory_map=False, float_precision=None,
    storage_options=None, dtype_backend=_NO_DEFAULT, engine=(None, "c"), prefix=_NO_DEFAULT,
    squeeze=None, mangle_dupe_cols=True, verbose=_NO_DEFAULT,
    keep_date_col=_NO_DEFAULT, date_parser=_NO_DEFAULT, infer_datetime_format=_NO_DEFAULT,
    delim_whitespace=_NO_DEFAULT)


@translator("read_csv")
def _read_csv(op, receiver, args, kwargs):
    source, rest = args[0], args[1:]
    b = bind(pd.read_csv, "x", *rest, **kwargs)
    header = b.get("header")
    checks = {k: d for k, d in _CSV_DEFAULTS.items() if k in b and k not in ("header",
                                                                              "usecols")}
    require(b, **checks)
    o = v.ReadCSVOptions()
    if b.get("delimiter") is not None and b.get("sep", _NO_DEFAULT) is not _NO_DEFAULT:
        raise NotExpressible("sep and delimiter together")
    sep = b.get("delimiter") or b.get("sep")
    if sep is not _NO_DEFAULT and sep is not None:
        if not isinstance(sep, str) or len(sep) != 1:
            raise NotExpressible("a separator that is not one character")
        o.delimiter = sep
    names = b.get("names")
    if header is None:
        o.autogenerate_column_names = names is _NO_DEFAULT or names is None
    elif header != "infer" and (header != 0 or isinstance(header, bool)):
        raise NotExpressible(f"header={header!r}")
    if names is not _NO_DEFAULT and names is not None:
        if not isinstance(names, (list, tuple)):
            raise NotExpressible(f"names given as {type(names).__name__}")
        items = labels(list(names), "names")
        if not all(isinstance(n, str) for n in items) or header == 0:
            raise NotExpressible("names that are not texts")
        o.names = items
    index_col = b.get("index_col")
    if index_col is False:
        # No index even where rows have more fields than the header (pandas
        # drops the extra fields); the reader's options have no such choice.
        raise NotExpressible("index_col=False")
    if index_col is not None:
        cols = index_col if isinstance(index_col, list) else [index_col]
        if not all(isinstance(c, (int, np.integer)) and not isinstance(c, bool) for c in cols):
            raise NotExpressible("index_col by name")
        o.index_col = [int(c) for c in cols]
    usecols = b.get("usecols")
    if usecols is not None:
        if not isinstance(usecols, (list, tuple)) or not all(isinstance(c, str)
                                                              for c in usecols):
            raise NotExpressible("usecols that are not a list of names")
        o.include_columns = list(usecols)
    dtype = b.get("dtype")

    def csv_type(d):
        name = dtype_name(d)
        if name.startswith("datetime64"):
            # The reader's datetime types read times from text, as parse_dates
            # does; pandas' dtype of times refuses texts and types no rows.
            raise NotExpressible("a datetime dtype (the reader's is parse_dates)")
        return name

    if isinstance(dtype, dict):
        for col, d in dtype.items():
            if not isinstance(col, str):
                raise NotExpressible("dtype keyed by position")
            o.set_column_type(col, csv_type(d))
    elif dtype is not None:
        o.default_dtype = csv_type(dtype)
    skiprows = b.get("skiprows")
    if skiprows is not None:
        o.skiprows = _int(skiprows, "skiprows")
    comment = b.get("comment")
    if comment is not None:
        o.comment = _text(comment, "comment")
    path = _csv_file(source)

    def build(body):
        return [body.op("read_csv", path, o)]
    return Plan(build)

