"""Frame export to NumPy through `execute` ("vondrel.to_numpy") against
np.column_stack and pandas' DataFrame.to_numpy, in one run.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/frames/to_numpy.py

Cases: 10 float64 columns of ZELK_BENCH_ROWS rows (default 10**7) in 8 chunks
each, without nulls and with 1 % nulls; one int64 column with nulls (becomes
float64 with NaN). The table enters the program once (a table result reused
as the input of the timed program), so the timing is the export alone.
Baselines: np.column_stack of pyarrow's per-column to_numpy (NaN for nulls),
pandas' to_numpy of a frame that keeps one block per column (the interleaving
copy) and of a consolidated frame (one 2-D block: pandas returns a transposed
view of it, no copy). Results are checked equal first; every side warms up
once, then the best of ZELK_BENCH_REPEAT runs. Default memory pools; threads
and load printed.
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import REPEAT, THREADS, best, uptime  # noqa: E402

import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402

ROWS = int(float(os.environ.get("ZELK_BENCH_ROWS", "1e7")))

TO_TABLE = '''"builtin.module"() ({
  "func.func"() <{function_type = (!vondrel.pyobj, !vondrel.metadata) -> (!vondrel.table), sym_name = "main"}> ({
  ^bb0(%arg0: !vondrel.pyobj, %arg1: !vondrel.metadata):
    %t = "vondrel.from_pandas.frame.metadata"(%arg0, %arg1) : (!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table
    "tfrt.return"(%t) : (!vondrel.table) -> ()
  }) : () -> ()
}) : () -> ()
'''
TO_NUMPY = '''"builtin.module"() ({
  "func.func"() <{function_type = (!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !tfrt.chain), sym_name = "main"}> ({
  ^bb0(%arg0: !vondrel.table, %arg1: !tfrt.chain):
    %n:2 = "vondrel.to_numpy"(%arg0, %arg1) : (!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !tfrt.chain)
    "tfrt.return"(%n#0, %n#1) : (!vondrel.pyobj, !tfrt.chain) -> ()
  }) : () -> ()
}) : () -> ()
'''


def chunked(values, mask):
    parts = np.array_split(np.arange(len(values)), 8)
    return pa.chunked_array([pa.array(values[p], mask=None if mask is None else mask[p]) for p in parts])


def run_case(name, arrays):
    table = pa.table({f"c{i}": a for i, a in enumerate(arrays)})
    # The program's input: a frame whose table pyarrow would build the same
    # way; the backend table keeps the chunked arrays of `table`.
    frame = table.to_pandas(split_blocks=True, self_destruct=False)
    ctx = v.VondrelContext()
    handle = vf.run_program(TO_TABLE, [("!vondrel.pyobj", frame),
                                        ("!vondrel.metadata", vf.frame_metadata(frame))],
                            ["!vondrel.table"], context=ctx)[0]

    def ours():
        return vf.run_program(TO_NUMPY, [("!vondrel.table", handle), ("!tfrt.chain", None)],
                              ["!vondrel.pyobj", "!tfrt.chain"], context=ctx)[0]

    def column_stack():
        return np.column_stack([c.to_numpy(zero_copy_only=False).astype("float64", copy=False)
                                if c.null_count else c.to_numpy() for c in table.columns])

    blocks = pd.DataFrame({f"c{i}": frame[f"c{i}"].to_numpy() for i in range(len(arrays))},
                          copy=False)
    consolidated = blocks.copy()
    consolidated._consolidate_inplace()

    result = ours()
    expected = column_stack()
    if len(arrays) == 1:
        expected = expected[:, 0]
    np.testing.assert_array_equal(result, expected)
    np.testing.assert_array_equal(result, blocks.to_numpy().reshape(result.shape))
    del result, expected
    sides = {"ours (execute)": ours, "np.column_stack": column_stack,
             "pandas to_numpy, block per column": blocks.to_numpy,
             "pandas to_numpy, consolidated (view)": consolidated.to_numpy}
    times = {k: best(fn, REPEAT).seconds for k, fn in sides.items()}
    base = times["ours (execute)"]
    for k, t in times.items():
        print(f"{name:34s} {k:38s} {t * 1e3:9.1f} ms  {t / base:6.2f}x ours")


def main():
    pa.set_cpu_count(THREADS)
    rng = np.random.default_rng(11)
    print(f"rows {ROWS}, threads {THREADS}, repeat {REPEAT}; {uptime()}")
    values = [rng.normal(size=ROWS) for _ in range(10)]
    run_case("10 x float64", [chunked(x, None) for x in values])
    masks = [rng.random(ROWS) < 0.01 for _ in range(10)]
    run_case("10 x float64, 1% nulls", [chunked(x, m) for x, m in zip(values, masks)])
    del values, masks
    ints = rng.integers(-10**9, 10**9, ROWS)
    run_case("1 x int64, 1% nulls", [chunked(ints, rng.random(ROWS) < 0.01)])


if __name__ == "__main__":
    main()
