"""The pool threads `execute` needs, in a process whose address space is
limited: a call the system refuses its threads fails cleanly, the process
keeps working once the limit is raised, and it exits on its own.

Each case runs in a child interpreter: the limit is set there a little above
the address space the child has mapped (room for no pool thread, or for a
few), so that some or all of the threads cannot start."""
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


REFUSAL = "RuntimeError: Failed to create host context"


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
