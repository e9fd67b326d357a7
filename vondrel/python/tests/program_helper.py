"""Programs of one operation over pandas inputs, run through `vondrel_ext.execute`
on the backend "zelk": the test and benchmark helper (not part of the module).

    import program_helper as ph                  # tests; scripts: sys.path.insert
                                                 # (0, "vondrel/python/tests")
    out = ph.run_op("project", df, ["a", "b"])   # df[["a", "b"]] as pandas
    ph.assert_like_pandas(out, df[["a", "b"]])
    ph.assert_error_like(lambda: ph.run_op("project", df, ["x"]), KeyError, "'x'")
    ph.run_op("get_table_memory_usage", df, deep=True, include_index=False)
    ph.run_op("add.vector.scalar", s, 2)         # a Series in gives a Series out

`run_op(op, *operands, **attributes)` writes the operation's line from the
dialect's own signature (build/python/vondrel_op_signatures.json): one Python
value per operand (the trailing in-chain is threaded for you), every
attribute by name (optional ones may be left out); a wrong count or an
unknown attribute raises TypeError before anything runs. Operands become
values by the operand's type:
  table                     DataFrame or Series (a pandas-in line); a Series in
                            first place makes a one-column result a Series; or
                            a table an earlier execute returned
  scalar                    None, bool, int (uint64 above 2**63-1), float, str,
                            bytes, pd.Timestamp (naive), pd.Timedelta,
                            datetime.time, numpy int32/float32, ph.null("f64"),
                            or a vondrel_ext.Scalar (passed as an input)
  column_name               a label; a tuple is one tuple label; ph.levels(a, b)
                            is a multi-level label
  vector_or_scalar_of_...   a list (from_vector) or one value (from_scalar)
  tuple<...>                a list or tuple of values
  !tfrt.string, i1/i32/i64/ui64/f32/f64   str, bool/int/float constants
  optional<string|table>    None (nullopt) or the value
  metadata, read_csv_options, aggregate_options, write_parquet_options, pyobj
                            the vondrel_ext object itself (an input)
Results come back as pandas: a table as a DataFrame (or Series), a scalar as
its Python value, a string as str, a shape as (columns, rows), metadata as
the vondrel_ext.Metadata; several results as a tuple. Each program runs
optimised and at -O0; both must agree (or raise the same error), and the
result or the error of `execute` is what `run_op` returns or raises.

For programs of several operations use `Body` (op lines, constants, inputs,
outputs) and `Body.run()`. `program`, `get_string`, `from_pandas`, `to_pandas`
and `run_program` are the low-level writers the older tests use.

Intended differences from pandas live in one table per test module:
    INTENDED = {"bool deep memory": "Arrow packs booleans in bits"}
    ph.assert_like_pandas(ours, expected, intended=INTENDED, case="bool deep memory")
which skips the comparison for a listed case (its reason is the value).
"""
import datetime
import json
import math
import os
import re

import numpy as np
import pandas as pd

import vondrel_ext as v
import vondrel_frames as vf

__all__ = ["run_op", "Body", "levels", "null", "assert_like_pandas", "assert_error_like",
           "signature", "program", "get_string", "from_pandas", "to_pandas", "run_program",
           "FRAME", "FRAME_RESULT"]

FRAME = ["!vondrel.pyobj", "!vondrel.metadata"]
FRAME_RESULT = ["!vondrel.pyobj", "!vondrel.metadata", "!tfrt.chain"]
CHAIN = "!tfrt.chain"
TABLE = "!vondrel.table"


# ---------------------------------------------------------------------------
# Low-level writers

def program(arg_types, result_types, body, returns):
    """One-function module in generic form: `main(arg_types) -> result_types`.

    `body` holds operation lines that may use %arg0, %arg1, ...; `returns`
    names the returned values in order.
    """
    args = ", ".join(arg_types)
    results = ", ".join(result_types)
    block_args = ", ".join(f"%arg{i}: {t}" for i, t in enumerate(arg_types))
    lines = "\n".join("    " + line for line in body)
    return f'''"builtin.module"() ({{
  "func.func"() <{{function_type = ({args}) -> ({results}), sym_name = "main"}}> ({{
  ^bb0({block_args}):
{lines}
    "tfrt.return"({", ".join(returns)}) : ({results}) -> ()
  }}) : () -> ()
}}) : () -> ()
'''


def _escape(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else f"\\{b:02X}" for b in data)


def get_string(name, text):
    """An operation line making the !tfrt.string `name` (str as UTF-8, or bytes)."""
    data = text.encode() if isinstance(text, str) else text
    return f'%{name} = "vond.get_string"() <{{value = "{_escape(data)}"}}> : () -> !tfrt.string'


def from_pandas(name, frame_arg, meta_arg):
    return (f'%{name} = "vondrel.from_pandas.frame.metadata"(%{frame_arg}, %{meta_arg}) : '
            '(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table')


def to_pandas(name, table, chain):
    return (f'%{name}:3 = "vondrel.to_pandas.frame.metadata"(%{table}, %{chain}) : '
            '(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)')


def run_program(ir, inputs, output_types, flags="", target="zelk", context=None, logger=None,
                pd_version_under2=False):
    """Runs `ir` with `inputs`, (type, value) pairs; the list of results."""
    return vf.run_program(ir, inputs, output_types, flags=flags, target=target, context=context,
                          logger=logger, pd_version_under2=pd_version_under2)


# ---------------------------------------------------------------------------
# The dialect's signatures

_SIGNATURES = None


def _signature_file():
    candidates = [os.path.join(os.path.dirname(os.path.abspath(v.__file__)),
                               "vondrel_op_signatures.json")]
    if os.environ.get("VONDREL_BUILD_DIR"):
        candidates.append(os.path.join(os.environ["VONDREL_BUILD_DIR"], "python",
                                       "vondrel_op_signatures.json"))
    for path in candidates:
        if os.path.exists(path):
            return path
    raise FileNotFoundError("vondrel_op_signatures.json is not beside the module; build the "
                            "target vondrel_op_signatures")


def signatures():
    """{"vondrel.<op>": {"operands": [[name, type, variadic]], "attributes":
    [[name, kind, optional]], "results": [[name, type]]}} for every operation."""
    global _SIGNATURES
    if _SIGNATURES is None:
        with open(_signature_file()) as f:
            _SIGNATURES = json.load(f)
    return _SIGNATURES


def signature(op):
    name = op if op.startswith("vondrel.") else "vondrel." + op
    try:
        return name, signatures()[name]
    except KeyError:
        raise TypeError(f"the dialect has no operation {name!r}") from None


def _describe(name, sig):
    ops = ", ".join(f"{n}: {t}{'...' if var else ''}" for n, t, var in sig["operands"])
    attrs = ", ".join(f"{n}: {k}{'?' if opt else ''}" for n, k, opt in sig["attributes"])
    return f"{name}({ops}) {{{attrs}}}"


# ---------------------------------------------------------------------------
# Values for operands

class levels(tuple):
    """A multi-level label: ph.levels("a", "x")."""

    def __new__(cls, *items):
        return super().__new__(cls, items)


class null:
    """A typed missing scalar: ph.null("f32" | "f64" | "timestamp_ns" | "duration_ns")."""

    def __init__(self, kind):
        if kind not in ("f32", "f64", "timestamp_ns", "duration_ns"):
            raise ValueError(f"no null scalar of kind {kind!r}")
        self.kind = kind


def _f64_literal(value, width=64):
    """A float attribute that reads back bit for bit (hexadecimal form)."""
    if width == 32:
        bits = np.array([value], dtype=np.float32).view(np.uint32)[0]
        return f"0x{int(bits):08X}"
    bits = np.array([value], dtype=np.float64).view(np.uint64)[0]
    return f"0x{int(bits):016X}"


_INT64_MAX = 2**63 - 1


class Body:
    """The lines of one program: inputs, constants, operations, outputs.

        b = Body()
        t = b.table(df)                     # a table value from pandas
        r = b.op("project", t, b.value("!vondrel.vector_or_scalar_of_column_name", ["a"]))
        b.output(r)                         # to pandas
        result = b.run()                    # optimised and -O0, compared
    """

    def __init__(self):
        self.lines = []
        self.inputs = []        # (type, value)
        self.outputs = []       # (value name, type, converter)
        self.types = {}         # value name -> type text
        self._n = 0
        self.chain = self.input(CHAIN, None)
        self.series = False  # the first table operand was a Series
        self.force_series = None
        self._tables = 0

    # -- plumbing ----------------------------------------------------------
    def fresh(self):
        self._n += 1
        return f"%v{self._n}"

    def add(self, line):
        self.lines.append(line)

    def input(self, type_text, value):
        name = f"%arg{len(self.inputs)}"
        self.inputs.append((type_text, value))
        self.types[name] = type_text
        return name

    def _line(self, op, operands, attrs, results):
        """Writes `op` and returns the names of its results."""
        if len(results) == 1:
            out = self.fresh()
            names = [out]
            lhs = f"{out} = "
        elif results:
            out = self.fresh()
            names = [f"{out}#{i}" for i in range(len(results))]
            lhs = f"{out}:{len(results)} = "
        else:
            names, lhs = [], ""
        attr_text = f" {{{attrs}}}" if attrs else ""
        operand_types = ", ".join(self.types[o] for o in operands)
        result_types = ", ".join(results)
        result_text = f"({result_types})" if len(results) != 1 else result_types
        self.add(f'{lhs}"{op}"({", ".join(operands)}){attr_text} : ({operand_types}) -> '
                 f'{result_text}')
        for name, t in zip(names, results):
            self.types[name] = t
        return names

    # -- constants -----------------------------------------------------------
    def string(self, text):
        name = self.fresh()
        self.add(get_string(name[1:], text))
        self.types[name] = "!tfrt.string"
        return name

    def constant(self, kind, value):
        if kind == "i1":
            text = "true" if value else "false"
        elif kind in ("f32", "f64"):
            text = f"{_f64_literal(float(value), 32 if kind == 'f32' else 64)} : {kind}"
        else:
            text = f"{int(value)} : {kind}"
        name = self.fresh()
        self.add(f'{name} = "vond.constant.{kind}"() {{value = {text}}} : () -> {kind}')
        self.types[name] = kind
        return name

    def scalar(self, value):
        """A !vondrel.scalar through the scalar constructors."""
        if isinstance(value, v.Scalar):
            return self.input("!vondrel.scalar", value)
        if isinstance(value, null):
            return self._line(f"vondrel.make_null_scalar.{value.kind}", [], "",
                              ["!vondrel.scalar"])[0]
        if value is None:
            return self._line("vondrel.make_null_scalar.null", [], "", ["!vondrel.scalar"])[0]
        if value is pd.NA:
            # (no constructor of the dialect makes pandas' NA: an input)
            return self.input("!vondrel.scalar", vf.scalar(value))
        if isinstance(value, (bool, np.bool_)):
            kind, operand = "i1", self.constant("i1", bool(value))
        elif isinstance(value, np.int32):
            kind, operand = "i32", self.constant("i32", int(value))
        elif isinstance(value, np.float32):
            kind, operand = "f32", self.constant("f32", float(value))
        elif isinstance(value, (int, np.integer)):
            value = int(value)
            if value > _INT64_MAX:
                kind, operand = "ui64", self.constant("ui64", value)
            else:
                kind, operand = "i64", self.constant("i64", value)
        elif isinstance(value, (float, np.floating)):
            kind, operand = "f64", self.constant("f64", float(value))
        elif isinstance(value, str):
            kind, operand = "str", self.string(value)
        elif isinstance(value, bytes):
            kind, operand = "binary", self.string(value)
        elif isinstance(value, pd.Timestamp):
            if value.tz is not None:
                raise TypeError("a time-zone-aware timestamp: pass vondrel_frames.scalar(value)")
            kind, operand = "timestamp_ns", self.constant("i64", value.value)
        elif isinstance(value, pd.Timedelta):
            kind, operand = "duration_ns", self.constant("i64", value.value)
        elif isinstance(value, datetime.time):
            us = ((value.hour * 60 + value.minute) * 60 + value.second) * 10**6 + value.microsecond
            kind, operand = "time64_us", self.constant("i64", us)
        else:
            raise TypeError(f"no scalar constructor for a {type(value).__name__}")
        return self._line(f"vondrel.make_scalar.{kind}", [operand], "", ["!vondrel.scalar"])[0]

    def element(self, label):
        if isinstance(label, tuple) and not isinstance(label, levels):
            items = [self.scalar(x) for x in label]
            return self._line("vondrel.make_column_name_element.from_vector", items, "",
                              ["!vondrel.column_name_element"])[0]
        return self._line("vondrel.make_column_name_element.from_scalar", [self.scalar(label)], "",
                          ["!vondrel.column_name_element"])[0]

    def label(self, label):
        if isinstance(label, levels):
            elements = [self.element(x) for x in label]
            return self._line("vondrel.make_column_name.from_vector", elements, "",
                              ["!vondrel.column_name"])[0]
        return self._line("vondrel.make_column_name.from_scalar", [self.element(label)], "",
                          ["!vondrel.column_name"])[0]

    def table(self, frame):
        """A table from a DataFrame or Series (through pandas-in)."""
        if isinstance(frame, pd.Series):
            frame = frame.to_frame(frame.name)
        if "RCReference" in type(frame).__name__:  # a table an earlier execute returned
            return self.input(TABLE, frame)
        if not isinstance(frame, pd.DataFrame):
            raise TypeError(f"a table operand takes a DataFrame or Series, not "
                            f"{type(frame).__name__}")
        obj = self.input("!vondrel.pyobj", frame)
        meta = self.input("!vondrel.metadata", vf.frame_metadata(frame))
        return self._line("vondrel.from_pandas.frame.metadata", [obj, meta], "", [TABLE])[0]

    _VECTOR_OR_SCALAR = {
        "!vondrel.vector_or_scalar_of_column_name": ("make_vector_or_scalar_of_column_name",
                                                     "label", "!vondrel.column_name"),
        "!vondrel.vector_or_scalar_of_scalar": ("make_vector_or_scalar_of_scalar", "scalar",
                                                "!vondrel.scalar"),
        "!vondrel.vector_or_scalar_of_str": ("make_vector_or_scalar_of_str", "string",
                                             "!tfrt.string"),
    }
    _TUPLES = {
        "!vondrel.column_name": "make_tuple.column_name",
        "!vondrel.scalar": "make_tuple.scalar",
        "!vondrel.table": "make_tuple.table",
        "!tfrt.string": "make_tuple.str",
        "!vondrel.vector_or_scalar_of_str": "make_tuple.vector_or_scalar_of_str",
        "i1": "make_tuple.i1",
    }
    _CONSTANTS = {"i1", "i32", "i64", "ui64", "f32", "f64"}
    _OBJECTS = {"!vondrel.metadata", "!vondrel.read_csv_options", "!vondrel.aggregate_options",
                "!vondrel.write_parquet_options", "!vondrel.pyobj"}

    def value(self, type_text, value):
        """A value of the dialect type `type_text` made from a Python value."""
        if isinstance(value, str) and value.startswith("%") and value in self.types:
            return value  # already a program value
        if type_text == TABLE:
            if self._tables == 0 and isinstance(value, pd.Series):
                self.series = True
            self._tables += 1
            return self.table(value)
        if type_text == "!vondrel.scalar":
            return self.scalar(value)
        if type_text == "!vondrel.column_name":
            return self.label(value)
        if type_text == "!vondrel.column_name_element":
            return self.element(value)
        if type_text == "!tfrt.string":
            return self.string(value)
        if type_text in self._CONSTANTS:
            return self.constant(type_text, value)
        if type_text in self._OBJECTS:
            return self.input(type_text, value)
        if type_text in self._VECTOR_OR_SCALAR:
            op, maker, item_type = self._VECTOR_OR_SCALAR[type_text]
            if isinstance(value, list):
                items = [getattr(self, maker)(x) for x in value]
                return self._line(f"vondrel.{op}.from_vector", items, "", [type_text])[0]
            return self._line(f"vondrel.{op}.from_scalar", [getattr(self, maker)(value)], "",
                              [type_text])[0]
        m = re.fullmatch(r"tuple<(.*)\.\.\.>", type_text)
        if m:
            item_type = m.group(1)
            if isinstance(value, levels) or not isinstance(value, (list, tuple)):
                raise TypeError(f"a {type_text} operand takes a list, not {value!r}")
            items = [self.value(item_type, x) for x in value]
            return self._line(f"vondrel.{self._TUPLES[item_type]}", items, "",
                              [f"tuple<{', '.join([item_type] * len(items))}>"])[0]
        m = re.fullmatch(r"!vondrel\.optional<(.*)>", type_text)
        if m:
            inner = m.group(1)
            kind = "table" if inner == TABLE else "string"
            if value is None:
                return self._line(f"vondrel.make_nullopt.{kind}", [], "", [type_text])[0]
            item = self.value(inner, value)
            if kind == "table":
                opt, self.chain = self._line("vondrel.make_optional.table", [item, self.chain],
                                             "", [type_text, CHAIN])
                return opt
            return self._line("vondrel.make_optional.string", [item], "", [type_text])[0]
        raise TypeError(f"no Python value for an operand of type {type_text}")

    # -- operations ------------------------------------------------------------
    def op(self, op, *operands, **attributes):
        """Writes one dialect operation; returns its results other than the
        out-chain (one name, or a list). The in-chain is threaded."""
        name, sig = signature(op)
        declared = sig["operands"]
        takes_chain = bool(declared) and declared[-1][1] == CHAIN and not declared[-1][2]
        plain = declared[:-1] if takes_chain else declared
        variadic = any(var for _, _, var in plain)
        if (not variadic and len(operands) != len(plain)) or (variadic and len(operands) < len(plain) - 1):
            raise TypeError(f"{name} takes {len(plain)} operands, {len(operands)} given: "
                            f"{_describe(name, sig)}")
        names = []
        if variadic:
            (_, item_type, _), = plain
            names = [self.value(item_type, x) for x in operands]
        else:
            names = [self.value(t, x) for (_, t, _), x in zip(plain, operands)]
        if takes_chain:
            names.append(self.chain)
        known = {n for n, _, _ in sig["attributes"]}
        unknown = set(attributes) - known
        if unknown:
            raise TypeError(f"{name} has no attribute {', '.join(sorted(unknown))}: "
                            f"{_describe(name, sig)}")
        texts = []
        for attr, kind, optional in sig["attributes"]:
            if attr not in attributes:
                if optional:
                    continue
                raise TypeError(f"{name} needs the attribute {attr}: {_describe(name, sig)}")
            val = attributes[attr]
            if kind == "i1":
                texts.append(f"{attr} = {'true' if val else 'false'}")
            else:
                texts.append(f"{attr} = {int(val)} : {kind}")
        result_types = [t for _, t in sig["results"]]
        results = self._line(name, names, ", ".join(texts), result_types)
        values = []
        for r, t in zip(results, result_types):
            if t == CHAIN:
                self.chain = r
            else:
                values.append(r)
        return values[0] if len(values) == 1 else values

    # -- outputs and running ----------------------------------------------------
    def output(self, value, as_pandas=True):
        """Returns `value` from the program, converted to its Python form (a
        table as pandas, or as the table itself without `as_pandas`)."""
        t = self.types[value]
        if t == TABLE and not as_pandas:
            self.outputs.append(((value,), "table"))
        elif t == TABLE:
            o = self._line("vondrel.to_pandas.frame.metadata", [value, self.chain], "",
                           ["!vondrel.pyobj", "!vondrel.metadata", CHAIN])
            self.chain = o[2]
            self.outputs.append(((o[0], o[1]), t))
        elif t in ("!vondrel.scalar", "!vondrel.shape", "!vondrel.metadata", "!tfrt.string",
                   "!vondrel.pyobj"):
            self.outputs.append(((value,), t))
        else:
            raise TypeError(f"execute returns no value of type {t}")

    def text(self):
        names, types = [], []
        for values, t in self.outputs:
            if t == TABLE:
                names += list(values)
                types += ["!vondrel.pyobj", "!vondrel.metadata"]
            elif t == "table":
                names += list(values)
                types.append(TABLE)
            else:
                names += list(values)
                types.append(t)
        names.append(self.chain)
        types.append(CHAIN)
        return program([t for t, _ in self.inputs], types, self.lines, names), types

    def run_once(self, flags="", context=None, logger=None, pd_version_under2=False):
        ir, types = self.text()
        raw = run_program(ir, self.inputs, types, flags=flags, context=context, logger=logger,
                          pd_version_under2=pd_version_under2)
        out, k = [], 0
        for _, t in self.outputs:
            if t == TABLE:
                frame = vf.apply_metadata(raw[k], raw[k + 1])
                as_series = self.series if self.force_series is None else self.force_series
                if as_series and frame.shape[1] == 1:
                    frame = frame.iloc[:, 0]
                out.append(frame)
                k += 2
            else:
                value = raw[k]
                if t == "!vondrel.scalar" and isinstance(value, v.Scalar):
                    value = value.to_pandas()
                elif t == "!vondrel.shape":
                    value = (value.x, value.y)
                out.append(value)
                k += 1
        return out[0] if len(out) == 1 else tuple(out)

    def run(self, flags=("", "-O0"), context=None):
        """Runs the program once per flag text; all runs must agree. The first
        run's result, or the error all of them raised."""
        results, errors = [], []
        for f in flags:
            try:
                results.append(self.run_once(f, context=context))
                errors.append(None)
            except Exception as e:  # compared below, then raised again
                results.append(None)
                errors.append(e)
        first = errors[0]
        for f, e, r in zip(flags[1:], errors[1:], results[1:]):
            if (first is None) != (e is None):
                raise AssertionError(f"flags {flags[0]!r} and {f!r} disagree: "
                                     f"{first!r} against {e!r}") from (first or e)
            if first is not None:
                if type(first) is not type(e) or str(first) != str(e):
                    raise AssertionError(f"flags {flags[0]!r} and {f!r} raise differently: "
                                         f"{first!r} against {e!r}") from first
            else:
                _assert_same(results[0], r, f"flags {flags[0]!r} and {f!r} disagree")
        if first is not None:
            raise first
        return results[0]


def _assert_same(a, b, what):
    if isinstance(a, tuple) and isinstance(b, tuple) and len(a) == len(b):
        for x, y in zip(a, b):
            _assert_same(x, y, what)
        return
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, obj=what)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b, obj=what)
    elif isinstance(a, v.Metadata):
        assert str(a) == str(b), f"{what}: {a} against {b}"
    elif isinstance(a, np.ndarray) and isinstance(b, np.ndarray):
        assert a.dtype == b.dtype, f"{what}: {a!r} against {b!r}"
        pd.testing.assert_index_equal(pd.Index(a, dtype=a.dtype), pd.Index(b, dtype=b.dtype),
                                      obj=what)
    elif isinstance(a, pd.api.extensions.ExtensionArray):
        assert type(a) is type(b), f"{what}: {a!r} against {b!r}"
        pd.testing.assert_extension_array_equal(a, b)
    elif isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return
    else:
        assert type(a) is type(b) and (a is b or a == b), f"{what}: {a!r} against {b!r}"


def kernels_run(body, flags=""):
    """The names of the kernels ("vondrel.filter", ...) one run of `body`
    went through, in the order they ran."""
    v.tracing.enable_tracing(v.tracing.TracingLevel.Verbose)
    try:
        body.run_once(flags)
    finally:
        v.tracing.disable_tracing()
    return [e["name"].split(" ")[1] for e in json.loads(v.tracing.to_json())["traceEvents"]
            if e and e["name"].startswith("kernel ")]


def run_op(op, *operands, flags=("", "-O0"), context=None, series=None, **attributes):
    """Runs one operation over pandas inputs and returns its results as pandas
    (see the module's text). `series` True or False makes a one-column table
    result a Series or keeps it a DataFrame (by default: a Series when the
    first table operand is one)."""
    body = Body()
    body.force_series = series
    results = body.op(op, *operands, **attributes)
    for r in (results if isinstance(results, list) else [results]):
        body.output(r)
    return body.run(flags=flags, context=context)


# ---------------------------------------------------------------------------
# Assertions

def _intended(intended, case):
    if intended and case is not None and case in intended:
        return intended[case]
    return None


def assert_like_pandas(result, expected, intended=None, case=None, check_dtype=True,
                       check_index=True, **kwargs):
    """`result` equals pandas' `expected`: values, dtypes, index and column
    labels (and names). A case listed in `intended` (a dict of case -> reason)
    is not compared."""
    if _intended(intended, case) is not None:
        return
    if isinstance(expected, pd.DataFrame):
        assert isinstance(result, pd.DataFrame), f"a DataFrame was expected, got {type(result)}"
        if expected.shape[1] == 0 and result.shape[1] == 0:
            # No columns: the kind of the empty column index is the host's choice.
            result = result.set_axis(expected.columns, axis=1)
        if not check_index:
            result, expected = result.reset_index(drop=True), expected.reset_index(drop=True)
        pd.testing.assert_frame_equal(result, expected, check_dtype=check_dtype, **kwargs)
    elif isinstance(expected, pd.Series):
        assert isinstance(result, pd.Series), f"a Series was expected, got {type(result)}"
        if not check_index:
            result, expected = result.reset_index(drop=True), expected.reset_index(drop=True)
        pd.testing.assert_series_equal(result, expected, check_dtype=check_dtype, **kwargs)
    elif isinstance(expected, pd.Index):
        pd.testing.assert_index_equal(result, expected, **kwargs)
    elif isinstance(expected, float) and math.isnan(expected):
        assert isinstance(result, float) and math.isnan(result), f"{result!r} is not NaN"
    else:
        assert result == expected, f"{result!r} != {expected!r}"
        if check_dtype and expected is not None and not isinstance(expected, (int, float)):
            assert type(result) is type(expected), f"{type(result)} != {type(expected)}"


def _message(e):
    """An exception's text: a KeyError's message itself, not its repr."""
    if isinstance(e, KeyError) and len(e.args) == 1 and isinstance(e.args[0], str):
        return e.args[0]
    return str(e)


def assert_error_like(fn, exc_class, text=None, intended=None, case=None):
    """`fn()` raises `exc_class` (or a subclass) whose text is `text`: exact for
    a str, searched for a compiled regex; a callable is the pandas call whose
    own error (class and text) ours must match. A KeyError's text is its
    message (args[0]), not Python's quoted form of it."""
    if _intended(intended, case) is not None:
        return
    accepted = None
    if callable(text):
        try:
            text()
        except Exception as e:  # noqa: BLE001
            if not isinstance(e, exc_class):
                raise AssertionError(f"pandas raised {type(e).__name__}: {e}") from e
            # A KeyError of pandas carries the label itself (KeyError('x'));
            # ours carries the message text, the label's repr ("'x'").
            accepted = {_message(e)}
            if isinstance(e, KeyError) and e.args:
                accepted.add(repr(e.args[0]))
        else:
            raise AssertionError("pandas raised nothing")
    elif isinstance(text, str):
        accepted = {text}
    try:
        fn()
    except Exception as e:  # noqa: BLE001
        assert isinstance(e, exc_class), f"{type(e).__name__}: {e} is not a {exc_class.__name__}"
        message = _message(e)
        if isinstance(text, re.Pattern):
            assert text.search(message), f"{message!r} does not match {text.pattern!r}"
        elif accepted is not None:
            assert message in accepted, f"{message!r} not in {sorted(accepted)!r}"
        return
    raise AssertionError(f"nothing was raised; {exc_class.__name__} was expected")
