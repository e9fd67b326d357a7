"""Calls from several threads in a process whose address space is limited
(RLIMIT_AS, as `ulimit -v` sets it): no process dies or hangs.

Each case is a child interpreter started under the limit. Eight Python
threads run group-by, merge and CSV read calls at once; a call gives pandas'
answer, or a MemoryError (a call whose pool threads cannot start raises it
too: "Failed to create host context"), and the child ends on
its own within the watchdog's time and exits 0. The pool threads the engine
starts leave most of the address space to the calls' data, and the calls'
memory comes from the C library's arenas the threads already have, so at 2
and 3 GB every call answers, as pandas' own calls do there. With a thread
policy that pins the pool's threads given at the first call, the process
neither hangs in the call nor at its exit. The children run side by side to
keep the test short; VONDREL_STRESS_RUNS=20 runs each of them that many
times."""
import os
import concurrent.futures
import subprocess
import textwrap

GB = 1 << 30
WATCHDOG = 60

CHILD = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (AS_BYTES, AS_BYTES))
import concurrent.futures, os, tempfile, threading
import numpy as np
import pandas as pd
import io_programs as io
import program_helper as ph

FLAGS = "THREAD_POLICY"
rng = np.random.default_rng(1)
n = 100_000
df = pd.DataFrame({"k": rng.integers(0, 1000, n), "w": rng.normal(size=n)})
right = pd.DataFrame({"k": np.arange(0, 1000, 3), "y": rng.normal(size=334)})
path = os.path.join(tempfile.mkdtemp(), "in.csv")
df.to_csv(path, index=False)

def group_by():
    got = ph.run_op("groupby_agg", df, ["k"], ["sum"], ["w"], [], as_index=True, dropna=True,
                    sort=True, flags=(FLAGS,))
    ph.assert_like_pandas(got, df.groupby("k")[["w"]].sum())

def merge():
    b = ph.Body()
    b.force_series = False
    b.output(b.op("join", b.table(df), b.table(right), "inner", ["k"], [], [], "_x", "_y",
                  leftIndex=False, rightIndex=False))
    ph.assert_like_pandas(b.run_once(FLAGS), df.merge(right, on="k"))

def read_csv():
    # Under the limit a refused native read may go on by the pandas road.
    got = io.read_csv(path, io.csv_options(), flags=[FLAGS], road=None)
    pd.testing.assert_frame_equal(got, pd.read_csv(path))

calls = [group_by, merge, read_csv]

def one(i):
    try:
        calls[i % 3]()
        return "ok"
    except MemoryError:
        return "MemoryError"
    except RuntimeError as e:
        if "Failed to create host context" in str(e):
            return "refused"
        raise

# The eight threads start first, as a service's pool would have them.
ready = threading.Barrier(8)
with concurrent.futures.ThreadPoolExecutor(8, initializer=ready.wait) as pool:
    list(pool.map(lambda i: i, range(8)))
    outcomes = list(pool.map(one, range(48)))
print(sorted(set(outcomes)), outcomes.count("ok"))
print("done")
"""


def _code(limit_gb, policy=""):
    code = textwrap.dedent(CHILD).replace("AS_BYTES", str(int(limit_gb * GB)))
    return code.replace("THREAD_POLICY", policy)


def _run_all(python_subprocess, cases, watchdog=WATCHDOG):
    """Runs the children side by side, each under the watchdog (a child still
    running at its end is killed and counted as hung)."""
    def run(item):
        name, code = item
        try:
            r = python_subprocess(code, timeout=watchdog)
        except subprocess.TimeoutExpired as e:
            text = [t.decode(errors="replace") if isinstance(t, bytes) else t or ""
                    for t in (e.stdout, e.stderr)]
            return name, ("hung", *text)
        return name, (r.returncode, r.stdout, r.stderr)

    with concurrent.futures.ThreadPoolExecutor(min(len(cases), 4)) as pool:
        return dict(pool.map(run, cases.items()))


def test_threads_of_calls_under_a_limited_address_space_neither_die_nor_hang(python_subprocess):
    runs = int(os.environ.get("VONDREL_STRESS_RUNS", "1"))
    cases = {f"{gb} GB run {r}": _code(gb) for gb in (2, 3) for r in range(runs)}
    for policy in ("BindCore", "BindCpu", "NumCoreBindCore"):
        cases[f"3 GB thread_policy={policy}"] = _code(3, f"-Bzelk,thread_policy={policy}")
    failures = []
    for name, (code, out, err) in _run_all(python_subprocess, cases).items():
        lines = out.strip().splitlines()
        if code != 0 or not lines or lines[-1] != "done":
            failures.append(f"{name}: exit {code}\n{out[-1500:]}\n{err[-2500:]}")
            continue
        kinds, answered = lines[-2].rsplit(" ", 1)
        # The pool threads and the calls' allocations leave every call room
        # to answer as pandas does, beside the eight threads' own arenas.
        if int(answered) < 48:
            failures.append(f"{name}: {answered} of 48 calls answered, outcomes {kinds}")
    assert not failures, "\n\n".join(failures)


BESIDE_PYARROW = """
import threading, time
import numpy as np, pyarrow as pa, pandas as pd
import program_helper as ph

# Four threads convert a table of dictionary columns to pandas without pause:
# pyarrow runs the conversion as tasks on Arrow's CPU pool, each taking the
# interpreter lock. The first call of the process, which starts (and pins)
# the pool's threads by tasks of its own, meets pool threads busy with them.
n = 200_000
words = pa.array([f"w{i}" for i in range(50)])
rng = np.random.default_rng(3)
table = pa.table({f"c{j}": pa.DictionaryArray.from_arrays(
    pa.array(rng.integers(0, 50, n), pa.int32()), words) for j in range(20)})
stop = threading.Event()

def convert():
    while not stop.is_set():
        table.to_pandas()

threads = [threading.Thread(target=convert) for _ in range(4)]
for t in threads:
    t.start()
time.sleep(0.5)
df = pd.DataFrame({"k": [1, 2, 1], "w": [1.0, 2.0, 3.0]})
for _ in range(3):
    got = ph.run_op("groupby_agg", df, ["k"], ["sum"], ["w"], [], as_index=True, dropna=True,
                    sort=True, flags=("THREAD_POLICY",))
    ph.assert_like_pandas(got, df.groupby("k")[["w"]].sum())
stop.set()
for t in threads:
    t.join()
print("done")
"""


def test_the_first_call_beside_pyarrow_conversions_does_not_hang(python_subprocess):
    cases = {f"thread_policy={p or 'none'}": BESIDE_PYARROW.replace(
        "THREAD_POLICY", f"-Bzelk,thread_policy={p}" if p else "") for p in ("", "BindCore")}
    results = _run_all(python_subprocess, cases)
    failures = [f"{name}: exit {code}\n{out[-1500:]}\n{err[-2500:]}"
                for name, (code, out, err) in results.items()
                if code != 0 or out.strip().splitlines()[-1:] != ["done"]]
    assert not failures, "\n\n".join(failures)


# The same mix at 10^6 rows, at 2, 3 and 4 GB: eight threads of group-by,
# merge and CSV read calls, the limit set before the import. A call answers
# as pandas does or raises MemoryError and the process goes on; every child
# exits 0 with its result line (no signal, no line lost). The engine keeps
# the address space for data: under a limit the C library's allocator makes
# at most one arena per 512 MB of it (each arena reserves 64 MB; a process
# of many threads otherwise gave much of 2 GB to reservations, and about a
# third of these calls raised MemoryError there, where pandas in the same
# process shape answers every call). Quick: one child at each limit; with
# VONDREL_STRESS_RUNS=N, N children at each, and the same shape run by pandas
# alone, whose answer share is printed beside the engine's.
MIX = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (AS_BYTES, AS_BYTES))
import collections, concurrent.futures, os, sys, tempfile, threading
import numpy as np
import pandas as pd

ENGINE = WHO == "engine"
rng = np.random.default_rng(1)
n = 1_000_000
df = pd.DataFrame({"k": rng.integers(0, 1000, n), "w": rng.normal(size=n)})
right = pd.DataFrame({"k": np.arange(0, 1000, 3), "y": rng.normal(size=334)})
path = os.path.join(tempfile.mkdtemp(), "in.csv")
df.to_csv(path, index=False)
expected = [df.groupby("k")[["w"]].sum(), df.merge(right, on="k"), pd.read_csv(path)]
if ENGINE:
    import io_programs as io
    import program_helper as ph

def group_by():
    if not ENGINE:
        return df.groupby("k")[["w"]].sum()
    return ph.run_op("groupby_agg", df, ["k"], ["sum"], ["w"], [], as_index=True, dropna=True,
                     sort=True, flags=("",))

def merge():
    if not ENGINE:
        return df.merge(right, on="k")
    b = ph.Body()
    b.force_series = False
    b.output(b.op("join", b.table(df), b.table(right), "inner", ["k"], [], [], "_x", "_y",
                  leftIndex=False, rightIndex=False))
    return b.run_once("")

def read_csv():
    if not ENGINE:
        return pd.read_csv(path)
    return io.read_csv(path, io.csv_options(), flags=[""], road=None)

calls = [group_by, merge, read_csv]

def one(i):
    try:
        got = calls[i % 3]()
    except MemoryError:
        return "MemoryError"
    pd.testing.assert_frame_equal(got, expected[i % 3])
    return "ok"

ready = threading.Barrier(8)
with concurrent.futures.ThreadPoolExecutor(8, initializer=ready.wait) as pool:
    list(pool.map(lambda i: i, range(8)))
    outcomes = list(pool.map(one, range(CALLS)))
print(outcomes.count("ok"), len(outcomes))
print("done")
"""
MIX_CALLS = 24


def _mix(limit_gb, who):
    return (textwrap.dedent(MIX).replace("AS_BYTES", str(int(limit_gb * GB)))
            .replace("WHO", repr(who)).replace("CALLS", str(MIX_CALLS)))


def test_the_mix_of_a_million_rows_at_2_3_and_4_gb(python_subprocess):
    runs = int(os.environ.get("VONDREL_STRESS_RUNS", "0"))
    who = ("engine", "pandas") if runs else ("engine",)
    cases = {(gb, w, r): _mix(gb, w) for gb in (2, 3, 4) for w in who for r in range(runs or 1)}
    results = _run_all(python_subprocess, cases, watchdog=4 * WATCHDOG)
    failures, shares = [], {}
    for (gb, w, r), (code, out, err) in sorted(results.items()):
        lines = out.strip().splitlines()
        if code != 0 or not lines or lines[-1] != "done":
            failures.append(f"{gb} GB {w} run {r}: exit {code}\n{out[-1500:]}\n{err[-2500:]}")
            continue
        answered, made = (int(x) for x in lines[-2].split())
        total = shares.setdefault((gb, w), [0, 0])
        total[0] += answered
        total[1] += made
    print("answered:", {f"{gb} GB {w}": f"{a} of {m}" for (gb, w), (a, m) in shares.items()})
    assert not failures, "\n\n".join(failures)
    for (gb, w), (answered, made) in shares.items():
        # Memory is not short for these calls at these limits (pandas
        # answers them all): a refusal here is the engine's own reservation.
        if w == "engine":
            assert answered >= 0.9 * made, f"{gb} GB: {answered} of {made} calls answered"
