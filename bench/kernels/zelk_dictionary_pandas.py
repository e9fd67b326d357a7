"""Dictionary encoding and unification: pandas against the kernel library.

Runs the C++ benchmark `zelk_dictionary_bench` (which checks its results
against Arrow's serial implementations and prints its best times), builds the
same data in pandas, checks pandas' results and times `pd.factorize` and
`union_categoricals(sort_categories=True)` (one warm-up run, then the best of
3), then prints the ratios.

    python bench/kernels/zelk_dictionary_pandas.py <build-dir>/bench/zelk_dictionary_bench

Environment: ZELK_BENCH_ROWS (default 50,000,000), ZELK_BENCH_THREADS (8).
"""
import os
import subprocess
import sys

import numpy as np
import pandas as pd
from pandas.api.types import union_categoricals

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import best  # noqa: E402

ROWS = int(os.environ.get("ZELK_BENCH_ROWS", "50000000"))
CHUNKS, ENTRIES, UNIVERSE = 64, 100000, 1000003


def encode_value(k):
    return "category-" + str(k * 7919 % 100003)


def universe_value(k):
    h = (k * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
    return "u%x" % (h >> 20)


def run_native(binary):
    out = subprocess.run([binary], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        if line.startswith("best "):
            _, name, secs = line.split()
            times[name] = float(secs)
        elif "speed-up" in line or line.startswith("pool threads"):
            print("native:", line)
    return times


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    native = run_native(sys.argv[1])

    # Encoding: the same 50 M values with 1k distinct as the C++ benchmark.
    distinct = np.array([encode_value(k) for k in range(1000)], dtype=object)
    i = np.arange(ROWS, dtype=np.uint64)
    values = distinct[((i * np.uint64(2654435761)) >> np.uint64(7)) % np.uint64(1000)]
    t_factorize, _, (codes, uniques) = best(lambda: pd.factorize(values), 3)
    assert len(uniques) == 1000 and sorted(uniques) == sorted(distinct)
    assert (uniques[codes[:100000]] == values[:100000]).all()

    # Unification: 64 categoricals with 100k categories each.
    cats = []
    for c in range(CHUNKS):
        stride = 1 + (c * 7919 * 104729) % (UNIVERSE - 1)
        start = (c * 15485863) % UNIVERSE
        categories = [universe_value((start + j * stride) % UNIVERSE) for j in range(ENTRIES)]
        codes_c = (np.arange(ENTRIES, dtype=np.int64) * 7 + c) % ENTRIES
        cats.append(pd.Categorical.from_codes(codes_c, categories=categories))
    t_union, _, unioned = best(lambda: union_categoricals(cats, sort_categories=True), 3)
    expected = sorted(set().union(*(set(c.categories) for c in cats)))
    assert list(unioned.categories) == expected
    assert len(unioned) == CHUNKS * ENTRIES

    print("pandas factorize            %.3f s" % t_factorize)
    print("pandas union_categoricals   %.3f s" % t_union)
    if "encode_zelk" in native:
        print("encode: zelk %.3f s, %.2fx faster than pandas factorize"
              % (native["encode_zelk"], t_factorize / native["encode_zelk"]))
    if "unify_zelk" in native:
        print("unify:  zelk %.3f s, %.2fx faster than pandas union_categoricals(sort_categories=True)"
              % (native["unify_zelk"], t_union / native["unify_zelk"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
