"""The pushdown pass through execute: it runs in the default pipeline with the
request's real inputs, its option text can fail a compilation, and programs
give the same results optimised as with -O0.

The end-to-end programs over CSV and Parquet files, joins and sorts
(PUSHDOWN_PROGRAMS below) run wherever the backend "zelk" has every kernel
they name; a case whose kernels are not all built yet is skipped with the
list of those it lacks."""
import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, binop, from_pandas, to_pandas
from programs import MAKE_TABLE, get_string, invocation, make_table, program, run

import program_helper as ph
import pushdown_programs as pp


def names(*labels):
    return [v.ColumnMetadata(v.ColumnName.Single(v.Scalar.make_string(x))) for x in labels]


def pushdown_options(text, flags=""):
    o = v.VondrelCompileOptions()
    o.target = "vond-test"
    assert v.ParseVondrelFlags(flags, o) == 0
    p = v.PassOptions()
    p.enabled = True
    p.options = text
    o.pass_options = {"pushdown": p}
    return o


# main(table, chain) -> shape, chain: the table's shape on the test backend.
SHAPE = program(["!vondrel.table", "!tfrt.chain"], ["!vondrel.shape", "!tfrt.chain"],
                ['%s:2 = "vondrel.get_shape"(%arg0, %arg1) : (!vondrel.table, !tfrt.chain) -> '
                 '(!vondrel.shape, !tfrt.chain)'],
                ["%s#0", "%s#1"])


def test_bad_option_text_fails_the_compilation():
    table = make_table([1, 2, 3], v.Metadata(names("a", "b"), names("i"), v.ColumnName.none(), False))
    inv = invocation(SHAPE, ["!vondrel.table", "!tfrt.chain"], [table, None],
                     ["!vondrel.shape", "!tfrt.chain"])
    for text in ["proj", "a=1,,b=2", "merge=true=1", "="]:
        with pytest.raises(RuntimeError, match="Compilation failed"):
            v.execute(v.VondrelContext(), pushdown_options(text), inv, None)
    # Valid texts run; a disabled pass is not created at all.
    for text in ["", "proj=off", "merge=true,verbose=0", "unknown=1,"]:
        shape, _ = v.execute(v.VondrelContext(), pushdown_options(text), inv, None)
        assert shape.y == 3
    o = pushdown_options("proj")
    o.pass_options["pushdown"].enabled = False
    shape, _ = v.execute(v.VondrelContext(), o, inv, None)
    assert shape.y == 3
    # -O0 builds no pipeline.
    shape, _ = v.execute(v.VondrelContext(), pushdown_options("proj", "-O0"), inv, None)
    assert shape.y == 3


def test_verbose_that_is_not_a_number_raises_the_conversion_error():
    # The number conversion's own error reaches the caller: ValueError for
    # no digits, IndexError (out of range) for a number beyond 32 bits.
    inv = invocation(SHAPE, ["!vondrel.table", "!tfrt.chain"],
                     [make_table([1], v.Metadata(names("a"), names("i"), v.ColumnName.none(), False)),
                      None],
                     ["!vondrel.shape", "!tfrt.chain"])
    with pytest.raises(ValueError, match="stoi"):
        v.execute(v.VondrelContext(), pushdown_options("verbose=x"), inv, None)
    with pytest.raises(IndexError, match="stoi"):
        v.execute(v.VondrelContext(), pushdown_options("verbose=3000000000"), inv, None)
    shape, _ = v.execute(v.VondrelContext(), pushdown_options("verbose=2x"), inv, None)
    assert shape.y == 1


def test_pass_runs_in_the_default_pipeline_with_the_inputs_metadata(tmp_path, python_subprocess):
    sink = tmp_path / "log.txt"
    code = f"""
import vondrel_ext as v
from programs import *
from test_pushdown import SHAPE, names
v.set_file_log_sink({str(sink)!r})
t = make_table([1, 2], v.Metadata(names("a", "b"), names("i"), v.ColumnName.none(), False))
shape, _ = run(SHAPE, ["!vondrel.table", "!tfrt.chain"], [t, None], ["!vondrel.shape", "!tfrt.chain"])
assert shape.y == 2
o = options("")
p = v.PassOptions()
p.enabled = True
p.options = "proj"
o.pass_options = {{"pushdown": p}}
try:
    v.execute(v.VondrelContext(), o, invocation(SHAPE, ["!vondrel.table", "!tfrt.chain"], [t, None],
              ["!vondrel.shape", "!tfrt.chain"]), None)
except RuntimeError as e:
    assert "Compilation failed" in str(e)
else:
    raise AssertionError("no error")
"""
    proc = python_subprocess(code, env={"VOND_LOG_LEVEL": "4"})
    assert proc.returncode == 0, proc.stderr
    text = sink.read_text()
    assert "] PushdownPass::runOnOperation\n" in text
    # The backend was asked for the input table's metadata.
    assert "| %arg0 Columns=data=['a', 'b'],index=['i']\n" in text
    assert "] Failed to parse options: proj\n" in text
    assert "] Failed to create pass('pushdown')\n" in text
    # At the default level only the errors.
    proc = python_subprocess(code, env={"VOND_LOG_LEVEL": "1"})
    assert proc.returncode == 0, proc.stderr
    text = sink.read_text()
    assert "Failed to parse options: proj\n" in text and "PushdownPass::runOnOperation" not in text


# ---------------------------------------------------------------------------
# On the backend "zelk": what its kernels run today.

def _zelk(ir, inputs, flags="", logger=None):
    frame, meta, chain = vf.run_program(ir, inputs, FRAME_RESULT, flags=flags, logger=logger)
    return vf.apply_metadata(frame, meta)


def test_zelk_operators_on_a_frame_with_and_without_optimisation():
    df = pd.DataFrame({"a": [1, 5, 7], "b": [0.5, np.nan, 2.0]}, index=[10, 20, 30])
    ir = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], FRAME_RESULT,
                 [from_pandas("t", "arg0", "arg1"),
                  binop("x", "mul.table.scalar", "t", "arg2", "arg3"),
                  binop("y", "gt.table.scalar", "x#0", "arg2", "x#1"),
                  to_pandas("o", "y#0", "y#1")],
                 ["%o#0", "%o#1", "%o#2"])
    inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
              ("!vondrel.scalar", vf.scalar(3)), ("!tfrt.chain", None)]
    log = v.ExecutionLogger()
    optimised = _zelk(ir, inputs, logger=log)
    pd.testing.assert_frame_equal(optimised, _zelk(ir, inputs, flags="-O0"))
    pd.testing.assert_frame_equal(optimised, (df * 3) > 3)


def test_zelk_table_input_reaches_the_pass_with_its_metadata(tmp_path, python_subprocess):
    sink = tmp_path / "log.txt"
    code = f"""
import numpy as np, pandas as pd
import vondrel_ext as v, vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, binop, from_pandas, to_pandas
from programs import program
v.set_file_log_sink({str(sink)!r})
df = pd.DataFrame({{"a": [1, 2, 3], "b": [4.0, 5.0, 6.0]}})
make = program(FRAME, ["!vondrel.table"], [from_pandas("t", "arg0", "arg1")], ["%t"])
[table] = vf.run_program(make, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))],
                         ["!vondrel.table"])
use = program(["!vondrel.table", "!vondrel.scalar", "!tfrt.chain"], FRAME_RESULT,
              [binop("x", "add.table.scalar", "arg0", "arg1", "arg2"), to_pandas("o", "x#0", "x#1")],
              ["%o#0", "%o#1", "%o#2"])
inputs = [("!vondrel.table", table), ("!vondrel.scalar", vf.scalar(1)), ("!tfrt.chain", None)]
for flags in ["", "-O0"]:
    frame, meta, _ = vf.run_program(use, inputs, FRAME_RESULT, flags=flags)
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta), df + 1)
"""
    proc = python_subprocess(code, env={"VOND_LOG_LEVEL": "4"})
    assert proc.returncode == 0, proc.stderr
    text = sink.read_text()
    assert "| %arg0 Columns=data=['a', 'b'],index=[Null]\n" in text, text[-3000:]


# ---------------------------------------------------------------------------
# End-to-end programs: optimised equals -O0 equals pandas.

@pytest.mark.parametrize("case", pp.PUSHDOWN_PROGRAMS, ids=lambda c: c.name)
def test_programs_are_optimised_as_expected(case, tmp_path):
    log, has, has_not = pp.optimised_program(case, tmp_path)
    pp.check_texts(log, has, has_not)


@pytest.mark.parametrize("case", pp.PUSHDOWN_PROGRAMS, ids=lambda c: c.name)
def test_optimised_equals_unoptimised(case, tmp_path):
    pp.check(case, tmp_path)
