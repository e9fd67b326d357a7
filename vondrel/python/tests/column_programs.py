"""One-operation programs over pandas frames on the backend "zelk", for the
column-kernel and reduction tests.

`run_op("str_pad", df, [I64(5), Str("both"), Str("*")])` writes a program that
takes `df` in, runs "vondrel.str_pad" on it with those operands (constants made
in the program, scalars and options as inputs) and returns the frame the result
stands for. `run_value_op` does the same for an operation that yields a scalar.
Each program runs with the pass pipeline and, when `both` is set, also at -O0;
the two results must agree.
"""
import numpy as np
import pandas as pd

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, from_pandas, to_pandas
from programs import get_string, program


class Str:
    def __init__(self, text):
        self.text = text


class I64:
    def __init__(self, value):
        self.value = int(value)


class F64:
    def __init__(self, value):
        self.value = float(value)


class Sc:
    """A value-model scalar, given to the program as an input."""
    def __init__(self, value):
        self.value = value


class VStr:
    """One function name (a str) or a list of names."""
    def __init__(self, names):
        self.names = names


class VSc:
    """One number or a list of numbers, as float64 scalars."""
    def __init__(self, values):
        self.values = values


class TStr:
    def __init__(self, texts):
        self.texts = list(texts)


class TCN:
    """A tuple of single-level labels."""
    def __init__(self, labels):
        self.labels = list(labels)


class TVStr:
    def __init__(self, entries):
        self.entries = list(entries)


class Options:
    def __init__(self, ddof=1):
        self.ddof = ddof


class Frame:
    """A second frame operand."""
    def __init__(self, df):
        self.df = df


def _attr(name, value):
    if isinstance(value, bool):
        return f"{name} = {'true' if value else 'false'}"
    return f"{name} = {int(value)} : i32"


class _Builder:
    def __init__(self):
        self.inputs = list(FRAME)
        self.values = []
        self.lines = [from_pandas("t", "arg0", "arg1")]
        self.count = 0

    def name(self):
        self.count += 1
        return f"c{self.count}"

    def input(self, type_, value):
        self.inputs.append(type_)
        self.values.append((type_, value))
        return f"%arg{len(self.inputs) - 1}"

    def string(self, text):
        n = self.name()
        self.lines.append(get_string(n, text))
        return f"%{n}"

    def operand(self, x):
        """(SSA name, type) of an operand."""
        if isinstance(x, Str):
            return self.string(x.text), "!tfrt.string"
        if isinstance(x, I64):
            n = self.name()
            self.lines.append(f'%{n} = "vond.constant.i64"() <{{value = {x.value} : i64}}> : () -> i64')
            return f"%{n}", "i64"
        if isinstance(x, F64):
            n = self.name()
            text = repr(x.value) if np.isfinite(x.value) else "0x7FF8000000000000"
            self.lines.append(f'%{n} = "vond.constant.f64"() <{{value = {text} : f64}}> : () -> f64')
            return f"%{n}", "f64"
        if isinstance(x, Sc):
            return self.input("!vondrel.scalar", vf.scalar(x.value)), "!vondrel.scalar"
        if isinstance(x, Options):
            options = v.AggregateOptions()
            options.ddof = x.ddof
            return self.input("!vondrel.aggregate_options", options), "!vondrel.aggregate_options"
        if isinstance(x, VStr):
            n = self.name()
            if isinstance(x.names, str):
                s = self.string(x.names)
                self.lines.append(f'%{n} = "vondrel.make_vector_or_scalar_of_str.from_scalar"({s}) : '
                                  '(!tfrt.string) -> !vondrel.vector_or_scalar_of_str')
            else:
                names = [self.string(t) for t in x.names]
                types = ", ".join(["!tfrt.string"] * len(names))
                self.lines.append(f'%{n} = "vondrel.make_vector_or_scalar_of_str.from_vector"'
                                  f'({", ".join(names)}) : ({types}) -> !vondrel.vector_or_scalar_of_str')
            return f"%{n}", "!vondrel.vector_or_scalar_of_str"
        if isinstance(x, VSc):
            n = self.name()
            if np.ndim(x.values) == 0:
                s = self.input("!vondrel.scalar", v.Scalar.make_float64(float(x.values)))
                self.lines.append(f'%{n} = "vondrel.make_vector_or_scalar_of_scalar.from_scalar"({s}) : '
                                  '(!vondrel.scalar) -> !vondrel.vector_or_scalar_of_scalar')
            else:
                names = [self.input("!vondrel.scalar", v.Scalar.make_float64(float(q))) for q in x.values]
                types = ", ".join(["!vondrel.scalar"] * len(names))
                self.lines.append(f'%{n} = "vondrel.make_vector_or_scalar_of_scalar.from_vector"'
                                  f'({", ".join(names)}) : ({types}) -> !vondrel.vector_or_scalar_of_scalar')
            return f"%{n}", "!vondrel.vector_or_scalar_of_scalar"
        if isinstance(x, TStr):
            n = self.name()
            names = [self.string(t) for t in x.texts]
            types = ", ".join(["!tfrt.string"] * len(names))
            self.lines.append(f'%{n} = "vondrel.make_tuple.str"({", ".join(names)}) : ({types}) -> '
                              f'tuple<{", ".join(["!tfrt.string"] * len(names))}>')
            return f"%{n}", f'tuple<{", ".join(["!tfrt.string"] * len(names))}>'
        if isinstance(x, TVStr):
            n = self.name()
            names = [self.operand(VStr(e))[0] for e in x.entries]
            types = ", ".join(["!vondrel.vector_or_scalar_of_str"] * len(names))
            self.lines.append(f'%{n} = "vondrel.make_tuple.vector_or_scalar_of_str"({", ".join(names)}) : '
                              f'({types}) -> tuple<{types}>')
            return f"%{n}", f"tuple<{types}>"
        if isinstance(x, TCN):
            names = []
            for label in x.labels:
                sc = self.input("!vondrel.scalar", vf.scalar(label))
                e, c = self.name(), self.name()
                self.lines.append(f'%{e} = "vondrel.make_column_name_element.from_scalar"({sc}) : '
                                  '(!vondrel.scalar) -> !vondrel.column_name_element')
                self.lines.append(f'%{c} = "vondrel.make_column_name.from_scalar"(%{e}) : '
                                  '(!vondrel.column_name_element) -> !vondrel.column_name')
                names.append(f"%{c}")
            n = self.name()
            types = ", ".join(["!vondrel.column_name"] * len(names))
            self.lines.append(f'%{n} = "vondrel.make_tuple.column_name"({", ".join(names)}) : '
                              f'({types}) -> tuple<{types}>')
            return f"%{n}", f"tuple<{types}>"
        if isinstance(x, Frame):
            frame = self.input("!vondrel.pyobj", x.df)
            meta = self.input("!vondrel.metadata", vf.frame_metadata(x.df))
            n = self.name()
            self.lines.append(f'%{n} = "vondrel.from_pandas.frame.metadata"({frame}, {meta}) : '
                              '(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table')
            return f"%{n}", "!vondrel.table"
        raise TypeError(f"no operand for {x!r}")


def _program(op, operands, attrs, value_result):
    b = _Builder()
    names, types = ["%t"], ["!vondrel.table"]
    for x in operands:
        name, type_ = b.operand(x)
        names.append(name)
        types.append(type_)
    attr_text = ""
    if attrs:
        attr_text = " <{" + ", ".join(_attr(k, attrs[k]) for k in sorted(attrs)) + "}>"
    if value_result:
        b.lines.append(f'%r = "vondrel.{op}"({", ".join(names)}){attr_text} : '
                       f'({", ".join(types)}) -> !vondrel.scalar')
        results, returns = ["!vondrel.scalar"], ["%r"]
    else:
        chain = b.input("!tfrt.chain", None)
        b.lines.append(f'%r:2 = "vondrel.{op}"({", ".join(names + [chain])}){attr_text} : '
                       f'({", ".join(types + ["!tfrt.chain"])}) -> (!vondrel.table, !tfrt.chain)')
        b.lines.append(to_pandas("o", "r#0", "r#1"))
        results, returns = FRAME_RESULT, ["%o#0", "%o#1", "%o#2"]
    return program(b.inputs, results, b.lines, returns), b.values, results


def _run(op, df, operands, attrs, value_result, flags, under2):
    ir, extra, results = _program(op, operands, attrs, value_result)
    options = v.VondrelCompileOptions()
    options.target = "zelk"
    assert v.ParseVondrelFlags(flags, options) == 0, flags
    options._pd_version_under2 = under2
    invocation = v.FunctionInvocation()
    invocation.ir = ir
    inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))] + extra
    invocation.input_types = [t for t, _ in inputs]
    invocation.input_values = [value for _, value in inputs]
    invocation.output_types = list(results)
    return v.execute(v.VondrelContext(), options, invocation, None)


def run_op(op, df, operands=(), attrs=None, flags="", both=False, under2=False):
    """The frame that "vondrel.<op>" on `df` gives (`under2`: as for a host
    with pandas older than 2)."""
    frame, meta, _ = _run(op, df, operands, attrs, False, flags, under2)
    out = vf.apply_metadata(frame, meta)
    if both:
        frame0, meta0, _ = _run(op, df, operands, attrs, False, (flags + " -O0").strip(), under2)
        pd.testing.assert_frame_equal(vf.apply_metadata(frame0, meta0), out)
    return out


def run_value_op(op, df, operands=(), attrs=None, flags="", under2=False):
    """The Python value of the scalar that "vondrel.<op>" on `df` gives."""
    (result,) = _run(op, df, operands, attrs, True, flags, under2)
    return result.to_pandas() if isinstance(result, v.Scalar) else result


def _labels_available():
    try:
        run_op("isnull", pd.DataFrame({"a": [1]}), [])
        _run("fillna_scalar", pd.DataFrame({"a": [1.0]}), [Sc(0), TCN(["a"]), TStr(["float64"])],
             None, False, "", False)
        return True
    except v.NotImplementedError as e:
        if "is not available yet" in str(e):
            return False
        raise


# Operations with label operands need the label constructors of the general
# kernel set.
LABELS_AVAILABLE = _labels_available()
