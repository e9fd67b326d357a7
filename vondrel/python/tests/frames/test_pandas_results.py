"""Frames that come back from "vondrel.to_pandas.frame.metadata" on the backend
"zelk": the values and dtypes pyarrow's conversion gives, frames a user may
modify in place without touching anything else, and memory that goes back to
the kernel pool when a frame is dropped."""
import gc
import resource

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, binop, from_pandas, round_trip, run_binop, to_pandas
from programs import program

import vondrel_ext_testing as testing  # registered by vondrel_ext's test build

N = 1000  # rows of the frames below


def _kinds(n=N, nulls=True):
    rng = np.random.default_rng(3)
    gaps = rng.random(n) < 0.2 if nulls else np.zeros(n, dtype=bool)
    ints = rng.integers(-10**6, 10**6, size=n)
    floats = rng.standard_normal(n)
    floats[gaps] = np.nan
    stamps = pd.Timestamp("2001-02-03") + pd.to_timedelta(rng.integers(0, 10**15, size=n), unit="ns")
    words = np.array(["alpha", "beta", "", "δέλτα"], dtype=object)[rng.integers(0, 4, size=n)]
    kinds = {
        "int8": rng.integers(-128, 128, size=n).astype("int8"),
        "int16": rng.integers(-2**15, 2**15, size=n).astype("int16"),
        "int32": ints.astype("int32"),
        "int64": ints * 10**12,
        "uint8": rng.integers(0, 256, size=n).astype("uint8"),
        "uint16": rng.integers(0, 2**16, size=n).astype("uint16"),
        "uint32": rng.integers(0, 2**32, size=n).astype("uint32"),
        "uint64": rng.integers(0, 2**63, size=n).astype("uint64") * 2 + 1,
        "float32": floats.astype("float32"),
        "float64": floats,
        "bool": rng.random(n) < 0.5,
        "Int64": pd.array(np.where(gaps, None, ints), dtype="Int64"),
        "Float64": pd.array(np.where(gaps, None, floats), dtype="Float64"),
        "boolean": pd.array(np.where(gaps, None, rng.random(n) < 0.5), dtype="boolean"),
        "object strings": np.where(gaps, None, words),
        "string": pd.array(np.where(gaps, None, words), dtype="string"),
        "category": pd.Categorical(np.where(gaps, None, words), categories=["beta", "alpha", "", "δέλτα"]),
        "datetime": stamps.where(~gaps),
        "datetime[s]": stamps.where(~gaps).astype("datetime64[s]"),
        "datetime UTC": stamps.where(~gaps).tz_localize("UTC"),
        "datetime Berlin": stamps.where(~gaps).tz_localize("UTC").tz_convert("Europe/Berlin"),
        "timedelta": pd.to_timedelta(ints, unit="us").where(~gaps),
        "timedelta[ms]": pd.to_timedelta(ints, unit="ms").where(~gaps).astype("timedelta64[ms]"),
    }
    return pd.DataFrame({name: values for name, values in kinds.items()})


KINDS = _kinds()
KINDS_WITHOUT_NULLS = _kinds(nulls=False)


def _pyarrow_frame(df):
    """pyarrow's conversion of the frame's table, as the kernel's frame; pandas'
    nullable columns (Int64, Float64, boolean) keep their dtypes."""
    table = pa.Table.from_pandas(df, preserve_index=False)
    table = table.rename_columns([f"__dummy_column_name__{i}" for i in range(table.num_columns)])
    out = table.to_pandas(ignore_metadata=True)
    for i, dtype in enumerate(df.dtypes):
        if isinstance(dtype, pd.core.arrays.masked.BaseMaskedDtype):
            out.isetitem(i, out.iloc[:, i].astype(dtype))
    return out


@pytest.mark.parametrize("df", [KINDS, KINDS_WITHOUT_NULLS, KINDS.iloc[:0]],
                         ids=["with nulls", "without nulls", "no rows"])
def test_every_column_kind_comes_back_as_pyarrow_converts_it(df):
    frame, meta = round_trip(df)
    pd.testing.assert_frame_equal(frame, _pyarrow_frame(df))
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta, dtypes=df.dtypes), df)


def _blocks():
    """Frames whose columns are rows of a 2-D block laid out by rows (strided
    columns), or reversed views."""
    rng = np.random.default_rng(4)
    floats = rng.standard_normal((N, 3))
    floats[rng.random((N, 3)) < 0.1] = np.nan
    stamps = (rng.integers(0, 10**15, size=(N, 2))).astype("M8[ns]")
    stamps[rng.random((N, 2)) < 0.1] = np.datetime64("NaT")
    return {
        "float block": pd.DataFrame(floats),
        "float32 block": pd.DataFrame(floats.astype("float32"), columns=list("xyz")),
        "int block": pd.DataFrame(rng.integers(-9, 9, size=(N, 4)).astype("int16")),
        "bool block": pd.DataFrame(rng.random((N, 3)) < 0.5),
        "datetime block": pd.DataFrame(stamps),
        "timedelta block": pd.DataFrame(stamps - np.datetime64("2000-01-01")),
        "reversed": pd.DataFrame({"r": np.arange(N)[::-1], "f": floats[::-1, 0], "b": (floats[::-1, 1] > 0)}),
        "one row": pd.DataFrame(floats[:1]),
        # NumPy reads any non-zero byte of a bool array as True.
        "bool bytes other than 0 and 1": pd.DataFrame(
            {"b": rng.integers(0, 256, size=N).astype("uint8").view(bool)}),
    }


BLOCKS = _blocks()


@pytest.mark.parametrize("name", list(BLOCKS))
def test_strided_columns_come_back_as_pyarrow_converts_them(name):
    df = BLOCKS[name]
    frame, meta = round_trip(df)
    pd.testing.assert_frame_equal(frame, _pyarrow_frame(df))
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta), df)


def test_several_chunks_and_sliced_chunks_come_back_whole():
    # A table of a frame concatenated with itself has two chunks per column;
    # a stored index level makes the columns slices of another table.
    df = pd.concat([KINDS.iloc[:300], KINDS.iloc[300:]])
    indexed = df.set_index("int64")
    frame, meta = round_trip(indexed)
    pd.testing.assert_frame_equal(vf.apply_metadata(frame, meta, dtypes=indexed.dtypes), indexed)


@pytest.mark.parametrize("distinct", [50, 300_000], ids=["few texts", "many texts"])
def test_text_columns_share_one_object_per_text_at_every_pool_size(pool_capacity, distinct):
    # Long enough for the distinct texts to be found on the pool; as one
    # chunk, many chunks (a piece of one text's run on each side of each cut)
    # and large_string.
    n = 2**18 + 3
    rng = np.random.default_rng(distinct)
    words = np.array([f"t{i}\xe9" if i % 3 else f"t{i}" for i in range(distinct)] + [None],
                     dtype=object)
    values = words[rng.integers(0, distinct + 1, n)]
    values[39_990:40_010] = "run"
    whole = pa.array(values, type=pa.string())
    cut = pa.chunked_array([whole.slice(i, 40_000) for i in range(0, n, 40_000)])
    df = pd.DataFrame({"one": values,
                       "cut": pd.arrays.ArrowExtensionArray(cut),
                       "large": pd.arrays.ArrowExtensionArray(whole.cast(pa.large_string()))})
    expected = list(values)
    for pool in (1, 3, 8):
        pool_capacity(pool)
        frame, _ = round_trip(df)
        for i in range(3):
            column = list(frame.iloc[:, i])
            assert column == expected, (pool, i)
            texts = [x for x in column if x is not None]
            assert len({id(x) for x in texts}) == len(set(texts)), (pool, i)


@pytest.fixture
def pool_capacity():
    saved = pa.cpu_count()
    yield pa.set_cpu_count
    pa.set_cpu_count(saved)


@pytest.mark.parametrize("nulls", [False, True])
def test_operator_results_equal_pandas(nulls):
    # Results made by a kernel: memory of the kernel pool handed over as is;
    # pandas' nullable integers stay Int64 with NA.
    df = (KINDS if nulls else KINDS_WITHOUT_NULLS)[["int64", "float64", "Int64"]]
    result = run_binop("add.table.scalar", df, 1)
    pd.testing.assert_frame_equal(result, df + 1)


# ---------------------------------------------------------------------------
# Frames are writable and private


@pytest.fixture(params=[1, 0], ids=["1 thread", "all threads"], autouse=True)
def threads(request):
    """With one pool thread an operator's result has one chunk per column,
    which the frame takes over without copying; with more, several chunks,
    which are gathered into new memory."""
    before = pa.cpu_count()
    pa.set_cpu_count(request.param or before)
    yield
    pa.set_cpu_count(before)

def _writes(df, column):
    """The three in-place writes a user makes, on column `column`."""
    position = list(df.columns).index(column)
    df.loc[0, column] = 5
    df[column].values[1] = 6
    df.iloc[:, position] += 1


def _check_private_writes(result, others, column="a"):
    """Writes into `result` work and change none of `others`."""
    kept = [o.copy(deep=True) for o in others]
    expected = result[column].copy(deep=True)
    _writes(result, column)
    assert result[column].iloc[0] == 6 and result[column].iloc[1] == 7
    pd.testing.assert_series_equal(result[column].iloc[2:], expected.iloc[2:] + 1)
    for other, before in zip(others, kept):
        pd.testing.assert_frame_equal(other, before)


def _frame(n=100_000):
    rng = np.random.default_rng(5)
    return pd.DataFrame({"a": rng.integers(0, 100, size=n), "b": rng.standard_normal(n),
                         "t": pd.date_range("2020-01-01", periods=n, freq="s", tz="UTC")})


def test_a_result_over_an_input_frame_is_writable_and_leaves_the_input_alone():
    df = _frame()
    frame, meta = round_trip(df)
    result = vf.apply_metadata(frame, meta)
    _check_private_writes(result, [df])
    result.loc[3, "t"] = pd.Timestamp("1999-01-01", tz="UTC")
    assert df.loc[3, "t"] == pd.Timestamp("2020-01-01 00:00:03", tz="UTC")


def test_an_operator_result_is_writable():
    df = _frame()
    result = run_binop("add.table.scalar", df[["a", "b"]], 1)
    _check_private_writes(result, [df])
    result.loc[0, "b"] = -1.5
    assert result.loc[0, "b"] == -1.5


def test_results_of_one_table_do_not_share_memory():
    # main(frame, meta, scalar, chain) -> (table, frame, meta, frame, meta): the
    # operator's table, returned as a table too, and twice as a frame.
    body = [from_pandas("t", "arg0", "arg1"), binop("r", "add.table.scalar", "t", "arg2", "arg3"),
            to_pandas("o", "r#0", "r#1"), to_pandas("p", "r#0", "o#2")]
    outputs = ["!vondrel.table", "!vondrel.pyobj", "!vondrel.metadata",
               "!vondrel.pyobj", "!vondrel.metadata"]
    ir = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], outputs, body,
                 ["%r#0", "%o#0", "%o#1", "%p#0", "%p#1"])
    df = _frame()[["a", "b"]]
    table, f1, m1, f2, m2 = vf.run_program(
        ir, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
             ("!vondrel.scalar", vf.scalar(1)), ("!tfrt.chain", None)], outputs)
    first, second = vf.apply_metadata(f1, m1), vf.apply_metadata(f2, m2)
    to_frame = program(["!vondrel.table", "!tfrt.chain"], FRAME_RESULT, [to_pandas("o", "arg0", "arg1")],
                       ["%o#0", "%o#1", "%o#2"])

    def from_table():
        frame, meta, _ = vf.run_program(to_frame, [("!vondrel.table", table), ("!tfrt.chain", None)],
                                        FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    third = from_table()
    others = [df, third] + ([] if f2 is f1 else [second])
    _check_private_writes(first, others)
    pd.testing.assert_frame_equal(from_table(), df + 1)
    _check_private_writes(third, [df, from_table()])


def test_a_result_converted_again_in_the_same_program_stays_private():
    # to_pandas, then from_pandas of that frame, then to_pandas again: the
    # second table lends the first frame's memory to the second frame.
    body = [from_pandas("t", "arg0", "arg1"), binop("r", "add.table.scalar", "t", "arg2", "arg3"),
            to_pandas("o", "r#0", "r#1"), from_pandas("u", "o#0", "o#1"), to_pandas("p", "u", "o#2")]
    outputs = ["!vondrel.pyobj", "!vondrel.metadata", "!vondrel.pyobj", "!vondrel.metadata"]
    ir = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], outputs, body,
                 ["%o#0", "%o#1", "%p#0", "%p#1"])
    df = _frame()[["a", "b"]]
    f1, m1, f2, m2 = vf.run_program(
        ir, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
             ("!vondrel.scalar", vf.scalar(1)), ("!tfrt.chain", None)], outputs)
    first, second = vf.apply_metadata(f1, m1), vf.apply_metadata(f2, m2)
    _check_private_writes(first, [df, second])
    second.loc[0, "a"] = -7
    assert first.loc[0, "a"] == 6


# ---------------------------------------------------------------------------
# Memory

def _rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def test_memory_of_dropped_results_returns_to_the_kernel_pool():
    df = _frame(200_000)[["a", "b"]]  # 1.6 MB per column: large kernel-pool blocks
    gc.collect()
    base = testing.kernel_memory_stats()["large_bytes_in_use"]
    kept = run_binop("add.table.scalar", df, 1)
    assert testing.kernel_memory_stats()["large_bytes_in_use"] >= base + 2 * 8 * 200_000
    del kept
    gc.collect()
    assert testing.kernel_memory_stats()["large_bytes_in_use"] == base

    # Warm the pages of the pool and of the allocators. With more pool threads
    # than cores (a process limited to two cores on a larger machine) the
    # result's chunks are small requests, served from per-thread pages of
    # Arrow's default allocator that settle over the first hundred or so
    # calls (70-90 MB); a leak grows with every call after that.
    for _ in range(200):
        run_binop("add.table.scalar", df, 1)
    rss = _rss_mib()
    for i in range(1000):
        result = run_binop("add.table.scalar", df, 1)
        if i % 100 == 0:
            result.loc[0, "a"] = i  # written frames are freed too
        del result
    gc.collect()
    assert testing.kernel_memory_stats()["large_bytes_in_use"] == base
    # 1,000 results of 3.2 MB each went through: a leak of any of them shows.
    assert _rss_mib() - rss < 100


def test_a_failed_run_leaves_later_results_writable():
    # The frame made before the failing kernel is dropped with the run.
    body = [from_pandas("t", "arg0", "arg1"), binop("r", "add.table.scalar", "t", "arg2", "arg3"),
            to_pandas("o", "r#0", "r#1"), from_pandas("u", "o#0", "arg4"), to_pandas("p", "u", "o#2")]
    ir = program(FRAME + ["!vondrel.scalar", "!tfrt.chain", "!vondrel.metadata"], FRAME_RESULT, body,
                 ["%p#0", "%p#1", "%p#2"])
    df = _frame()[["a", "b"]]
    wrong = vf.frame_metadata(df[["a"]])  # one data column for a frame of two
    with pytest.raises(Exception, match="does not describe the frame"):
        vf.run_program(ir, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
                            ("!vondrel.scalar", vf.scalar(1)), ("!tfrt.chain", None),
                            ("!vondrel.metadata", wrong)], FRAME_RESULT)
    result = run_binop("add.table.scalar", df, 1)
    _check_private_writes(result, [df])


def test_one_table_returned_twice_gives_two_independent_frames():
    # The compiler merges the two equal conversions of one table; each result
    # slot must still be a frame of its own, and an input handed back through
    # the program stays the caller's object.
    df = pd.DataFrame({"a": np.arange(5, dtype="int64"), "b": np.linspace(0, 1, 5)})
    body = [from_pandas("t", "arg0", "arg1"), binop("m", "mul.table.scalar", "t", "arg2", "arg3"),
            to_pandas("o", "m#0", "m#1"), to_pandas("p", "m#0", "m#1")]
    results = FRAME_RESULT[:2] + FRAME_RESULT[:2] + ["!vondrel.pyobj"]
    ir = program(FRAME + ["!vondrel.scalar", "!tfrt.chain"], results, body,
                 ["%o#0", "%o#1", "%p#0", "%p#1", "%arg0"])
    for flags in ["", "-O0"]:
        inputs = [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df)),
                  ("!vondrel.scalar", vf.scalar(2)), ("!tfrt.chain", None)]
        f1, m1, f2, m2, back = vf.run_program(ir, inputs, results, flags=flags)
        first, second = vf.apply_metadata(f1, m1), vf.apply_metadata(f2, m2)
        assert f1 is not f2
        assert back is df
        first.loc[0, "a"] = 100
        first["b"].values[1] = -1.0
        pd.testing.assert_frame_equal(second, df * 2)
        assert df.loc[0, "a"] == 0
