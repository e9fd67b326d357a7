"""Program texts that crash, abort or stall MLIR's parser are refused by
execute with RuntimeError("Failed to parse IR: <reason>"), and the
interpreter survives them; programs of the usual shape run unchanged."""
import textwrap

import pytest

import vondrel_ext as v
from programs import get_string, program, run

CHAIN = '%a = "tfrt.new.chain"() : () -> !tfrt.chain'


def returning_chain(ret, define=CHAIN):
    return program([], ["!tfrt.chain"], [define], [ret])


# A function in generic form, open after its block label.
LATER_MAIN = '"func.func"() <{{function_type = () -> (), sym_name = "main"}}> ({{\n^bb0({args}):\n'

# name -> (Python expression building the text, expected reason)
REFUSED = {
    "value used across an implicit module": (
        repr('"tfrt.merge.chains"(%a) : (!tfrt.chain) -> !tfrt.chain\nmodule {\n'
             '%a = "tfrt.new.chain"() : () -> !tfrt.chain\n"bad.op"() : () -> ()\n}\n'),
        "line 2, column 1: a module must be the only top-level operation of the program "
        "(nested modules are not supported)"),
    "modules 100k deep": ("'module {' * 100000 + '}' * 100000",
                          "line 1, column 9: nested modules are not supported"),
    "huge result index": (repr(returning_chain("%a#2147483648")),
                          "result index #2147483648 is beyond the limit of 1023"),
    "large result index": (repr(returning_chain("%a#500000000")),
                           "result index #500000000 is beyond the limit of 1023"),
    "index beyond its group": (
        repr(returning_chain("%a#2", '%a:2 = "test.two"() : () -> (!tfrt.chain, !tfrt.chain)')),
        "result index #2 of %a is beyond the results of its defining operation"),
    "tuple types 200k deep": (
        "'module {\\n  func.func @f() -> ' + 'tuple<' * 200000 + 'i64' + '>' * 200000 + '\\n}\\n'",
        "line 2, column 1556: brackets nested deeper than 256 levels"),
    "array attribute 200k deep": ("'module attributes {x = ' + '[' * 200000 + ']' * 200000 + '} {}'",
                                  "line 1, column 279: brackets nested deeper than 256 levels"),
    "call-site locations 100k deep": (
        "'module {} loc(' + 'callsite(' * 100000 + '\"a\"' + ' at \"b\")' * 100000 + ')'",
        "brackets nested deeper than 256 levels"),
    "optional types 80k deep": (
        "'module {\\n  func.func @f(%x: ' + '!vondrel.optional<' * 80000 + 'i64' + '>' * 80000 + ')\\n}\\n'",
        "brackets nested deeper than 256 levels"),
    "affine sum": ("'#m = affine_map<(d0) -> (d0' + ' + d0' * 100000 + ')>\\nmodule {}\\n'",
                   "line 1, column 6: affine maps and integer sets are not supported"),
    # The parser corrupts its heap when it cleans up after an error once a use
    # has been resolved to a value defined later in another region.
    "value defined later in a region": (
        repr('"tfrt.return"(%s) : (!vondrel.scalar) -> ()\n' + LATER_MAIN.format(args="") +
             '  %d = "vond.get_string"() <{value = "x"}> : () -> !tfrt.string\n'
             '  %s = "vondrel.make_scalar.binary"(%d) : (!tfrt.string) -> !vondrel.scalar\n'
             '  "bad.op"(() : () -> ()\n}) : () -> ()\n'),
        "line 1, column 15: use of value %s before its definition"),
    "block argument defined later": (
        repr('"tfrt.return"(%arg0) : (!vondrel.scalar) -> ()\n' + LATER_MAIN.format(args="%arg0: !vondrel.scalar") +
             '  "bad.op"(() : () -> ()\n}) : () -> ()\n'),
        "line 1, column 15: use of value %arg0 before its definition"),
    "value defined later in another function": (
        repr(LATER_MAIN.format(args="") + '  %x = "tfrt.merge.chains"(%c) : (!tfrt.chain) -> !tfrt.chain\n'
             '}) : () -> ()\n' + LATER_MAIN.format(args="") + '  %c = "tfrt.new.chain"() : () -> !tfrt.chain\n'
             '  "bad.op"(() : () -> ()\n}) : () -> ()\n'),
        "line 3, column 28: use of value %c before its definition"),
    "20000-digit integer": (
        "'module attributes {x = ' + '9' * 20000 + '} {}'",
        "line 1, column 24: number literal longer than 256 characters"),
}


def test_refused_texts_leave_the_interpreter_alive(python_subprocess):
    # One fresh interpreter runs every case: a crash of any fails the test
    # with its exit status instead of taking pytest down.
    cases = "\n".join(f"    ({name!r}, {expr}, {reason!r})," for name, (expr, reason) in REFUSED.items())
    code = textwrap.dedent('''\
        from programs import run
        cases = [
        {cases}
        ]
        for name, text, reason in cases:
            try:
                run(text)
            except RuntimeError as e:
                message = str(e)
            else:
                message = "no error"
            assert message.startswith("Failed to parse IR: ") and reason in message, (name, message)
        print("survived", len(cases))
        ''').replace("{cases}", cases)
    proc = python_subprocess(code)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert f"survived {len(REFUSED)}" in proc.stdout


def test_refusal_names_its_position():
    with pytest.raises(RuntimeError) as info:
        run("module {\n  module @inner {}\n}\n")
    assert str(info.value) == "Failed to parse IR: line 2, column 3: nested modules are not supported"


def test_parser_errors_carry_their_reason():
    with pytest.raises(RuntimeError) as info:
        run(returning_chain("%a", '%a = "vond.no_such"() : () -> !tfrt.chain'))
    message = str(info.value)
    assert message.startswith("Failed to parse IR: line ") and "vond.no_such" in message


def test_result_groups_and_generic_modules_pass():
    # The host's shape: a generic-form module, result groups and their indices.
    ir = program([], ["!tfrt.string", "!tfrt.chain"],
                 [get_string("s", "x{[(<\"'"), '%c:1 = "tfrt.new.chain"() : () -> !tfrt.chain'],
                 ["%s", "%c#0"])
    assert run(ir, output_types=["!tfrt.string", "!tfrt.chain"]) == ["x{[(<\"'", None]


def test_logger_text_stays_small_for_a_much_used_long_constant():
    # One 100,000-character string used 20,000 times: the pretty text once
    # ran to 2 GB; now the string is written once, cut, with its length.
    uses = [f'%o{i} = "vondrel.make_optional.string"(%big) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>'
            for i in range(20000)]
    ir = program([], [], [get_string("big", "x" * 100000)] + uses, [])
    log = v.ExecutionLogger()
    try:
        run(ir, logger=log)
    except RuntimeError:
        pass  # the program need not run: its text is logged after the parse
    text = log.input_pretty_ir
    assert len(text) < len(ir) / 2
    assert "%c0 = '" + "x" * 200 + "...' (100000 bytes)\n" in text
    assert text.count("x" * 200) == 1


def test_logger_text_escapes_strings_and_prints_unsigned():
    # A constant cannot forge log lines or break the text's encoding.
    ir = program([], ["!vondrel.optional<!tfrt.string>", "ui64"],
                 [r'%s = "vond.get_string"() <{value = "a\0Aforged] line\00\27\C3\BF\FF"}> : () -> !tfrt.string',
                  '%u = "vond.constant.ui64"() <{value = 18446744073709551615 : ui64}> : () -> ui64',
                  '%o = "vondrel.make_optional.string"(%s) : (!tfrt.string) -> !vondrel.optional<!tfrt.string>'],
                 ["%o", "%u"])
    log = v.ExecutionLogger()
    with pytest.raises(RuntimeError):
        run(ir, output_types=["!vondrel.optional<!tfrt.string>", "ui64"], logger=log)
    assert log.input_pretty_ir == ("func @main() {\n"
                                   "  %v0 = make_optional.string('a\\nforged] line\\x00\\'\xff\\xff')\n"
                                   "  return(%v0, 18446744073709551615)\n"
                                   "}")


def test_unknown_vond_type_is_named():
    with pytest.raises(RuntimeError) as info:
        run(program(["!vond.x"], [], [], []), ["!vond.x"], [1])
    assert str(info.value) == "Failed to parse IR: line 2, column 42: unknown vond type 'x'"
