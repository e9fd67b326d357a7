#!/usr/bin/env python3
"""to_datetime, astype and dt.strftime through `vondrel_ext.execute` against pandas.

    PYTHONPATH=build/python python bench/ops/convert_execute.py [rows]

Cases (rows default 10^7; astype uses 64 columns x rows/10):
    to_datetime ISO strings, format inferred        target >= 10x pandas
    to_datetime ISO strings, format given           target >= 10x pandas
    strftime "%Y-%m-%d %H:%M:%S" of timestamps      target >= 10x pandas
    astype float64 -> float32 and int64 -> float64  target >= 5x pandas
    read_feather of rows/10 x 24 columns            target: ours <= 1.2x the time of
                                                    pd.read_feather (pyarrow's read and
                                                    to_pandas); pyarrow's read alone shown

Every case first checks that our result equals pandas', then times the best
of ZELK_BENCH_REPEAT runs after one warm-up run on each side, under the
default memory pool, at ZELK_BENCH_THREADS (8) CPU-pool threads. Ours is end
to end: pandas in, program through `execute`, pandas out. The machine is
shared: figures are noisy; the load is printed with them.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "vondrel", "python", "tests")]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402

import pyarrow.feather as feather  # noqa: E402

import program_helper as ph  # noqa: E402
from _common import THREADS, best, load, uptime  # noqa: E402


def once(op, *args):
    return ph.run_op(op, *args, flags=("",))


def case(name, ours, theirs, target):
    expected = theirs()
    got = ours()
    ph.assert_like_pandas(got, expected)
    del expected, got
    t_pd = best(theirs).seconds
    t_us = best(ours).seconds
    ratio = t_pd / t_us
    print(f"{name:44s} pandas {t_pd:8.3f}s  ours {t_us:8.3f}s  x{ratio:6.1f}  "
          f"(target x{target}, {'met' if ratio >= target else 'NOT met'})  [{load()}]",
          flush=True)


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 10**7
    pa.set_cpu_count(THREADS)
    print(f"threads {THREADS}; rows {rows}; {uptime()}")
    rng = np.random.default_rng(7)
    stamps = pd.Series(pd.to_datetime("1960-01-01")
                       + pd.to_timedelta(rng.integers(0, 2 * 10**18, rows), unit="ns"))
    iso = stamps.dt.floor("s").dt.strftime("%Y-%m-%d %H:%M:%S")
    case("to_datetime ISO, inferred",
         lambda: once("to_datetime", iso, None, "raise"), lambda: pd.to_datetime(iso), 10)
    fmt = "%Y-%m-%d %H:%M:%S"
    case("to_datetime ISO, format given",
         lambda: once("to_datetime", iso, fmt, "raise"),
         lambda: pd.to_datetime(iso, format=fmt), 10)
    del iso
    case("strftime %Y-%m-%d %H:%M:%S",
         lambda: once("strftime", stamps, fmt, "C"), lambda: stamps.dt.strftime(fmt), 10)
    del stamps
    n = max(rows // 10, 1)
    frame = pd.DataFrame({f"c{i}": rng.random(n) for i in range(64)})
    case("astype 64 float64 columns -> float32",
         lambda: once("cast", frame, [], ["float32"]), lambda: frame.astype("float32"), 5)
    ints = pd.DataFrame({f"c{i}": rng.integers(0, 1000, n) for i in range(64)})
    case("astype 64 int64 columns -> float64",
         lambda: once("cast", ints, [], ["float64"]), lambda: ints.astype("float64"), 5)
    del frame, ints
    read_feather_case(rng, n)


def read_feather_case(rng, n):
    """Ours (the file read, checked, converted and returned as pandas through
    `execute`) against pd.read_feather: the target is ours over theirs <= 1.2."""
    path = os.path.join(os.environ.get("ZELK_BENCH_DIR", "/tmp"),
                        f"convert_bench_{os.getpid()}.feather")
    words = np.array([f"w{i}" for i in range(1000)], dtype=object)
    columns = {}
    for i in range(8):
        columns[f"i{i}"] = rng.integers(0, 10**9, n)
        columns[f"f{i}"] = rng.random(n)
        columns[f"s{i}"] = words[rng.integers(0, 1000, n)]
    pd.DataFrame(columns).to_feather(path)
    try:
        ours = lambda: once("read_feather", path, [])  # noqa: E731
        theirs = lambda: pd.read_feather(path)  # noqa: E731
        ph.assert_like_pandas(ours(), theirs())
        t_pd = best(theirs).seconds
        t_us = best(ours).seconds
        t_pa = best(lambda: feather.read_table(path)).seconds
        ratio = t_us / t_pd
        print(f"{'read_feather %d x 24' % n:44s} pandas {t_pd:8.3f}s  ours {t_us:8.3f}s  "
              f"ours/pandas {ratio:5.2f} (target <= 1.2, {'met' if ratio <= 1.2 else 'NOT met'}); "
              f"pyarrow read_table alone {t_pa:.3f}s  [{load()}]", flush=True)
    finally:
        os.remove(path)


if __name__ == "__main__":
    main()
