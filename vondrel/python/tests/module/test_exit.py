"""The interpreter exits cleanly with module objects and cached Python handles
still alive, and while daemon threads are inside `execute` (checked in
subprocesses under a watchdog)."""
import concurrent.futures
import os
import subprocess
import sys

import pytest

import conftest

EXIT_CODE = """
import datetime as dt, gc, sys
import pandas as pd
import vondrel_ext as v
from programs import *
S = v.Scalar
keep = [S.make_datetime(dt.datetime(2020, 1, 1)).to_pandas(), S.make_timedelta(pd.Timedelta(1)),
        make_scalar("date32:1::3").to_pandas(), make_scalar("time64:1:us:3").to_pandas(),
        make_scalar("duration:1:ms:3").to_pandas()]
table = make_table([1, 2], v.Metadata([], [], v.ColumnName.none(), False))
keep += [table, v.VondrelContext(), v.tracing.push_tracing_scope(v.tracing.TracingLevel.NONE, "open")]
class Frame:
    def __len__(self):
        raise ValueError("inside a kernel")
try:
    make_table(Frame(), v.Metadata([], [], v.ColumnName.none(), False))
except ValueError:
    pass
v.tracing.enable_tracing(v.tracing.TracingLevel.Default)  # left on at exit
print("done")
{ending}
"""

@pytest.mark.parametrize("ending", ["", "sys.exit(0)", "del keep, table; gc.collect()"])
def test_clean_exit(python_subprocess, ending):
    proc = python_subprocess(EXIT_CODE.format(ending=ending))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "done\n"
    assert proc.stderr == ""


# Daemon threads call `execute` in a loop; the main thread ends once each has
# answered a call, while they are inside their next ones. Each child must end
# on its own and exit 0: a thread that took the interpreter lock back after
# finalization began was ended mid-call by the interpreter, which ended the
# process. VONDREL_EXIT_REPEAT=N runs every child N times (a stress run).
DAEMONS_AT_EXIT = """
import os, sys, tempfile, threading, time
import numpy as np
import pandas as pd
import program_helper as ph

rng = np.random.default_rng(0)
n = 40_000
left = pd.DataFrame({"k": rng.integers(0, 100, n), "v": rng.normal(size=n),
                     "s": rng.choice(["a", "bb", None], n).astype(object),
                     "t": pd.date_range("2020-01-01", periods=n, freq="s", tz="Europe/Paris")})
right = pd.DataFrame({"k": np.arange(100), "r": rng.normal(size=100)})
csv = os.path.join(tempfile.mkdtemp(), "f.csv")
left[["k", "v", "s"]].to_csv(csv, index=False)
calls = {
    "native": [
        lambda: ph.run_op("sort_values", left[["k", "v"]], ["v"], [True], ignore_index=False,
                          is_series=False, na_pos=False, stable=True, flags=("",)),
        lambda: ph.run_op("groupby_agg", left[["k", "v"]], ["k"], ["sum"], ["v"], [],
                          as_index=True, dropna=True, sort=True, flags=("",)),
        lambda: ph.run_op("join", left[["k", "v"]], right, "inner", ["k"], [], [], "_x", "_y",
                          leftIndex=False, rightIndex=False, flags=("",)),
    ],
    "frames": [
        lambda: ph.run_op("project", left, ["t", "s"], flags=("",)),
        lambda: ph.run_op("cast", left[["v"]], ["v"], ["str"], flags=("",)),
        lambda: ph.run_op("read_csv", csv, ph.v.ReadCSVOptions(), flags=("",)),
    ],
}["WORK"]
answered = [threading.Event() for _ in range(6)]
def loop(k):
    while True:
        calls[k % len(calls)]()
        answered[k].set()
for k in range(len(answered)):
    threading.Thread(target=loop, args=(k,), daemon=True).start()
for event in answered:
    event.wait()
time.sleep(0.05 * (os.getpid() % 4))
print("exiting")
"""

EXIT_WATCHDOG_S = 120


@pytest.mark.parametrize("work", ["native", "frames"])
def test_daemon_threads_inside_execute_at_exit(work):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([conftest.PYSTUB, conftest.BUILD_PYTHON, conftest._here])
    code = DAEMONS_AT_EXIT.replace("WORK", work)
    repeat = int(os.environ.get("VONDREL_EXIT_REPEAT", "1"))
    children = [subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(repeat)]
    ended = []
    for child in children:
        try:
            out, err = child.communicate(timeout=EXIT_WATCHDOG_S)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
        ended.append((child.returncode, out, err[-1500:]))
    assert all(rc == 0 and out == "exiting\n" for rc, out, _ in ended), ended


# A program ends (sys.exit(3), or the main thread's end: status 0) while its
# daemon threads are inside calls over 10^6 rows: sorts, group-bys, joins,
# CSV reads and conversions of object text (which run Python work inside the
# engine). Every child must exit with the program's status: the engine parks
# its threads (no pool work handed out) before the interpreter finalizes, and
# a process left with threads inside the engine ends at its exit before the
# libraries' teardown (a kernel still running there met the allocator's and
# the compute registry's teardown and ended the process by SIGSEGV).
# VONDREL_STRESS_RUNS=N runs every kind at every thread count N times.
INSIDE_CALLS_AT_EXIT = """
import sys, threading, time
import numpy as np
import pandas as pd
import program_helper as ph

threads, ending, kind, csv = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
n = 1_000_000
rng = np.random.default_rng(0)
df = pd.DataFrame({"k": rng.integers(0, 1000, n), "v": rng.normal(size=n)})
right = pd.DataFrame({"k": np.arange(1000), "r": rng.normal(size=1000)})
texts = pd.DataFrame({"s": rng.integers(0, 1000, n).astype(str).astype(object)})
calls = {
    "sort": lambda: ph.run_op("sort_values", df, ["v"], [True], ignore_index=False,
                              is_series=False, na_pos=False, stable=True, flags=("",)),
    "groupby": lambda: ph.run_op("groupby_agg", df, ["k"], ["sum"], ["v"], [], as_index=True,
                                 dropna=True, sort=True, flags=("",)),
    "join": lambda: ph.run_op("join", df, right, "inner", ["k"], [], [], "_x", "_y",
                              leftIndex=False, rightIndex=False, flags=("",)),
    "read": lambda: ph.run_op("read_csv", csv, ph.v.ReadCSVOptions(), flags=("",)),
    "convert": lambda: ph.run_op("cast", texts, ["s"], ["int64"], flags=("",)),
}
kinds = list(calls) if kind == "mixed" else [kind]
entering = threading.Semaphore(0)
def loop(k):
    call = calls[kinds[k % len(kinds)]]
    while True:
        entering.release()
        call()
for k in range(threads):
    threading.Thread(target=loop, args=(k,), daemon=True).start()
for _ in range(threads):
    entering.acquire()
time.sleep(0.2)
print("exiting", flush=True)
if ending == "sys.exit":
    sys.exit(3)
"""

KINDS = ["sort", "groupby", "join", "read", "convert", "mixed"]
THREAD_COUNTS = [1, 2, 16, 64]
ENDINGS = {"sys.exit": 3, "main thread's end": 0}


@pytest.fixture(scope="module")
def million_row_csv(tmp_path_factory):
    import numpy as np
    import pandas as pd
    rng = np.random.default_rng(1)
    path = tmp_path_factory.mktemp("exit") / "rows.csv"
    n = 1_000_000
    pd.DataFrame({"k": rng.integers(0, 1000, n), "v": rng.normal(size=n)}).to_csv(path, index=False)
    return str(path)


def _end_inside_calls(threads, ending, kind, csv):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([conftest.PYSTUB, conftest.BUILD_PYTHON, conftest._here])
    child = subprocess.Popen([sys.executable, "-c", INSIDE_CALLS_AT_EXIT, str(threads), ending,
                              kind, csv], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        out, err = child.communicate(timeout=EXIT_WATCHDOG_S)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    return child.returncode, out, err[-1500:]


def test_program_ends_with_its_status_while_threads_are_inside_calls(million_row_csv):
    runs = int(os.environ.get("VONDREL_STRESS_RUNS", "0"))
    if runs > 0:
        cases = [(t, e, k) for t in THREAD_COUNTS for e in ENDINGS for k in KINDS] * runs
    else:
        # Quick: every thread count with every kind of call at once, and 64
        # threads of the kernels alone.
        cases = [(t, e, "mixed") for t in THREAD_COUNTS for e in ENDINGS]
        cases += [(64, e, "sort") for e in ENDINGS]
    workers = max(1, min(4, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        ended = list(pool.map(lambda c: (c, _end_inside_calls(*c, million_row_csv)), cases))
    wrong = [(case, rc, out, err) for case, (rc, out, err) in ended
             if rc != ENDINGS[case[1]] or out != "exiting\n"]
    assert not wrong, f"{len(wrong)} of {len(ended)} runs: {wrong[:5]}"
