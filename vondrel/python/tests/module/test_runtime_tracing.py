import json
import threading

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext

tracing = vondrel_ext.tracing
Level = tracing.TracingLevel


def trace(level, body):
    tracing.enable_tracing(level)
    try:
        body()
    finally:
        tracing.disable_tracing()
    return tracing.to_json()


def names(doc):
    events = json.loads(doc)["traceEvents"]
    assert events[-1] == {}
    return [e["name"] for e in events[:-1]]


def test_levels_enum():
    assert [int(x) for x in (Level.NONE, Level.Default, Level.Verbose, Level.Debug)] == [0, 1, 2, 3]


def test_scopes_by_level_and_document_order():
    def body():
        outer = tracing.push_tracing_scope(Level.Default, "outer")
        inner = tracing.push_tracing_scope(Level.Default, 'in"ner\\')
        skipped = tracing.push_tracing_scope(Level.Verbose, "verbose")
        tracing.pop_tracing_scope(skipped)  # not recorded, but pops fine
        tracing.pop_tracing_scope(inner)
        tracing.pop_tracing_scope(outer)

    doc = trace(Level.Default, body)
    # Newest finished first: the outer scope closed last.
    assert names(doc) == ["outer", 'in"ner\\']
    event = json.loads(doc)["traceEvents"][0]
    assert event["ph"] == "X" and event["pid"] == 0
    assert event["dur"] >= 0


def test_counted_enable_and_disable_without_enable():
    trace(Level.Default, lambda: None)
    before = tracing.to_json()
    tracing.disable_tracing()
    assert tracing.to_json() == before
    tracing.enable_tracing(Level.Default)
    tracing.enable_tracing(Level.Default)
    tracing.disable_tracing()
    assert tracing.to_json() == ""
    tracing.disable_tracing()
    assert names(tracing.to_json()) == []


def test_double_pop_raises_runtime_error():
    holder = tracing.push_tracing_scope(Level.Default, "x")
    tracing.pop_tracing_scope(holder)
    with pytest.raises(RuntimeError, match="tried to pop the TracingScope which was already popped"):
        tracing.pop_tracing_scope(holder)


def test_scopes_from_python_threads():
    def worker(i):
        for _ in range(100):
            tracing.pop_tracing_scope(tracing.push_tracing_scope(Level.Default, f"w{i}"))

    def body():
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    got = names(trace(Level.Default, body))
    assert sorted(got) == sorted(f"w{i}" for i in range(4) for _ in range(100))


def test_scope_activity_by_level_and_clamp():
    # Off: a Default scope is inactive; popping it once works, twice raises.
    off = tracing.push_tracing_scope(Level.Default, "off")
    tracing.pop_tracing_scope(off)
    with pytest.raises(RuntimeError, match="already popped"):
        tracing.pop_tracing_scope(off)
    # A NONE scope is always active: recorded even while tracing is off, and
    # written with the next document.
    tracing.pop_tracing_scope(tracing.push_tracing_scope(Level.NONE, "always"))

    def body():
        # Level 7 is clamped to Debug, so Debug scopes record; level 4 never.
        tracing.pop_tracing_scope(tracing.push_tracing_scope(Level.Debug, "debug"))
        tracing.pop_tracing_scope(tracing.push_tracing_scope(Level(4), "four"))

    got = names(trace(Level(7), body))
    assert "always" in got and "debug" in got and "four" not in got and "off" not in got


def test_nested_enable_keeps_recording_until_last_disable():
    tracing.enable_tracing(Level.Default)
    tracing.enable_tracing(Level.Verbose)  # the level follows at once
    tracing.pop_tracing_scope(tracing.push_tracing_scope(Level.Verbose, "verbose"))
    tracing.disable_tracing()
    assert tracing.to_json() == ""
    tracing.disable_tracing()
    assert names(tracing.to_json()) == ["verbose"]


def test_pop_refuses_none():
    with pytest.raises(TypeError):
        tracing.pop_tracing_scope(None)


# ---------------------------------------------------------------------------
# The scopes of the backend's traced kernels, recorded while a program runs.

def _program(op, *operands, **attributes):
    body = ph.Body()
    body.output(body.op(op, *operands, **attributes))
    return body


def _kernel_scopes(body, flags):
    """The kernel scopes of one run of `body`, and the ValueError it raised."""
    error = None
    tracing.enable_tracing(Level.Default)
    try:
        body.run_once(flags)
    except ValueError as e:
        error = e
    finally:
        tracing.disable_tracing()
    return [n for n in names(tracing.to_json()) if n.startswith("kernel:")], error


_DF = pd.DataFrame({"k": [1, 2, 1, 2, 3], "a": [1.5, np.nan, 2.5, 0.5, 3.0], "c": [4, 5, 6, 7, 8]})
_MASK = pd.DataFrame({"m": [True, False, True, True, False]})
_AGG = dict(as_index=True, dropna=True, sort=True)

# (case, program, its scope's text: whole, or its start when it ends in "&")
SCOPE_CASES = [
    ("group-by, one function", lambda: _program("groupby_agg", _DF, ["k"], ["sum"], [], [], **_AGG),
     "kernel:GroupByAggregate?shape=5,3&num_keys=1&num_funcs=1&num_columns=0"),
    ("group-by, two keys and a named column",
     lambda: _program("groupby_agg", _DF, ["k", "c"], [["sum", "max"]], ["a"], [], **_AGG),
     "kernel:GroupByAggregate?shape=5,3&num_keys=2&num_funcs=1&num_columns=1"),
    ("group-by through a selection",
     lambda: _program("groupby_select_agg", _DF, ["k"], ["mean", "min"], ["a", "c"], [],
                      ["a", "c"], **_AGG),
     "kernel:GroupByAggregate?shape=5,3&num_keys=1&num_funcs=2&num_columns=2"),
    ("rolling", lambda: _program("rolling_aggregate", _DF[["a", "c"]], 3, -1, "sum"),
     "kernel:RollingAggregate?window=3&min_periods=-1&funcs=sum&shape=5,2&dtypes=double,int64"),
    ("rolling refused", lambda: _program("rolling_aggregate", _DF[["c"]], -2, 1, "mean"),
     "kernel:RollingAggregate?window=-2&min_periods=1&funcs=mean&shape=5,1&dtypes=int64"),
    ("filter", lambda: _program("filter", _DF, _MASK, no_align=True),
     "kernel:Filter?table=5,3&filter=5,1"),
    ("sort", lambda: _program("sort_values", _DF, ["a"], [True], ignore_index=False,
                              is_series=False, na_pos=True, stable=False),
     "kernel:SortValues?shape=5,3&dtypes=int64,double,int64&na_pos=1&is_series=0&ignore_index=0&"),
    ("dropna", lambda: _program("dropna", _DF, [], 0, ignore_index=False, is_any=True, thresh=1),
     "kernel:Dropna?shape=5,3&"),
    ("correlation", lambda: _program("table_corr", _DF, "pearson", min_periods=1,
                                     numeric_only=True),
     "kernel:CorrTable?shape=5,3&dtypes=int64,double,int64&"),
]


@pytest.mark.parametrize("case, make, scope", SCOPE_CASES, ids=[c[0] for c in SCOPE_CASES])
def test_kernel_scopes_of_a_program(case, make, scope):
    body = make()
    for flags in ("", "-O0"):
        got, error = _kernel_scopes(body, flags)
        assert (error is not None) == (case == "rolling refused"), error
        matching = [n for n in got if n == scope or (scope.endswith("&") and n.startswith(scope))]
        assert len(matching) == 1, (flags, got)


def test_kernel_scopes_are_recorded_only_while_tracing():
    body = SCOPE_CASES[0][1]()
    body.run_once("")
    assert names(trace(Level.Default, lambda: None)) == []
