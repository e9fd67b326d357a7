"""Masked assignment through vondrel_ext against pandas (default 10,000,000 rows,
columns a int64, b float64, c int64, a default index, half the rows selected):

    df.loc[mask, "a"] = s        "vondrel.if_else_assignment_with_vector", s an int64
                                 series labelled like the frame
    df.loc[mask, "a"] = values   "vondrel.mask_assignment_with_vector", one int64
                                 value per selected row
    df.loc[mask, "a"] = 7        "vondrel.loc_setter_with_scalar"

The operation is timed on tables already held by the backend (one `execute`
each, the program compiled every time as a host would); the conversions in and
out are timed apart and end to end is their sum. pandas is timed on a fresh
copy of the frame made outside the timing. Every result is first checked equal
to pandas'. One warm-up, then the best of ASSIGN_BENCH_REPEAT (default 5);
Arrow's CPU pool at each of ASSIGN_BENCH_THREADS (default "8,1"); Arrow's
default memory pool.

    PYTHONPATH=build/python python bench/rows/assignment.py [--scale 0.1]
"""
import argparse
import os
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa

import vondrel_ext as v
import vondrel_frames as vf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, uptime  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vondrel",
                                "python", "tests"))
import program_helper as ph  # noqa: E402


def best(fn, repeat, setup=None):
    """Warm-up, then the best of `repeat` timed calls of fn(setup())."""
    made = setup() if setup else None
    result = fn(made) if setup else fn()
    times = []
    for _ in range(repeat):
        del result
        made = setup() if setup else None
        t0 = time.perf_counter()
        result = fn(made) if setup else fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float,
                        default=float(os.environ.get("ASSIGN_BENCH_SCALE", 1.0)))
    args = parser.parse_args()
    repeat = int(os.environ.get("ASSIGN_BENCH_REPEAT", "5"))
    threads = [int(t) for t in os.environ.get("ASSIGN_BENCH_THREADS", "8,1").split(",")]
    n = int(10_000_000 * args.scale)
    rng = np.random.default_rng(17)
    df = pd.DataFrame({"a": rng.integers(-10**12, 10**12, n), "b": rng.normal(size=n),
                       "c": rng.integers(0, 100, n)})
    mask = pd.Series(rng.random(n) < 0.5)
    s = pd.Series(rng.integers(-10**12, 10**12, n))
    values = rng.integers(-10**12, 10**12, int(mask.sum()))

    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(frame):
        return run(FROM_PANDAS, [("!vondrel.pyobj", frame),
                                 ("!vondrel.metadata", vf.frame_metadata(frame))], TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)],
                             FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    def op_runner(op, tables, *rest, **attrs):
        body = ph.Body()
        result = body.op(op, *tables, *rest, **attrs)
        body.output(result, as_pandas=False)
        return lambda: body.run_once("", context=context)

    def set_series(d):
        d.loc[mask, "a"] = s
        return d

    def set_values(d):
        d.loc[mask, "a"] = values
        return d

    def set_scalar(d):
        d.loc[mask, "a"] = 7
        return d

    # (title, pandas fn on a copy, frames in, runner over the tables)
    cases = [
        ('df.loc[mask, "a"] = s', set_series, [df, mask.to_frame(), s.to_frame()],
         lambda t: op_runner("if_else_assignment_with_vector", t, ["a"])),
        ('df.loc[mask, "a"] = values', set_values, [df, mask.to_frame(), pd.DataFrame({"v": values})],
         lambda t: op_runner("mask_assignment_with_vector", t, ["a"])),
        ('df.loc[mask, "a"] = 7', set_scalar, [df, mask.to_frame()],
         lambda t: op_runner("loc_setter_with_scalar", t, 7, "a", from_non_indexed_arraylike=False,
                             is_series=False)),
    ]

    print(f"rows={n} pool={pa.default_memory_pool().backend_name} cores={os.cpu_count()} "
          f"(shared machine: figures are noisy)\n{uptime()}")
    print(f"{'threads':>7}  {'case':<28}{'op s':>9}{'in s':>9}{'out s':>9}{'e2e s':>9}"
          f"{'pandas s':>10}{'x pandas op':>12}{'x pandas e2e':>13}")
    for title, pandas_fn, frames, ir in cases:
        t_pd, expected = best(pandas_fn, repeat, setup=df.copy)
        for p in threads:
            pa.set_cpu_count(p)
            t_in, tables = best(lambda: [to_table(f) for f in frames], repeat)
            runner = ir(tables)
            result = runner()
            pd.testing.assert_frame_equal(to_frame(result), expected)  # checked before timing
            del result
            t_op, result = best(runner, repeat)
            t_out, _ = best(lambda: to_frame(result), repeat)
            e2e = t_in + t_op + t_out
            print(f"{p:>7}  {title:<28}{t_op:>9.4f}{t_in:>9.4f}{t_out:>9.4f}{e2e:>9.4f}"
                  f"{t_pd:>10.4f}{t_pd / t_op:>12.2f}{t_pd / e2e:>13.2f}", flush=True)
            del tables, runner, result
    print(uptime())
    return 0


if __name__ == "__main__":
    sys.exit(main())
