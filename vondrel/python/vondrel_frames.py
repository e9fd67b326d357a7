"""pandas frames into and out of vondrel_ext programs: the host's side.

A frame goes into a program as two inputs of "vondrel.from_pandas.frame.metadata":
the frame itself ("!vondrel.pyobj") and its description ("!vondrel.metadata")
from `frame_metadata`, which gives the labels, index levels and column-axis
names (pyarrow never sees them). A program returns a frame from
"vondrel.to_pandas.frame.metadata" as a frame with neutral column names and
the default index, plus a description; `apply_metadata` turns the pair into
the frame it stands for.

    import vondrel_ext, vondrel_frames as vf
    inputs = [df, vf.frame_metadata(df), vf.scalar(1), None]
    frame, meta, _ = vondrel_ext.execute(ctx, opts, invocation, None)
    result = vf.apply_metadata(frame, meta)
"""
import datetime

import numpy as np
import pandas as pd

import vondrel_ext as v

__all__ = ["scalar", "column_name", "frame_metadata", "apply_metadata", "run_program"]


_NUMPY_MAKERS = {
    "int8": "make_int8", "int16": "make_int16", "int32": "make_int32", "int64": "make_int64",
    "uint8": "make_uint8", "uint16": "make_uint16", "uint32": "make_uint32", "uint64": "make_uint64",
    "float32": "make_float32", "float64": "make_float64"}


def scalar(value, like=None):
    """A Python, numpy or pandas value as a `vondrel_ext.Scalar`.

    bool, int (int64, or uint64 beyond its range), float, str, bytes,
    pandas.Timestamp (its UTC value, and its time zone when it has one), datetime,
    pandas.Timedelta; None gives the null scalar, pandas.NA the null scalar
    that stands for pandas' NA.

    With `like`, the dtype of the column the value meets, a Python or NumPy
    int or float (pandas' operators take NumPy numbers as Python numbers)
    takes that dtype when the dtype is numeric and holds the value (NumPy's
    rule for Python numbers: `int32_series + 1` stays int32); otherwise it is
    a scalar of its own Python kind.
    """
    if isinstance(value, v.Scalar):
        return value
    if like is not None and isinstance(value, (np.integer, np.floating)):
        value = value.item()  # pandas takes NumPy numbers as Python numbers
    if like is not None and type(value) in (int, float):
        target = _numeric_dtype(like)
        if target is not None and target.kind in "iu" and type(value) is int:
            limits = np.iinfo(target)
            if limits.min <= value <= limits.max:
                return scalar(target.type(value))
        elif target is not None and target.kind == "f":
            return scalar(target.type(value))
    if value is None or value is pd.NaT or (
            isinstance(value, (np.datetime64, np.timedelta64)) and np.isnat(value)):
        return v.Scalar(None)
    if value is pd.NA:
        return v.Scalar(pd.NA)
    if isinstance(value, (bool, np.bool_)):
        return v.Scalar.make_bool(bool(value))
    if isinstance(value, np.generic) and value.dtype.name in _NUMPY_MAKERS:
        return getattr(v.Scalar, _NUMPY_MAKERS[value.dtype.name])(value.item())
    if isinstance(value, int):
        if value > np.iinfo(np.int64).max:
            return v.Scalar.make_uint64(value)
        return v.Scalar.make_int64(value)
    if isinstance(value, float):
        return v.Scalar.make_float64(value)
    if isinstance(value, str):
        return v.Scalar.make_string(value)
    if isinstance(value, bytes):
        return v.Scalar.make_bytes(value)
    if isinstance(value, pd.Timestamp):
        return v.Scalar.make_timestamp(value)
    if isinstance(value, datetime.datetime):
        return v.Scalar.make_datetime(value)
    if isinstance(value, pd.Timedelta):
        return v.Scalar.make_timedelta(value)
    if isinstance(value, (datetime.timedelta, np.timedelta64)):
        return v.Scalar.make_timedelta(pd.Timedelta(value))
    if isinstance(value, np.datetime64):
        return v.Scalar.make_timestamp(pd.Timestamp(value))
    raise TypeError(f"no scalar for a value of type {type(value).__name__}")


def _numeric_dtype(like):
    """The NumPy numeric dtype of a column dtype (a nullable one's NumPy
    counterpart), or None for any other dtype."""
    try:
        target = like if isinstance(like, np.dtype) else getattr(like, "numpy_dtype", None)
    except (TypeError, ValueError, NotImplementedError):  # dtypes without a NumPy form
        return None
    if isinstance(target, np.dtype) and target.kind in "iuf":
        return target
    return None


def _label_scalar(value):
    """A label's scalar: NaT stays NaT (a missing time), where an operand's NaT
    is the null scalar."""
    if value is pd.NaT or (isinstance(value, np.datetime64) and np.isnat(value)):
        return v.Scalar.make_datetime(pd.NaT)
    return scalar(value)


def _element(value):
    """One level of a label: a scalar, or a list of them for a tuple."""
    if isinstance(value, tuple):
        return [_element(item) for item in value]
    return _label_scalar(value)


def column_name(label, levels=1):
    """A label as a `vondrel_ext.ColumnName`: one level, or `levels` levels of a
    tuple label on a multi-level axis."""
    if levels > 1:
        if not isinstance(label, tuple) or len(label) != levels:
            raise ValueError(f"label {label!r} does not have {levels} levels")
        return v.ColumnName.MultiFromScalars([_element(item) for item in label])
    if isinstance(label, tuple):
        return v.ColumnName.SingleFromScalars(_element(label))
    return v.ColumnName.Single(_label_scalar(label))


def frame_metadata(df):
    """The description of a frame that "vondrel.from_pandas.frame.metadata" needs:
    labels, column-axis names and the index levels. pyarrow keeps a RangeIndex
    as numbers (position -1 and its range) and stores every other index level
    as a column after the data columns."""
    nlevels = df.columns.nlevels
    data = [v.ColumnMetadata(column_name(label, nlevels)) for label in df.columns]
    if nlevels > 1:
        axis_names = v.ColumnName.MultiFromScalars([_element(n) for n in df.columns.names])
    else:
        axis_names = column_name(df.columns.name)
    index = df.index
    entries, index_columns = [], []
    if isinstance(index, pd.RangeIndex):
        index_columns.append(v.ColumnMetadata(column_name(index.name)))
        entries.append(v.IndexMetadataIndex(
            column_name(index.name), -1,
            v.IndexMetadataIndexRange(index.start, index.stop, index.step)))
    else:
        for k, name in enumerate(index.names):
            index_columns.append(v.ColumnMetadata(column_name(name)))
            entries.append(v.IndexMetadataIndex(column_name(name), len(data) + k,
                                                v.IndexMetadataIndexRange(0, 0, 0)))
    meta = v.Metadata(data, index_columns, axis_names, index.nlevels > 1)
    return meta.with_additional_index_metadata(v.IndexMetadata(entries))


def _labels(values):
    labels = [tuple(x) if isinstance(x, list) else x for x in values]
    # Labels of several kinds make an object axis, where pandas keeps the
    # Python values that went in: numbers as Python numbers, not NumPy ones.
    if len({type(x) for x in labels}) > 1 or any(isinstance(x, tuple) for x in labels):
        labels = [_python_value(x) for x in labels]
    return labels


def _python_value(label):
    if isinstance(label, tuple):
        return tuple(_python_value(x) for x in label)
    if isinstance(label, (np.integer, np.floating, np.bool_)):
        return label.item()
    return label


def _with_freq(index, freq):
    """`index` with pandas' frequency `freq`, or as it is where its values do
    not follow it."""
    try:
        return type(index)(index, freq=freq)
    except ValueError:
        return index


def apply_metadata(frame, metadata, dtypes=None):
    """The frame that a result of "vondrel.to_pandas.frame.metadata" stands for.

    `frame` has the data columns first, then the stored index levels; the
    metadata gives the labels, the column-axis names and the index levels (a
    negative position: a range index; a datetime or timedelta index of one
    level gets back its frequency; one level under the multi-level row-index
    flag is a MultiIndex, as a frame's value counts over one column). `dtypes`, one per data column (as
    `df.dtypes`), restores dtypes that Arrow does not tell apart, such as
    pandas' nullable integers; an integer column with missing values arrives
    as float64, so values beyond 2**53 are not exact there.
    """
    names = metadata.column_names
    ncols = len(names)
    entries = metadata.additional_index_metadata
    if entries is None:
        raise ValueError("the metadata describes no index levels")
    if metadata.is_multi_level_column_index:
        columns = pd.MultiIndex.from_tuples(_labels(names), names=metadata.column_index_names)
        if ncols == 0:
            columns = pd.MultiIndex.from_arrays([[] for _ in metadata.column_index_names],
                                                names=metadata.column_index_names)
    elif ncols == 0:
        columns = pd.RangeIndex(0, name=metadata.column_index_names[0])
    else:
        columns = pd.Index(_labels(names), name=metadata.column_index_names[0], tupleize_cols=False)
    levels, level_names = [], []
    for entry in entries.indexes:
        level_names.append(tuple(entry.name) if isinstance(entry.name, list) else entry.name)
        if entry.is_range_index:
            r = entry.range
            levels.append(pd.RangeIndex(r.start, r.stop, r.step))
        else:
            levels.append(pd.Index(frame.iloc[:, entry.pos], tupleize_cols=False))
    if len(levels) == 1 and not metadata.is_multilevel_row_index:
        index = levels[0].rename(level_names[0])
        freq = entries.indexes[0].freq
        if freq is not None and isinstance(index, (pd.DatetimeIndex, pd.TimedeltaIndex)):
            index = _with_freq(index, freq)
    else:
        index = pd.MultiIndex.from_arrays(levels, names=level_names)
    # A new frame over the same data: the given one is left as it is. The
    # stored index levels are deleted from a shallow copy (slicing the
    # columns with iloc would copy every data column).
    stored = list(frame.columns[ncols:])
    if frame.columns.is_unique:
        out = frame.copy(deep=False)
        for label in stored:
            del out[label]
    else:
        out = frame.iloc[:, :ncols]
    out.columns = columns
    out.index = index
    if dtypes is not None:
        dtypes = list(dtypes)
        if len(dtypes) != ncols:
            raise ValueError(f"{len(dtypes)} dtypes for {ncols} columns")
        for i, dtype in enumerate(dtypes):
            if out.dtypes.iloc[i] != dtype:
                out.isetitem(i, out.iloc[:, i].astype(dtype))
    return out


def run_program(ir, inputs, output_types, flags="", target="zelk", context=None, logger=None,
                pd_version_under2=False):
    """Runs `ir` with `inputs`, a list of (type string, value) pairs, and returns
    the list of results (`pd_version_under2`: as for a host whose pandas is
    older than 2)."""
    options = v.VondrelCompileOptions()
    options.target = target
    if pd_version_under2:
        options._pd_version_under2 = True
    if v.ParseVondrelFlags(flags, options) != 0:
        raise ValueError(f"bad flags: {flags!r}")
    invocation = v.FunctionInvocation()
    invocation.ir = ir
    invocation.input_types = [t for t, _ in inputs]
    invocation.input_values = [value for _, value in inputs]
    invocation.output_types = list(output_types)
    return v.execute(context or v.VondrelContext(), options, invocation, logger)
