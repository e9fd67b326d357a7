"""dropna, drop by label, reset_index and repeat through vondrel_ext against
pandas (and pyarrow, Polars when the benchmark environment has them):

    dropna            "vondrel.dropna", how="any", 4 columns x 10,000,000 rows
                      (int64, float64, string, timestamp; 10% nulls in three)
    dropna thresh=3   the same with a threshold
    drop(index=...)   "vondrel.drop_rows", 100,000 labels of a shuffled int64 index
    reset_index       "vondrel.reset_index" of a shuffled int64 index
    repeat            "vondrel.repeat.vector", counts 0..3, 2 columns

The operation is timed on tables already held by the backend (one `execute`
each, the program compiled every time as a host would): "op s", the kernel
alone. The conversions in and out are timed apart; end to end ("e2e s") is
their sum with the operation. Every result is first checked equal to pandas'.
One warm-up, then the best of DROP_BENCH_REPEAT (default 5); Arrow's CPU pool
at each of DROP_BENCH_THREADS (default "8,1"); Arrow's default memory pool.

    PYTHONPATH=build/python python bench/rows/drop_rename.py [--scale 0.1] [--only dropna]
"""
import argparse
import os
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

import vondrel_ext as v
import vondrel_frames as vf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, uptime  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vondrel",
                                "python", "tests"))
import program_helper as ph  # noqa: E402

try:
    import polars as pl
except ImportError:  # not in the project's environment
    pl = None


def best(fn, repeat):
    result = fn()
    times = []
    for _ in range(repeat):
        del result
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=float(os.environ.get("DROP_BENCH_SCALE", 1.0)))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    repeat = int(os.environ.get("DROP_BENCH_REPEAT", "5"))
    threads = [int(t) for t in os.environ.get("DROP_BENCH_THREADS", "8,1").split(",")]
    n = int(10_000_000 * args.scale)
    rng = np.random.default_rng(12)

    def holes(values, fraction=0.1):
        s = pd.Series(values)
        s[rng.random(n) < fraction] = None
        return s

    words = np.array([f"w{i:05d}" for i in range(10_000)], dtype=object)
    df = pd.DataFrame({
        "i": rng.integers(-1000, 1000, n),
        "f": holes(rng.normal(size=n)),
        "s": holes(words[rng.integers(0, len(words), n)]),
        "t": holes(pd.to_datetime(rng.integers(0, 2 * 10**18, n))),
    })
    keyed = pd.DataFrame({"x": rng.normal(size=n), "y": rng.integers(0, 100, n)},
                         index=pd.Index(rng.permutation(n) * 2, name="k"))
    labels = pd.Index(rng.choice(keyed.index.to_numpy(), n // 100, replace=False), name="k")
    counts = pd.DataFrame({"r": rng.integers(0, 4, n)})

    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(frame):
        return run(FROM_PANDAS, [("!vondrel.pyobj", frame), ("!vondrel.metadata", vf.frame_metadata(frame))],
                   TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)], FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    def op_runner(op, *rest, **attrs):
        def make(tables):
            body = ph.Body()
            result = body.op(op, *tables, *rest, **attrs)
            body.output(result, as_pandas=False)
            return lambda: body.run_once("", context=context)
        return make

    def frames_equal(got, exp):
        pd.testing.assert_frame_equal(got, exp)

    arrow_df = pa.Table.from_pandas(df, preserve_index=False)
    polars_df = pl.from_pandas(df) if pl is not None else None
    # (title, pandas fn, [(baseline, fn)], frames in, program, check)
    cases = [
        ("dropna", lambda: df.dropna(),
         [("pyarrow drop_null", lambda: arrow_df.drop_null())]
         + ([("polars drop_nulls", lambda: polars_df.drop_nulls())] if pl is not None else []),
         [df], op_runner("dropna", [], 0, ignore_index=False, is_any=True, thresh=0), frames_equal),
        ("dropna thresh=3", lambda: df.dropna(thresh=3), [],
         [df], op_runner("dropna", [], 0, ignore_index=False, is_any=False, thresh=3), frames_equal),
        ("drop(index=...)", lambda: keyed.drop(index=labels), [],
         [keyed, pd.DataFrame(index=labels)], op_runner("drop_rows"), frames_equal),
        ("reset_index", lambda: keyed.reset_index(), [],
         [keyed], op_runner("reset_index", allow_duplicates=False, drop=False, is_series=False),
         frames_equal),
        ("repeat", lambda: keyed.loc[keyed.index.repeat(counts["r"].to_numpy())],
         [("numpy repeat", lambda: [np.repeat(keyed[c].to_numpy(), counts["r"].to_numpy())
                                    for c in keyed.columns])],
         [keyed, counts], op_runner("repeat.vector"), frames_equal),
    ]
    if args.only:
        cases = [c for c in cases if c[0] in args.only.split(",")]

    print(f"rows={n} pool={pa.default_memory_pool().backend_name} cores={os.cpu_count()}")
    print(f"{uptime()}  (shared machine: figures are noisy)")
    print(f"{'threads':>7}  {'case':<18}{'op s':>9}{'in s':>9}{'out s':>9}{'e2e s':>9}"
          f"{'pandas s':>10}{'x pandas':>9}{'x e2e':>8}  baselines (x = baseline / op)")
    for title, pandas_fn, baselines, frames, make, check in cases:
        t_pd, expected = best(pandas_fn, repeat)
        for p in threads:
            pa.set_cpu_count(p)
            base_text = []
            for name, fn in baselines:
                t_b, _ = best(fn, repeat)
                base_text.append((name, t_b))
            t_in, tables = best(lambda: [to_table(f) for f in frames], repeat)
            runner = make(tables)
            result = runner()
            check(to_frame(result), expected)  # checked before timing
            del result
            t_op, result = best(runner, repeat)
            t_out, _ = best(lambda: to_frame(result), repeat)
            e2e = t_in + t_op + t_out
            extra = "  ".join(f"{name} {t_b:.4f}s (x{t_b / t_op:.2f})" for name, t_b in base_text)
            print(f"{p:>7}  {title:<18}{t_op:>9.4f}{t_in:>9.4f}{t_out:>9.4f}{e2e:>9.4f}"
                  f"{t_pd:>10.4f}{t_pd / t_op:>9.2f}{t_pd / e2e:>8.2f}  {extra}", flush=True)
            del tables, runner, result
    print(f"after: {uptime()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
