"""The first rows of every group of a sorted frame:
df.sort_values(col, ascending, na_position).groupby(keys, dropna).head(n).

Written as the two operations a host records (sort_values, then
groupby_head), the program runs optimised, where the pattern rewrite makes
one groupby_sorted_head of them, and at -O0, where the two run as written;
both must equal pandas. The fused operation also runs on its own, including
the inputs it hands to the sort and head as written (missing values in the
sort key, keys that are not numbers, counts that are not positive)."""
import json
import re

import numpy as np
import pandas as pd
import pytest

import vondrel_ext as v
import program_helper as ph

ROWS = 3_000


def _frame(seed=5, rows=ROWS):
    rng = np.random.default_rng(seed)
    k = rng.integers(0, 40, rows)
    text = np.array(["a", "bb", "c", None, "e"], dtype=object)[rng.integers(0, 5, rows)]
    fk = (k % 9).astype("float64")
    fk[rng.random(rows) < 0.05] = np.nan
    return pd.DataFrame({
        "k": k,
        "s": text,                                       # text key with missing values
        "fk": fk,                                        # float key with NaN
        "v": rng.integers(0, 30, rows) * 0.5,            # many ties
        "i": rng.integers(-50, 50, rows),
        "u": rng.integers(0, 7, rows).astype("uint8"),
        "b": rng.random(rows) < 0.3,
        "f32": rng.normal(0, 1, rows).astype("float32"),
        "z": np.where(rng.random(rows) < 0.5, 0.0, -0.0),  # -0.0 and 0.0 tie
        "c": pd.Categorical(np.array(["p", "q", None, "r"], dtype=object)[k % 4],
                            categories=["r", "q", "p", "unused"]),
    })


def _labelled(df):
    """The frame with row labels that are not positions."""
    rng = np.random.default_rng(11)
    return df.set_axis(pd.Index(rng.permutation(len(df)) * 3 + 7, name="row"))


def _program(df, by, ascending, keys, n, dropna=True, na_last=True, selection=None,
             ignore_index=False):
    b = ph.Body()
    t = b.table(df)
    s = b.op("sort_values", t, [by] if isinstance(by, str) else list(by),
             [ascending] if isinstance(ascending, bool) else list(ascending),
             ignore_index=ignore_index, is_series=False, na_pos=na_last, stable=True)
    h = b.op("groupby_head", s, list(keys), list(selection or []), n, dropna=dropna,
             with_selector=selection is not None)
    b.output(h)
    return b


def _pandas(df, by, ascending, keys, n, dropna=True, na_last=True, selection=None,
            ignore_index=False):
    s = df.sort_values(by, ascending=ascending, kind="stable",
                       na_position="last" if na_last else "first", ignore_index=ignore_index)
    g = s.groupby(list(keys), dropna=dropna, sort=False, observed=True)
    if selection is not None:
        g = g[list(selection)]
    return g.head(n)


def _kernels(b, flags=""):
    """The kernels one run of `b` went through."""
    tracing = v.tracing
    tracing.enable_tracing(tracing.TracingLevel.Verbose)
    try:
        b.run_once(flags)
    finally:
        tracing.disable_tracing()
    events = [e for e in json.loads(tracing.to_json())["traceEvents"] if e]
    return {e["name"].split(" ")[1].removeprefix("vondrel.") for e in events
            if e["name"].startswith("kernel ")}


# (case, frame, by, ascending, keys, n, extra)
CASES = [
    ("largest two per key", "plain", "v", False, ["k"], 2, {}),
    ("smallest three per key", "plain", "v", True, ["k"], 3, {}),
    ("more rows than any group", "plain", "v", False, ["k"], 500, {}),
    ("one row per group", "plain", "i", True, ["k"], 1, {}),
    ("two keys", "plain", "v", False, ["k", "u"], 2, {}),
    ("text key kept missing", "plain", "v", False, ["s"], 4, dict(dropna=False)),
    ("text key missing dropped", "plain", "v", True, ["s"], 4, dict(dropna=True)),
    ("float key NaN kept", "plain", "i", False, ["fk"], 2, dict(dropna=False)),
    ("float key NaN dropped", "plain", "i", False, ["fk"], 2, dict(dropna=True)),
    ("categorical key kept missing", "plain", "v", False, ["c"], 3, dict(dropna=False)),
    ("categorical and text keys", "plain", "i", True, ["c", "s"], 2, dict(dropna=True)),
    ("unsigned values", "plain", "u", False, ["k"], 2, {}),
    ("boolean values", "plain", "b", False, ["k"], 2, {}),
    ("float32 values", "plain", "f32", True, ["k"], 2, {}),
    ("signed zeros tie", "plain", "z", False, ["k"], 3, {}),
    ("key sorts itself", "plain", "k", False, ["k"], 2, {}),
    ("row labels kept", "labelled", "v", False, ["k"], 2, {}),
    ("sort by an index level", "labelled", "row", False, ["k"], 2, {}),
    ("selected column", "plain", "v", False, ["k"], 2, dict(selection=["i", "v"])),
    ("selected key column", "labelled", "v", True, ["k"], 2, dict(selection=["k"])),
]


@pytest.mark.parametrize("case, frame, by, ascending, keys, n, extra", CASES,
                         ids=[c[0] for c in CASES])
def test_sorted_head_like_pandas(case, frame, by, ascending, keys, n, extra):
    df = _frame() if frame == "plain" else _labelled(_frame())
    b = _program(df, by, ascending, keys, n, **extra)
    ph.assert_like_pandas(b.run(), _pandas(df, by, ascending, keys, n, **extra))


def test_rewrite_replaces_the_sort():
    df = _frame()
    b = _program(df, "v", False, ["k"], 2)
    optimised = _kernels(b)
    assert "groupby_sorted_head" in optimised and "sort_values" not in optimised
    assert "groupby_head" not in optimised
    plain = _kernels(b, "-O0")
    assert {"sort_values", "groupby_head"} <= plain and "groupby_sorted_head" not in plain


# Inputs the fused operation hands to the sort and the head as written.
FALLBACK_CASES = [
    ("NaN in the sort key, last", "v", False, 2, dict(na_last=True)),
    ("NaN in the sort key, first", "v", True, 3, dict(na_last=False)),
    ("text sort key", "s", False, 2, dict(na_last=True)),
    ("timestamps", "t", False, 2, {}),
    ("nullable integers", "ni", True, 2, dict(na_last=False)),
    ("no rows", "v", False, 0, {}),
    ("all but the last rows", "v", False, -2, {}),
]


@pytest.mark.parametrize("case, by, ascending, n, extra", FALLBACK_CASES,
                         ids=[c[0] for c in FALLBACK_CASES])
def test_missing_values_and_other_keys_like_pandas(case, by, ascending, n, extra):
    df = _frame(seed=8)
    rng = np.random.default_rng(3)
    df.loc[rng.random(len(df)) < 0.1, "v"] = np.nan
    df["t"] = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 50, len(df)), "h")
    df["ni"] = pd.array(np.where(rng.random(len(df)) < 0.1, None, df["i"]), dtype="Int64")
    b = _program(df, by, ascending, ["k"], n, **extra)
    ph.assert_like_pandas(b.run(), _pandas(df, by, ascending, ["k"], n, **extra))


def test_fused_operation_on_its_own():
    df = _labelled(_frame())
    for by, ascending, n in (("v", False, 2), ("i", True, 1)):
        out = ph.run_op("groupby_sorted_head", df, [by], [ascending], ["k"], [], n,
                        dropna=True, na_pos=True, with_selector=False)
        ph.assert_like_pandas(out, _pandas(df, by, ascending, ["k"], n))


def test_left_unchanged_where_the_result_would_differ():
    df = _frame()
    # Two sort keys, labels dropped by the sort: the pair runs as written.
    for extra in (dict(by=["k", "v"], ascending=[True, False]),
                  dict(by="v", ascending=False, ignore_index=True)):
        b = _program(df, keys=["k"], n=2, **extra)
        assert "groupby_sorted_head" not in _kernels(b)
        ph.assert_like_pandas(b.run(), _pandas(df, keys=["k"], n=2, **extra))


def test_errors_like_pandas():
    df = _frame()
    ph.assert_error_like(lambda: _program(df, "nope", False, ["k"], 2).run(), KeyError,
                         lambda: df.sort_values("nope"))
    ph.assert_error_like(lambda: _program(df, "v", False, ["nope"], 2).run(), KeyError,
                         re.compile("'nope'"))
