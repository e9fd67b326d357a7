#!/usr/bin/env python3
"""The general kernel set through `execute` on the backend "zelk":

  - a program of 200 constructors (scalars and labels) per call,
    against a program that only returns its chain (the fixed cost of one
    call: parsing, passes, a host context with every kernel registered, the
    run);
  - `df[cols]`: 20 of 40 int32 columns of 10**7 rows, on a table already in
    the backend (the projection shares the columns; the table stays in the
    backend), against pandas `df[cols]` (a copy) and Polars `select` (when
    /opt/bench-venv has Polars). Target: >= 20x pandas.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/runtime/kernel_set.py [rows]

The default memory pool is pyarrow's; threads ZELK_BENCH_THREADS (default 8).
Figures are noisy on a shared machine: the load is printed with them.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "vondrel", "python", "tests"), os.path.join(HERE, "..")]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow  # noqa: E402,F401  (the default memory pool a user gets)

import program_helper as ph  # noqa: E402
import vondrel_ext as v  # noqa: E402
from _common import REPEAT, THREADS, best, uptime  # noqa: E402

try:
    import polars as pl  # noqa: E402
except ImportError:
    pl = None


def per_call(fn, calls=200):
    """Best mean seconds per call over REPEAT loops of `calls` calls."""
    fn()
    out = float("inf")
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        out = min(out, (time.perf_counter() - t0) / calls)
    return out


def constructors():
    body = ph.Body()
    first = body.scalar(0)
    for i in range(1, 40):
        body.scalar(i)                 # 2 kernels: a constant and its scalar
    for i in range(30):
        body.label(f"c{i}")            # 4 kernels: string, scalar, element, label
    body.output(first)                 # 200 constructor kernels
    ir, types = body.text()
    ir0, types0 = ph.Body().text()
    context = v.VondrelContext()
    chain = [("!tfrt.chain", None)]
    for flags in ["", "-O0"]:
        fixed = per_call(lambda: ph.run_program(ir0, chain, types0, flags=flags, context=context))
        full = per_call(lambda: ph.run_program(ir, chain, types, flags=flags, context=context))
        assert ph.run_program(ir, chain, types, flags=flags, context=context)[0].to_pandas() == 0
        print(f"execute ({'-O0' if flags else 'pipeline'}): a program that returns its chain "
              f"{fixed * 1e3:.3f} ms per call (host context with every kernel registered, parse, "
              f"run); 200 constructors {full * 1e3:.3f} ms per call, "
              f"{(full - fixed) / 200 * 1e6:.2f} us per constructor")


def projection(rows):
    ncols, pick = 40, 20
    rng = np.random.default_rng(0)
    names = [f"c{i}" for i in range(ncols)]
    # int32 keeps the inputs at 1.6 GB for 10**7 rows on a shared machine.
    df = pd.DataFrame({n: rng.integers(0, 1 << 30, rows, dtype=np.int32) for n in names})
    cols = [names[i] for i in rng.choice(ncols, pick, replace=False)]

    # Check the values on the first rows, and the shape and labels of the
    # projection of the whole table (no copy of it is made to check).
    head = df.head(1000)
    pd.testing.assert_frame_equal(ph.run_op("project", head, cols), head[cols])

    make = ph.Body()
    make.output(make.table(df), as_pandas=False)
    table = make.run_once()
    del make

    body = ph.Body()
    body.output(body.op("project", table, cols), as_pandas=False)
    ir, types = body.text()
    inputs = body.inputs
    context = v.VondrelContext()

    def ours():
        return ph.run_program(ir, inputs, types, context=context)[0]

    check = ph.Body()
    projected = check.op("project", table, cols)
    check.output(check.op("get_shape", projected))
    check.output(check.op("get_metadata", projected))
    shape, meta = check.run()
    assert shape == (pick, rows) and [str(n) for n in meta.column_names] == cols
    del check

    t_ours = best(ours).seconds
    t_pandas = best(lambda: df[cols]).seconds
    print(f"df[cols] {pick} of {ncols} int32 columns x {rows} rows: ours {t_ours * 1e3:.3f} ms, "
          f"pandas {t_pandas * 1e3:.3f} ms: {t_pandas / t_ours:.1f}x pandas (target >= 20x)")
    if pl is not None:
        pdf = pl.from_pandas(df)
        assert pdf.select(cols).columns == cols
        t_polars = best(lambda: pdf.select(cols)).seconds
        print(f"  Polars select {t_polars * 1e3:.3f} ms: ours {t_polars / t_ours:.2f}x Polars")


def main():
    rows = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10**7
    pyarrow.set_cpu_count(THREADS)
    print(f"threads {THREADS}; {uptime()}")
    constructors()
    projection(rows)
    print(f"after: {uptime()}")


if __name__ == "__main__":
    main()
