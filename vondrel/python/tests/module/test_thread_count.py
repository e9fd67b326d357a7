"""Results do not depend on the thread count: every program below runs through
`execute` at CPU pool capacity 1, 3 and 8, on frames of one chunk per column
and on the same frames cut into many small chunks, and every run must give
the same result bit for bit (floats included; nulls in the same places).

A case is one line of CASES: a name and a function of `chunked` that runs
the program and returns the frame. Binary operators take their operands cut
into chunks; the readers read a file written as many small pieces (Parquet
row groups) or, for CSV, a file large enough to be read in many blocks.
Errors do not depend on it either: the failures of ERROR_CASES have one
class and one text at pools of 1, 4 and 15 threads."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import run_binop
from io_programs import read_csv, read_parquet
import program_helper as ph

POOLS = (1, 3, 8)
ROWS = 25_000
CHUNK = 997  # rows per chunk of the cut frames

_rng = np.random.default_rng(46)
_f1 = _rng.normal(0, 1e6, ROWS) * 10.0 ** _rng.integers(-8, 8, ROWS)
_f1[_rng.random(ROWS) < 0.01] = np.nan
_f2 = _rng.normal(0, 3, ROWS)
_f2[_rng.random(ROWS) < 0.01] = 0.0
_i1 = _rng.integers(-10**12, 10**12, ROWS)
_i2 = _rng.integers(-50, 50, ROWS)
_s1 = pd.Series(_rng.choice(["ab", "c", "", "xyz", None], ROWS), dtype=object)
_s2 = pd.Series(_rng.choice(["q", "ab", None], ROWS), dtype=object)
_t1 = pd.Series(pd.to_datetime("2020-01-01") + pd.to_timedelta(_rng.integers(0, 10**15, ROWS)))
_t2 = pd.Series(pd.to_datetime("2021-06-01") + pd.to_timedelta(_rng.integers(0, 10**15, ROWS)))
_n1 = pd.Series(pd.array(np.where(_rng.random(ROWS) < 0.05, None, _i2), dtype="Int64"))

FLOATS = pd.DataFrame({"a": _f1, "b": _f2})
INTS = pd.DataFrame({"a": _i1, "b": _i2})
TEXT = pd.DataFrame({"a": _s1, "b": _s2})
TIMES = pd.DataFrame({"a": _t1})


def binop(op, left, right):
    return lambda chunked: run_binop(op, _chunked(left) if chunked else left,
                                     _chunked(right) if chunked else right)


# Files the reader cases read, written once per session (see `files`).
FILES = {}
READ_FRAME = pd.DataFrame({"i": _i1, "f": _f1, "s": _s1, "n": _n1, "t": _t1})


def csv_read(**options):
    def run(chunked):
        o = v.ReadCSVOptions()
        for key, value in options.items():
            setattr(o, key, value)
        return read_csv(FILES["csv"], o)
    return run


def parquet_read(*columns):
    return lambda chunked: read_parquet(FILES["parquet chunked" if chunked else "parquet"], columns)


# (name, run(chunked) -> frame)
CASES = [
    # Rows matched by label: shuffled, half-overlapping indexes.
    ("aligned add vector.vector", binop("add.vector.vector",
                                        FLOATS[["a"]].set_axis(_rng.permutation(ROWS)),
                                        pd.DataFrame({"v": _f2},
                                                     index=_rng.permutation(ROWS) + ROWS // 2))),
    ("float truediv table.scalar", binop("truediv.table.scalar", FLOATS, vf.scalar(0.1))),
    ("float pow table.vector", binop("pow.table.vector", FLOATS, pd.DataFrame({"v": _f2}))),
    ("float mod vector.vector", binop("mod.vector.vector", FLOATS[["a"]], pd.DataFrame({"v": _f2}))),
    ("float floordiv table.scalar", binop("floordiv.table.scalar", FLOATS, vf.scalar(-0.7))),
    ("int floordiv vector.vector", binop("floordiv.vector.vector", INTS[["a"]], pd.DataFrame({"v": _i2}))),
    ("int mod table.vector", binop("mod.table.vector", INTS, pd.DataFrame({"v": _i2}))),
    ("int mul table.scalar", binop("mul.table.scalar", INTS, vf.scalar(7))),
    ("int lt vector.vector", binop("lt.vector.vector", INTS[["a"]], pd.DataFrame({"v": _i1[::-1].copy()}))),
    ("nullable int truediv vector.vector",
     binop("truediv.vector.vector", _n1.to_frame("a"), pd.DataFrame({"v": _i2}))),
    ("text add vector.vector",
     binop("add.vector.vector", TEXT[["a"]], TEXT[["b"]].rename(columns={"b": "v"}))),
    ("text eq table.scalar", binop("eq.table.scalar", TEXT, vf.scalar("ab"))),
    ("datetime sub vector.vector", binop("sub.vector.vector", TIMES, _t2.to_frame("v"))),
    ("bool xor vector.vector", binop("xor.vector.vector", (INTS[["b"]] > 0).rename(columns={"b": "a"}),
                                     pd.DataFrame({"v": _i2 % 3 == 0}))),
    ("datetime and float ranges", lambda chunked: pd.concat(
        [ph.run_op("between", _maybe(TIMES, chunked)["a"], pd.Timestamp("2030-01-01"),
                   pd.Timestamp("2040-01-01"), "left"),
         ph.run_op("between", _maybe(FLOATS, chunked)["b"], -1.0, 2.0, "both")], axis=1)),
    ("negate round abs", lambda chunked: pd.concat(
        [ph.run_op("negate", _maybe(INTS, chunked)), ph.run_op("round", _maybe(FLOATS, chunked), 1),
         ph.run_op("unary_op", _maybe(FLOATS, chunked), "abs")], axis=1, keys=["n", "r", "a"])),
    ("where scalar and table", lambda chunked: pd.concat(
        [ph.run_op("where.scalar", _maybe(INTS, chunked), _maybe(INTS > 0, chunked), 0, None,
                   cond_is_series=False),
         ph.run_op("where.table", _maybe(TEXT, chunked), _maybe(FLOATS > 0, chunked),
                   _maybe(TEXT[["b", "a"]], chunked), None, cond_is_series=False)],
        axis=1, keys=["s", "t"])),
    ("frame read in part", lambda chunked: ph.run_op(
        "project", _maybe(READ_FRAME, chunked), ["t", "f", "s"])),
    ("read_csv", csv_read()),
    ("read_csv index_col", csv_read(index_col=[0])),
    ("read_parquet", parquet_read()),
    ("read_parquet columns", parquet_read("f", "s")),
]


@pytest.fixture(scope="module", autouse=True)
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("thread_count")
    FILES["csv"] = folder / "frame.csv"
    # Repeated so that the file is read in many blocks at every pool size.
    pd.concat([READ_FRAME] * 8, ignore_index=True).to_csv(FILES["csv"], index=False)
    FILES["parquet"] = folder / "frame.parquet"
    READ_FRAME.to_parquet(FILES["parquet"])
    FILES["parquet chunked"] = folder / "frame_chunked.parquet"
    READ_FRAME.to_parquet(FILES["parquet chunked"], row_group_size=CHUNK)
    yield


def _maybe(frame, chunked):
    return _chunked(frame) if chunked else frame


def _chunked(frame):
    """The frame with every column cut into chunks of CHUNK rows."""
    if not isinstance(frame, pd.DataFrame):
        return frame
    out = {}
    for name in frame.columns:
        whole = pa.array(frame[name], from_pandas=True)
        pieces = [whole.slice(i, CHUNK) for i in range(0, len(whole), CHUNK)]
        out[name] = pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces, whole.type))
    return pd.DataFrame(out, index=frame.index)


class _Values:
    """A column's valid values; two are equal when their values are (Arrow's
    equality first, which holds only for equal values of one type)."""

    def __init__(self, col):
        self.col = col

    def __eq__(self, other):
        return self.col.equals(other.col) or self.col.to_pylist() == other.col.to_pylist()

    def __repr__(self):
        return repr(self.col.to_pylist())


def _bits(frame):
    """Per column: the validity and the values (floats as their bit patterns)."""
    out = []
    for name in frame.columns:
        values = frame[name]
        if isinstance(values.dtype, pd.core.arrays.masked.BaseMaskedDtype):
            # pandas' nullable kinds (kept for unchunked inputs; the chunked
            # inputs are Arrow-backed): NaN and NA both count as missing.
            floating = values.dtype.kind == "f"
            values = values.to_numpy(dtype="float64" if floating else object,
                                     na_value=np.nan if floating else None)
        col = pa.chunked_array([pa.array(values, from_pandas=True)]).combine_chunks()
        if isinstance(col, pa.ChunkedArray):
            col = col.combine_chunks()
        valid = np.asarray(col.is_valid().to_numpy(zero_copy_only=False))
        if pa.types.is_floating(col.type):
            raw = col.to_numpy(zero_copy_only=False)
            values = raw.view(np.dtype(f"int{raw.dtype.itemsize * 8}"))[valid].tolist()
        else:
            values = _Values(col.drop_null())
        out.append((str(name), valid.tobytes(), values))
    return out


@pytest.fixture
def pool_capacity():
    saved = pa.cpu_count()
    yield pa.set_cpu_count
    pa.set_cpu_count(saved)


@pytest.mark.parametrize("name, run", CASES, ids=[c[0] for c in CASES])
def test_same_result_at_every_pool_size_and_chunking(pool_capacity, name, run):
    results = {}
    for chunked in (False, True):
        for pool in POOLS:
            pool_capacity(pool)
            results[(pool, chunked)] = run(chunked)
    reference = results[(1, False)]
    expected = _bits(reference)
    for key, result in results.items():
        assert list(result.columns) == list(reference.columns), key
        assert result.index.equals(reference.index), key
        if not key[1]:
            assert list(result.dtypes) == list(reference.dtypes), key
        assert _bits(result) == expected, f"pool {key[0]}, chunked {key[1]}"


# Kernels other than the binary operators: (name, operation, operands), run
# through program_helper.run_op at every pool size.
_ISO = pd.Series((_t1.dt.floor("s")).dt.strftime("%Y-%m-%d %H:%M:%S"))
# Object text columns long enough to be read in many blocks on the pool.
_WORDS = np.array(["ab", "", "é", "€uro", "😀x", "long text " * 9, None, np.nan, pd.NA], dtype=object)
_OBJECT_TEXT = pd.DataFrame({"a": _WORDS[_rng.integers(0, len(_WORDS), 200_003)],
                             "b": _WORDS[_rng.integers(0, len(_WORDS), 200_003)]})
OP_CASES = [
    ("object text columns", "project", (_OBJECT_TEXT, ["b", "a"])),
    ("object text isin", "isin", (_OBJECT_TEXT, ["ab", "é", "long text " * 9])),
    ("object text ne", "ne.table.scalar", (_OBJECT_TEXT, "€uro")),
    ("to_datetime", "to_datetime", (_ISO, None, "raise")),
    ("cast all columns", "cast", (pd.DataFrame({f"c{i}": _f2 for i in range(30)}), [], ["float32"])),
    ("strftime", "strftime", (_t1, "%Y-%m-%d %H:%M:%S.%f", "C")),
    ("to_datetime with format, coerced", "to_datetime",
     (pd.Series(_ISO.where(_rng.random(ROWS) > 0.01, "2024-02-30 00:00:00")),
      "%Y-%m-%d %H:%M:%S", "coerce")),
    ("extract_as_formatted", "extract_as_formatted", (_t1, "%S.%f", "C", ["float64"])),
]


@pytest.mark.parametrize("name, op, operands", OP_CASES, ids=[c[0] for c in OP_CASES])
def test_kernel_same_result_at_every_pool_size(pool_capacity, name, op, operands):
    import program_helper as ph
    results = []
    for pool in POOLS:
        pool_capacity(pool)
        results.append(ph.run_op(op, *operands, flags=("",)))
    for result in results[1:]:
        pd.testing.assert_series_equal(result, results[0]) if isinstance(result, pd.Series) \
            else pd.testing.assert_frame_equal(result, results[0])


# Row operations: (name, run(frame) -> frame) over one frame with a shuffled
# integer index, nulls and text.
_ROWS_FRAME = pd.DataFrame({"a": _i2, "b": _f1, "s": _s1}, index=_rng.permutation(ROWS))
_POSITIONS = pd.DataFrame({"p": _rng.integers(-ROWS, ROWS, ROWS)})
ROW_CASES = [
    ("filter", lambda f: ph.run_op("filter", f, f["a"] > 0, no_align=False)),
    ("filter text without nulls", lambda f: ph.run_op(
        "filter", f.assign(s=f["s"].fillna("-")).reset_index(drop=True),
        (f["a"] > 0).reset_index(drop=True), no_align=False)),
    ("filter reordered mask", lambda f: ph.run_op("filter", f, (f["a"] > 0).sort_index(),
                                                  no_align=False)),
    ("take_rows", lambda f: ph.run_op("take_rows", f, _POSITIONS, check_boundary=True,
                                      check_negative=True, ignore_index=False, is_scalar=False)),
    ("sort_values", lambda f: ph.run_op("sort_values", f, ["a", "s"], [True, False],
                                        ignore_index=False, is_series=False, na_pos=True,
                                        stable=True)),
    ("sort_index", lambda f: ph.run_op("sort_index", f, False, ignore_index=False,
                                       is_series=False, na_pos=True, stable=True)),
    ("diff", lambda f: ph.run_op("diff", f[["a", "b"]], 3)),
    ("loc mask scalar", lambda f: ph.run_op("loc_setter_with_scalar", f, (f["a"] > 0).sort_index(),
                                            7, "n", from_non_indexed_arraylike=False,
                                            is_series=False)),
    ("mask assignment", lambda f: ph.run_op("mask_assignment_with_vector", f, f["a"] > 0,
                                            pd.Series(np.arange(int((f["a"] > 0).sum()))), ["a"])),
    ("if-else assignment", lambda f: ph.run_op("if_else_assignment_with_vector", f, f["a"] < 0,
                                               f["b"].sort_index(), ["b", "n"])),
    ("dropna", lambda f: ph.run_op("dropna", f, [], 0, ignore_index=False, is_any=True, thresh=0)),
    ("dropna thresh", lambda f: ph.run_op("dropna", f, [], 0, ignore_index=True, is_any=False,
                                          thresh=2)),
    ("drop_rows", lambda f: ph.run_op("drop_rows", f, pd.DataFrame(index=f.index[::3]))),
    ("repeat", lambda f: ph.run_op("repeat.vector", f, pd.DataFrame({"r": _i2 % 3 + 1}))),
]


@pytest.mark.parametrize("name, run", ROW_CASES, ids=[c[0] for c in ROW_CASES])
def test_row_operations_same_at_every_pool_size(pool_capacity, name, run):
    results = {}
    for pool in POOLS:
        pool_capacity(pool)
        results[pool] = run(_ROWS_FRAME)
    reference = results[POOLS[0]]
    for pool, result in results.items():
        assert result.index.equals(reference.index), pool
        assert _bits(result) == _bits(reference), f"pool {pool}"


# Table operations: (name, op, operands, attributes) over the float frame.
_KEYS = pd.DataFrame({"k": _i2 % 7, "s": _s1, "a": _f1, "b": _f2})
_MANY = pd.DataFrame({"k": np.tile(_i2, 48), "j": np.repeat(_i2 % 3, 48),
                      "a": np.tile(_f1, 48), "b": np.tile(_f2, 48)})
TABLE_CASES = [
    ("groupby agg", "groupby_agg", (_KEYS, ["k", "s"], [["sum", "mean", "std", "median"]], [], []),
     dict(as_index=True, dropna=False, sort=True)),
    ("groupby agg unsorted", "groupby_agg",
     (_KEYS.assign(t=_i2 % 3), ["k", "s", "t"], [["sum", "mean"]], [], []),
     dict(as_index=True, dropna=False, sort=False)),
    ("groupby transform", "groupby_select_transform", (_KEYS, ["k"], ["mean"], [], [], ["a"]), {}),
    ("groupby categorical keys", "groupby_agg",
     (_KEYS[["k", "a", "b"]].assign(c=pd.Categorical(_s1, ["xyz", "-", "c", "ab", ""])),
      ["c", "k"], [["sum", "mean", "count"]], [], []),
     dict(as_index=True, dropna=False, sort=False)),
    ("groupby corrwith by label", "groupby_corrwith",
     (_KEYS[["k", "a"]], ["k"], [], _KEYS[["b"]].iloc[::-1]),
     dict(as_index=True, dropna=True, sort=True, with_selector=False)),
    ("groupby time median", "groupby_agg",
     (pd.DataFrame({"k": _i2 % 7, "t": _t1, "d": _t2 - _t1}), ["k"], ["median"], [], []),
     dict(as_index=True, dropna=True, sort=True)),
    ("groupby corrwith", "groupby_corrwith", (_KEYS[["k", "s", "a"]], ["k", "s"], [], _KEYS[["b"]]),
     dict(as_index=True, dropna=True, sort=True, with_selector=False)),
    ("drop_duplicates", "drop_duplicates", (_KEYS[["k", "s"]], [], "last"),
     dict(ignore_index=False, keep_org_index_when_no_dup=False)),
    ("drop_duplicates sorted key", "drop_duplicates",
     (pd.DataFrame({"k": np.sort(_i2), "a": _f1}), ["k"], "last"),
     dict(ignore_index=False, keep_org_index_when_no_dup=False)),
    ("merge small left", "join",
     (pd.DataFrame({"k": _i1[:1500] % 20000, "a": _f1[:1500]}),
      pd.DataFrame({"k": _i1 % 20000, "b": _f2, "s": _s1}), "inner", [], ["k"], ["k"], "_x", "_y"),
     dict(leftIndex=False, rightIndex=False)),
    # text of both sides gathered as the inputs' own objects
    ("merge left with text on both sides", "join",
     (pd.DataFrame({"k": _i2, "s": _s1, "a": _f1}),
      pd.DataFrame({"k": np.arange(-40, 40, 3), "t": _s1[:27].to_numpy()}), "left", ["k"], [], [],
      "_x", "_y"),
     dict(leftIndex=False, rightIndex=False)),
    ("merge two integer keys", "join",
     (pd.DataFrame({"k": _i1 % 5000, "j": _i2, "b": _f2}),
      pd.DataFrame({"k": _i1[::-3] % 5000, "j": _i2[::-3], "a": _f1[::-3]}), "inner", ["k", "j"],
      [], [], "_x", "_y"),
     dict(leftIndex=False, rightIndex=False)),
    ("rolling mean", "rolling_aggregate", (_KEYS[["a", "b"]], 100, -1, "mean"), {}),
    # more rows than one morsel: partial sums combined across morsels
    ("groupby transform many rows", "groupby_select_transform",
     (_MANY, ["k"], ["mean"], [], [], ["a", "b"]), {}),
    ("groupby transform float key many rows", "groupby_select_transform",
     (_MANY.assign(f=_MANY["k"] * 0.5), ["f"], ["sum"], [], [], ["a", "b"]), {}),
    ("groupby sem float32 bool skew many rows", "groupby_agg",
     (pd.DataFrame({"k": _MANY["k"], "f": _MANY["a"].astype("float32"), "o": _MANY["j"] == 1}),
      ["k"], [["sem", "mean", "skew"]], [], []), dict(as_index=True, dropna=True, sort=True)),
    ("groupby text keys many rows", "groupby_agg",
     (_MANY.assign(t=np.tile(_s1.to_numpy(), 48)), ["t", "j"], [["sum", "mean", "std"]], [], []),
     dict(as_index=True, dropna=False, sort=False)),
    ("groupby ascending keys many rows", "groupby_agg",
     (pd.DataFrame({"k": np.arange(len(_MANY)) // 7, "j": (np.arange(len(_MANY)) // 7) % 3,
                    "a": _MANY["a"], "b": _MANY["b"]}), ["k", "j"], [["sum", "mean", "max"]], [], []),
     dict(as_index=True, dropna=True, sort=False)),
    ("groupby sorted head many rows", "groupby_sorted_head",
     (_MANY, ["b"], [False], ["k"], [], 2), dict(dropna=True, na_pos=True, with_selector=False)),
    ("drop_duplicates integer keys many rows", "drop_duplicates",
     (_MANY, ["k", "j"], "first"), dict(ignore_index=False, keep_org_index_when_no_dup=False)),
    ("isin", "isin", (_KEYS[["k", "a", "b"]], [1, 3, 5]), {}),
    ("value_counts", "value_counts", (_KEYS[["k", "s"]],),
     dict(ascending=False, dropna=False, is_series=False, normalize=True, sort=True)),
    ("corr", "table_corr", (_KEYS[["a", "b", "k"]].assign(c=_f1 * 0.5 + _f2), "pearson"),
     dict(min_periods=1, numeric_only=True)),
]


@pytest.mark.parametrize("name, op, operands, attributes", TABLE_CASES,
                         ids=[c[0] for c in TABLE_CASES])
def test_table_operations_at_every_pool_size(pool_capacity, name, op, operands, attributes):
    import program_helper as ph
    results = []
    for pool in POOLS:
        pool_capacity(pool)
        results.append(ph.run_op(op, *operands, flags=("",), **attributes))
    for result in results[1:]:
        assert result.index.equals(results[0].index)
        assert _bits(result.reset_index(drop=True)) == _bits(results[0].reset_index(drop=True))


# Errors, like values, do not depend on the thread count: a column with
# several bad values, far apart, fails at pools of 1, 4 and 15 threads with
# one class and one text, the text naming the value pandas names (the first
# in row order).
ERROR_POOLS = (1, 4, 15)
_ERROR_ROWS = 200_000
_BAD_AT = (1_000, 90_000, 150_000, 199_000)


def _with_bad(good, bad):
    values = np.array(good, dtype=object)
    for row, text in zip(_BAD_AT, bad):
        values[row] = text
    return values


_NUMBER_TEXT = _with_bad([str(i) for i in _rng.integers(0, 1000, _ERROR_ROWS)],
                         ["Alpha-1", "", "a_b_c_d", "x1y2"])
_DATE_TEXT = _with_bad(pd.date_range("2000", periods=_ERROR_ROWS, freq="min")
                       .strftime("%Y-%m-%d %H:%M:%S").tolist(),
                       ["2020-13-01 00:00:00", "nope", "x", "2021-02-30 00:00:00"])


def _csv_with_bad_numbers():
    path = FILES["csv"].parent / "bad_numbers.csv"
    if not path.exists():
        pd.DataFrame({"s": _NUMBER_TEXT, "t": 1}).to_csv(path, index=False)
    return path


# (name, ours(), pandas' own call, the value pandas names in its ValueError)
ERROR_CASES = [
    ("astype int64 of text", lambda: ph.run_op("cast", pd.DataFrame({"s": _NUMBER_TEXT}), ["s"],
                                               ["int64"], flags=("",)),
     lambda: pd.DataFrame({"s": _NUMBER_TEXT}).astype({"s": "int64"}), "'Alpha-1'"),
    ("astype float64 of text", lambda: ph.run_op("cast", pd.DataFrame({"s": _NUMBER_TEXT}), ["s"],
                                                 ["float64"], flags=("",)),
     lambda: pd.DataFrame({"s": _NUMBER_TEXT}).astype({"s": "float64"}), "'Alpha-1'"),
    ("astype datetime of text", lambda: ph.run_op("cast", pd.DataFrame({"s": _DATE_TEXT}), ["s"],
                                                  ["datetime64[ns]"], flags=("",)),
     lambda: pd.DataFrame({"s": _DATE_TEXT}).astype({"s": "datetime64[ns]"}),
     "2020-13-01 00:00:00"),
    ("to_datetime with a format", lambda: ph.run_op("to_datetime", pd.Series(_DATE_TEXT),
                                                    "%Y-%m-%d %H:%M:%S", "raise", flags=("",)),
     lambda: pd.to_datetime(pd.Series(_DATE_TEXT), format="%Y-%m-%d %H:%M:%S"),
     "2020-13-01 00:00:00"),
    ("read_csv with an int64 column", lambda: read_csv(_csv_with_bad_numbers(), _int_column()),
     lambda: pd.read_csv(_csv_with_bad_numbers(), dtype={"s": "int64"}), "'Alpha-1'"),
]


def _int_column():
    o = v.ReadCSVOptions()
    o.set_column_type("s", "int64")
    return o


@pytest.mark.parametrize("name, ours, theirs, named", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_same_error_at_every_pool_size(pool_capacity, name, ours, theirs, named):
    with pytest.raises(ValueError) as pandas_error:
        theirs()
    assert named in str(pandas_error.value)
    errors = []
    for pool in ERROR_POOLS:
        pool_capacity(pool)
        with pytest.raises(Exception) as raised:
            ours()
        errors.append((type(raised.value), str(raised.value)))
    assert errors == [errors[0]] * len(ERROR_POOLS), errors
    assert issubclass(errors[0][0], ValueError), errors[0]
    assert named in errors[0][1], errors[0]
