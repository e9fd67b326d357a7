"""execute on the backend "zelk": host contexts with the backend's kernels,
backend options, table values of other backends, time zones of scalars."""
import os

import pandas as pd
import pytest

import vondrel_ext as v
from programs import get_string, make_scalar, program, run

MAKE_TUPLE = '%t = "vondrel.make_tuple.scalar"(%arg0, %arg1) : (!vondrel.scalar, !vondrel.scalar) -> tuple<!vondrel.scalar, !vondrel.scalar>'

# main(scalar, scalar, chain) -> (scalar, chain), building every scalar list
# on the way.
SCALAR_LISTS = program(
    ["!vondrel.scalar", "!vondrel.scalar", "!tfrt.chain"], ["!vondrel.scalar", "!tfrt.chain"],
    [MAKE_TUPLE,
     '%l = "vondrel.make_vector_or_scalar_of_scalar.from_scalar"(%arg0) : (!vondrel.scalar) -> !vondrel.vector_or_scalar_of_scalar',
     '%m = "vondrel.make_vector_or_scalar_of_scalar.from_vector"(%arg0, %arg1) : (!vondrel.scalar, !vondrel.scalar) -> !vondrel.vector_or_scalar_of_scalar',
     get_string("s", "a"),
     '%vs = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%s) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str',
     '%ts = "vondrel.make_tuple.vector_or_scalar_of_str"(%vs, %vs) : (!vondrel.vector_or_scalar_of_str, !vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str, !vondrel.vector_or_scalar_of_str>'],
    ["%arg1", "%arg2"])
INPUTS = ["!vondrel.scalar", "!vondrel.scalar", "!tfrt.chain"]
OUTPUTS = ["!vondrel.scalar", "!tfrt.chain"]


def run_zelk(ir=SCALAR_LISTS, input_types=INPUTS, input_values=None, output_types=OUTPUTS,
             flags=""):
    values = input_values if input_values is not None else [
        v.Scalar.make_int64(1), v.Scalar.make_string("x"), None]
    return run(ir, input_types, values, output_types, flags=flags, target="zelk")


@pytest.mark.parametrize("flags", ["", "-O0"])
def test_program_with_scalar_lists_runs(flags):
    first, second = v.Scalar.make_int64(1), v.Scalar.make_string("x")
    result = run_zelk(input_values=[first, second, None], flags=flags)
    assert result[1] is None
    assert result[0].to_pandas() == "x"


def test_scalar_list_kernels_ran(python_subprocess):
    code = "from test_zelk_backend import run_zelk; run_zelk(flags='-O0')"
    r = python_subprocess(code, env={"VOND_LOG_LEVEL": "4"})
    assert r.returncode == 0, r.stderr
    # The log goes to standard error.
    for name in ["] make_tuple_scalar\n", "] make_vector_or_scalar_from_scalar\n",
                 "] make_vector_or_scalar_from_vector\n",
                 "] make_tuple_of_vector_or_scalar_of_str\n", "] ArrowMemoryPool: backend="]:
        assert name in r.stderr, name


def test_group_by_trace_lines_name_their_own_source_file(python_subprocess):
    code = ("import pandas as pd, program_helper as ph\n"
            "df = pd.DataFrame({'k': [1, 1, 2], 'v': [1.0, 2.0, 3.0]})\n"
            "ph.run_op('groupby_agg', df, ['k'], ['sum'], [], [], as_index=True, dropna=True,"
            " sort=True, flags=('-O0',))\n")
    r = python_subprocess(code, env={"VOND_LOG_LEVEL": "4"})
    assert r.returncode == 0, r.stderr
    # A path relative to the repository, of a file that exists.
    line = next(l for l in r.stderr.splitlines() if l.endswith("] zelkbe::GroupByAggregate"))
    path = line.split(" ")[-2].rsplit(":", 1)[0]
    assert path == "vondrel/backends/zelk/groupby/groupby_aggregate.cc", line
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))))
    assert os.path.isfile(os.path.join(root, path)), path


def test_backend_options():
    # Options stay set for the process: only values that change nothing here.
    assert run_zelk(flags="-Bzelk,block_size=-1,prof.hz=2.5")[1] is None
    with pytest.raises(RuntimeError, match="^failed to set backend options$"):
        run_zelk(flags="-Bzelk,no.such.option=1")
    with pytest.raises(RuntimeError, match="^failed to set backend options$"):
        run_zelk(flags="-Bzelk,thread_policy=numcore")
    # A number followed by other text is not a number.
    for bad in ["block_size=64kb", "join.min_chunks_factor=2x", "prof.hz=2.5GHz"]:
        with pytest.raises(RuntimeError, match="^failed to set backend options$"):
            run_zelk(flags="-Bzelk," + bad)
    # Options for another backend are not this backend's business.
    assert run_zelk(flags="-Bvond-test,no.such.option=1")[1] is None


def test_result_of_an_unconvertible_kind_is_a_clean_error():
    ir = program(INPUTS, ["tuple<!vondrel.scalar, !vondrel.scalar>"], [MAKE_TUPLE], ["%t"])
    with pytest.raises(RuntimeError, match="Result 0 of type tuple"):
        run_zelk(ir, output_types=["tuple<!vondrel.scalar, !vondrel.scalar>"])


def test_a_table_of_another_backend_is_refused():
    make = program(
        ["!vondrel.pyobj", "!vondrel.metadata"], ["!vondrel.table"],
        ['%t = "vondrel.from_pandas.frame.metadata"(%arg0, %arg1) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table'],
        ["%t"])
    table = run(make, ["!vondrel.pyobj", "!vondrel.metadata"],
                [pd.DataFrame({"a": [1]}), v.Metadata([], [], v.ColumnName.none(), False)],
                ["!vondrel.table"])[0]
    ir = program(["!vondrel.table"], ["!vondrel.table"], [], ["%arg0"])
    with pytest.raises(RuntimeError, match="input 0 is not a table of backend 'zelk'"):
        run_zelk(ir, ["!vondrel.table"], [table], ["!vondrel.table"])


@pytest.mark.parametrize("description, expected", [
    ("timestamp:1:s@Europe/Berlin:0", pd.Timestamp("1970-01-01 01:00:00", tz="Europe/Berlin")),
    ("timestamp:1:ms@UTC:1500", pd.Timestamp("1970-01-01 00:00:01.5", tz="UTC")),
    ("timestamp:1:ns:0", pd.Timestamp(0)),
])
def test_timestamp_scalar_keeps_its_time_zone(description, expected):
    value = make_scalar(description).to_pandas()
    assert value == expected
    assert str(value.tz) == str(expected.tz)
