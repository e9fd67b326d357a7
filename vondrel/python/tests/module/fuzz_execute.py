"""Random requests for execute: mutated program texts, random type strings and
values. Run as a script (see test_fuzz.py): `fuzz_execute.py SEED COUNT`.
Every request must end in a result or a Python exception; a crash of the
interpreter is the failure this looks for. Prints the number of requests, how
many returned, how many raised and how many used a value defined later in an
inner region (see uses_a_later_inner_definition)."""
import random
import re
import sys

import vondrel_ext as v
from programs import (MAKE_TABLE, PROGRAM_A, PROGRAM_A_INPUT_TYPES, PROGRAM_A_OUTPUT_TYPES, READ_TABLE,
                      READ_TABLE_OUTPUT_TYPES, failing_program, program, scalar_program)

TYPES = ["!vondrel.pyobj", "!vondrel.scalar", "!vondrel.metadata", "!vondrel.table", "!tfrt.chain",
         "!vondrel.read_csv_options", "!vondrel.aggregate_options", "!vondrel.write_parquet_options",
         "!tfrt.string", "!vondrel.shape", "!vondrel.vector_or_scalar_of_str", "tuple<!tfrt.string>",
         "tuple<>", "i64", "i1", "f64", "!vondrel.column_name", "!vondrel.foo", "", "tuple", "!",
         "!vondrel.optional<!tfrt.string>", "\x00", "!tfrt.chain ", "é"]

TOKENS = ["(", ")", "{", "}", "<", ">", "[", "]", "%0", "%1", "%arg0", "%arg1", "%t", "%o#0", "%o#1",
          ":", "->", ",", "=", "^bb0", "^bb1", '"tfrt.return"', '"vond.get_string"',
          '"vondrel.make_scalar.str"', '"vondrel.from_pandas.frame.metadata"', '"vondrel.get_shape"',
          '"tfrt.merge.chains"', '"tfrt.new.chain"', '"func.func"', "!vondrel.table", "!tfrt.chain",
          "!vondrel.scalar", "!vondrel.metadata", "i64", "i1", "tuple<", "\"", "\\", "0", "-1",
          "4294967296", "9223372036854775808", "1.5e308", "true", "loc(", "#", "@main", "sym_name",
          "function_type", "value", "\n", " ", "\x00", "\xff"]

# Seed programs with their own input and output types ("table" stands for a
# table made by an earlier request).
SEEDS = [
    (PROGRAM_A, PROGRAM_A_INPUT_TYPES, ["obj", "scalar", None], PROGRAM_A_OUTPUT_TYPES),
    (READ_TABLE, ["!vondrel.table", "!tfrt.chain"], ["table", None], READ_TABLE_OUTPUT_TYPES),
    (MAKE_TABLE, ["!vondrel.pyobj", "!vondrel.metadata"], [[1, 2], "metadata"], ["!vondrel.table"]),
    (failing_program("KeyError: k", "x"), [], [], ["!vondrel.scalar"] * 2),
    (scalar_program("time64:1:us:5"), [], [], ["!vondrel.scalar"]),
    (program([], [], [], []), [], [], []),
]


# A value name; group 2 marks a definition: an operation result (`%x =`,
# `%x:2 =`) or a block argument (`%x: type`).
NAME = re.compile(r'%([A-Za-z0-9_$.-]+)(?:(?::\d+)?(\s*=)|(:(?!\d)))?')


def uses_a_later_inner_definition(text):
    """Whether some value is used before its definition (an operation result
    or a block argument) and that definition lies in a more deeply nested
    region. MLIR 19's parser frees a block that such a use still references
    when it cleans up after a later error (heap corruption, seen under
    valgrind): the parse entry refuses these texts, and the run counts them to
    show that the mix holds them."""
    depth, first_use, defined = 0, {}, set()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif c == "%":
            m = NAME.match(text, i)
            if m:
                name = m.group(1)
                if m.group(2) or m.group(3):
                    if name in first_use and first_use[name] < depth and name not in defined:
                        return True
                    defined.add(name)
                elif name not in defined:
                    first_use.setdefault(name, depth)
                i = m.end()
                continue
        i += 1
    return False


def mutate(rng, text):
    for _ in range(rng.randint(1, 4)):
        n = len(text)
        op = rng.randrange(5)
        i = rng.randrange(n + 1)
        if op == 0 and n:
            text = text[:i] + text[i + rng.randint(1, 20):]
        elif op == 1:
            text = text[:i] + rng.choice(TOKENS) + text[i:]
        elif op == 2 and n:
            j = min(n, i + rng.randint(1, 40))
            text = text[:j] + text[i:j] + text[j:]
        elif op == 3:
            lines = text.split("\n")
            a, b = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[a], lines[b] = lines[b], lines[a]
            text = "\n".join(lines)
        else:
            for old in rng.sample(TYPES[:12], 2):
                if old in text:
                    text = text.replace(old, rng.choice(TYPES), 1)
                    break
    return text


def main(seed, count):
    rng = random.Random(seed)
    ctx = v.VondrelContext()
    name = v.ColumnName.Single(v.Scalar.make_string("a"))
    md = v.Metadata([v.ColumnMetadata(name)], [], v.ColumnName.none(), False)
    opts = v.VondrelCompileOptions()
    opts.target = "vond-test"
    table = None
    ran = 0
    values = [None, 1, 1.5, "x", b"y", object(), v.Scalar.make_int64(1), v.Scalar(None), md,
              v.ReadCSVOptions(), v.AggregateOptions(), v.WriteParquetOptions(), [1], {}]
    raised = later = 0
    for k in range(count):
        if k % 50 == 0:
            try:
                inv = v.FunctionInvocation()
                inv.ir = MAKE_TABLE
                inv.input_types = ["!vondrel.pyobj", "!vondrel.metadata"]
                inv.input_values = [[1, 2], md]
                inv.output_types = ["!vondrel.table"]
                table = v.execute(ctx, opts, inv, None)[0]
                values.append(table)
            except Exception as e:  # noqa: BLE001
                raise AssertionError(f"the table request failed: {e!r}")
        base, in_types, in_values, out_types = rng.choice(SEEDS)
        ir = mutate(rng, base) if rng.random() < 0.7 else base
        later += uses_a_later_inner_definition(ir)
        inv = v.FunctionInvocation()
        inv.ir = ir
        if rng.random() < 0.4:
            # The seed's own signature, with values that fit it most of the time.
            known = {"obj": object(), "scalar": rng.choice([v.Scalar.make_int64(1), 2.5]),
                     "table": table, "metadata": md}
            inv.input_types = list(in_types)
            inv.input_values = [known.get(x, x) if isinstance(x, str) else x for x in in_values]
            if rng.random() < 0.3 and inv.input_values:
                inv.input_values[rng.randrange(len(inv.input_values))] = rng.choice(values)
            inv.output_types = list(out_types)
        else:
            n_in = rng.randint(0, 4)
            inv.input_types = [rng.choice(TYPES) for _ in range(n_in)]
            inv.input_values = [rng.choice(values) for _ in range(n_in + (rng.random() < 0.05))]
            inv.output_types = [rng.choice(TYPES) for _ in range(rng.randint(0, 5))]
        o = v.VondrelCompileOptions()
        o.target = "vond-test"
        v.ParseVondrelFlags(rng.choice(["", "-O0"]), o)
        try:
            v.execute(ctx, o, inv, v.ExecutionLogger() if rng.random() < 0.5 else None)
            ran += 1
        except Exception:  # noqa: BLE001
            raised += 1
    print(count, ran, raised, later)


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
