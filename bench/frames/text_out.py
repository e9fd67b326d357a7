"""Text columns out of `execute` into pandas: a table the backend holds, one
string column (default 10,000,000 rows, 5 % missing) made into a frame of
Python str objects (equal texts sharing one object), against pyarrow's
Table.to_pandas of the same table. Cases: 1,000 and 2,000,000 distinct
texts, in random order. Each result is checked first (equal to the frame the
table was made from). Arrow's CPU pool runs at capacity 1 and 8; pyarrow at
8. The load is printed with each line (the machine is shared: figures are
noisy).

    PYTHONPATH=build/python python bench/frames/text_out.py [--rows N]
"""
import argparse
import gc
import os
import sys

import numpy as np
import pandas as pd
import pyarrow as pa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FROM_PANDAS, REPEAT, TABLE, TO_PANDAS, FRAME_RESULT, best, load  # noqa: E402

import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    args = parser.parse_args()
    n = args.rows
    rng = np.random.default_rng(9)
    context = v.VondrelContext()
    print(f"rows={n} repeat={REPEAT} pool={pa.default_memory_pool().backend_name} {load()}")
    for distinct in (1_000, 2_000_000):
        words = np.array([f"customer#{i:09d}" for i in range(distinct)] + [None], dtype=object)
        pick = rng.integers(0, distinct, size=n)
        pick[rng.random(n) < 0.05] = distinct
        df = pd.DataFrame({"s": words[pick]})
        inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))]
        table = vf.run_program(FROM_PANDAS, inputs, TABLE, context=context)[0]
        arrow_table = pa.Table.from_pandas(df, preserve_index=False)
        ours = lambda: vf.run_program(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)],
                                      FRAME_RESULT, context=context)[0]
        theirs = lambda: arrow_table.to_pandas()
        back = vf.run_program(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)],
                              FRAME_RESULT, context=context)
        pd.testing.assert_frame_equal(vf.apply_metadata(*back[:2]), df)
        back = None
        pd.testing.assert_frame_equal(theirs(), df)
        seconds = {}
        for threads in (1, 8):
            pa.set_cpu_count(threads)
            gc.collect()
            seconds[threads] = best(ours, REPEAT).seconds
        gc.collect()
        t = best(theirs, REPEAT).seconds
        print(f"{distinct:>9d} distinct  ours@1 {seconds[1]:7.3f}s  ours@8 {seconds[8]:7.3f}s  "
              f"pyarrow to_pandas {t:7.3f}s  speed-up@8 {t / seconds[8]:5.2f}x  {load()}")
        table = arrow_table = df = None
        gc.collect()


if __name__ == "__main__":
    main()
