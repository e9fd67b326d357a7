"""`execute` runs its program with the interpreter lock released and takes it
only where Python objects are touched.

Calls that could stop for good (a kernel waiting for its pool tasks with the
lock held while those tasks, or other tasks on the same pool, wait for the
lock) each run in a child interpreter under a watchdog: every child must end
on its own within the time allowed, and every call in it must answer as
pandas answers or refuse with the class pandas raises (each call prints its
verdict; the parent counts them). The children run side by side so that the
module stays short.

Kernels over numbers run without the lock: a probe of the test build notes,
at the tracing scope the run pushes before each kernel, whether the thread
held it. Periods, whose refusal texts pyarrow builds in Python, rank without
such a text, as pandas ranks them."""
import gc
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pandas as pd
import pytest

import conftest
import program_helper as ph
import vondrel_ext as v

WATCHDOG_S = 60

_PREAMBLE = """
import threading
import numpy as np
import pandas as pd
import program_helper as ph

# 'agree' when the call answers as pandas or refuses with its class, else what
# differs.
def outcome(ours, theirs):
    try:
        expected, refusal = theirs(), None
    except Exception as e:
        refusal = e
    try:
        result = ours()
    except Exception as e:
        if refusal is not None and (isinstance(e, type(refusal))
                                    or type(e).__name__ == type(refusal).__name__):
            return "agree"
        return f"differ: {type(e).__name__}: {e} (pandas: {refusal!r})"
    if refusal is not None:
        return f"differ: an answer where pandas raises {refusal!r}"
    try:
        ph.assert_like_pandas(result, expected)
    except AssertionError as e:
        return f"differ: {e}"
    return "agree"
"""

# A column of periods (plain or categorical) or an interval categorical
# rolled: the "no kernel matching" text names the extension type, which
# pyarrow builds with the interpreter lock.
_ROLLING = _PREAMBLE + """
periods = pd.period_range("2000-01", periods=40, freq="M")
frames = {
    "period": pd.DataFrame({"p": periods}),
    "period categorical": pd.DataFrame({"p": pd.Categorical(periods)}),
    "interval categorical": pd.DataFrame(
        {"p": pd.Categorical(pd.interval_range(0, 40, periods=40))}),
}
for flags in ("", "-O0"):
    for name, df in frames.items():
        for func in ("sum", "mean", "min"):
            print(name, flags, func,
                  outcome(lambda: ph.run_op("rolling_aggregate", df, 2, -1, func, flags=(flags,)),
                          lambda: getattr(df.rolling(2), func)()))
print("done")
"""

# The group-by rank of periods over the rows of two frames put together.
_RANK_AFTER_CONCAT = _PREAMBLE + """
n = 2_000
rng = np.random.default_rng(3)
def part(seed):
    r = np.random.default_rng(seed)
    return pd.DataFrame({"k": r.integers(0, 7, n),
                         "p": pd.period_range("2001-01-01", periods=n, freq="D")[r.permutation(n)]})
a, c = part(1), part(2)
for flags in ("", "-O0"):
    for _ in range(12):
        b = ph.Body()
        b.force_series = False
        t = b.op("concat", [b.table(a), b.table(c)], ignore_index=True, no_align=False)
        b.output(b.op("groupby_rank", t, ["k"], "average", "keep", ascending=True, dropna=True))
        both = pd.concat([a, c], ignore_index=True)
        print(flags, outcome(lambda: b.run_once(flags), lambda: both.groupby("k").rank()))
print("done")
"""

# Two threads run value_counts in a loop beside threads that convert tables
# of dictionary text columns with pyarrow's to_pandas, whose tasks on the
# shared CPU pool take the interpreter lock.
_VALUE_COUNTS_BESIDE_PYARROW = _PREAMBLE + """
import pyarrow as pa
CPU = CPU_COUNT
if CPU:
    pa.set_cpu_count(CPU)
n = 200_000
rng = np.random.default_rng(5)
df = pd.DataFrame({"k": rng.integers(0, 1000, n)})
words = pa.array([f"w{i}" for i in range(500)])
columns = {f"c{j}": pa.DictionaryArray.from_arrays(
               pa.array(rng.integers(0, 500, 50_000), pa.int32()), words) for j in range(20)}
table = pa.table(columns)

# Compared by value: which of two equal counts comes first is not what this
# child is about.
expected = df["k"].value_counts().sort_index()
verdicts = []

def counts():
    for _ in range(15):
        for flags in ("", "-O0"):
            verdicts.append(outcome(
                lambda: ph.run_op("value_counts", df["k"], ascending=False, dropna=True,
                                  is_series=True, normalize=False, sort=True,
                                  flags=(flags,)).sort_index(),
                lambda: expected))

def convert():
    for _ in range(40):
        table.to_pandas()

threads = [threading.Thread(target=counts) for _ in range(2)]
threads += [threading.Thread(target=convert) for _ in range(CONVERTERS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for verdict in verdicts:
    print("value_counts", verdict)
print("done")
"""

# Each child: the number of calls it makes, each printing its verdict.
CALLS = {"rolling of periods and intervals": 18, "group-by rank of periods after a concat": 24}
CHILDREN = {
    "rolling of periods and intervals": _ROLLING,
    "group-by rank of periods after a concat": _RANK_AFTER_CONCAT,
    "value_counts beside to_pandas, 1 pool thread":
        _VALUE_COUNTS_BESIDE_PYARROW.replace("CPU_COUNT", "1").replace("CONVERTERS", "2"),
    "value_counts beside to_pandas, 2 pool threads":
        _VALUE_COUNTS_BESIDE_PYARROW.replace("CPU_COUNT", "2").replace("CONVERTERS", "2"),
    "value_counts beside to_pandas, default pool":
        _VALUE_COUNTS_BESIDE_PYARROW.replace("CPU_COUNT", "0").replace("CONVERTERS", "4"),
}


def test_calls_that_wait_for_pool_tasks_never_hang():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([conftest.PYSTUB, conftest.BUILD_PYTHON, conftest._here])
    children = {
        name: subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for name, code in CHILDREN.items()
    }
    hung, failed = [], []
    for name, child in children.items():
        try:
            out, err = child.communicate(timeout=WATCHDOG_S)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            hung.append(name)
            continue
        lines = out.rstrip().splitlines()
        verdicts = [line for line in lines[:-1] if line.endswith("agree") or "differ" in line]
        wrong = [line for line in verdicts if not line.endswith(" agree")]
        if (child.returncode != 0 or lines[-1:] != ["done"] or wrong
                or len(verdicts) != CALLS.get(name, 60)):
            failed.append((name, child.returncode, wrong[:5] or lines[-5:], err[-2000:]))
    assert not hung, f"still running after {WATCHDOG_S} s: {hung}"
    assert not failed, failed


def _numeric_frames():
    rng = np.random.default_rng(2)
    n = 50_000
    left = pd.DataFrame({"k": rng.integers(0, 100, n), "v": rng.normal(size=n),
                         "w": rng.integers(-1000, 1000, n)})
    right = pd.DataFrame({"k": np.arange(100), "r": rng.normal(size=100)})
    return left, right


_NATIVE_CALLS = [
    ("vondrel.sort_values",
     lambda l, r: ph.run_op("sort_values", l, ["v", "w"], [True, False], ignore_index=False,
                            is_series=False, na_pos=False, stable=True, flags=("",)),
     lambda l, r: l.sort_values(["v", "w"], ascending=[True, False], kind="stable")),
    ("vondrel.groupby_agg",
     lambda l, r: ph.run_op("groupby_agg", l, ["k"], ["sum", "mean"], ["v", "w"], [],
                            as_index=True, dropna=True, sort=True, flags=("",)),
     lambda l, r: l.groupby("k").agg({"v": "sum", "w": "mean"})),
    ("vondrel.join",
     lambda l, r: ph.run_op("join", l, r, "inner", ["k"], [], [], "_x", "_y", leftIndex=False,
                            rightIndex=False, flags=("",)),
     lambda l, r: l.merge(r, on="k", how="inner")),
    ("vondrel.value_counts",
     lambda l, r: ph.run_op("value_counts", l["k"], ascending=False, dropna=True, is_series=True,
                            normalize=False, sort=True, flags=("",)),
     lambda l, r: l["k"].value_counts()),
]
# Equal counts may come in another order than pandas': compared by label.
_BY_LABEL = {"vondrel.value_counts"}


@pytest.mark.parametrize("kernel, ours, theirs", _NATIVE_CALLS, ids=[c[0] for c in _NATIVE_CALLS])
def test_kernels_over_numbers_run_without_the_interpreter_lock(kernel, ours, theirs):
    # The run pushes a tracing scope just before each kernel it calls; the
    # probe notes whether that thread held the interpreter lock then. The
    # call itself (its own scope, pushed as `execute` begins) holds it.
    import vondrel_ext
    import vondrel_ext_testing as testing  # registered by vondrel_ext's test build

    tracing = vondrel_ext.tracing
    left, right = _numeric_frames()
    testing.start_lock_probe()
    tracing.enable_tracing(tracing.TracingLevel.Verbose)
    try:
        got = ours(left, right)
    finally:
        tracing.disable_tracing()
        seen = testing.stop_lock_probe()
    expected = theirs(left, right)
    if kernel in _BY_LABEL:
        got, expected = got.sort_index(), expected.sort_index()
    ph.assert_like_pandas(got, expected)
    calls = [held for name, held in seen if name == "vondrel_ext.execute"]
    kernels = [held for name, held in seen if name.startswith(f"kernel {kernel} ")]
    assert calls == [True]
    assert kernels and not any(kernels), seen


def test_group_by_rank_of_periods_like_pandas():
    # Periods (with NaT) rank by their ordinals, in one frame and over the rows
    # of two frames put together, whose chunks the rank then reads.
    rng = np.random.default_rng(4)
    n = 3_000

    def part():
        p = pd.period_range("2001-01-01", periods=n, freq="D")[rng.permutation(n)]
        return pd.DataFrame({"k": rng.integers(0, 7, n), "p": p.where(rng.random(n) > 0.1)})

    a, c = part(), part()
    for method in ("average", "min", "dense"):
        for flags in ("", "-O0"):
            b = ph.Body()
            b.force_series = False
            t = b.op("concat", [b.table(a), b.table(c)], ignore_index=True, no_align=False)
            b.output(b.op("groupby_rank", t, ["k"], method, "keep", ascending=True, dropna=True))
            expected = pd.concat([a, c], ignore_index=True).groupby("k").rank(method=method)
            ph.assert_like_pandas(b.run_once(flags), expected)
        got = ph.run_op("groupby_rank", a, ["k"], method, "keep", ascending=False, dropna=True,
                        flags=("",))
        ph.assert_like_pandas(got, a.groupby("k").rank(method=method, ascending=False))


_INTERVALS = pd.DataFrame({
    "k": [1, 1, 2, 2, 1],
    "v": [1.0, 2.0, 3.0, 4.0, 5.0],
    "iv": pd.interval_range(0, 5),
    "ivf": pd.interval_range(0.0, 5.0, closed="left"),
    "ivt": pd.interval_range(pd.Timestamp("2020-01-01"), periods=5, closed="both"),
})


@pytest.mark.parametrize("case, ours, theirs", [
    ("frame", lambda: ph.run_op("groupby_rank", _INTERVALS[["k", "v", "iv"]], ["k"], "average",
                                "keep", ascending=True, dropna=True),
     lambda: _INTERVALS[["k", "v", "iv"]].groupby("k").rank()),
    ("columns", lambda: ph.run_op("groupby_select_rank", _INTERVALS, ["k"], ["v", "ivf"], "min",
                                  "keep", ascending=True, dropna=True),
     lambda: _INTERVALS.groupby("k")[["v", "ivf"]].rank(method="min")),
    ("datetimes", lambda: ph.run_op("groupby_select_rank", _INTERVALS, ["k"], ["ivt"], "average",
                                    "keep", ascending=True, dropna=True),
     lambda: _INTERVALS.groupby("k")[["ivt"]].rank()),
    ("one column", lambda: ph.run_op("groupby_select_rank", _INTERVALS, ["k"], "iv", "average",
                                     "keep", ascending=True, dropna=True),
     lambda: _INTERVALS.groupby("k")["iv"].rank()),
])
def test_group_by_rank_of_intervals_refuses_as_pandas(case, ours, theirs):
    # Intervals have no order to rank by: pandas' exception (the module's
    # NotImplementedError for pandas' own) and text, the dtype named from the
    # column's type without asking Python for it.
    with pytest.raises((TypeError, NotImplementedError)) as raised:
        theirs()
    exc = TypeError if case == "one column" else v.NotImplementedError
    assert isinstance(raised.value, TypeError) == (exc is TypeError)
    ph.assert_error_like(ours, exc, str(raised.value))


def _block_arrays(frame):
    """Weak references to the NumPy arrays behind the frame's columns."""
    return [weakref.ref(block.values) for block in frame._mgr.blocks]


@pytest.mark.parametrize("flags", ["", "-O0"])
def test_numpy_values_a_call_shares_are_let_go_with_their_last_user(flags):
    # A call's columns share the frame's NumPy memory without a copy, and
    # what keeps that memory alive is given back once nothing uses it: when
    # the call ends for columns its run let go of, when the table the call
    # returned goes for columns that table still holds.
    rng = np.random.default_rng(5)
    n = 30_000

    def frame():
        return pd.DataFrame({"k": rng.integers(0, 9, n), "v": rng.normal(size=n)})

    df = frame()
    arrays = _block_arrays(df)
    expected = df.groupby("k").sum()
    got = ph.run_op("groupby_agg", df, ["k"], ["sum"], ["v"], [], as_index=True, dropna=True,
                    sort=True, flags=(flags,))
    ph.assert_like_pandas(got, expected)
    del df
    gc.collect()
    assert [a() for a in arrays] == [None, None]

    df = frame()
    arrays = _block_arrays(df)
    expected = df.copy()
    b = ph.Body()
    b.output(b.table(df), as_pandas=False)
    table = b.run_once(flags)
    del df, b
    gc.collect()
    assert all(a() is not None for a in arrays)  # the table holds them
    b = ph.Body()
    b.output(b.table(table))
    ph.assert_like_pandas(b.run_once(flags), expected)
    del table, b
    gc.collect()
    assert [a() for a in arrays] == [None, None]
