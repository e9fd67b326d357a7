"""Calls whose input frames another Python thread writes in place meanwhile.

`execute` runs its kernels without the interpreter lock, so other Python
threads run beside a call, and one may write a frame the call is reading
(pandas' own setter, `df.iloc[:, j] = values`, writes the NumPy memory the
call's columns share). A value written meanwhile may be read as either
value; the process never dies for it.

Each family runs in a child interpreter under a watchdog: a writer thread
rewrites one input column without pause, cycling through values that break
what a kernel would assume of values it read twice (counts of other sizes,
positions beyond the rows, keys spread over the whole int64 range, NaN and
NaT, text of other lengths, None and numbers among text, other categories),
while the main thread calls the family's programs. Every call gives a result
or the exception a value written meanwhile may make (never the engine's own
RuntimeError). Between those calls, in every round, a control call reads
only columns no writer touches (of the same frame where it has such columns)
and must give pandas' answer, computed before the writer starts: a call that
went wrong for other calls' input shows there. The child prints one line per
case and exits 0.

An on-demand stress run repeats every child: VONDREL_STRESS_RUNS=20 (each
child run that many times, side by side)."""
import concurrent.futures
import os
import subprocess
import textwrap

import pytest

WATCHDOG = 120
RUNS = int(os.environ.get("VONDREL_STRESS_RUNS", "1"))

PRELUDE = """
import collections, threading
import numpy as np
import pandas as pd
import program_helper as ph

n = 100_000
rng = np.random.default_rng(5)
ROUNDS = 12

def run(name, call, frame, column, versions, control):
    # The writer rewrites `column` of `frame` in place, version after version,
    # while the calls run; `control` is (a call, pandas' answer to it) over
    # columns the writer leaves alone, and must answer as pandas every round.
    stop = threading.Event()
    j = frame.columns.get_loc(column)
    control_call, pandas_answer = control
    expected = pandas_answer()

    def write():
        k = 0
        while not stop.is_set():
            frame.iloc[:, j] = versions[k % len(versions)]
            k += 1

    writer = threading.Thread(target=write)
    writer.start()
    outcomes = collections.Counter()
    try:
        for _ in range(ROUNDS):
            try:
                call()
                outcomes["answered"] += 1
            except Exception as e:  # any Python exception is an answer
                outcomes[type(e).__name__] += 1
            ph.assert_like_pandas(control_call(), expected)
            outcomes["control"] += 1
    finally:
        stop.set()
        writer.join()
    print(name, dict(sorted(outcomes.items())), flush=True)

def op(name, *operands, **attributes):
    return lambda: ph.run_op(name, *operands, flags=("",), **attributes)

def sort(frame, key):
    return op("sort_values", frame, [key], [True], ignore_index=False, is_series=False,
              na_pos=False, stable=True)

def group_sum(frame, key, value="v", dropna=True):
    return op("groupby_agg", frame, [key], ["sum"], [value], [], as_index=True, dropna=dropna,
              sort=True)

def summed(frame, key="g", value="v"):
    # The control of a frame whose `key` and `value` no writer touches.
    return group_sum(frame, key, value), lambda: frame.groupby(key)[[value]].sum()

def groups():
    return rng.integers(0, 50, n)

def merge(left, right, key):
    def call():
        b = ph.Body()
        b.force_series = False
        b.output(b.op("join", b.table(left), b.table(right), "inner", [key], [], [], "_x", "_y",
                      leftIndex=False, rightIndex=False))
        b.run_once("")
    return call

wide = [rng.integers(0, 100, n), rng.integers(-2**62, 2**62, n), np.full(n, -1, np.int64)]
"""

FAMILIES = {
    "rows": """
counts = pd.DataFrame({"c": np.ones(n, np.int64)})
values = pd.DataFrame({"v": rng.integers(0, 1000, n)})
unwritten = sort(values, "v"), lambda: values.sort_values("v", kind="stable")
few_large = np.zeros(n, np.int64)
few_large[::1000] = 500
run("repeat counts", op("repeat.vector", values, counts), counts, "c",
    [np.ones(n, np.int64), few_large, np.zeros(n, np.int64), np.full(n, 3, np.int64)],
    unwritten)
positions = pd.DataFrame({"p": rng.integers(0, n, n)})
run("take positions", op("take_rows", values, positions, check_boundary=True,
                         check_negative=True, ignore_index=True, is_scalar=False),
    positions, "p", [rng.integers(0, n, n), np.full(n, 10**12, np.int64),
                     np.full(n, -10**12, np.int64)], unwritten)
ints = pd.DataFrame({"k": rng.integers(0, 100, n), "v": np.arange(n), "g": groups()})
run("sort int64 keys", sort(ints, "k"), ints, "k", wide, summed(ints))
floats = pd.DataFrame({"k": rng.normal(size=n), "v": np.arange(n), "g": groups()})
run("sort float64 keys", sort(floats, "k"), floats, "k",
    [rng.normal(size=n), np.full(n, np.nan), rng.normal(size=n) * 1e300], summed(floats))
""",
    "groupby": """
frame = pd.DataFrame({"k": rng.integers(0, 100, n), "v": rng.normal(size=n), "g": groups()})
run("group-by int64 keys", group_sum(frame, "k"), frame, "k", wide, summed(frame))
def groupwise():
    ph.run_op("groupby_transform", frame, ["k"], ["median"], ["v"], [], flags=("",))
    ph.run_op("groupby_head", frame, ["k"], ["v"], 3, dropna=True, with_selector=True,
              flags=("",))
    ph.run_op("groupby_rank", frame, ["k"], "average", "keep", ascending=True, dropna=True,
              flags=("",))
run("transform, head and rank keys", groupwise, frame, "k", wide, summed(frame))
run("drop_duplicates keys", op("drop_duplicates", frame, ["k"], "first", ignore_index=False,
                               keep_org_index_when_no_dup=False), frame, "k", wide,
    summed(frame))
frame["k"] = rng.integers(0, 100, n)
run("rank values", op("groupby_rank", frame, ["k"], "average", "keep", ascending=True,
                      dropna=True), frame, "v",
    [rng.normal(size=n), np.full(n, np.nan), rng.normal(size=n) * 1e300],
    summed(frame, "g", "k"))
times = pd.date_range("2000", periods=n, freq="s").values
dated = pd.DataFrame({"t": times.copy(), "v": rng.normal(size=n), "g": groups()})
run("group-by datetime keys", group_sum(dated, "t", dropna=False), dated, "t",
    [times, np.full(n, np.datetime64("NaT"), "M8[ns]"),
     rng.integers(-2**62, 2**62, n).astype("M8[ns]")], summed(dated))
""",
    "join": """
ROUNDS = 30  # a join of these sides is quick
left = pd.DataFrame({"k": rng.integers(0, 1000, n), "w": rng.normal(size=n), "g": groups()})
right = pd.DataFrame({"k": np.arange(1000), "y": rng.normal(size=1000)})
run("join left keys", merge(left, right, "k"), left, "k", wide, summed(left, "g", "w"))
left["k"] = rng.integers(0, 1000, n)
run("join right keys", merge(left, right, "k"), right, "k",
    [np.arange(1000), rng.integers(-2**62, 2**62, 1000), np.full(1000, 5, np.int64)],
    summed(left, "k", "w"))
""",
    "text": """
words = np.array([f"w{i}" * (i % 7) for i in range(500)], dtype=object)
frame = pd.DataFrame({"s": words[rng.integers(0, 500, n)], "v": rng.normal(size=n),
                      "g": groups()})
right = pd.DataFrame({"s": words, "y": np.arange(500)})
versions = [words[rng.integers(0, 500, n)], np.array(["x" * 300] * n, dtype=object),
            np.array([None] * n, dtype=object), np.arange(n).astype(object)]
run("string methods", op("str_unary_method", frame[["s"]], "upper"), frame, "s", versions,
    summed(frame))
def keyed():
    group_sum(frame, "s")()
    merge(frame, right, "s")()
    sort(frame, "s")()
run("text keys", keyed, frame, "s", versions, summed(frame))
codes = pd.DataFrame({"c": pd.Categorical(rng.choice(list("abcde"), n), categories=list("abcde")),
                      "v": rng.normal(size=n), "g": groups()})
def categorical():
    group_sum(codes, "c")()
    sort(codes, "c")()
run("categorical codes", categorical, codes, "c",
    [pd.Categorical(rng.choice(list("abcde"), n), categories=list("abcde")),
     pd.Categorical([None] * n, categories=list("abcde"))], summed(codes))
""",
}


def _run(python_subprocess, code):
    try:
        r = python_subprocess(code, timeout=WATCHDOG)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else e.stdout or ""
        return "hung", out, ""
    return r.returncode, r.stdout, r.stderr


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_a_frame_written_during_the_call_never_ends_the_process(python_subprocess, family):
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(FAMILIES[family])
    cases = FAMILIES[family].count('\nrun("')
    with concurrent.futures.ThreadPoolExecutor(min(RUNS, 4)) as pool:
        results = list(pool.map(lambda _: _run(python_subprocess, code), range(RUNS)))
    for code_, out, err in results:
        lines = out.strip().splitlines()
        # A line per case: the last one names the case that did not finish.
        assert code_ == 0 and len(lines) == cases, (
            f"exit {code_} after {lines[-1:] or 'no case'}\n{out[-2000:]}\n{err[-3000:]}")
        # A RuntimeError is the engine's own failure (values read twice that
        # disagreed), not one a written value makes.
        assert "RuntimeError" not in out, out
