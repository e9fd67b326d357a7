"""One-operation programs for the column-kernel and reduction tests, through
program_helper: operands spelled by their kind, a one-column result kept as a
frame, and the older-pandas switch.

    run_op("str_pad", df, [I64(5), Str("both"), Str("*")])
    run_op("aggregate", df, [VStr("sum"), Options(0)], {"axis": 0}, under2=True)
"""
import contextlib

import vondrel_ext as v
import vondrel_frames as vf

import program_helper as ph


class _Operand:
    def __init__(self, value):
        self.value = value


class Str(_Operand):
    """A !tfrt.string constant."""


class I64(_Operand):
    """An i64 constant."""


class F64(_Operand):
    """An f64 constant."""


class Sc(_Operand):
    """A value-model scalar."""


class VStr(_Operand):
    """One name (a str) or a list of names."""


class VSc(_Operand):
    """One number or a list of numbers, as float64 scalars."""

    def __init__(self, values):
        super().__init__([float(q) for q in values] if isinstance(values, (list, tuple)) else float(values))


class TStr(_Operand):
    """A tuple of strings."""


class TVStr(_Operand):
    """A tuple of names or lists of names."""


class TCN(_Operand):
    """A tuple of single-level labels."""


class Frame(_Operand):
    """A second table operand."""


class Options(_Operand):
    """Aggregation options with this ddof."""

    def __init__(self, ddof=1):
        options = v.AggregateOptions()
        options.ddof = ddof
        super().__init__(options)


@contextlib.contextmanager
def _pandas_version_under2(flag):
    """Programs run as for a host whose pandas is older than 2 when `flag`."""
    if not flag:
        yield
        return
    make = v.VondrelCompileOptions

    def older():
        options = make()
        options._pd_version_under2 = True
        return options

    vf.v.VondrelCompileOptions = older
    try:
        yield
    finally:
        vf.v.VondrelCompileOptions = make


def run_op(op, df, operands=(), attrs=None, under2=False, both=True):
    """The frame that "vondrel.<op>" on `df` gives, run optimised and at -O0
    (`both`) or optimised only."""
    flags = ("", "-O0") if both else ("",)
    with _pandas_version_under2(under2):
        return ph.run_op(op, df, *[x.value for x in operands], flags=flags, series=False,
                         **(attrs or {}))


def run_value_op(op, df, operands=(), under2=False):
    """The Python value of the scalar that "vondrel.<op>" on `df` gives."""
    with _pandas_version_under2(under2):
        return ph.run_op(op, df, *[x.value for x in operands])


