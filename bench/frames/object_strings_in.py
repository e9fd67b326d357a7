"""Object columns of Python strings into `execute`: a frame of one object
column (default 10,000,000 rows) read into a table (table handle out), against
pyarrow's Table.from_pandas of the same frame (the conversion the frame went
through before our own reader of string columns).

Cases: short ASCII words, long ASCII strings (~60 bytes), short non-ASCII
strings (é, emoji), each with 5 % None; the values repeat from a vocabulary of
100,000 distinct objects. Each result is checked first: the table comes back
to pandas and must equal the frame. Ours runs at CPU pool capacity 1 and 8
(the objects are read on the pool while the calling thread holds the
interpreter lock); pyarrow's Table.from_pandas at 8. "copy" is the fraction
of a plain copy's bandwidth that ours reaches: the time NumPy takes (one thread) to copy
as many bytes as the result holds (offsets, bytes, validity) over ours at 8.
The load is printed with each line (the machine is shared: figures are noisy).

    PYTHONPATH=build/python python bench/frames/object_strings_in.py [--rows N]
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
    rng = np.random.default_rng(5)
    vocab = {
        "short ASCII": [f"w{i:06d}" for i in range(100_000)],
        "long ASCII": [f"{i:08d} " + "the quick brown fox jumps over the lazy dog " for i in range(100_000)],
        "non-ASCII": [f"é{i}😀" for i in range(100_000)],
    }
    context = v.VondrelContext()
    print(f"rows={n} repeat={REPEAT} pool={pa.default_memory_pool().backend_name} {load()}")
    for name, words in vocab.items():
        values = np.array(words + [None], dtype=object)
        pick = rng.integers(0, len(words), size=n)
        pick[rng.random(n) < 0.05] = len(words)
        df = pd.DataFrame({"s": values[pick]})
        inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))]
        ours = lambda: vf.run_program(FROM_PANDAS, inputs, TABLE, context=context)[0]
        theirs = lambda: pa.Table.from_pandas(df, preserve_index=False)
        table = ours()
        back = vf.apply_metadata(*vf.run_program(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)],
                                                 FRAME_RESULT, context=context)[:2])
        pd.testing.assert_frame_equal(back, df)
        table = back = None
        gc.collect()
        seconds = {}
        for threads in (1, 8):
            pa.set_cpu_count(threads)
            gc.collect()
            seconds[threads] = best(ours, REPEAT).seconds
        gc.collect()
        t = best(theirs, REPEAT).seconds
        # The result's layout is pyarrow's for the same column.
        size = sum(b.size for b in pa.array(df["s"], from_pandas=True).buffers() if b is not None)
        raw = np.ones(size, dtype=np.uint8)
        copy = best(lambda: raw.copy(), REPEAT).seconds
        print(f"{name:12s} ours@1 {seconds[1]:7.3f}s  ours@8 {seconds[8]:7.3f}s  "
              f"pyarrow from_pandas {t:7.3f}s  speed-up@8 {t / seconds[8]:5.1f}x  "
              f"1->8 {seconds[1] / seconds[8]:4.1f}x  copy {copy / seconds[8]:4.2f}  {load()}")


if __name__ == "__main__":
    main()
