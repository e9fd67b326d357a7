#!/usr/bin/env python3
"""Fixed costs of the Python door: warm `execute` of a small program with and
without the pass pipeline, the first `execute` on a new context, importing the
module, and the scalar factory and conversion per call.

    PYTHONPATH=build/python python bench/runtime/execute_overhead.py [repeats]

Needs a build with the test backend "vond-test" (the default). Each figure is
the best of several runs of a timed loop; targets: warm execute p50 <= 1 ms
(-O0) and <= 3 ms (pipeline), first execute <= 50 ms, import <= 0.5 s,
Scalar.make_int64 and to_pandas <= 2 us per call. A warm execute reuses the
program compiled by the first call; the lines with "--no-program-cache"
compile on every call, and the first execute starts from an empty cache.
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.join(here, "..", "..", "vondrel", "python", "tests")
sys.path[:0] = [os.path.join(tests, "pystub"), tests]

import numpy as np  # noqa: E402
import pyarrow  # noqa: E402,F401  (the memory pool a user gets by default)
import vondrel_ext as v  # noqa: E402
from programs import (PROGRAM_A, PROGRAM_A_INPUT_TYPES, PROGRAM_A_OUTPUT_TYPES,  # noqa: E402
                      invocation, options)

EXPECTED = ["alpha", ["alpha", "beta"], "alpha", ["alpha", "beta"]]


def program_a(context, opts, marker, scalar):
    inv = invocation(PROGRAM_A, PROGRAM_A_INPUT_TYPES, [marker, scalar, None], PROGRAM_A_OUTPUT_TYPES)
    return v.execute(context, opts, inv, None)


def check(result, marker):
    assert result[:4] == EXPECTED and result[4] is marker and result[6] is None
    assert result[5].to_pandas() == np.int64(7)


def warm_execute(flags, repeats):
    context, opts = v.VondrelContext(), options(flags)
    marker, scalar = object(), v.Scalar.make_int64(7)
    check(program_a(context, opts, marker, scalar), marker)
    for _ in range(50):
        program_a(context, opts, marker, scalar)
    samples = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        program_a(context, opts, marker, scalar)
        samples.append(time.perf_counter() - t0)
    samples.sort()
    return statistics.median(samples), samples[int(0.9 * len(samples))]


def first_execute(runs):
    best = float("inf")
    marker, scalar = object(), v.Scalar.make_int64(7)
    cache = getattr(v, "program_cache", None)
    for _ in range(runs):
        if cache is not None:
            cache.clear()
        t0 = time.perf_counter()
        context = v.VondrelContext()
        result = program_a(context, options(), marker, scalar)
        best = min(best, time.perf_counter() - t0)
        check(result, marker)
    return best


def import_time(runs):
    code = "import time; t = time.perf_counter(); import vondrel_ext; print(time.perf_counter() - t)"
    env = dict(os.environ)
    best = float("inf")
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], env=env, check=True,
                             capture_output=True, text=True).stdout
        best = min(best, float(out))
    return best


def per_call(fn, n, runs=5):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, (time.perf_counter() - t0) / n)
    return best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    load = os.getloadavg()
    print(f"cpus {os.cpu_count()}, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
          "execute runs on the calling thread (kernels here are serial)")
    cases = [("-O0", 1e-3), ("", 3e-3)]
    if hasattr(v, "program_cache"):
        cases += [("-O0 --no-program-cache", 1e-3), ("--no-program-cache", 3e-3)]
    for flags, target in cases:
        p50, p90 = warm_execute(flags, repeats)
        print(f"warm execute of program A {flags or '(pipeline)':>22}: p50 {p50 * 1e3:.3f} ms, "
              f"p90 {p90 * 1e3:.3f} ms (target p50 <= {target * 1e3:.0f} ms)")
    print(f"first execute on a new context: {first_execute(20) * 1e3:.2f} ms (target <= 50 ms)")
    print(f"import vondrel_ext: {import_time(5) * 1e3:.1f} ms (target <= 500 ms)")

    s = v.Scalar.make_int64(5)
    assert type(s.to_pandas()) is np.int64 and s.to_pandas() == np.int64(5)
    n = 200_000
    make = per_call(lambda: v.Scalar.make_int64(5), n)
    to_pd = per_call(s.to_pandas, n)
    base = per_call(lambda: np.int64(5), n)
    print(f"Scalar.make_int64: {make * 1e6:.3f} us, Scalar.to_pandas: {to_pd * 1e6:.3f} us per call "
          f"(target <= 2 us; numpy.int64(5) takes {base * 1e6:.3f} us)")


if __name__ == "__main__":
    main()
