"""The general kernel set through execute on the backend "zelk" against pandas:
scalar constants of every kind, table shape and metadata, column projection
and memory usage, on random frames."""
import datetime

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

# Intended differences from pandas (case -> reason): the comparisons listed
# here are not made.
INTENDED = {
    # A range index counts 24 bytes (its three bounds); pandas counts its own
    # object.
    "range index bytes": "a range index is three numbers here",
    # Arrow packs booleans in bits; numpy keeps one byte per value.
    "bool bytes": "booleans are bit-packed",
    # Strings deep: Arrow's offsets and characters, not Python objects.
    "deep string bytes": "strings live in Arrow buffers",
}


def random_frame(seed, rows=50):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "i": rng.integers(-10**12, 10**12, rows),
        "f": rng.standard_normal(rows),
        "s": [f"v{x}" for x in rng.integers(0, 1000, rows)],
        "t": pd.to_datetime(rng.integers(0, 2 * 10**18, rows)),
        "u": rng.integers(0, 2**63, rows, dtype=np.uint64),
    }, index=pd.Index(rng.permutation(rows), name="k") if seed % 2 else None)


# ---------------------------------------------------------------------------
# Scalar constants

SCALARS = [
    (-5, np.int64(-5)),
    (2**63 + 5, np.uint64(2**63 + 5)),
    (2**64 - 1, np.uint64(2**64 - 1)),
    (np.int32(-7), np.int32(-7)),
    (1.5, np.float64(1.5)),
    (-0.0, np.float64(-0.0)),
    (np.float32(1.25), np.float32(1.25)),
    (True, True),
    ("", ""),
    ("a\x00b", "a\x00b"),
    ("ñé漢字🙂", "ñé漢字🙂"),
    (b"\x00\xff\n", b"\x00\xff\n"),
    (pd.Timestamp("2020-01-02 03:04:05.123456789"), pd.Timestamp("2020-01-02 03:04:05.123456789")),
    (pd.Timestamp("1677-09-22"), pd.Timestamp("1677-09-22")),
    (pd.Timedelta("-1 days 00:00:01.5"), pd.Timedelta("-1 days 00:00:01.5")),
    (datetime.time(23, 59, 58, 999999), datetime.time(23, 59, 58, 999999)),
    (datetime.time(0, 0), datetime.time(0, 0)),
]


@pytest.mark.parametrize("value, expected", SCALARS, ids=lambda x: repr(x)[:30])
def test_scalar_constants_round_trip(value, expected):
    b = ph.Body()
    b.output(b.scalar(value))
    got = b.run()
    assert type(got) is type(expected), (got, expected)
    assert got == expected
    if isinstance(expected, float):
        assert np.signbit(got) == np.signbit(expected)


def test_float_constants_keep_every_bit():
    for x in [np.nan, np.inf, -np.inf, 5e-324, 1.7976931348623157e308, 0.1]:
        b = ph.Body()
        b.output(b.scalar(x))
        got = b.run()
        assert (np.isnan(got) and np.isnan(x)) or got == x


@pytest.mark.parametrize("kind, missing", [("f32", np.float32("nan")), ("f64", np.nan),
                                           ("timestamp_ns", pd.NaT), ("duration_ns", pd.NaT)])
def test_null_scalars(kind, missing):
    b = ph.Body()
    b.output(b.scalar(ph.null(kind)))
    got = b.run()
    assert got is pd.NaT if missing is pd.NaT else np.isnan(got)
    b = ph.Body()
    b.output(b.scalar(None))
    assert b.run() is None


# ---------------------------------------------------------------------------
# Shape and metadata

@pytest.mark.parametrize("seed", range(4))
def test_shape_counts_data_columns_and_rows(seed):
    df = random_frame(seed, rows=seed * 7)
    assert ph.run_op("get_shape", df) == (df.shape[1], df.shape[0])
    assert ph.run_op("get_shape", df[[]]) == (0, df.shape[0])


def test_metadata_describes_each_column_as_pandas_sees_it():
    rng = np.random.default_rng(3)
    n = 40
    when = pd.Series(pd.to_datetime(rng.integers(0, 10**18, n)))
    when[rng.random(n) < 0.2] = pd.NaT
    df = pd.DataFrame({
        "naive": when,
        "berlin": when.dt.tz_localize("UTC").dt.tz_convert("Europe/Berlin"),
        "utc_ms": when.astype("datetime64[ms]").dt.tz_localize("UTC"),
        "dur": pd.to_timedelta(rng.integers(-10**12, 10**12, n)),
        "ordered": pd.Categorical(rng.choice(["lo", "mid", "hi"], n), ["lo", "mid", "hi"], ordered=True),
        "plain_cat": pd.Categorical(rng.choice(["x", None], n)),
        "f": np.where(rng.random(n) < 0.3, np.nan, rng.standard_normal(n)),
        "s": rng.choice(["a", None, "ccc"], n),
        "b": rng.random(n) < 0.5,
    })
    meta = ph.run_op("get_metadata", df)
    facts = meta.additional_column_metadata_vector
    assert [str(n) for n in meta.column_names] == list(df.columns)
    assert len(facts) == df.shape[1]
    by_name = dict(zip(df.columns, facts))
    for name, fact in by_name.items():
        assert fact.null_count == df[name].isna().sum(), name
    for name in ["naive", "berlin", "utc_ms"]:
        dtype = df[name].dtype
        assert by_name[name].dtype == "timestamp"
        assert by_name[name].unit == np.datetime_data(getattr(dtype, "base", dtype))[0]
        tz = getattr(dtype, "tz", None)
        assert by_name[name].timezone == ("" if tz is None else str(tz))
    assert by_name["dur"].dtype == "duration[ns]" and by_name["dur"].unit == "ns"
    assert by_name["ordered"].is_ordered_categorical_column is True
    assert by_name["plain_cat"].is_ordered_categorical_column is False
    assert by_name["ordered"].dtype.startswith("dictionary<values=string")
    assert by_name["f"].dtype == "double" and by_name["s"].dtype == "utf8"
    assert by_name["b"].dtype == "bool"


# ---------------------------------------------------------------------------
# Projection

@pytest.mark.parametrize("seed", range(4))
def test_projection_of_labels_like_pandas(seed):
    df = random_frame(seed)
    rng = np.random.default_rng(seed)
    for _ in range(5):
        cols = list(rng.choice(df.columns, rng.integers(0, 7)))
        ph.assert_like_pandas(ph.run_op("project", df, cols), df[cols])
    ph.assert_like_pandas(ph.run_op("project", df, "f"), df[["f"]])


def test_projection_key_errors_like_pandas():
    df = random_frame(1)
    for cols in (["x"], ["x", "x"], ["i", "x", "x", "y"], ["y", "i", "x"], "x"):
        ph.assert_error_like(lambda: ph.run_op("project", df, cols), KeyError,
                             lambda: df[cols])
    # Skipped, not refused, when intersecting.
    ph.assert_like_pandas(ph.run_op("project_intersect", df, ["x", "s", "i"]), df[["s", "i"]])


def test_projection_on_a_multi_level_axis():
    df = pd.DataFrame(np.arange(12).reshape(3, 4),
                      columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "x"), ("c", "z")]))
    # A list of first-level labels keeps the full labels; one label alone
    # drops the matched level.
    ph.assert_like_pandas(ph.run_op("project", df, ["b", "a"]), df[["b", "a"]])
    ph.assert_like_pandas(ph.run_op("project", df, "a"), df["a"])
    ph.assert_like_pandas(ph.run_op("project", df, [ph.levels("c", "z")]), df[[("c", "z")]])


# ---------------------------------------------------------------------------
# Memory usage

@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("deep", [False, True])
def test_frame_memory_usage_like_pandas(seed, deep):
    df = random_frame(seed)
    comparable = ["i", "f", "t", "u"] + ([] if deep else ["s"])
    ours = ph.run_op("get_table_memory_usage", df, deep=deep, include_index=False, series=True)
    expected = df.memory_usage(index=False, deep=deep)
    ph.assert_like_pandas(ours[comparable], expected[comparable], check_names=False)
    assert list(ours.index) == list(df.columns)
    # With the index: the first entry is labelled "Index", then the columns.
    ours = ph.run_op("get_table_memory_usage", df, deep=deep, include_index=True, series=True)
    expected = df.memory_usage(index=True, deep=deep)
    assert list(ours.index) == list(expected.index)
    ph.assert_like_pandas(ours[comparable], expected[comparable], check_names=False)
    if isinstance(df.index, pd.RangeIndex):
        assert ours["Index"] == 24, INTENDED["range index bytes"]
    else:
        assert ours["Index"] == df.index.memory_usage()


def test_memory_usage_intended_differences():
    df = pd.DataFrame({"b": [True, False] * 8, "s": ["abc", "de"] * 8})
    ours = ph.run_op("get_table_memory_usage", df, deep=True, include_index=False, series=True)
    assert ours["b"] == 2, INTENDED["bool bytes"]            # 16 bits
    # 32-bit offsets and the characters, as Arrow counts the ranges referenced.
    assert ours["s"] == 16 * 4 + 40, INTENDED["deep string bytes"]


@pytest.mark.parametrize("seed", range(3))
def test_series_memory_usage_like_pandas(seed):
    df = random_frame(seed)
    for name in ["i", "f", "t", "u", "s"]:
        s = df[name]
        assert ph.run_op("get_column_memory_usage", s, deep=False, include_index=False) == \
            s.memory_usage(index=False)
        with_index = ph.run_op("get_column_memory_usage", s, deep=False, include_index=True)
        index_bytes = 24 if isinstance(s.index, pd.RangeIndex) else s.index.memory_usage()
        assert with_index == s.memory_usage(index=False) + index_bytes


def test_frame_memory_usage_labels_columns_by_their_text():
    df = pd.DataFrame({7: [1, 2], None: [3, 4], "x": [5, 6]})
    ours = ph.run_op("get_table_memory_usage", df, deep=False, include_index=True, series=True)
    assert list(ours.index) == ["Index", "7", "None", "x"]
    # Without the index the labels keep their type where one column of labels
    # can hold them; mixed labels fall back to their texts.
    ours = ph.run_op("get_table_memory_usage", df, deep=False, include_index=False, series=True)
    assert list(ours.index) == ["7", "None", "x"]
    ints = pd.DataFrame({7: [1, 2], 9: [3.0, 4.0]})
    ours = ph.run_op("get_table_memory_usage", ints, deep=False, include_index=False, series=True)
    ph.assert_like_pandas(ours, ints.memory_usage(index=False), check_names=False)


# ---------------------------------------------------------------------------
# The helper itself: operation lines from the dialect's signature.

def test_helper_refuses_wrong_arity_and_unknown_attributes():
    df = pd.DataFrame({"a": [1]})
    with pytest.raises(TypeError, match="takes 2 operands"):
        ph.run_op("project", df)
    with pytest.raises(TypeError, match="needs the attribute include_index"):
        ph.run_op("get_table_memory_usage", df, deep=True)
    with pytest.raises(TypeError, match="has no attribute nope"):
        ph.run_op("get_shape", df, nope=1)
    with pytest.raises(TypeError, match="no operation"):
        ph.run_op("no_such_op", df)

