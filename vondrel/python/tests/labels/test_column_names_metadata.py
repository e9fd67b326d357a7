"""ColumnName, VectorOrScalarOfColumnNames, Metadata and its companions, Shape,
metadata.project."""
import gc

import numpy as np
import pytest

import vondrel_ext as v

CN = v.ColumnName
S = v.Scalar
NOT_A_NAME = "obj is not Scalar or list of Scalars"


def s(x):
    return S.make_string(x) if isinstance(x, str) else S.make_int64(x)


def single(x):
    return CN.Single(s(x))


def column(name):
    return v.ColumnMetadata(name)


def meta(*names, axis=None, index=(), multi_rows=False):
    return v.Metadata([column(single(n) if not isinstance(n, CN) else n) for n in names],
                      [column(single(n)) for n in index], axis or CN.none(), multi_rows)


def name_of(name):
    """A column name as Python sees it (through Metadata.column_names)."""
    return meta(name).column_names[0]


@pytest.mark.parametrize("make, expected", [
    (lambda: CN.Single(s("a")), "a"),
    (lambda: CN.SingleFromScalars(s("a")), "a"),
    (lambda: CN.SingleFromScalars([]), ()),
    (lambda: CN.SingleFromScalars([s("a"), [s("b")]]), ("a", ("b",))),
    (lambda: CN.SingleFromScalars([s("a"), [s("b"), s(2)]]), ("a", ("b", np.int64(2)))),
    (lambda: CN.MultiFromScalars([s("a")]), ["a"]),
    (lambda: CN.MultiFromScalars([]), []),
    (lambda: CN.MultiFromScalars((s("a"), [s("b"), s("c")])), ["a", ("b", "c")]),
    (lambda: CN.none(), None),
])
def test_round_trips(make, expected):
    got = name_of(make())
    assert got == expected and type(got) is type(expected)


def test_none_name_converts_to_the_null_scalar_value():
    assert name_of(CN.none()) is S(None).to_pandas()


@pytest.mark.parametrize("call", [
    lambda: CN.SingleFromScalars((s("a"), s("b"))),
    lambda: CN.SingleFromScalars(None),
    lambda: CN.SingleFromScalars(3),
    lambda: CN.SingleFromScalars("a"),
    lambda: CN.MultiFromScalars([(s("a"),)]),
    lambda: CN.SingleFromScalars([s("a"), [s("b"), "c"]]),
])
def test_element_that_is_no_scalar_or_list(call):
    with pytest.raises(TypeError, match=NOT_A_NAME):
        call()


@pytest.mark.parametrize("call", [
    lambda: CN.MultiFromScalars("ab"),
    lambda: CN.MultiFromScalars(b"ab"),
    lambda: CN.MultiFromScalars(3),
    lambda: CN.Single("a"),
    lambda: v.VectorOrScalarOfColumnNames.make_scalar("a"),
    lambda: v.VectorOrScalarOfColumnNames.make_vector([single("a"), "b"]),
])
def test_arguments_the_binding_cannot_load(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


@pytest.mark.parametrize("call", [
    lambda: CN.Single(None),
    lambda: v.VectorOrScalarOfColumnNames.make_scalar(None),
    lambda: v.VectorOrScalarOfColumnNames.make_vector([single("a"), None]),
    lambda: v.ColumnMetadata(None),
    lambda: v.Metadata([column(single("a")), None], [], CN.none(), False),
    lambda: v.Metadata([], [], None, False),
    lambda: v.IndexMetadataIndex(None, 0, v.IndexMetadataIndexRange(0, 1, 1)),
    lambda: v.IndexMetadataIndex(single("i"), 0, None),
    lambda: v.IndexMetadata([None]),
    lambda: meta("a").with_additional_index_metadata(None),
    lambda: v.metadata.project(None, v.VectorOrScalarOfColumnNames.make_vector([]), False),
    lambda: v.metadata.project(meta("a"), None, False),
    lambda: v.metadata._join(None, meta("a"), "inner", [], [], [], False, False, None, None),
    lambda: v.metadata._join_plan(meta("a"), meta("a"), "inner", [None], [None], None, None, False),
    lambda: v.metadata._groupby_agg(None, [], ["sum"], [], [], None, True, False),
    lambda: v.metadata._groupby_agg_plan(meta("a"), [None], ["sum"], [], [], None, True),
    lambda: v.metadata._index_names(None),
])
def test_none_where_an_object_is_needed(call):
    with pytest.raises(TypeError, match="must not be None"):
        call()


def test_self_referencing_or_deep_list_raises_recursion_error():
    loop = [s("a")]
    loop.append(loop)
    with pytest.raises(RecursionError):
        CN.SingleFromScalars(loop)
    deep = s("a")
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        CN.SingleFromScalars(deep)


def test_list_subclass_is_a_list():
    class L(list):
        pass
    assert name_of(CN.SingleFromScalars(L([s("a")]))) == ("a",)


# --- Metadata -------------------------------------------------------------------

def test_empty_metadata():
    m = v.Metadata([], [], CN.none(), False)
    assert m.column_names == []
    assert m.column_index_names == [None]
    assert m.is_multi_level_column_index is False and m.is_multilevel_row_index is False
    assert m.additional_column_metadata_vector is None and m.additional_index_metadata is None
    assert str(m) == ("Metadata(dataColumns=[],indexColumns=[],column_index_names=Null,"
                      "isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)")


def test_column_index_names_single_and_multi():
    tup = meta(axis=CN.SingleFromScalars([s("x"), s("y")]))
    assert tup.column_index_names == [("x", "y")] and not tup.is_multi_level_column_index
    multi = meta(axis=CN.MultiFromScalars([s("x"), s("y")]))
    assert multi.column_index_names == ["x", "y"] and multi.is_multi_level_column_index


def test_column_names_and_str():
    m = meta(CN.MultiFromScalars([s("a"), s("b")]), CN.SingleFromScalars([s("t"), s(1)]), "c",
             index=["i"], multi_rows=True)
    assert m.column_names == [["a", "b"], ("t", 1), "c"]
    assert m.is_multilevel_row_index is True
    assert str(m).startswith("Metadata(dataColumns=[ColumnMetadata(name=")


def test_properties_are_read_only():
    m = meta("a")
    with pytest.raises(AttributeError):
        m.column_names = []
    r = v.IndexMetadataIndexRange(0, 10, 1)
    with pytest.raises(AttributeError):
        r.start = 1


def test_index_metadata_and_views_outlive_their_parent():
    r = v.IndexMetadataIndexRange(0, 10, 1)
    assert (r.start, r.stop, r.step) == (0, 10, 1)
    ranged = v.IndexMetadataIndex(CN.none(), -1, r)
    stored = v.IndexMetadataIndex(single("i"), 0, v.IndexMetadataIndexRange(5, 6, 7))
    assert ranged.is_range_index and not stored.is_range_index
    assert stored.name == "i" and stored.pos == 0
    index = v.IndexMetadata([ranged, stored])
    entries = index.indexes
    rng = stored.range
    del index, stored, ranged
    gc.collect()
    assert [e.pos for e in entries] == [-1, 0]
    assert (rng.start, rng.stop, rng.step) == (5, 6, 7)
    assert (entries[1].range.start, entries[0].range.stop) == (5, 10)
    with pytest.raises(TypeError):
        v.IndexMetadataIndex(CN.none(), 2 ** 31, r)
    with pytest.raises(TypeError):
        v.IndexMetadataIndexRange(0, 1.5, 1)


def test_with_additional_index_metadata():
    m = meta("a")
    index = v.IndexMetadata([v.IndexMetadataIndex(CN.none(), -1, v.IndexMetadataIndexRange(0, 3, 1))])
    m2 = m.with_additional_index_metadata(index)
    assert m.additional_index_metadata is None
    got = m2.additional_index_metadata
    assert [(e.pos, e.range.stop) for e in got.indexes] == [(-1, 3)]
    assert m2.additional_column_metadata_vector is None and m2.column_names == ["a"]


def test_project():
    m = meta("a", "b", "a", index=["i"])
    VS = v.VectorOrScalarOfColumnNames
    p = v.metadata.project(m, VS.make_vector([single("a"), single("b")]), False)
    assert p.column_names == ["a", "a", "b"]
    assert v.metadata.project(m, VS.make_scalar(single("b")), False).column_names == ["b"]
    missing = VS.make_vector([single("b"), single("zz")])
    assert v.metadata.project(m, missing, False) is None
    assert v.metadata.project(m, missing, True).column_names == ["b"]
    assert v.metadata.project(m, VS.make_vector([]), False).column_names == []


def test_shape_and_additional_column_metadata_have_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        v.Shape()
    with pytest.raises(TypeError, match="No constructor defined!"):
        v.AdditionalColumnMetadata()


# --- option records ---------------------------------------------------------------

def test_option_record_defaults():
    r = v.ReadCSVOptions()
    assert (r.skiprows, r.autogenerate_column_names, r.delimiter, r.names, r.index_col,
            r.include_columns, r.default_dtype, r.comment) == (0, False, ",", [], [], [], "", "")
    assert v.AggregateOptions().ddof == 1
    w = v.WriteParquetOptions()
    assert (w.preserve_index, w.keep_range, w.compression, w.metadata) == (False, False, "", "")


def test_option_record_lists_are_copies():
    r = v.ReadCSVOptions()
    r.include_columns.append("a")
    assert r.include_columns == []
    r.include_columns = ["a", "b"]
    r.index_col = [0]
    assert r.include_columns == ["a", "b"] and r.index_col == [0]
    with pytest.raises(TypeError):
        r.names = ["a", 1]
    with pytest.raises(TypeError):
        r.skiprows = "1"
    assert r.names == [] and r.skiprows == 0
    r.set_column_type("a", "int64")
    r.set_column_type("a", "float64")
    a = v.AggregateOptions()
    a.ddof = 0
    assert a.ddof == 0


def test_shape_rules_for_tools():
    a = meta("a")
    with pytest.raises(RuntimeError, match="Unknown join type: cross"):
        v.metadata._join_plan(a, a, "cross", [], [], "_x", "_y", False)
    with pytest.raises(v.MergeError, match="Not allowed to merge between different levels"):
        v.metadata._join_plan(a, v.Metadata([], [], CN.MultiFromScalars([s("x"), s("y")]), False),
                              "inner", [], [], "_x", "_y", False)
    assert v.metadata._join(a, a, "cross", [], [], [], False, False, "_x", "_y") is None
    with pytest.raises(TypeError, match="a function spec is a str or a list of str"):
        v.metadata._groupby_agg_plan(meta("k", "a"), [single("k")], [3], [], [], None, True)
    with pytest.raises(KeyError, match="Column not found: 'q'"):
        v.metadata._groupby_agg_plan(meta("k", "a"), [single("q")], ["sum"], [], [], None, True)
    got = v.metadata._groupby_agg_plan(meta("k", "a"), [single("k")], [["sum"]], [], [], None, False)
    assert got.column_names == [["k", ""], ["a", "sum"]]
    assert v.metadata._index_names(got) == [None]
