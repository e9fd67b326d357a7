#!/usr/bin/env python3
"""How much of the interpreter `execute` leaves to other Python threads.

    python bench/runtime/interpreter_lock.py [build folder]   (default: build)

Calls of sort_values, a group-by sum, an inner join and value_counts (of 10^5
and of 10^6 distinct values) over numeric columns of ROWS rows (default 2*10**6, times ZELK_BENCH_SCALE), pandas
frames in and out, on the backend "zelk":

  (a) the rate of a Python thread that counts in a loop while another thread
      makes the calls one after another, against the rate of such a thread
      alone in the windows just before and after (ZELK_BENCH_WINDOW seconds
      each, default 1; the median of ZELK_BENCH_ROUNDS rounds; target: >=
      80 %): with the default pool, whose threads then share the cores with
      the counting thread, and with a pool of two threads fewer than cores,
      which leaves one core to the counting thread and one to the calling
      thread, so that what the counting thread loses is the interpreter
      lock's share alone. Beside it, the share of the window the counting
      thread ran (its CPU time): the wait for the lock keeps it off the CPU,
      while the speed of a shared machine, which drifts from second to
      second, changes its rate but not that share;
  (b) the throughput of 1, 4 and 8 Python threads each making such calls
      in a loop, with pyarrow.set_cpu_count(1), against one thread making
      them one after another (targets: >= 3x at 4 threads and >= 5x at 8 on
      15 cores), counted over ZELK_BENCH_SECONDS seconds (default 2) once
      every thread is making calls: after a shorter round that warms every
      side alike, ZELK_BENCH_ROUNDS rounds (default 5) of the three one
      after another; the median of the rounds' ratios (with the lowest and
      highest), and the ratio of the best rates. The same for NumPy work
      that leaves the interpreter lock (an argsort, a gather), which shows
      how far the machine itself scales in that sitting;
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


def wide_values():
    """Values of 10^6 distinct integers: the counts of many equal values."""
    return pd.Series(np.random.default_rng(2).integers(0, 10**6, ROWS), name="u")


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
        "value_counts 1M": prepared(lambda b: b.op(
            "value_counts", b.table(wide_values()), ascending=False, dropna=True, is_series=True,
            normalize=False, sort=True)),
    }


def pandas_answers(left, right):
    """What pandas gives for each call of `calls`."""
    return {
        "sort_values": lambda: left.sort_values("v", kind="stable"),
        "groupby sum": lambda: left.groupby("k")[["v"]].sum(),
        "join": lambda: left.merge(right, on="k", how="inner"),
        # Equal counts in pandas' order too. The program hands back the
        # Series as a frame of its one column.
        "value_counts": lambda: left["k"].value_counts().to_frame(),
        "value_counts 1M": lambda: wide_values().value_counts().to_frame(),
    }


def check(name, call, expected):
    """The call's answer equals pandas', from one thread and from several at once."""
    def compare(got):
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


def count_for(seconds):
    """Counts in a loop for `seconds`; the count."""
    n = 0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        n += 1
    return n


def counting_thread():
    """A thread that counts for WINDOW_S seconds; its count and the share of
    that time it ran (its CPU time over the time passed) go to `result`."""
    result = []

    def count():
        cpu, wall = time.thread_time(), time.perf_counter()
        n = count_for(WINDOW_S)
        result.append((n, (time.thread_time() - cpu) / (time.perf_counter() - wall)))

    counter = threading.Thread(target=count)
    counter.start()
    return counter, result


def kept_rate(call, rounds):
    """The counting thread's rate while `call` runs in a loop, over the rate
    of a counting thread alone in the windows just before and after, and
    the share of the time it ran (the interpreter lock's wait leaves it off
    the CPU; a shared machine's speed, which drifts from second to second,
    does not): the medians of `rounds` rounds; and the calls made."""
    def alone():
        counter, result = counting_thread()
        counter.join()
        return result[0][0]

    kept, ran, made = [], [], 0
    for _ in range(rounds):
        before = alone()
        counter, result = counting_thread()
        while counter.is_alive():
            call()
            made += 1
        counter.join()
        after = alone()
        kept.append(result[0][0] / ((before + after) / 2))
        ran.append(result[0][1])
    return statistics.median(kept), statistics.median(ran), made


def throughput(call, threads, seconds):
    """Calls per second of `threads` threads each making calls in a loop,
    counted over a window of `seconds` that opens once every thread has made
    a call and closes before any stops, so that no thread's start or finish
    falls in it; a call across an edge counts for its share inside."""
    spans = [[] for _ in range(threads)]
    stop = threading.Event()

    def work(made):
        while not stop.is_set():
            t0 = time.perf_counter()
            call()
            made.append((t0, time.perf_counter()))

    workers = [threading.Thread(target=work, args=(made,)) for made in spans]
    for w in workers:
        w.start()
    while not all(spans):
        time.sleep(0.005)
    opened = time.perf_counter()
    time.sleep(seconds)
    closed = time.perf_counter()
    stop.set()
    for w in workers:
        w.join()
    calls = 0.0
    for made in spans:
        for t0, t1 in made:
            inside = min(t1, closed) - max(t0, opened)
            if inside > 0:
                calls += inside / (t1 - t0)
    return calls / (closed - opened)


def scaling(call, rounds, seconds):
    """The rates of 1, 4 and 8 threads in each of `rounds` rounds, after one
    shorter round that warms every side alike (and the memory a number of
    calls at once needs). A round measures the three one after another, so
    each ratio compares rates the machine gave within seconds of each other:
    the speed of a shared machine drifts by tens of percent over minutes."""
    def round_(span):
        return {threads: throughput(call, threads, span) for threads in (1, 4, 8)}
    round_(seconds / 4)
    return [round_(seconds) for _ in range(rounds)]


def scaling_line(name, call, rounds, seconds):
    made = scaling(call, rounds, seconds)
    best = {threads: max(r[threads] for r in made) for threads in (1, 4, 8)}
    line = [f"  {name:14s} 1 thread {best[1]:6.2f}/s"]
    for threads in (4, 8):
        ratios = sorted(r[threads] / r[1] for r in made)
        line.append(f"{threads} threads {statistics.median(ratios):4.2f}x "
                    f"({ratios[0]:4.2f}-{ratios[-1]:4.2f}), best {best[threads] / best[1]:4.2f}x")
    return "   ".join(line + [_common.load()])


def numpy_references(left):
    """NumPy calls that leave the interpreter lock while they work: a stable
    argsort of a column, and the gather of every column by a permutation
    (the memory-bound half of a sort)."""
    columns = [left[c].to_numpy() for c in left.columns]
    order = np.argsort(columns[1], kind="stable")
    return {
        "numpy argsort": lambda: np.argsort(columns[1], kind="stable"),
        "numpy gather": lambda: [c[order] for c in columns] + [order.copy()],
    }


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

    rounds = int(os.environ.get("ZELK_BENCH_ROUNDS", "5"))
    spared = max(1, default - 2)
    print(f"\n(a) counting thread's rate kept during the calls, and the share of the time it "
          f"ran ({WINDOW_S:g} s windows, medians of {rounds}): default pool ({default} threads) / "
          f"pool of {spared}, {_common.load()}")
    for name, call in chosen.items():
        line = f"  {name:14s}"
        for threads in (default, spared):
            pyarrow.set_cpu_count(threads)
            call()
            kept, ran, made = kept_rate(call, rounds)
            line += f" {100 * kept:6.1f} % (ran {100 * ran:5.1f} %, {made:3d} calls)"
        pyarrow.set_cpu_count(default)
        print(line)

    print(f"\n(b) throughput with pyarrow.set_cpu_count(1) against one thread: the median "
          f"(lowest-highest) of {rounds} rounds' ratios, and of the best rates, {_common.load()}")
    pyarrow.set_cpu_count(1)
    seconds = float(os.environ.get("ZELK_BENCH_SECONDS", "2"))
    for name, call in chosen.items():
        print(scaling_line(name, call, rounds, seconds))
    print("  the machine's own, GIL-free NumPy work over the same columns, measured alike:")
    for name, call in numpy_references(left).items():
        print(scaling_line(name, call, rounds, seconds))
    pyarrow.set_cpu_count(default)

if __name__ == "__main__":
    main()
