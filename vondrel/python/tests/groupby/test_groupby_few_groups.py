"""Group-by of few key combinations with many double sums and means through
`execute`, compared with pandas: sums, means and counts of one column asked
for together, groups of only -0.0, NaN and missing values, one-byte and
longer text keys (object and string[pyarrow]), more slots than the short
lanes cover, values over several chunks, and the same bits at every pool
size."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import program_helper as ph

ROWS = 300_000
ARROW_TEXT = pd.StringDtype("pyarrow")


def keys_of(kind, rng, n):
    """Two key columns of `kind`, and the key of the rows whose `v0` is only
    -0.0 or missing."""
    if kind == "integers":
        return rng.integers(0, 3, n), rng.integers(0, 2, n), (7, 1)
    if kind == "many integer groups":
        return rng.integers(0, 300, n), rng.integers(0, 3, n), (301, 1)
    if kind in ("one-byte objects", "one-byte string[pyarrow]"):
        k1 = pd.Series(rng.choice(list("ANR"), n), dtype=object)
        k2 = pd.Series(rng.choice(list("FO"), n), dtype=object)
        return k1, k2, ("Z", "F")
    if kind == "mixed string[pyarrow]":
        # One-byte texts first, then longer ones, an empty text and missing keys.
        words = np.array(["A", "N", "R", "Bb", "ccc", "é", "", None], dtype=object)
        k1 = words[np.where(np.arange(n) < n // 3, rng.integers(0, 3, n), rng.integers(0, 8, n))]
        k2 = np.array(["F", "O", None], dtype=object)[rng.integers(0, 3, n)]
        return pd.Series(k1, dtype=object), pd.Series(k2, dtype=object), ("Z", "F")
    assert kind == "many string[pyarrow] groups"
    words = np.array([f"w{i}" for i in range(120)], dtype=object)
    k1 = pd.Series(words[rng.integers(0, 120, n)], dtype=object)
    k2 = pd.Series(rng.choice(list("xyz"), n), dtype=object)
    return k1, k2, ("Z", "x")


def frame(kind, seed=0):
    rng = np.random.default_rng(seed)
    k1, k2, zero_key = keys_of(kind, rng, ROWS)
    data = {"k1": k1, "k2": k2}
    for j in range(9):
        v = rng.normal(0, 10.0 ** j, ROWS)
        if j in (0, 8):
            v[rng.random(ROWS) < 0.05] = np.nan
        data[f"v{j}"] = v
    data["i"] = rng.integers(-1000, 1000, ROWS)
    df = pd.DataFrame(data)
    # A group whose v0 holds only -0.0 and missing values, another of one -0.0.
    df.loc[100:109, ["k1", "k2"]] = [zero_key] * 10
    df.loc[100:109, "v0"] = [-0.0, np.nan] * 5
    df.loc[200_000, "v0"] = -0.0
    if "string[pyarrow]" in kind:
        df = df.astype({"k1": ARROW_TEXT, "k2": ARROW_TEXT})
    return df


NAMED = {f"s{j}": (f"v{j}", "sum") for j in range(9)}
NAMED.update({"m0": ("v0", "mean"), "c0": ("v0", "count"), "m1": ("v1", "mean"),
              "m8": ("v8", "mean"), "c8": ("v8", "count"), "sd8": ("v8", "std"),
              "si": ("i", "sum"), "mi": ("i", "mean"), "ci": ("i", "count"), "m0b": ("v0", "mean")})


def agg(df, named, sort, table=None):
    b = ph.Body()
    t = table(b) if table else df
    g = b.op("groupby_agg", t, ["k1", "k2"], [f for _, f in named.values()],
             [c for c, _ in named.values()], list(named), as_index=False, dropna=False, sort=sort)
    b.output(g)
    return b.run()


def expected(df, named, sort):
    objects = df.astype({k: object for k in ("k1", "k2") if df[k].dtype == ARROW_TEXT})
    out = objects.groupby(["k1", "k2"], as_index=False, sort=sort, dropna=False).agg(**named)
    return out.astype({k: df[k].dtype for k in ("k1", "k2")})


KINDS = ["integers", "many integer groups", "one-byte objects", "one-byte string[pyarrow]",
         "mixed string[pyarrow]", "many string[pyarrow] groups"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("sort", [True, False])
def test_many_sums_and_means_of_few_groups(kind, sort):
    df = frame(kind)
    ours = agg(df, NAMED, sort)
    exp = expected(df, NAMED, sort)
    ph.assert_like_pandas(ours, exp, check_exact=False, rtol=1e-12)
    # A zero's sign as pandas gives it: the sum of -0.0 is 0.0, its mean -0.0.
    for name in ("s0", "m0", "m0b"):
        assert np.array_equal(np.signbit(ours[name].to_numpy()), np.signbit(exp[name].to_numpy()))


def at_pool_sizes(df, named, as_index, cuts):
    """The aggregation of `df` as chunks cut at `cuts`, at pool sizes 1, 3, 8."""
    def table(b):
        return b.op("concat", [df.iloc[a:z] for a, z in zip(cuts, cuts[1:])], ignore_index=True,
                    no_align=False)

    saved = pa.cpu_count()
    try:
        results = []
        for threads in (1, 3, 8):
            pa.set_cpu_count(threads)
            results.append(agg(df, named, as_index, table=table))
    finally:
        pa.set_cpu_count(saved)
    return results


def test_values_over_several_chunks_and_pool_sizes():
    # Chunks that end inside the engine's blocks of rows; every pool size gives
    # the same bits.
    df = frame("one-byte string[pyarrow]", seed=1)
    named = {"s0": ("v0", "sum"), "m0": ("v0", "mean"), "s1": ("v1", "sum"),
             "m1": ("v1", "mean"), "c0": ("v0", "count"), "s8": ("v8", "sum")}
    results = at_pool_sizes(df, named, False, [0, 1000, 70_001, 150_000, 150_003, ROWS])
    ph.assert_like_pandas(results[0], expected(df, named, False), check_exact=False, rtol=1e-12)
    for other in results[1:]:
        for c in named:
            a, b = other[c].to_numpy(), results[0][c].to_numpy()
            assert a.dtype == b.dtype and a.tobytes() == b.tobytes()


def test_sums_and_counts_of_booleans():
    # A flag's sum and count by few text keys (counts read only the flag's
    # validity): plain booleans and nullable ones with missing values, over
    # chunks that end inside a byte of the flags, the same at every pool size.
    rng = np.random.default_rng(2)
    n = 50_003
    flag = rng.random(n) < 0.3
    nullable = pd.array(rng.random(n) < 0.6, dtype="boolean")
    nullable[rng.random(n) < 0.1] = pd.NA
    df = pd.DataFrame({"k1": pd.Series(rng.choice(["MAIL", "SHIP", "AIR"], n), dtype=ARROW_TEXT),
                       "k2": pd.Series(rng.choice(["x", "y"], n), dtype=ARROW_TEXT),
                       "f": flag, "nf": nullable})
    named = {"fs": ("f", "sum"), "fc": ("f", "count"), "ns": ("nf", "sum"),
             "nc": ("nf", "count")}
    results = at_pool_sizes(df, named, True, [0, 13, 20_005, n])
    exp = expected(df, named, True)
    for ours in results:
        ph.assert_like_pandas(ours, exp)
