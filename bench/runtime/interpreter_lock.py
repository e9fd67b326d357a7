#!/usr/bin/env python3
"""How much of the interpreter `execute` leaves to other Python threads.

    python bench/runtime/interpreter_lock.py [build folder]   (default: build)

Calls of sort_values, a group-by sum, an inner join and value_counts over
numeric columns of ROWS rows (default 2*10**6, times ZELK_BENCH_SCALE), pandas
frames in and out, on the backend "zelk":

  (a) the rate of a Python thread that counts in a loop while another thread
      makes the calls one after another, against its rate alone in the
      windows just before and after (ZELK_BENCH_WINDOW seconds each, default
      1; the median of ZELK_BENCH_ROUNDS rounds; target: >= 80 %): with the
      default pool, whose threads then share the cores with the counting
      thread, and with a pool of two threads fewer than cores, which leaves
      one core to the counting thread and one to the calling thread, so that
      what the counting thread loses is the interpreter lock's share alone;
  (b) the throughput of 1, 4 and 8 Python threads each making such calls,
      with pyarrow.set_cpu_count(1), against the same calls made one after
      another on one thread (targets: >= 3x at 4 threads and >= 5x at 8 on
      15 cores): ZELK_BENCH_ROUNDS rounds (default 3) of the three, each
      thread making ZELK_BENCH_CALLS calls (default 4; 8 times as many on
      one thread), the best rate of each kept, so that every side is warmed
      the same way (the first round also warms the memory a number of calls
      at once needs);
  and the single-call times (best of ZELK_BENCH_REPEAT) at the default pool
  and at one pool thread.

Every call's answer is first checked against pandas', alone and from four
threads at once. Figures are noisy on a shared machine: the thread count and
the load are printed with them.
"""
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import _common  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
TESTS = os.path.join(HERE, "..", "..", "vondrel", "python", "tests")
sys.path[:0] = [os.path.join(TESTS, "pystub"), os.path.join(BUILD, "python"), TESTS]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow  # noqa: E402

import program_helper as ph  # noqa: E402
import vondrel_frames as vf  # noqa: E402

ROWS = int(2_000_000 * _common.SCALE)
WINDOW_S = float(os.environ.get("ZELK_BENCH_WINDOW", "1"))


def frames():
    rng = np.random.default_rng(1)
    keys = 100_000
    left = pd.DataFrame({"k": rng.integers(0, keys, ROWS), "v": rng.normal(size=ROWS),
                         "w": rng.integers(-10**6, 10**6, ROWS)})
    right = pd.DataFrame({"k": np.arange(keys), "r": rng.normal(size=keys)})
    return left, right


def prepared(build):
    """A call of the program of one operation, written once: its inputs in,
    its frame out (what a host library does per call)."""
    b = ph.Body()
    b.force_series = False
    b.output(build(b))
    ir, types = b.text()
    inputs = b.inputs

    def call():
        raw = ph.run_program(ir, inputs, types)
        return vf.apply_metadata(raw[0], raw[1])
    return call


def calls(left, right):
    return {
        "sort_values": prepared(lambda b: b.op(
            "sort_values", b.table(left), ["v"], [True], ignore_index=False, is_series=False,
            na_pos=False, stable=False)),
        "groupby sum": prepared(lambda b: b.op(
            "groupby_agg", b.table(left), ["k"], ["sum"], ["v"], [], as_index=True, dropna=True,
            sort=True)),
        "join": prepared(lambda b: b.op(
            "join", b.table(left), b.table(right), "inner", ["k"], [], [], "_x", "_y",
            leftIndex=False, rightIndex=False)),
        "value_counts": prepared(lambda b: b.op(
            "value_counts", b.table(left["k"]), ascending=False, dropna=True, is_series=True,
            normalize=False, sort=True)),
    }


def pandas_answers(left, right):
    """What pandas gives for each call of `calls`."""
    return {
        "sort_values": lambda: left.sort_values("v", kind="stable"),
        "groupby sum": lambda: left.groupby("k")[["v"]].sum(),
        "join": lambda: left.merge(right, on="k", how="inner"),
        # Equal counts may come in another order: compared by label. The
        # program hands back the Series as a frame of its one column.
        "value_counts": lambda: left["k"].value_counts().sort_index().to_frame(),
    }


def check(name, call, expected):
    """The call's answer equals pandas', from one thread and from several at once."""
    def compare(got):
        if name == "value_counts":
            got = got.sort_index()
        ph.assert_like_pandas(got, expected)
    compare(call())
    answers = []
    workers = [threading.Thread(target=lambda: answers.append(call())) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert len(answers) == len(workers)
    for got in answers:
        compare(got)


def count_for(seconds, stop=None):
    """Counts in a loop for `seconds` (or until `stop` is set); the count."""
    n = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end and not (stop and stop.is_set()):
        n += 1
    return n


def kept_rate(call, rounds):
    """The counting thread's rate while `call` runs in a loop, over its rate
    alone in the windows just before and after (the median of `rounds`
    rounds); and the calls made."""
    kept, made = [], 0
    for _ in range(rounds):
        before = count_for(WINDOW_S)
        counted = []
        counter = threading.Thread(target=lambda: counted.append(count_for(WINDOW_S)))
        counter.start()
        while counter.is_alive():
            call()
            made += 1
        counter.join()
        after = count_for(WINDOW_S)
        kept.append(counted[0] / ((before + after) / 2))
    return statistics.median(kept), made


def throughput(call, threads, per_thread):
    """Calls per second of `threads` threads each making `per_thread` calls."""
    start = threading.Barrier(threads + 1)

    def work():
        start.wait()
        for _ in range(per_thread):
            call()

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for w in workers:
        w.start()
    start.wait()
    t0 = time.perf_counter()
    for w in workers:
        w.join()
    return threads * per_thread / (time.perf_counter() - t0)


def main():
    left, right = frames()
    cases = calls(left, right)
    for name in [n for n in _common.ONLY if n not in cases]:
        sys.exit(f"unknown case {name}")
    chosen = {n: c for n, c in cases.items() if not _common.ONLY or n in _common.ONLY}
    print(f"rows {ROWS}, cores {os.cpu_count()}, pool threads {pyarrow.cpu_count()}, "
          f"{_common.load()}")
    print(_common.uptime())
    theirs = pandas_answers(left, right)
    for name, call in chosen.items():
        check(name, call, theirs[name]())
    print("every answer equals pandas', alone and from 4 threads at once")

    print("\nsingle call, best of %d (s): default pool / 1 pool thread" % _common.REPEAT)
    default = pyarrow.cpu_count()
    for name, call in chosen.items():
        many = _common.best(call).seconds
        pyarrow.set_cpu_count(1)
        one = _common.best(call).seconds
        pyarrow.set_cpu_count(default)
        print(f"  {name:14s} {many:8.3f} {one:8.3f}")

    rounds = int(os.environ.get("ZELK_BENCH_ROUNDS", "3"))
    spared = max(1, default - 2)
    print(f"\n(a) counting thread's rate kept during the calls ({WINDOW_S:g} s windows, median "
          f"of {rounds}): default pool ({default} threads) / pool of {spared}, {_common.load()}")
    for name, call in chosen.items():
        line = f"  {name:14s}"
        for threads in (default, spared):
            pyarrow.set_cpu_count(threads)
            call()
            kept, made = kept_rate(call, rounds)
            line += f" {100 * kept:6.1f} % ({made:3d} calls)"
        pyarrow.set_cpu_count(default)
        print(line)

    print(f"\n(b) throughput with pyarrow.set_cpu_count(1), against one thread, {_common.load()}")
    pyarrow.set_cpu_count(1)
    per_thread = int(os.environ.get("ZELK_BENCH_CALLS", "4"))
    for name, call in chosen.items():
        call()
        best = {1: 0.0, 4: 0.0, 8: 0.0}
        for _ in range(rounds):
            for threads in best:
                made = 8 * per_thread if threads == 1 else per_thread
                best[threads] = max(best[threads], throughput(call, threads, made))
        serial = best[1]
        line = [f"  {name:14s} 1 thread {serial:6.2f}/s"]
        for threads in (4, 8):
            line.append(f"{threads} threads {best[threads]:6.2f}/s = {best[threads] / serial:4.2f}x")
        print("   ".join(line + [_common.load()]))
    pyarrow.set_cpu_count(default)


if __name__ == "__main__":
    main()
