"""Program texts and a runner for the execute tests (backend "vond-test")."""
import vondrel_ext as v
# The writers live in the program helper; these names stay for the older tests.
from program_helper import get_string, program  # noqa: F401


PROGRAM_A = program(
    ["!vondrel.pyobj", "!vondrel.scalar", "!tfrt.chain"],
    ["!tfrt.string", "tuple<!tfrt.string, !tfrt.string>", "!vondrel.vector_or_scalar_of_str",
     "!vondrel.vector_or_scalar_of_str", "!vondrel.pyobj", "!vondrel.scalar", "!tfrt.chain"],
    [get_string("0", "alpha"),
     get_string("1", "beta"),
     '%2 = "vondrel.make_tuple.str"(%0, %1) : (!tfrt.string, !tfrt.string) -> tuple<!tfrt.string, !tfrt.string>',
     '%3 = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%0) : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str',
     '%4 = "vondrel.make_vector_or_scalar_of_str.from_vector"(%0, %1) : (!tfrt.string, !tfrt.string) -> !vondrel.vector_or_scalar_of_str'],
    ["%0", "%2", "%3", "%4", "%arg0", "%arg1", "%arg2"])
PROGRAM_A_INPUT_TYPES = ["!vondrel.pyobj", "!vondrel.scalar", "!tfrt.chain"]
PROGRAM_A_OUTPUT_TYPES = ["!tfrt.string", "tuple<!tfrt.string, !tfrt.string>",
                          "!vondrel.vector_or_scalar_of_str", "!vondrel.vector_or_scalar_of_str",
                          "!vondrel.pyobj", "!vondrel.scalar", "!tfrt.chain"]


# main(pyobj, metadata) -> table, through the test backend's from_pandas kernel
# (the table keeps the object, the metadata and len(object) as its row count).
MAKE_TABLE = program(
    ["!vondrel.pyobj", "!vondrel.metadata"], ["!vondrel.table"],
    ['%t = "vondrel.from_pandas.frame.metadata"(%arg0, %arg1) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table'],
    ["%t"])

# main(table, chain) -> the table's object, metadata and shape.
READ_TABLE = program(
    ["!vondrel.table", "!tfrt.chain"], ["!vondrel.pyobj", "!vondrel.metadata", "!vondrel.shape", "!tfrt.chain"],
    ['%o:2 = "vondrel.to_pandas.dataframe"(%arg0, %arg1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !tfrt.chain)',
     '%m:2 = "vondrel.get_metadata"(%arg0, %o#1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.metadata, !tfrt.chain)',
     '%s:2 = "vondrel.get_shape"(%arg0, %m#1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.shape, !tfrt.chain)'],
    ["%o#0", "%m#0", "%s#0", "%s#1"])
READ_TABLE_OUTPUT_TYPES = ["!vondrel.pyobj", "!vondrel.metadata", "!vondrel.shape", "!tfrt.chain"]


def options(flags="", target="vond-test"):
    o = v.VondrelCompileOptions()
    o.target = target
    assert v.ParseVondrelFlags(flags, o) == 0
    return o


def invocation(ir, input_types=(), input_values=(), output_types=()):
    inv = v.FunctionInvocation()
    inv.ir = ir
    inv.input_types = list(input_types)
    inv.input_values = list(input_values)
    inv.output_types = list(output_types)
    return inv


def run(ir, input_types=(), input_values=(), output_types=(), flags="", logger=None,
        context=None, target="vond-test"):
    return v.execute(context or v.VondrelContext(), options(flags, target),
                     invocation(ir, input_types, input_values, output_types), logger)


def scalar_program(description):
    """Returns the scalar that the test backend builds from `description`."""
    return program([], ["!vondrel.scalar"],
                   [get_string("d", description),
                    '%s = "vondrel.make_scalar.binary"(%d) : (!tfrt.string) -> !vondrel.scalar'],
                   ["%s"])


def make_table(obj, metadata, context=None):
    return run(MAKE_TABLE, ["!vondrel.pyobj", "!vondrel.metadata"], [obj, metadata],
               ["!vondrel.table"], context=context)[0]


def make_scalar(description, context=None):
    return run(scalar_program(description), output_types=["!vondrel.scalar"], context=context)[0]


def failing_program(*messages):
    """One result per message; each fails with that message as its error text."""
    body, names = [], []
    for i, message in enumerate(messages):
        body.append(get_string(f"m{i}", message))
        body.append(f'%s{i} = "vondrel.make_scalar.str"(%m{i}) : (!tfrt.string) -> !vondrel.scalar')
        names.append(f"%s{i}")
    return program([], ["!vondrel.scalar"] * len(messages), body, names)
