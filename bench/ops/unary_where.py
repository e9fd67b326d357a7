"""Unary operators and where selection through `vondrel_ext.execute` against
pandas, and against the memory bandwidth measured in the same run:

    where   df.where(cond, 0)   10 int64 columns, "vondrel.where.scalar"
    negate  -df                 10 int64 columns, "vondrel.negate"
    round   df.round(1)         10 float64 columns, "vondrel.round"

Rows per column: 10,000,000 (ZELK_BENCH_SCALE multiplies them).

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/ops/unary_where.py [build-dir]

Every case first checks that our result equals pandas'. Each side is warmed
once, then the best of ZELK_BENCH_REPEAT runs (default 5) is kept. Ours is
timed two ways, side by side: kernel only (a table handle in, a table handle
out: one `execute` with the program text parsed and compiled each time, as a
host would) and end to end (frames in, program, frame out). Arrow's CPU pool
is set to 8 threads, then 1; pandas is single-threaded. The memory pool is
Arrow's default. For -df and df.round(1) the kernel's bandwidth (16 bytes per
row and column: one read, one write) is put against a STREAM-like copy on the
same pool, measured in the same process just before the case (the test-only
module zelk_kernels_py of the build folder). The machine is shared: figures
are noisy; the load is printed with them.
"""
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "vondrel", "python", "tests"))
import _common as common  # noqa: E402
import program_helper as ph  # noqa: E402
import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, program  # noqa: E402

ROWS = int(10_000_000 * common.SCALE)
COLUMNS = 10
REPEAT = common.REPEAT
THREADS = (8, 1)

SC = "!vondrel.scalar"
TB = "!vondrel.table"
CH = "!tfrt.chain"


def op_program(kernel, operand_types, attrs="", i64=None):
    """`kernel` over inputs of `operand_types` and a chain; with `i64`, that
    constant goes in before the chain."""
    inputs = operand_types + [CH]
    args = [f"%arg{i}" for i in range(len(operand_types))]
    types = list(operand_types)
    lines = []
    if i64 is not None:
        lines.append(f'%k = "vond.constant.i64"() {{value = {i64} : i64}} : () -> i64')
        args.append("%k")
        types.append("i64")
    args.append(f"%arg{len(operand_types)}")
    types.append(CH)
    lines.append(f'%r:2 = "vondrel.{kernel}"({", ".join(args)}){attrs} : '
                 f'({", ".join(types)}) -> ({TB}, {CH})')
    return program(inputs, TABLE, lines, ["%r#0"])


def main():
    z = common.kernels_module()
    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(df):
        return run(FROM_PANDAS, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))],
                   TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [(TB, table), (CH, None)], FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    rng = np.random.default_rng(11)
    names = [f"c{i}" for i in range(COLUMNS)]
    ints = pd.DataFrame({n: rng.integers(-10**12, 10**12, ROWS) for n in names})
    floats = pd.DataFrame({n: rng.normal(0, 1000, ROWS) for n in names})
    cond = ints > 0
    t_ints, t_floats, t_cond = to_table(ints), to_table(floats), to_table(cond)

    where_ir = op_program("where.scalar", [TB, TB, SC, SC], " {cond_is_series = false}")
    negate_ir = op_program("negate", [TB])
    round_ir = op_program("round", [TB], i64=1)
    cases = [
        ("df.where(cond, 0)", None,
         lambda: ints.where(cond, 0),
         lambda: run(where_ir, [(TB, t_ints), (TB, t_cond), (SC, vf.scalar(0)), (SC, vf.scalar(None)),
                                (CH, None)], TABLE)[0],
         lambda: ph.run_op("where.scalar", ints, cond, 0, None, cond_is_series=False, flags=("",))),
        ("-df", 16,
         lambda: -ints,
         lambda: run(negate_ir, [(TB, t_ints), (CH, None)], TABLE)[0],
         lambda: ph.run_op("negate", ints, flags=("",))),
        ("df.round(1)", 16,
         lambda: floats.round(1),
         lambda: run(round_ir, [(TB, t_floats), (CH, None)], TABLE)[0],
         lambda: ph.run_op("round", floats, 1, flags=("",))),
    ]
    if common.ONLY:
        cases = [c for c in cases if c[0] in common.ONLY]

    print(f"rows={ROWS} columns={COLUMNS} repeat={REPEAT} "
          f"pool={pa.default_memory_pool().backend_name} cores={os.cpu_count()}")
    print(common.uptime())
    header = (f"{'case':<18}{'threads':>8}{'pandas ms':>11}{'kernel ms':>11}{'x pandas':>10}"
              f"{'e2e ms':>10}{'x pandas':>10}{'GB/s':>8}{'copy GB/s':>11}{'of copy':>9}")
    print(header)
    for title, traffic, pandas_fn, kernel_fn, e2e_fn in cases:
        base = common.best(pandas_fn, REPEAT)
        expected = base.result
        for threads in THREADS:
            pa.set_cpu_count(threads)
            z.set_pool(threads)
            pd.testing.assert_frame_equal(to_frame(kernel_fn()), expected)  # checked first
            pd.testing.assert_frame_equal(e2e_fn(), expected)
            copy_bw = max(z.stream(ROWS, 3)["copy"], z.stream(ROWS, 3)["copy"])
            kernel = common.best(kernel_fn, REPEAT)
            e2e = common.best(e2e_fn, REPEAT)
            line = (f"{title:<18}{threads:>8}{base.seconds * 1e3:>11.1f}{kernel.seconds * 1e3:>11.1f}"
                    f"{base.seconds / kernel.seconds:>10.2f}{e2e.seconds * 1e3:>10.1f}"
                    f"{base.seconds / e2e.seconds:>10.2f}")
            if traffic is not None:
                bw = traffic * ROWS * COLUMNS / kernel.seconds / 1e9
                line += f"{bw:>8.1f}{copy_bw:>11.1f}{bw / copy_bw:>9.0%}"
            print(line, flush=True)
    pa.set_cpu_count(8)
    print(common.uptime())
    return 0


if __name__ == "__main__":
    sys.exit(main())
