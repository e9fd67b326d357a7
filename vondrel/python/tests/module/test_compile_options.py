"""VondrelContext, PassOptions, VondrelCompileOptions and ParseVondrelFlags."""
import gc

import pytest

import vondrel_ext as v


def test_defaults():
    o = v.VondrelCompileOptions()
    assert o.target == "zelk" and o._pd_version_under2 is False and o.pass_options == {}
    p = v.PassOptions()
    assert p.enabled is False and p.options == ""
    v.VondrelContext()


def test_target_and_pandas_flag_read_and_write_by_value():
    o = v.VondrelCompileOptions()
    o.target = "vond-test"
    o._pd_version_under2 = True
    assert o.target == "vond-test" and o._pd_version_under2 is True
    with pytest.raises(TypeError):
        o.target = 3


def test_pass_options_are_views_of_stored_entries():
    o = v.VondrelCompileOptions()
    p = v.PassOptions()
    p.enabled = True
    p.options = "merge=true"
    o.pass_options = {"binop2": p, "pushdown": v.PassOptions()}
    # Stored as copies: changing the assigned object changes nothing.
    p.enabled = False
    d = o.pass_options
    assert sorted(d) == ["binop2", "pushdown"]
    assert d["binop2"].enabled is True and d["binop2"].options == "merge=true"
    assert d["pushdown"].enabled is False
    # Each read is a new dict; adding keys to it stores nothing.
    d["join"] = v.PassOptions()
    assert "join" not in o.pass_options and o.pass_options is not d
    # Its values are views: writing one changes the stored entry.
    d["pushdown"].enabled = True
    d["pushdown"].options = "proj=on"
    assert o.pass_options["pushdown"].enabled is True
    assert o.pass_options["pushdown"].options == "proj=on"


def test_view_survives_replacement_of_the_map_and_its_options_object():
    o = v.VondrelCompileOptions()
    o.pass_options = {"pushdown": v.PassOptions()}
    view = o.pass_options["pushdown"]
    o.pass_options = {}
    # The replaced entry lives on in the view and is detached from the options.
    view.enabled = True
    view.options = "x" * 1000
    assert view.enabled and o.pass_options == {}
    del o
    gc.collect()
    assert view.options == "x" * 1000


@pytest.mark.parametrize("value", [
    [("binop2", v.PassOptions())],  # not a dict
    {"binop2": None},
    {"binop2": {"enabled": True}},
    {3: v.PassOptions()},
])
def test_pass_options_assignment_refused_changes_nothing(value):
    o = v.VondrelCompileOptions()
    o.pass_options = {"pat": v.PassOptions()}
    with pytest.raises(TypeError):
        o.pass_options = value
    assert list(o.pass_options) == ["pat"]


def test_pass_options_accepts_dict_subclass():
    class D(dict):
        pass
    o = v.VondrelCompileOptions()
    o.pass_options = D(groupby=v.PassOptions())
    assert list(o.pass_options) == ["groupby"]


# Returned value and target afterwards; flags that change nothing visible from
# Python (-O0, -B) are checked through execute in test_execute.py.
@pytest.mark.parametrize("flags, result, target", [
    ("", 0, "zelk"),
    ("   ", 0, "zelk"),
    ("-t vond-test", 0, "vond-test"),
    ("--target vond-test", 0, "vond-test"),
    ('-t "vond-test"', 0, "vond-test"),
    ("-t", -1, "zelk"),
    ("-O0", 0, "zelk"),
    ("-O0 -x", -1, "zelk"),
    ("-t a -x -t b", -1, "a"),  # tokens before the invalid one stay applied
    ("-Bzelk,block_size=10", 0, "zelk"),
    ("-Bzelk,a", -1, "zelk"),
    ('-t "open', -1, "zelk"),
])
def test_flags(flags, result, target):
    o = v.VondrelCompileOptions()
    assert v.ParseVondrelFlags(flags, o) == result
    assert o.target == target


def test_flags_refuse_none():
    with pytest.raises(TypeError):
        v.ParseVondrelFlags("", None)
