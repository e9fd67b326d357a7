"""Shared setup of the kernel tests against numpy and pandas: pool sizes and
random chunkings of an input."""
import pyarrow as pa

import zelk_kernels_py as z

POOLS = [1, 3, 8]

# The group-by engines by name (GroupByAggregateOptions::Algo).
AUTO, NATIVE, ARROW, SPLIT_NATIVE, SPLIT_ARROW = 8, 4, 5, 6, 7
ENGINES = {"auto": AUTO, "native": NATIVE, "arrow": ARROW, "split native": SPLIT_NATIVE,
           "split arrow": SPLIT_ARROW}


def random_chunks(arr, rng, most_cuts=4, sliced=False):
    """arr as a chunked array cut at up to `most_cuts` random places (empty
    pieces included); `sliced`: the pieces are slices of a longer array, so
    they start at nonzero offsets."""
    n = len(arr)
    if sliced:
        arr = pa.concat_arrays([arr.slice(0, min(n, 3)), arr]).slice(min(n, 3))
    cuts = sorted(set(rng.integers(0, n + 1, size=rng.integers(0, most_cuts + 1)).tolist()))
    pieces, start = [], 0
    for c in cuts + [n]:
        pieces.append(arr.slice(start, c - start))
        start = c
    return pa.chunked_array(pieces, type=arr.type)


def results_at_pools(fn):
    """fn's results at every pool size in POOLS."""
    results = []
    for p in POOLS:
        z.set_pool(p)
        results.append(fn())
    return results
