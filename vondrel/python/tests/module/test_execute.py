"""execute on the test backend "vond-test": the request road, its errors, the
conversion of inputs and results, tables across calls, error translation."""
import gc
import json

import numpy as np
import pytest

import vondrel_ext as v
from programs import (PROGRAM_A, PROGRAM_A_INPUT_TYPES, PROGRAM_A_OUTPUT_TYPES, READ_TABLE,
                      READ_TABLE_OUTPUT_TYPES, failing_program, invocation, make_table, options,
                      program, run)

TABLE_CLASS = getattr(v, "tfrt::RCReference<tfrt::AsyncValue>")


def names(*labels):
    return [v.ColumnMetadata(v.ColumnName.Single(v.Scalar.make_string(x))) for x in labels]


def frame_metadata(*labels):
    return v.Metadata(names(*labels), names("idx"), v.ColumnName.none(), False)


@pytest.mark.parametrize("flags", ["", "-O0"])
def test_program_a(flags):
    marker, seven = object(), v.Scalar.make_int64(7)
    log = v.ExecutionLogger()
    r = run(PROGRAM_A, PROGRAM_A_INPUT_TYPES, [marker, seven, None], PROGRAM_A_OUTPUT_TYPES,
            flags=flags, logger=log)
    assert r[:4] == ["alpha", ["alpha", "beta"], "alpha", ["alpha", "beta"]]
    assert r[4] is marker and r[6] is None
    assert type(r[5]) is v.Scalar  # the shared scalar (pybind11 hands back its wrapper)
    assert type(r[5].to_pandas()) is np.int64 and r[5].to_pandas() == 7
    assert "func @main" in log.input_pretty_ir
    assert '"vond.get_string"' in log.optimized_ir and "builtin.module" not in log.optimized_ir
    assert "return(" in log.optimized_pretty_ir


def test_python_object_as_scalar_comes_back_as_itself():
    value = 2.5
    r = run(PROGRAM_A, PROGRAM_A_INPUT_TYPES, [None, value, None], PROGRAM_A_OUTPUT_TYPES)
    assert r[5] is value and r[4] is None


def test_empty_program_and_type_strings_as_bytes():
    assert run(program([], [], [], [])) == []
    r = run(PROGRAM_A, [t.encode() for t in PROGRAM_A_INPUT_TYPES], [1, 2, 3],
            [t.encode() for t in PROGRAM_A_OUTPUT_TYPES])
    assert r[0] == "alpha"


def test_type_strings_compare_without_white_space():
    out = list(PROGRAM_A_OUTPUT_TYPES)
    out[1] = "tuple<!tfrt.string,!tfrt.string>"
    assert run(PROGRAM_A, PROGRAM_A_INPUT_TYPES, [1, 2, 3], out)[1] == ["alpha", "beta"]


def test_invocation_lists_are_held_by_reference():
    inv = v.FunctionInvocation()
    assert inv.ir == "" and inv.input_types == [] and inv.output_types == []
    inv.input_types.append("!tfrt.chain")
    assert inv.input_types == ["!tfrt.chain"]
    mine = ["x"]
    inv.output_types = mine
    assert inv.output_types is mine
    with pytest.raises(TypeError):
        inv.input_values = ("a tuple",)
    inv.ir = b"bytes are taken"
    assert inv.ir == "bytes are taken"


def test_logger_fields_are_read_only():
    log = v.ExecutionLogger()
    assert (log.input_pretty_ir, log.optimized_ir, log.optimized_pretty_ir) == ("", "", "")
    with pytest.raises(AttributeError):
        log.optimized_ir = "x"


def test_table_crosses_calls_and_outlives_its_host_context():
    frame = ["row"] * 3
    context = v.VondrelContext()
    table = make_table(frame, frame_metadata("a", "b"), context)
    assert type(table) is TABLE_CLASS
    gc.collect()
    for flags in ["", "-O0"]:
        obj, metadata, shape, chain = run(
            READ_TABLE, ["!vondrel.table", "!tfrt.chain"], [table, None], READ_TABLE_OUTPUT_TYPES,
            flags=flags, context=context)
        assert obj is frame and chain is None
        assert metadata.column_names == ["a", "b"]
        assert (shape.x, shape.y) == (2, 3)


def test_metadata_argument_is_copied_and_returned_as_metadata():
    given = frame_metadata("a")
    identity = program(["!vondrel.metadata"], ["!vondrel.metadata"], [], ["%arg0"])
    (back,) = run(identity, ["!vondrel.metadata"], [given], ["!vondrel.metadata"])
    assert type(back) is v.Metadata and back is not given
    assert back.column_names == ["a"] and str(back) == str(given)


def test_two_tables_pass_through():
    t1 = make_table([1], frame_metadata("a"))
    t2 = make_table([1, 2], frame_metadata("b"))
    swap = program(["!vondrel.table", "!vondrel.table"], ["!vondrel.table", "!vondrel.table"], [],
                   ["%arg1", "%arg0"])
    r = run(swap, ["!vondrel.table"] * 2, [t1, t2], ["!vondrel.table"] * 2)
    obj = run(READ_TABLE, ["!vondrel.table", "!tfrt.chain"], [r[0], None], READ_TABLE_OUTPUT_TYPES)[0]
    assert obj == [1, 2]


# ---------------------------------------------------------------------------
# Request errors: RuntimeError with these texts, in the order the road checks.

NOT_A_PROGRAM = "garbage"
BAD_TERMINATOR = '''"builtin.module"() ({
  "func.func"() <{function_type = () -> (), sym_name = "main"}> ({
    "func.return"() : () -> ()
  }) : () -> ()
}) : () -> ()
'''
UNKNOWN_KERNEL = program([], ["!vondrel.scalar"], [
    '%c = "vond.constant.i64"() <{value = 1 : i64}> : () -> i64',
    '%s = "vondrel.make_scalar.i64"(%c) : (i64) -> !vondrel.scalar'], ["%s"])
RETURNS_I64 = program([], ["i64"], ['%c = "vond.constant.i64"() <{value = 1 : i64}> : () -> i64'],
                      ["%c"])
A_IN, A_OUT = PROGRAM_A_INPUT_TYPES, PROGRAM_A_OUTPUT_TYPES
A_VALUES = [1, 2, 3]


@pytest.mark.parametrize("ir, in_types, values, out_types, target, flags, message", [
    # Lengths are checked before the target, the target before the program.
    (PROGRAM_A, A_IN, [1, 2], A_OUT, "nope", "", "size of input types and values mismatch"),
    (NOT_A_PROGRAM, A_IN, A_VALUES, A_OUT, "nope", "", "backend not found"),
    (PROGRAM_A, A_IN, A_VALUES, A_OUT, "vond-test", "-Bvond-test,fail=1",
     "failed to set backend options"),
    # A malformed program is reported before any argument is looked at.
    (NOT_A_PROGRAM, ["!vondrel.foo"], [1], [], "vond-test", "", "Failed to parse IR"),
    (PROGRAM_A, ["!vondrel.pyobj", "!vondrel.foo", "!tfrt.chain"], A_VALUES, A_OUT, "vond-test", "",
     "Unknown input type: !vondrel.foo"),
    (PROGRAM_A, A_IN[:2], A_VALUES[:2], A_OUT, "vond-test", "",
     "number of inputs does not match main"),
    (PROGRAM_A, A_IN, A_VALUES, A_OUT[:-1], "vond-test", "",
     "number of outputs does not match main"),
    (PROGRAM_A, ["!vondrel.pyobj", "!vondrel.pyobj", "!tfrt.chain"], A_VALUES, A_OUT, "vond-test",
     "", "input type mismatch at 1: expected !vondrel.scalar, got !vondrel.pyobj"),
    (PROGRAM_A, A_IN, A_VALUES, ["!tfrt.string"] * 7, "vond-test", "",
     "output type mismatch at 1: expected tuple<!tfrt.string, !tfrt.string>, got !tfrt.string"),
    (BAD_TERMINATOR, [], [], [], "vond-test", "-O0", "Compilation failed"),
    (UNKNOWN_KERNEL, [], [], ["!vondrel.scalar"], "vond-test", "", "Execution failed"),
    (RETURNS_I64, [], [], ["i64"], "vond-test", "", "Result is of unknown type: i64"),
])
def test_request_errors(ir, in_types, values, out_types, target, flags, message):
    with pytest.raises(RuntimeError) as info:
        run(ir, in_types, values, out_types, flags=flags, target=target)
    if message == "Failed to parse IR":  # the parser's reason follows
        assert str(info.value).startswith(message + ": ")
    else:
        assert str(info.value) == message


def test_backend_options_for_another_backend_are_not_handed_over():
    r = run(PROGRAM_A, A_IN, A_VALUES, A_OUT, flags="-Bzelk,fail=1")
    assert r[0] == "alpha"


@pytest.mark.parametrize("in_type, value, text", [
    ("!vondrel.metadata", object(), "Unable to cast Python instance of type object"),
    ("!vondrel.metadata", None, "Unable to cast Python instance of type NoneType"),
    ("!vondrel.table", 5, "Unable to cast Python instance of type int"),
    ("!vondrel.read_csv_options", v.AggregateOptions(), "type AggregateOptions"),
    ("!vondrel.aggregate_options", None, "type NoneType"),
    ("!vondrel.write_parquet_options", "x", "type str"),
])
def test_input_of_the_wrong_class(in_type, value, text):
    ir = program([in_type], [], [], [])
    with pytest.raises(RuntimeError, match=text):
        run(ir, [in_type], [value], [])


def test_none_for_the_first_three_arguments_is_refused():
    inv = invocation(PROGRAM_A)
    with pytest.raises(TypeError):
        v.execute(None, options(), inv, None)
    with pytest.raises(TypeError):
        v.execute(v.VondrelContext(), None, inv, None)
    with pytest.raises(TypeError):
        v.execute(v.VondrelContext(), options(), None, None)


def test_type_string_that_is_not_text():
    with pytest.raises(TypeError, match=r"input_types\[0\] must be a str"):
        run(program(["!tfrt.chain"], [], [], []), [3], [None], [])


def test_option_records_as_inputs():
    types = ["!vondrel.read_csv_options", "!vondrel.aggregate_options", "!vondrel.write_parquet_options"]
    ir = program(types, [], [], [])
    assert run(ir, types, [v.ReadCSVOptions(), v.AggregateOptions(), v.WriteParquetOptions()], []) == []


def test_result_payload_must_match_its_type_string():
    # The test backend's "vondrel.from_pandas.dataframe" returns the object
    # itself where a table is declared: never wrapped as a table.
    ir = program(["!vondrel.pyobj"], ["!vondrel.table"],
                 ['%t = "vondrel.from_pandas.dataframe"(%arg0) : (!vondrel.pyobj) -> !vondrel.table'],
                 ["%t"])
    with pytest.raises(RuntimeError, match="Result 0 of type !vondrel.table holds a value of type pybind11::object"):
        run(ir, ["!vondrel.pyobj"], [object()], ["!vondrel.table"])


# ---------------------------------------------------------------------------
# Error results: the message prefix names the exception (HandleError).

@pytest.mark.parametrize("message, exception, text", [
    ("AssertionError: axis must be a MultiIndex", v.AssertionError, "axis must be a MultiIndex"),
    ("AttributeError: a", AttributeError, "a"),
    ("IOError: f", v.OSError, "f"),
    ("IndexError: i", IndexError, "i"),
    ("IndexingError: Too many indexers", v.IndexingError, "Too many indexers"),
    ("InvalidIndexError: x", v.InvalidIndexError, "x"),
    ("KeyError: table has no such column", KeyError, "table has no such column"),
    ("MergeError: Must pass left_on or left_index=True.", v.MergeError,
     "Must pass left_on or left_index=True."),
    ("NotImplemented: n", v.NotImplementedError, "n"),
    ("SpecificationError: s", v.SpecificationError, "s"),
    ("TypeError: t", TypeError, "t"),
    ("ValueError: v", ValueError, "v"),
    # Only the first prefix counts; exact bytes; nothing else is cut.
    ("KeyError: ValueError: x", KeyError, "ValueError: x"),
    ("KeyError: ", KeyError, ""),
    ("KeyError:x", RuntimeError, "KeyError:x"),
    ("keyError: x", RuntimeError, "keyError: x"),
    ("InternalError: column name must be string", RuntimeError,
     "InternalError: column name must be string"),
    ("", RuntimeError, ""),
    ("ValueError: line\nnext  ", ValueError, "line\nnext  "),
])
def test_error_prefixes(message, exception, text):
    with pytest.raises(Exception) as info:
        run(failing_program(message), output_types=["!vondrel.scalar"])
    assert type(info.value) is exception
    assert info.value.args == (text,)


def test_module_exceptions_are_caught_as_documented():
    # the module's own classes, caught by the built-in each is named after
    for text, builtin, own in [("IOError: f", OSError, v.OSError),
                               ("AssertionError: a", AssertionError, v.AssertionError),
                               ("NotImplemented: n", NotImplementedError, v.NotImplementedError),
                               ("MergeError: m", ValueError, v.MergeError)]:
        with pytest.raises(builtin) as caught:
            run(failing_program(text), output_types=["!vondrel.scalar"])
        assert type(caught.value) is own


def test_first_error_result_decides():
    with pytest.raises(v.MergeError, match="second"):
        run(failing_program("MergeError: second", "KeyError: first"),
            output_types=["!vondrel.scalar"] * 2)


# ---------------------------------------------------------------------------
# Exceptions inside kernels, scalars of the wrong kind.

def test_python_error_inside_a_kernel_leaves_execute_unchanged():
    class Boom(Exception):
        pass

    boom = Boom("from __len__")

    class Frame:
        def __len__(self):
            raise boom

    with pytest.raises(Boom) as info:
        make_table(Frame(), frame_metadata("a"))
    assert info.value is boom
    with pytest.raises(TypeError, match="object of type 'int' has no len"):
        make_table(5, frame_metadata("a"))
    # The next request runs normally.
    assert run(PROGRAM_A, A_IN, A_VALUES, A_OUT)[0] == "alpha"


def test_python_object_where_a_kernel_needs_a_scalar():
    ir = program(["!vondrel.scalar"], ["!vondrel.column_name_element"],
                 ['%e = "vondrel.make_column_name_element.from_scalar"(%arg0) : (!vondrel.scalar) -> !vondrel.column_name_element'],
                 ["%e"])
    with pytest.raises(RuntimeError, match="operand 0"):
        run(ir, ["!vondrel.scalar"], [1.5], ["!vondrel.column_name_element"])
    # A Scalar passes the kernel; its result type has no Python form.
    with pytest.raises(RuntimeError, match="Result is of unknown type: !vondrel.column_name_element"):
        run(ir, ["!vondrel.scalar"], [v.Scalar.make_int8(1)], ["!vondrel.column_name_element"])


# ---------------------------------------------------------------------------
# Logger, tracing, log lines.

def test_logger_after_compile_failure_has_only_the_input_program():
    log = v.ExecutionLogger()
    run(PROGRAM_A, A_IN, A_VALUES, A_OUT, logger=log)
    before = (log.optimized_ir, log.optimized_pretty_ir)
    with pytest.raises(RuntimeError, match="Compilation failed"):
        run(BAD_TERMINATOR, flags="-O0", logger=log)
    assert "func @main" in log.input_pretty_ir and "alpha" not in log.input_pretty_ir
    assert (log.optimized_ir, log.optimized_pretty_ir) == before


def test_logger_is_filled_before_the_program_runs():
    log = v.ExecutionLogger()
    with pytest.raises(KeyError):
        run(failing_program("KeyError: k"), output_types=["!vondrel.scalar"], logger=log)
    assert "make_scalar.str" in log.optimized_ir


def test_execute_scope_in_the_trace():
    tracing = v.tracing
    tracing.enable_tracing(tracing.TracingLevel.Default)
    try:
        run(PROGRAM_A, A_IN, A_VALUES, A_OUT)
    finally:
        tracing.disable_tracing()
    events = [e.get("name") for e in json.loads(tracing.to_json())["traceEvents"]]
    assert "vondrel_ext.execute" in events and "vond::ExecuteBEF" in events


def test_log_lines(tmp_path, python_subprocess):
    sink = tmp_path / "log.txt"
    code = f"""
import vondrel_ext as v
from programs import *
v.set_file_log_sink({str(sink)!r})
run(PROGRAM_A, PROGRAM_A_INPUT_TYPES, [1, 2, 3], PROGRAM_A_OUTPUT_TYPES)
try:
    run(PROGRAM_A, ["!vondrel.pyobj", "!vondrel.foo", "!tfrt.chain"], [1, 2, 3], PROGRAM_A_OUTPUT_TYPES)
except RuntimeError:
    pass
"""
    env = {"VOND_LOG_LEVEL": "4"}
    proc = python_subprocess(code, env=env)
    assert proc.returncode == 0, proc.stderr
    text = sink.read_text()
    assert "] execute\n" in text and "MainModule: results.size=7\n" in text
    assert '   1| "builtin.module"() ({' in text
    assert "] unknown type: !vondrel.foo\n" in text
    # At the default level only the error line is written.
    env["VOND_LOG_LEVEL"] = "1"
    proc = python_subprocess(code, env=env)
    assert proc.returncode == 0, proc.stderr
    text = sink.read_text()
    assert "unknown type: !vondrel.foo" in text and "execute\n" not in text


def test_bad_programs_write_nothing_to_the_terminal(tmp_path, python_subprocess):
    # MLIR's diagnostics of a parse, verify or compile failure stay out of the
    # user's terminal; the raised message carries the parser's first error,
    # and a log level above 1 sends them to the runtime log.
    code = """
import vondrel_ext as v
from programs import *
BAD_TERMINATOR = '''__BAD_TERMINATOR__'''
cases = [
    ("garbage", "", "Failed to parse IR: line 1, column 1: "),
    ("module {\\n  module @inner {}\\n}\\n", "", "Failed to parse IR: line 2, column 3: nested modules"),
    (program([], ["!vondrel.scalar"], ['%c = "vond.constant.i64"() <{value = 1 : i64}> : () -> i64',
                                       '%s = "vondrel.make_scalar.str"(%c) : (i64) -> !vondrel.scalar'], ["%s"]),
     "", "Failed to parse IR: line 5, column 10: 'vondrel.make_scalar.str' op operand #0 must be"),
    (BAD_TERMINATOR, "-O0", "Compilation failed"),
    (BAD_TERMINATOR, "", "Compilation failed"),
]
for ir, flags, message in cases:
    try:
        run(ir, output_types=["!vondrel.scalar"] if "make_scalar" in ir else [], flags=flags)
    except RuntimeError as e:
        assert str(e).startswith(message), (message, str(e))
    else:
        raise AssertionError(message)
print("done")
""".replace("__BAD_TERMINATOR__", BAD_TERMINATOR)
    proc = python_subprocess(code)
    assert proc.returncode == 0 and proc.stdout == "done\n", proc.stderr
    assert proc.stderr == ""
    sink = tmp_path / "log.txt"
    proc = python_subprocess(f"import vondrel_ext as v; v.set_file_log_sink({str(sink)!r})\n" + code,
                             env={"VOND_LOG_LEVEL": "2"})
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    text = sink.read_text()
    assert "error: custom op 'garbage' is unknown" in text
    assert "error: expected 'tfrt.return' to end the function" in text
