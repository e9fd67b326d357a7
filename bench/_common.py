"""Timing, machine load and settings shared by the benchmark scripts here.

Settings read from the environment by the kernel benchmarks: ZELK_BENCH_REPEAT
(default 5), ZELK_BENCH_THREADS (default 8), ZELK_BENCH_SCALE (default 1.0;
multiplies the row counts), ZELK_BENCH_ONLY (comma-separated subset of cases).
"""
import collections
import os
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "5"))
THREADS = int(os.environ.get("ZELK_BENCH_THREADS", "8"))
SCALE = float(os.environ.get("ZELK_BENCH_SCALE", "1.0"))
ONLY = [c for c in os.environ.get("ZELK_BENCH_ONLY", "").split(",") if c]

Best = collections.namedtuple("Best", "seconds faults result")


def kernels_module():
    """The test-only module zelk_kernels_py of the build folder given as the
    script's first argument (default: build at the repository root)."""
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    sys.path.insert(0, os.path.join(build, "python_testing"))
    import zelk_kernels_py
    return zelk_kernels_py


def minflt():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def best(fn, repeat=REPEAT):
    """One untimed warm-up run, then the best of `repeat` timed runs: its
    seconds, its minor page faults, and the last run's result. Each run starts
    after the previous result is dropped, so two results are never held at
    once."""
    result = fn()
    result = None
    best_t, best_faults = float("inf"), 0
    for _ in range(repeat):
        result = None
        f0 = minflt()
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
        if dt < best_t:
            best_t, best_faults = dt, minflt() - f0
    return Best(best_t, best_faults, result)


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def uptime():
    return os.popen("uptime").read().strip()


# Programs for `execute`: a function over `inputs` (named %arg0, %arg1, ...)
# whose body lines produce `returns` of the types `outputs`.
def program(inputs, outputs, body, returns):
    args = ", ".join(f"%arg{i}: {t}" for i, t in enumerate(inputs))
    lines = "\n".join("    " + line for line in body)
    return f'''"builtin.module"() ({{
  "func.func"() <{{function_type = ({", ".join(inputs)}) -> ({", ".join(outputs)}), sym_name = "main"}}> ({{
  ^bb0({args}):
{lines}
    "tfrt.return"({", ".join(returns)}) : ({", ".join(outputs)}) -> ()
  }}) : () -> ()
}}) : () -> ()
'''

TABLE = ["!vondrel.table"]
FRAME_RESULT = ["!vondrel.pyobj", "!vondrel.metadata", "!tfrt.chain"]
FROM_PANDAS = program(["!vondrel.pyobj", "!vondrel.metadata"], TABLE,
                      ['%t = "vondrel.from_pandas.frame.metadata"(%arg0, %arg1) : '
                       "(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table"], ["%t"])
TO_PANDAS = program(TABLE + ["!tfrt.chain"], FRAME_RESULT,
                    ['%o:3 = "vondrel.to_pandas.frame.metadata"(%arg0, %arg1) : '
                     "(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)"],
                    ["%o#0", "%o#1", "%o#2"])
