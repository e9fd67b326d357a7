"""The module's inventory: names in registration order, submodules, classes
without constructors, positional-only arguments, exception classes."""
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

TABLE_CLASS = "tfrt::RCReference<tfrt::AsyncValue>"

MODULE_NAMES = [
    "execute", "ParseVondrelFlags", "set_file_log_sink", "write_log",
    "VondrelContext", "PassOptions", "VondrelCompileOptions", "FunctionInvocation",
    "ExecutionLogger", TABLE_CLASS, "Metadata", "ColumnMetadata", "AdditionalColumnMetadata",
    "IndexMetadata", "IndexMetadataIndex", "IndexMetadataIndexRange", "ColumnName", "metadata",
    "VectorOrScalarOfColumnNames", "Shape", "Scalar", "ReadCSVOptions", "AggregateOptions",
    "WriteParquetOptions", "tracing", "program_cache", "OSError", "AssertionError", "IndexingError",
    "InvalidIndexError", "MergeError", "NotImplementedError", "SpecificationError",
]


def test_names_in_registration_order():
    names = [n for n in vars(v) if not n.startswith("__")]
    assert names == MODULE_NAMES
    assert v.__doc__ == "Vondrel Python Native Extension"
    assert [n for n in vars(v.tracing) if not n.startswith("__")] == [
        "TracingLevel", "TracingScopeHolder", "enable_tracing", "disable_tracing",
        "push_tracing_scope", "pop_tracing_scope", "to_json"]
    # The shape rules other than projection are there for tools and tests
    # only, under names with a leading underscore.
    assert [n for n in vars(v.metadata) if not n.startswith("__")] == [
        "project", "_join", "_join_plan", "_groupby_agg", "_groupby_agg_plan", "_index_names"]
    assert v.metadata.__doc__ is None


@pytest.mark.parametrize("name", [TABLE_CLASS, "AdditionalColumnMetadata", "ColumnName",
                                  "VectorOrScalarOfColumnNames", "Shape"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError, match="No constructor defined!"):
        getattr(v, name)()
    assert getattr(v, name).__name__ == name


def test_tracing_holder_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        v.tracing.TracingScopeHolder()


@pytest.mark.parametrize("call", [
    lambda: v.write_log(text="x"),
    lambda: v.set_file_log_sink(path="x"),
    lambda: v.ParseVondrelFlags(flags="", options=v.VondrelCompileOptions()),
    lambda: v.Scalar.make_int64(v=1),
    lambda: v.ColumnName.Single(scalar=v.Scalar(None)),
    lambda: v.IndexMetadataIndexRange(start=0, stop=1, step=1),
    lambda: v.tracing.to_json(x=1),
    lambda: v.metadata.project(metadata=None, names=None, intersect=False),
])
def test_arguments_are_positional_only(call):
    with pytest.raises(TypeError, match="incompatible"):
        call()


# Each class is the module's own and derives from the built-in it is named
# after, or from the base of pandas' class of that name.
EXCEPTION_BASES = {
    "OSError": OSError,
    "AssertionError": AssertionError,
    "IndexingError": pd.errors.IndexingError.__base__,
    "InvalidIndexError": pd.errors.InvalidIndexError.__base__,
    "MergeError": pd.errors.MergeError.__base__,
    "NotImplementedError": NotImplementedError,
    "SpecificationError": pd.errors.SpecificationError.__base__,
}


def test_exception_classes():
    assert pd.errors.MergeError.__base__ is ValueError
    for name, base in EXCEPTION_BASES.items():
        cls = getattr(v, name)
        assert cls.__bases__ == (base,), name
        assert cls is not base and issubclass(cls, Exception)
        assert cls.__module__ == "vondrel_ext" and cls.__name__ == name


def test_refusals_are_caught_by_the_builtin_class():
    # a refusal the README lists, and a merge pandas refuses with its MergeError
    with pytest.raises(NotImplementedError) as refused:
        ph.run_op("project", pd.DataFrame({"c": [1, "a"]}), ["c"])
    assert type(refused.value) is v.NotImplementedError
    left = pd.DataFrame({"k": [1, 2], "x": [1, 2]})
    right = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("k", "a"), ("x", "b")]))
    with pytest.raises(ValueError) as refused:
        ph.run_op("join", left, right, "inner", [], [], [], "_x", "_y", leftIndex=True,
                  rightIndex=True)
    assert type(refused.value) is v.MergeError


def test_tracing_level_enum():
    level = v.tracing.TracingLevel
    assert [(m.name, m.value) for m in level.__members__.values()] == [
        ("NONE", 0), ("Default", 1), ("Verbose", 2), ("Debug", 3)]
    assert not hasattr(v.tracing, "Default")  # members are not exported
    assert level.Default != 1  # not arithmetic
    with pytest.raises(TypeError):
        level.Default < level.Debug  # noqa: B015
    assert int(level(7)) == 7 and level(value=2) == level.Verbose
    assert hash(level.Debug) == hash(3)


def test_classes_take_no_dynamic_attributes():
    with pytest.raises(AttributeError):
        v.PassOptions().extra = 1
