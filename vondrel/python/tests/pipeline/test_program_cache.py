"""Compiled programs kept between `execute` calls: a repeated request runs the
executable of the first; a request that differs in anything its compilation
read (the program, the type strings, the options, the pandas-version flag,
the labels and index description of its table and metadata inputs) is
compiled again; values the compilation never reads (scalar inputs, the data
and dtypes of a frame) are given to the reused executable. Every result is
compared with pandas."""
import threading

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import vondrel_frames as vf
import program_helper as ph

cache = v.program_cache


@pytest.fixture(autouse=True)
def fresh_cache():
    old = cache.set_capacity(64)
    cache.clear()
    yield
    cache.clear()
    cache.set_capacity(old)


def counts():
    s = cache.stats()
    return s["hits"], s["misses"]


def frame(edit=None):
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4.0, 5.0, 6.5], "c": ["x", "y", "z"]})
    return edit(df) if edit else df


def scaled(df, factor, columns=("a", "b")):
    """main: df[columns] * factor, the factor a scalar input."""
    b = ph.Body()
    t = b.table(df)
    p = b.op("project", t, b.value("!vondrel.vector_or_scalar_of_column_name", list(columns)))
    b.output(b.op("mul.table.scalar", p, b.scalar(vf.scalar(factor))))
    return b


def options(flags="", pd_under2=False, passes=None):
    o = v.VondrelCompileOptions()
    assert v.ParseVondrelFlags(flags, o) == 0
    o._pd_version_under2 = pd_under2
    if passes is not None:
        o.pass_options = passes
    return o


def run(body, o=None, logger=None):
    ir, types = body.text()
    inv = v.FunctionInvocation()
    inv.ir = ir
    inv.input_types = [t for t, _ in body.inputs]
    inv.input_values = [x for _, x in body.inputs]
    inv.output_types = types
    raw = v.execute(v.VondrelContext(), o or options(), inv, logger)
    if len(types) == 3 and types[0] == "!vondrel.pyobj":
        return vf.apply_metadata(raw[0], raw[1])
    return raw


def pushdown(enabled):
    p = v.PassOptions()
    p.enabled = enabled
    return {"pushdown": p}


def test_a_repeated_request_runs_the_first_executable():
    df = frame()
    first = run(scaled(df, 2))
    assert counts() == (0, 1)
    second = run(scaled(df, 2))
    assert counts() == (1, 1)
    for result in (first, second):
        ph.assert_like_pandas(result, df[["a", "b"]] * 2)
    s = cache.stats()
    assert s["entries"] == 1 and s["capacity"] == 64 and s["bytes"] > len(scaled(df, 2).text()[0])


def _index(df, index):
    df = df.copy()
    df.index = index
    return df


# (what changes, the frame, the factor, the options, whether the first
# executable is reused). A change of something the compilation reads must
# compile again; the rest reuses it and must still give pandas' answer.
CHANGES = [
    ("nothing", frame(), 2, {}, True),
    ("the scalar input's value", frame(), 3, {}, True),
    ("the data", frame(edit=lambda d: d.assign(a=[7, 8, 9])), 2, {}, True),
    ("a column's dtype", frame(edit=lambda d: d.astype({"a": "float64", "b": "int64"})), 2, {}, True),
    ("missing values", frame(edit=lambda d: d.assign(b=[np.nan, 1.0, np.nan])), 2, {}, True),
    ("an unread column's name", frame(edit=lambda d: d.rename(columns={"c": "d"})), 2, {}, False),
    ("a label's kind", frame(edit=lambda d: d.rename(columns={"c": 7})), 2, {}, False),
    ("the number of columns", frame(edit=lambda d: d.assign(e=1)), 2, {}, False),
    ("the number of rows", pd.DataFrame({"a": [1, 2, 3, 4], "b": [1.0] * 4, "c": list("wxyz")}), 2,
     {}, False),
    ("the index kind", frame(edit=lambda d: _index(d, pd.Index([10, 11, 12]))), 2, {}, False),
    ("the index name", frame(edit=lambda d: d.rename_axis("i")), 2, {}, False),
    ("the index levels", frame(edit=lambda d: _index(d, pd.MultiIndex.from_tuples(
        [(0, "p"), (1, "q"), (2, "r")]))), 2, {}, False),
    ("the column axis name", frame(edit=lambda d: d.rename_axis("cols", axis=1)), 2, {}, False),
    ("-O0", frame(), 2, {"flags": "-O0"}, False),
    ("the pandas-version flag", frame(), 2, {"pd_under2": True}, False),
    ("a backend option", frame(), 2, {"flags": "-Bzelk,block_size=-1"}, False),
    ("a pass switched off", frame(), 2, {"passes": pushdown(False)}, False),
    ("a pass switched on by name", frame(), 2, {"passes": pushdown(True)}, False),
]


@pytest.mark.parametrize("what,df,factor,opts,reused", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_compiles_again_exactly_when_the_compilation_read_it(what, df, factor, opts,
                                                                      reused):
    base = frame()
    ph.assert_like_pandas(run(scaled(base, 2)), base[["a", "b"]] * 2)
    assert counts() == (0, 1)
    result = run(scaled(df, factor), options(**opts))
    assert counts() == ((1, 1) if reused else (0, 2)), what
    ph.assert_like_pandas(result, df[["a", "b"]] * factor)
    # The changed request is kept too: a third call reuses one of the two.
    run(scaled(df, factor), options(**opts))
    assert cache.stats()["hits"] == (2 if reused else 1)


def test_labels_of_different_kinds_are_told_apart():
    # 1, 1.0, True and "1" label different columns for the compilation; each
    # frame gets its own executable and its own labels back.
    results = []
    for label in [1, 1.0, True, "1", b"1", ("1",), None]:
        df = pd.DataFrame({"a": [1, 2], label: [3, 4]})
        results.append(run(scaled(df, 2, columns=("a",))))
        ph.assert_like_pandas(results[-1], df[["a"]] * 2)
    assert counts() == (0, 7)


def test_tables_an_earlier_call_returned_are_described_by_their_labels():
    def as_table(df):
        b = ph.Body()
        b.output(b.table(df), as_pandas=False)
        return b.run_once("-O0")

    def project(table):
        b = ph.Body()
        t = b.table(table)
        b.output(b.op("project", t, b.value("!vondrel.vector_or_scalar_of_column_name", ["a"])))
        return b

    one = as_table(pd.DataFrame({"a": [1, 2], "b": [3, 4]}))
    other = as_table(pd.DataFrame({"a": [5, 6], "z": [7, 8]}))
    same_labels = as_table(pd.DataFrame({"a": [9.5, 10.5], "b": ["s", "t"]}))
    cache.clear()
    for table, expected, hits in [(one, [1, 2], 0), (one, [1, 2], 1), (other, [5, 6], 1),
                                  (same_labels, [9.5, 10.5], 2)]:
        ph.assert_like_pandas(run(project(table)), pd.DataFrame({"a": expected}))
        assert cache.stats()["hits"] == hits


def test_failures_are_not_kept_and_fail_alike_again():
    df = frame()
    bad_text = "func.func @main( {"
    inv = v.FunctionInvocation()
    inv.ir = bad_text
    messages = []
    for _ in range(2):
        with pytest.raises(RuntimeError, match="Failed to parse IR") as e:
            v.execute(v.VondrelContext(), options(), inv, None)
        messages.append(str(e.value))
    # A pass that cannot be made from its option text fails the compilation.
    bad_pass = v.PassOptions()
    bad_pass.enabled = True
    bad_pass.options = "proj"
    for _ in range(2):
        with pytest.raises(RuntimeError, match="Compilation failed") as e:
            run(scaled(df, 2), options(passes={"pushdown": bad_pass}))
        messages.append(str(e.value))
    assert messages[0] == messages[1] and messages[2] == messages[3]
    assert cache.stats()["entries"] == 0 and counts() == (0, 4)
    # A wrong signature is refused before the compilation, every time.
    body = scaled(df, 2)
    ir, types = body.text()
    for _ in range(2):
        inv = v.FunctionInvocation()
        inv.ir = ir
        inv.input_types = [t for t, _ in body.inputs]
        inv.input_values = [x for _, x in body.inputs]
        inv.output_types = types[:-1]
        with pytest.raises(RuntimeError, match="number of outputs does not match main"):
            v.execute(v.VondrelContext(), options(), inv, None)
    assert cache.stats()["entries"] == 0


def test_a_kept_program_raises_its_run_time_error_again():
    df = frame()
    expected = None
    for hits in (0, 1):
        with pytest.raises(KeyError) as e:
            run(scaled(df, 2, columns=("a", "zz")))
        expected = expected or str(e.value)
        assert str(e.value) == expected and cache.stats()["hits"] == hits
    # A frame that has the column has other labels: compiled anew, it runs.
    good = frame(edit=lambda d: d.rename(columns={"c": "zz"}))
    ph.assert_like_pandas(run(scaled(good, 2, columns=("a", "zz"))), good[["a", "zz"]] * 2)
    assert counts() == (1, 2)


def test_inputs_of_the_wrong_class_fail_as_without_the_cache():
    df = frame()
    body = scaled(df, 2)
    run(body)
    ir, types = body.text()
    bad = [("metadata", lambda vals: vals[:2] + ["not metadata"] + vals[3:], "Unable to cast"),
           ("type entry", None, "input_types\\[1\\] must be a str")]
    for what, values, message in bad:
        inv = v.FunctionInvocation()
        inv.ir = ir
        inv.input_types = [t for t, _ in body.inputs]
        inv.input_values = [x for _, x in body.inputs]
        if values is None:
            inv.input_types = [inv.input_types[0], 5] + inv.input_types[2:]
        else:
            inv.input_values = values(inv.input_values)
        inv.output_types = types
        with pytest.raises((TypeError, RuntimeError), match=message):
            v.execute(v.VondrelContext(), options(), inv, None)
    assert cache.stats()["entries"] == 1


def test_a_logger_gets_the_texts_of_every_call():
    df = frame()
    run(scaled(df, 2))
    before = counts()
    texts = []
    for _ in range(2):
        logger = v.ExecutionLogger()
        ph.assert_like_pandas(run(scaled(df, 2), logger=logger), df[["a", "b"]] * 2)
        texts.append((logger.input_pretty_ir, logger.optimized_ir, logger.optimized_pretty_ir))
        assert all(texts[-1])
    assert texts[0] == texts[1] and counts() == before


def test_the_cache_can_be_turned_off_per_call_and_for_the_process():
    df = frame()
    o = options()
    o.program_cache = False
    assert options("--no-program-cache").program_cache is False and options().program_cache
    for opts in (o, options("--no-program-cache")):
        for _ in range(2):
            ph.assert_like_pandas(run(scaled(df, 2), opts), df[["a", "b"]] * 2)
    assert counts() == (0, 0) and cache.stats()["entries"] == 0
    assert cache.set_capacity(0) == 64
    for _ in range(2):
        run(scaled(df, 2))
    assert counts() == (0, 2) and cache.stats()["entries"] == 0


def test_the_least_recently_used_program_is_dropped_first():
    cache.set_capacity(2)
    df = frame()
    programs = [scaled(df, 2, columns=cols) for cols in (("a",), ("b",), ("a", "b"))]
    run(programs[0])
    run(programs[1])
    run(programs[0])            # now the most recently used
    run(programs[2])            # drops programs[1]
    assert cache.stats()["entries"] == 2 and counts() == (1, 3)
    run(programs[0])
    run(programs[2])
    assert counts() == (3, 3)
    run(programs[1])
    assert counts() == (3, 4)
    cache.set_capacity(1)
    assert cache.stats()["entries"] == 1
    cache.clear()
    assert cache.stats() == {"hits": 0, "misses": 0, "entries": 0, "capacity": 1, "bytes": 0}


def test_threads_running_one_program_at_once():
    frames = [frame(edit=lambda d, k=k: d.assign(a=d["a"] + k)) for k in range(8)]
    errors, results = [], {}
    start = threading.Barrier(len(frames))

    def work(k):
        try:
            start.wait()
            for r in range(4):
                results[k, r] = run(scaled(frames[k], k + 1))
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(frames))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for (k, _), result in results.items():
        ph.assert_like_pandas(result, frames[k][["a", "b"]] * (k + 1))
    hits, misses = counts()
    assert hits + misses == 32 and 1 <= misses <= 8 and cache.stats()["entries"] == 1
