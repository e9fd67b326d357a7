"""One-operation programs on the backend "zelk" for the reader, writer and
NumPy export tests: a frame in (or a file name), the operation, pandas out."""
import json

import pandas as pd
import pytest

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, from_pandas, to_pandas
from programs import get_string, program

CHAIN = "!tfrt.chain"


def frame_inputs(df):
    return [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)), (CHAIN, None)]


def run_both(ir, inputs, output_types):
    """The results of `ir` with the pass pipeline and without; they must agree
    where they are Python values that compare (the first is returned)."""
    first = vf.run_program(ir, inputs, output_types)
    vf.run_program(ir, inputs, output_types, flags="-O0")
    return first


def to_pyobj(op, df, flags=""):
    """`op` ("to_numpy" or "unique") on the frame's table: the Python object."""
    ir = program(FRAME + [CHAIN], ["!vondrel.pyobj", CHAIN],
                 [from_pandas("t", "arg0", "arg1"),
                  f'%n:2 = "vondrel.{op}"(%t, %arg2) : (!vondrel.table, !tfrt.chain) -> '
                  "(!vondrel.pyobj, !tfrt.chain)"], ["%n#0", "%n#1"])
    return vf.run_program(ir, frame_inputs(df), ["!vondrel.pyobj", CHAIN], flags=flags)[0]


def column_name_lines(prefix, label):
    """Operation lines making the column name `%<prefix>` of a str or int label."""
    if isinstance(label, str):
        scalar = [get_string(f"{prefix}s", label),
                  f'%{prefix}k = "vondrel.make_scalar.str"(%{prefix}s) : (!tfrt.string) -> !vondrel.scalar']
    else:
        scalar = [f'%{prefix}c = "vond.constant.i64"() {{value = {int(label)} : i64}} : () -> i64',
                  f'%{prefix}k = "vondrel.make_scalar.i64"(%{prefix}c) : (i64) -> !vondrel.scalar']
    return scalar + [
        f'%{prefix}e = "vondrel.make_column_name_element.from_scalar"(%{prefix}k) : '
        '(!vondrel.scalar) -> !vondrel.column_name_element',
        f'%{prefix} = "vondrel.make_column_name.from_scalar"(%{prefix}e) : '
        '(!vondrel.column_name_element) -> !vondrel.column_name']


def column_tuple_lines(name, labels):
    """Lines making `%<name>`, the tuple of column names of `labels`."""
    lines = []
    for i, label in enumerate(labels):
        lines += column_name_lines(f"{name}{i}", label)
    operands = ", ".join(f"%{name}{i}" for i in range(len(labels)))
    types = ", ".join(["!vondrel.column_name"] * len(labels))
    lines.append(f'%{name} = "vondrel.make_tuple.column_name"({operands}) : ({types}) -> '
                 f"tuple<{types}>")
    return lines, f"tuple<{types}>"


def csv_options(**kw):
    """A ReadCSVOptions with the given fields set; `column_types` maps column
    names to the types set with set_column_type."""
    o = v.ReadCSVOptions()
    for key, value in kw.items():
        if key == "column_types":
            for column, dtype in value.items():
                o.set_column_type(column, dtype)
        else:
            setattr(o, key, value)
    return o


def took_pandas_road(run):
    """The value of `run()` and whether a CSV read in it went to
    pandas.read_csv (the reader's "ReadCsvByPandas" trace scope)."""
    v.tracing.enable_tracing(v.tracing.TracingLevel.Default)
    try:
        out = run()
    finally:
        v.tracing.disable_tracing()
    events = json.loads(v.tracing.to_json() or '{"traceEvents": []}')["traceEvents"]
    return out, any(e and "ReadCsvByPandas" in e.get("name", "") for e in events)


def read_csv(path, options, kernel="read_csv", flags=None, road="native"):
    """The frame that "vondrel.<kernel>" reads from the file. With `flags`, a
    list of flag strings, the program runs under each of them and the frames
    must agree (the first is returned). `road` is the road every run must
    take: "native" (the engine's reader), "pandas" (pandas.read_csv) or None
    (not checked)."""
    body = [get_string("p", str(path))]
    if kernel == "read_csv_with_metadata":
        body.append('%t = "vondrel.read_csv_with_metadata"(%p, %arg0, %arg1) : '
                    "(!tfrt.string, !vondrel.read_csv_options, !vondrel.metadata) -> !vondrel.table")
        inputs = [("!vondrel.read_csv_options", options),
                  ("!vondrel.metadata", v.Metadata([], [], v.ColumnName.none(), False)), (CHAIN, None)]
        args = ["!vondrel.read_csv_options", "!vondrel.metadata", CHAIN]
        chain = "%arg2"
    else:
        body.append(f'%t = "vondrel.{kernel}"(%p, %arg0) : '
                    "(!tfrt.string, !vondrel.read_csv_options) -> !vondrel.table")
        inputs = [("!vondrel.read_csv_options", options), (CHAIN, None)]
        args = ["!vondrel.read_csv_options", CHAIN]
        chain = "%arg1"
    body.append(to_pandas("o", "t", chain[1:]))
    ir = program(args, FRAME_RESULT, body, ["%o#0", "%o#1", "%o#2"])

    def run(f):
        (frame, meta, _), by_pandas = took_pandas_road(
            lambda: vf.run_program(ir, inputs, FRAME_RESULT, flags=f))
        if road is not None:
            assert by_pandas == (road == "pandas"), (
                f"flags {f!r}: the read took the {'pandas' if by_pandas else 'native'} road, "
                f"not the {road} road")
        return vf.apply_metadata(frame, meta)

    frames = [run(f) for f in (["", "-O0"] if flags is None else flags)]
    names = ["", "-O0"] if flags is None else flags
    for f, other in zip(names[1:], frames[1:]):
        pd.testing.assert_frame_equal(other, frames[0], obj=f"flags {names[0]!r} and {f!r}")
    return frames[0]


def read_csv_metadata(path, options):
    body = [get_string("p", str(path)),
            '%m = "vondrel.read_csv_metadata"(%p, %arg0) : '
            "(!tfrt.string, !vondrel.read_csv_options) -> !vondrel.metadata"]
    ir = program(["!vondrel.read_csv_options"], ["!vondrel.metadata"], body, ["%m"])
    return vf.run_program(ir, [("!vondrel.read_csv_options", options)], ["!vondrel.metadata"])[0]


def read_parquet(path, columns=(), kernel="read_parquet"):
    """The frame that "vondrel.read_parquet" reads (columns: labels or none)."""
    lines, ttype = column_tuple_lines("n", list(columns))
    body = [get_string("p", str(path))] + lines
    if kernel == "read_parquet_with_metadata":
        body.append(f'%t = "vondrel.read_parquet_with_metadata"(%p, %n, %arg0) : '
                    f"(!tfrt.string, {ttype}, !vondrel.metadata) -> !vondrel.table")
        args = ["!vondrel.metadata", CHAIN]
        inputs = [("!vondrel.metadata", v.Metadata([], [], v.ColumnName.none(), False)), (CHAIN, None)]
    else:
        body.append(f'%t = "vondrel.read_parquet"(%p, %n) : (!tfrt.string, {ttype}) -> !vondrel.table')
        args = [CHAIN]
        inputs = [(CHAIN, None)]
    body.append(to_pandas("o", "t", f"arg{len(args) - 1}"))
    ir = program(args, FRAME_RESULT, body, ["%o#0", "%o#1", "%o#2"])
    frame, meta, _ = run_both(ir, inputs, FRAME_RESULT)
    return vf.apply_metadata(frame, meta)


def read_parquets(reads, write=None, flags=""):
    """The frames of one program that reads every (path, columns) of `reads`
    (columns: labels or none), all reads first, then converts each to pandas.
    With `write` = (frame, path), the program writes that frame as Parquet
    between the reads and the conversions. Raises what `execute` raises."""
    body, args, inputs = [], [], []
    for k, (path, columns) in enumerate(reads):
        lines, ttype = column_tuple_lines(f"n{k}_", list(columns))
        body += [get_string(f"p{k}", str(path))] + lines + [
            f'%t{k} = "vondrel.read_parquet"(%p{k}, %n{k}_) : (!tfrt.string, {ttype}) -> !vondrel.table']
    chain = "arg0"
    if write is not None:
        frame, path = write
        args, inputs = FRAME + ["!vondrel.write_parquet_options"], frame_inputs(frame)[:2]
        inputs.append(("!vondrel.write_parquet_options", v.WriteParquetOptions()))
        chain = "arg3"
        body += [from_pandas("w", "arg0", "arg1"), get_string("wp", str(path)),
                 '%wc = "vondrel.write_parquet"(%w, %wp, %arg2, %arg3) : (!vondrel.table, '
                 "!tfrt.string, !vondrel.write_parquet_options, !tfrt.chain) -> !tfrt.chain"]
        chain = "wc"
    args.append(CHAIN)
    inputs.append((CHAIN, None))
    if write is None:
        chain = f"arg{len(args) - 1}"
    returns = []
    for k in range(len(reads)):
        body.append(to_pandas(f"o{k}", f"t{k}", chain))
        chain = f"o{k}#2"
        returns += [f"%o{k}#0", f"%o{k}#1"]
    types = ["!vondrel.pyobj", "!vondrel.metadata"] * len(reads) + [CHAIN]
    ir = program(args, types, body, returns + [f"%{chain}"])
    out = vf.run_program(ir, inputs, types, flags=flags)
    return [vf.apply_metadata(out[2 * k], out[2 * k + 1]) for k in range(len(reads))]


def read_parquet_metadata(path, columns=()):
    lines, ttype = column_tuple_lines("n", list(columns))
    body = [get_string("p", str(path))] + lines + [
        f'%m = "vondrel.read_parquet_metadata"(%p, %n) : (!tfrt.string, {ttype}) -> !vondrel.metadata']
    ir = program([], ["!vondrel.metadata"], body, ["%m"])
    return vf.run_program(ir, [], ["!vondrel.metadata"])[0]


def _attrs(header, index, quoting):
    return (f"<{{header = {str(header).lower()}, index = {str(index).lower()}, "
            f"quoting_style = {quoting} : i32}}>")


def write_csv(df, path, sep=",", na_rep="", header=True, index=True, quoting=0, flags=""):
    body = [from_pandas("t", "arg0", "arg1"), get_string("p", str(path)), get_string("s", sep),
            get_string("na", na_rep),
            f'%w = "vondrel.write_csv"(%t, %p, %s, %na, %arg2) {_attrs(header, index, quoting)} : '
            "(!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain"]
    ir = program(FRAME + [CHAIN], [CHAIN], body, ["%w"])
    vf.run_program(ir, frame_inputs(df), [CHAIN], flags=flags)


def to_csv(df, sep=",", na_rep="", header=True, index=True, quoting=0, flags=""):
    body = [from_pandas("t", "arg0", "arg1"), get_string("s", sep), get_string("na", na_rep),
            f'%w:2 = "vondrel.to_csv"(%t, %s, %na, %arg2) {_attrs(header, index, quoting)} : '
            "(!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.chain) -> (!tfrt.string, !tfrt.chain)"]
    ir = program(FRAME + [CHAIN], ["!tfrt.string", CHAIN], body, ["%w#0", "%w#1"])
    return vf.run_program(ir, frame_inputs(df), ["!tfrt.string", CHAIN], flags=flags)[0]


def write_parquet(df, path, preserve_index=True, keep_range=True, compression="snappy",
                  metadata="", flags=""):
    options = v.WriteParquetOptions()
    options.preserve_index = preserve_index
    options.keep_range = keep_range
    options.compression = compression
    options.metadata = metadata
    body = [from_pandas("t", "arg0", "arg1"), get_string("p", str(path)),
            '%w = "vondrel.write_parquet"(%t, %p, %arg2, %arg3) : '
            "(!vondrel.table, !tfrt.string, !vondrel.write_parquet_options, !tfrt.chain) -> !tfrt.chain"]
    ir = program(FRAME + ["!vondrel.write_parquet_options", CHAIN], [CHAIN], body, ["%w"])
    inputs = frame_inputs(df)
    inputs.insert(2, ("!vondrel.write_parquet_options", options))
    vf.run_program(ir, inputs, [CHAIN], flags=flags)


def to_frame(df, name=None, to_rename=False):
    """A one-column frame's Series through "vondrel.to_frame" (name: a label)."""
    lines = column_name_lines("nm", name if name is not None else "unused")
    body = [from_pandas("t", "arg0", "arg1")] + lines + [
        f'%f:2 = "vondrel.to_frame"(%t, %nm, %arg2) <{{to_rename = {str(to_rename).lower()}}}> : '
        "(!vondrel.table, !vondrel.column_name, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)",
        to_pandas("o", "f#0", "f#1")]
    ir = program(FRAME + [CHAIN], FRAME_RESULT, body, ["%o#0", "%o#1", "%o#2"])
    frame, meta, _ = run_both(ir, frame_inputs(df), FRAME_RESULT)
    return vf.apply_metadata(frame, meta)
