"""The pool threads `execute` needs: in a process whose address space is
limited, a call the system refuses its threads fails cleanly, the process
keeps working once the limit is raised, and it exits on its own; a pool
capacity raised and lowered by other threads (pyarrow.set_cpu_count) while
calls start stalls none of them.

Each case runs in a child interpreter: the limit is set there a little above
the address space the child has mapped (room for no pool thread, or for a
few), so that some or all of the threads cannot start."""
import os
import subprocess
import textwrap

import pytest

CHILD = """
import resource
import numpy as np
import pandas as pd
import program_helper as ph

def mapped():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

n = 300_000
rng = np.random.default_rng(1)
df = pd.DataFrame({"k": rng.integers(0, 100, n), "w": rng.normal(size=n)})
expected = df.groupby("k")[["w"]].sum()

def call():
    got = ph.run_op("groupby_agg", df, ["k"], ["sum"], ["w"], [], as_index=True, dropna=True,
                    sort=True, flags=("",))
    ph.assert_like_pandas(got, expected)

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped() + (HEADROOM << 20), hard))
outcomes = []
for _ in range(3):
    try:
        call()
        outcomes.append("ok")
    except (RuntimeError, MemoryError) as e:
        outcomes.append(type(e).__name__ + ": " + str(e))
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcomes)
for _ in range(3):
    call()  # the limit raised, every call gives pandas' answer
print("done")
"""


REFUSAL = (
    "MemoryError: Failed to create host context (the engine's pool threads could not start under "
    "the address-space limit)")


@pytest.mark.parametrize("headroom_mb, refused", [(2, True), (40, True), (300, False),
                                                  (600, False)])
def test_refused_threads_leave_the_process_working(python_subprocess, headroom_mb, refused):
    # 2 and 40 MB: no thread starts with room to spare, every call is refused
    # before any task; 300 and 600 MB: some threads start (each takes a stack
    # and an allocation arena), the pools make do with those.
    code = textwrap.dedent(CHILD).replace("HEADROOM", str(headroom_mb))
    try:
        r = python_subprocess(code, timeout=60)
    except Exception as e:  # noqa: BLE001 - a hang at exit shows as the timeout
        pytest.fail(f"the child did not finish: {e}")
    assert r.returncode == 0, f"exit {r.returncode}\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}"
    lines = r.stdout.strip().splitlines()
    # "done": once the limit is raised every call gives pandas' answer.
    assert lines[-1] == "done", r.stdout[-3000:]
    outcomes = eval(lines[-2])  # noqa: S307 - the child's own list of texts
    if refused:
        assert outcomes == [REFUSAL] * 3, outcomes
    else:
        # A call the system refuses memory is an error of the call, never the
        # end of the process; with a thread or two started, the calls answer.
        for outcome in outcomes:
            assert outcome == "ok" or outcome.startswith("MemoryError"), outcome
        assert "ok" in outcomes, outcomes


CAPACITY_CHANGES = """
import sys, threading, time
import numpy as np, pandas as pd, pyarrow as pa
import program_helper as ph

# A call that fails on a thread of its own fails the child: the thread's
# exception is kept (not only printed) and the child exits 1 with it.
failures = []

def keep(args):
    failures.append(f"{args.thread.name}: {args.exc_type.__name__}: {args.exc_value}")

threading.excepthook = keep
answered = 0

df = pd.DataFrame({"k": np.arange(10)[::-1], "v": np.arange(10)})
expected = df.sort_values("k")

def call():
    global answered
    got = ph.run_op("sort_values", df, ["k"], [True], ignore_index=False, is_series=False,
                    na_pos=False, stable=True, flags=("",))
    ph.assert_like_pandas(got, expected)
    answered += 1

call()
# A capacity raised, and lowered a few milliseconds later on another thread,
# while a call starts in between; then both changes and calls without pause.
longest = 0.0
for _ in range(ROUNDS):
    pa.set_cpu_count(64)
    started = time.perf_counter()
    caller = threading.Thread(target=call)
    caller.start()
    time.sleep(0.003)
    threading.Thread(target=pa.set_cpu_count, args=(4,)).start()
    caller.join()
    longest = max(longest, time.perf_counter() - started)
stop = threading.Event()

def change():
    while not stop.is_set():
        pa.set_cpu_count(64)
        time.sleep(0.005)
        pa.set_cpu_count(4)
        time.sleep(0.005)

def calls():
    global longest
    while not stop.is_set():
        started = time.perf_counter()
        call()
        longest = max(longest, time.perf_counter() - started)

threads = [threading.Thread(target=change)] + [threading.Thread(target=calls) for _ in range(4)]
for t in threads:
    t.start()
time.sleep(SECONDS)
stop.set()
for t in threads:
    t.join()
if failures:
    print("\\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(answered, round(longest, 3))
"""


def test_capacity_changed_by_other_threads_stalls_no_call(python_subprocess):
    # Each start of the raised capacity's threads notices the lowered one
    # within milliseconds: no call waits on another's start for long.
    runs = int(os.environ.get("VONDREL_STRESS_RUNS", "1"))
    code = textwrap.dedent(CAPACITY_CHANGES).replace("ROUNDS", str(3 * runs))
    code = code.replace("SECONDS", str(2 * runs))
    try:
        r = python_subprocess(code, timeout=60 * runs)
    except subprocess.TimeoutExpired:
        pytest.fail("the calls stalled: the child did not finish")
    assert r.returncode == 0, f"exit {r.returncode}\n{r.stdout[-2000:]}\n{r.stderr[-3000:]}"
    answered, longest = r.stdout.split()[-2:]
    # The first call, one a round, and at least one of each calling thread.
    assert int(answered) >= 3 * runs + 1 + 4, r.stdout
    # A few seconds at most on a loaded machine; a stalled start took 35 s.
    assert float(longest) < 5, r.stdout
