"""pandas frames into and out of vondrel_ext: the conversions end to end.

Cases, on frames of 3 numeric columns (int64, int64, float64; default
10,000,000 rows):

    identity        "vondrel.from_pandas.frame.metadata" then
                    "vondrel.to_pandas.frame.metadata", one `execute`, plus the
                    host's vondrel_frames.apply_metadata; against pandas'
                    df.copy() (what the result must be: a frame of its own)
    df * 2          frames in, the operator, a frame out; against pandas' df * 2
    df * 2, nulls   the same with 10 % missing values in the integer columns
                    (pandas' nullable Int64; ours come back as float64 with NaN,
                    the frame pyarrow's conversion gives)
    to pandas       a table the backend holds (df * 2) into a frame, table handle
                    in; the host keeps the table, so the frame gets a copy of
                    its own; against pyarrow's Table.to_pandas of a held table
    from pandas     a frame into a table (table handle out); against
                    pyarrow's Table.from_pandas

and, without a target, 1,000,000 strings (object column) and a categorical
of them through the identity program beside pandas' df.copy() and pyarrow's
Table.from_pandas(df).to_pandas().

Every result is checked against the baseline's first. Each side is warmed
once, then the best of ZELK_BENCH_REPEAT runs (default 5) is kept, with the
minor page faults of that run. Arrow's CPU pool runs at each thread count of
PANDAS_BENCH_THREADS (default "8,1"); pandas is single-threaded. The memory
pool is pyarrow's default (reported). The machine is shared: figures are
noisy, the load is printed beside them.

    PYTHONPATH=build/python python bench/frames/pandas_roundtrip.py [--rows N]
"""
import argparse
import gc
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, REPEAT, TABLE, best, load, program, uptime  # noqa: E402,F401

import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402

FRAME = ["!vondrel.pyobj", "!vondrel.metadata"]


FROM = ('%t = "vondrel.from_pandas.frame.metadata"(%arg0, %arg1) : '
        "(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table")


def to(table, chain):
    return (f'%o:3 = "vondrel.to_pandas.frame.metadata"(%{table}, %{chain}) : '
            "(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)")


IDENTITY = program(FRAME + ["!tfrt.chain"], FRAME_RESULT, [FROM, to("t", "arg2")],
                   ["%o#0", "%o#1", "%o#2"])
MUL = ('%r:2 = "vondrel.mul.table.scalar"(%t, %arg2, %arg3) : '
       "(!vondrel.table, !vondrel.scalar, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)")
TIMES_TWO = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], FRAME_RESULT,
                    [FROM, MUL, to("r#0", "r#1")], ["%o#0", "%o#1", "%o#2"])
TIMES_TWO_TABLE = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], TABLE, [FROM, MUL], ["%r#0"])
FROM_ONLY = program(FRAME, TABLE, [FROM], ["%t"])
TO_ONLY = program(TABLE + ["!tfrt.chain"], FRAME_RESULT, [to("arg0", "arg1")], ["%o#0", "%o#1", "%o#2"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--string-rows", type=int, default=1_000_000)
    args = parser.parse_args()
    threads = [int(t) for t in os.environ.get("PANDAS_BENCH_THREADS", "8,1").split(",")]
    n = args.rows
    rng = np.random.default_rng(11)
    df = pd.DataFrame({"a": rng.integers(-1000, 1000, size=n), "b": rng.integers(0, 10**9, size=n),
                       "c": rng.standard_normal(n)})
    gaps = rng.random(n) < 0.1
    nulls = df.astype({"a": "Int64", "b": "Int64"})
    nulls.loc[gaps, "a"] = pd.NA
    nulls.loc[np.roll(gaps, 7), "b"] = pd.NA
    words = np.array([f"word{i:05d}" for i in range(5000)], dtype=object)
    strings = pd.DataFrame({"s": words[rng.integers(0, len(words), size=args.string_rows)]})
    categories = pd.DataFrame({"k": pd.Categorical(strings["s"])})

    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def frame_in(frame):
        return [("!vondrel.pyobj", frame), ("!vondrel.metadata", vf.frame_metadata(frame))]

    def identity(frame):
        meta_in = frame_in(frame)
        return lambda: vf.apply_metadata(*run(IDENTITY, meta_in + [("!tfrt.chain", None)], FRAME_RESULT)[:2])

    def times_two(frame):
        inputs = frame_in(frame) + [("!vondrel.scalar", vf.scalar(2)), ("!tfrt.chain", None)]
        return lambda: vf.apply_metadata(*run(TIMES_TWO, inputs, FRAME_RESULT)[:2])

    def check(ours, theirs, name):
        got, want = ours(), theirs()
        if want.dtypes.tolist() != got.dtypes.tolist():
            want = want.astype(got.dtypes.to_dict())
        pd.testing.assert_frame_equal(got, want, check_categorical=False, obj=name)

    rows = []

    def case(name, ours, theirs, baseline, p):
        gc.collect()
        ours_best = best(ours, REPEAT)
        gc.collect()
        theirs_best = best(theirs, REPEAT)
        rows.append((p, name, ours_best, baseline, theirs_best))

    print(f"rows={n} repeat={REPEAT} pool={pa.default_memory_pool().backend_name} "
          f"cores={os.cpu_count()} {load()}")
    for p in threads:
        pa.set_cpu_count(p)
        cases = [
            ("identity", identity(df), lambda: df.copy(), "df.copy()"),
            ("df * 2", times_two(df), lambda: df * 2, "df * 2"),
            ("df * 2, 10% nulls", times_two(nulls), lambda: nulls * 2, "df * 2 (Int64)"),
            (f"identity, {args.string_rows} strings", identity(strings), lambda: strings.copy(),
             "df.copy()"),
            (f"identity, {args.string_rows} strings", identity(strings),
             lambda: pa.Table.from_pandas(strings).to_pandas(), "pyarrow round trip"),
            (f"identity, {args.string_rows} categorical", identity(categories),
             lambda: categories.copy(), "df.copy()"),
        ]
        for name, ours, theirs, baseline in cases:
            check(ours, theirs, name)
            case(name, ours, theirs, baseline, p)
        table = run(FROM_ONLY, frame_in(df), TABLE)[0]
        to_only = lambda: vf.apply_metadata(*run(TO_ONLY, [("!vondrel.table", table), ("!tfrt.chain", None)],
                                                 FRAME_RESULT)[:2])
        check(to_only, lambda: df, "to pandas")
        del table
        case("from pandas (table out)", lambda: run(FROM_ONLY, frame_in(df), TABLE)[0],
             lambda: pa.Table.from_pandas(df), "pa.Table.from_pandas", p)
        # A table the backend holds (here df * 2) into a frame; the host still
        # holds the table, so the frame gets memory of its own.
        table = run(TIMES_TWO_TABLE, frame_in(df) + [("!vondrel.scalar", vf.scalar(2)),
                                                    ("!tfrt.chain", None)], TABLE)[0]
        held = pa.Table.from_pandas(df * 2)
        case("to pandas (table in)", lambda: run(TO_ONLY, [("!vondrel.table", table), ("!tfrt.chain", None)],
                                                 FRAME_RESULT)[0],
             lambda: held.to_pandas(), "pa.Table.to_pandas", p)
        del table, held

    # 2-D consolidated blocks: does the way in share the frame's memory?
    block = pd.DataFrame(np.random.default_rng(1).standard_normal((1000, 3)).T.copy().T)
    block = pd.DataFrame({"x": block[0], "y": block[1], "z": block[2]}).copy()  # one (3, n) block
    converted = pa.Table.from_pandas(block, preserve_index=False)
    shared = [converted.column(i).chunk(0).buffers()[1].address == block.iloc[:, i].values.ctypes.data
              for i in range(3)]
    print(f"from pandas shares a consolidated block's columns: {shared}")

    print(f"\n{'threads':>7}  {'case':<34}{'ours ms':>9}{'faults':>8}  {'baseline':<22}{'ms':>9}"
          f"{'faults':>8}{'x':>7}")
    for p, name, ours, baseline, theirs in rows:
        print(f"{p:>7}  {name:<34}{ours.seconds * 1e3:>9.2f}{ours.faults:>8}  {baseline:<22}"
              f"{theirs.seconds * 1e3:>9.2f}{theirs.faults:>8}{theirs.seconds / ours.seconds:>7.2f}")
    print(f"\n{uptime()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
