"""Ctrl-C during `execute`: a KeyboardInterrupt raised while a call runs
Python work inside the engine (upper-casing object text, to_datetime by
pandas) or kernels alone (a sort) reaches the caller as KeyboardInterrupt, the
exception itself (a signal handler's message kept), never as another error
made of its text. Interrupted by SIGINT, by a signal handler that raises, and
by _thread.interrupt_main, at times spread over the calls; in a child process,
so that an interrupt that escapes does not stop the test run."""
import os
import subprocess
import sys

import conftest

INTERRUPTED = """
import _thread, collections, random, signal, sys, threading, time
import numpy as np
import pandas as pd
import program_helper as ph

n = 200_000
rng = np.random.default_rng(0)
text = pd.Series(rng.choice(["abc", "\u00dfx", "\u0434\u043e\u043c", None], n).astype(object),
                 name="s")
dates = pd.Series(rng.choice(["March 3 2020 10:00", "April 13 2021 11:30", None], n)
                  .astype(object), name="d")
numbers = pd.DataFrame({"v": rng.normal(size=4 * n)})
calls = {
    "upper": lambda: ph.run_op("str_unary_method", text, "upper", flags=("",)),
    "to_datetime": lambda: ph.run_op("to_datetime", dates, None, "raise", flags=("",)),
    "sort": lambda: ph.run_op("sort_values", numbers, ["v"], [True], ignore_index=False,
                              is_series=False, na_pos=False, stable=True, flags=("",)),
}

def handler(signum, frame):
    raise KeyboardInterrupt("alarm")

signal.signal(signal.SIGALRM, handler)
main = threading.main_thread().ident
ways = {
    "SIGINT": lambda d: threading.Timer(d, signal.pthread_kill, (main, signal.SIGINT)).start(),
    "handler": lambda d: signal.setitimer(signal.ITIMER_REAL, d),
    "interrupt_main": lambda d: threading.Timer(d, _thread.interrupt_main).start(),
}
times = random.Random(1)
outcomes = collections.Counter()
for way, arm in ways.items():
    for name, call in calls.items():
        for _ in range(int(sys.argv[1])):
            try:
                # Armed inside: a short timer may fire before its thread's
                # start returns.
                arm(times.uniform(0.001, 0.15))
                while True:
                    call()
            except KeyboardInterrupt as e:
                ok = way != "handler" or str(e) == "alarm"
                outcomes[(way, name, "KeyboardInterrupt" if ok else f"message {e!s}")] += 1
            except BaseException as e:
                outcomes[(way, name, f"{type(e).__name__}: {e}")] += 1
            # Nothing left to come: the timer has fired.
            end = time.time() + 0.05
            while time.time() < end:
                try:
                    time.sleep(0.01)
                except KeyboardInterrupt:
                    outcomes[(way, name, "a second interrupt")] += 1
print(repr(dict(outcomes)))
"""


def test_interrupts_of_calls_are_keyboard_interrupts():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([conftest.PYSTUB, conftest.BUILD_PYTHON, conftest._here])
    per = int(os.environ.get("VONDREL_STRESS_RUNS", "0")) or 6
    proc = subprocess.run([sys.executable, "-W", "ignore", "-c", INTERRUPTED, str(per)], env=env,
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-2000:]
    outcomes = eval(proc.stdout.strip().splitlines()[-1])
    wrong = {k: v for k, v in outcomes.items() if k[2] != "KeyboardInterrupt"}
    assert not wrong, wrong
    assert sum(outcomes.values()) == 3 * 3 * per
