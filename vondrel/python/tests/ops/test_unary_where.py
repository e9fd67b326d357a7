"""Unary operators (-df, ~df, abs, round, per-column fillna and round), where
and mask selection, and Series.between through `execute`, compared with
pandas on random frames: nulls, NaN, +-inf, .5 ties, int64 above 2**53,
strings, categoricals, time-zone timestamps and durations, under range,
integer and string row indexes."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

pytestmark = pytest.mark.filterwarnings("ignore:Downcasting behavior:FutureWarning")

N = 40
BIG = 2**53 + 1

INTENDED = {
    "round -1 big int": "integer rounding is exact; NumPy rounds int64 through float64",
    "between other text": "an inclusive text other than both/left/right means neither",
}


def frame(index_kind, seed=7):
    rng = np.random.default_rng(seed)
    f = rng.normal(0, 100, N).round(2)
    f[rng.random(N) < 0.15] = np.nan
    f[:6] = [np.inf, -np.inf, 0.5, 1.5, 2.5, -0.5]
    big = rng.integers(-2**62, 2**62, N)
    big[:3] = [BIG, -BIG, 2**63 - 1]
    text = rng.choice(["a", "bb", "", "ccc"], N).astype(object)
    text[rng.random(N) < 0.2] = None
    df = pd.DataFrame({
        "f": f,
        "i": rng.integers(-1000, 1000, N),
        "big": big,
        "i32": rng.integers(-100, 100, N).astype("int32"),
        "u8": rng.integers(0, 255, N).astype("uint8"),
        "f32": (rng.normal(0, 10, N).round(1)).astype("float32"),
        "b": rng.random(N) < 0.5,
        "s": text,
        "cat": pd.Categorical(rng.choice(["x", "y", "z"], N)),
        "tz": pd.date_range("2021-03-27", periods=N, freq="37min", tz="Europe/Berlin"),
        "td": pd.to_timedelta(rng.integers(-10**12, 10**12, N)),
    })
    if index_kind == "int":
        df.index = rng.permutation(N) * 3 - 17
    elif index_kind == "str":
        df.index = [f"r{k}" for k in rng.permutation(N)]
    return df


def conditions(df, seed=3, with_na=False):
    rng = np.random.default_rng(seed)
    cond = pd.DataFrame({c: rng.random(N) < 0.6 for c in df.columns}, index=df.index)
    if with_na:
        cond = cond.astype("boolean")
        for c in cond.columns:
            cond.loc[cond.index[rng.random(N) < 0.2], c] = pd.NA
    return cond


INDEXES = ["range", "int", "str"]
NUMERIC = ["f", "i", "big", "i32", "u8", "f32"]
REFUSED = ["cat", "s", "tz"]


# ---------------------------------------------------------------------------
# Unary operators

@pytest.mark.parametrize("index", INDEXES)
def test_negate_abs_invert_like_pandas(index):
    df = frame(index)
    ok = df[NUMERIC + ["b", "td"]]
    ph.assert_like_pandas(ph.run_op("negate", ok), -ok)
    ph.assert_like_pandas(ph.run_op("unary_op", ok, "abs"), abs(ok))
    ints = df[["i", "big", "i32", "u8", "b"]]
    ph.assert_like_pandas(ph.run_op("invert", ints), ~ints)


def test_wrapping_and_kept_types():
    df = pd.DataFrame({"a": np.array([-2**63, 5, -1], dtype=np.int64),
                       "c": np.array([5, 0, -128], dtype=np.int8),
                       "u": np.array([0, 1, 255], dtype=np.uint8)})
    for op, expected in [("negate", -df), ("invert", ~df)]:
        ph.assert_like_pandas(ph.run_op(op, df), expected)
    ph.assert_like_pandas(ph.run_op("unary_op", df, "abs"), abs(df))


@pytest.mark.parametrize("column", REFUSED)
def test_refused_types(column):
    # pandas' own texts, which name the values' Python kind or array class.
    df = frame("range")[[column]]
    ph.assert_error_like(lambda: ph.run_op("negate", df), TypeError, lambda: -df)
    ph.assert_error_like(lambda: ph.run_op("invert", df), TypeError, lambda: ~df)
    ph.assert_error_like(lambda: ph.run_op("unary_op", df, "abs"), TypeError, lambda: abs(df))


# pandas' strings refuse abs as their storage does: pyarrow's kernel
# (NotImplementedError), Python's str (TypeError); astype("string") makes
# strings of python storage.
@pytest.mark.parametrize("storage", ["pyarrow", "python", "astype"])
def test_abs_of_pandas_strings_refuses_as_their_storage(storage):
    if storage == "astype":
        numbers = pd.DataFrame({"a": np.array([1, -7], dtype=np.int32)})
        df = numbers.astype("string")
        b = ph.Body()
        b.output(b.op("unary_op", b.op("cast", numbers, [], ["string"]), "abs"))
        ours = b.run
    else:
        df = pd.DataFrame({"s": pd.array(["a", None], dtype=f"string[{storage}]")})
        ours = lambda: ph.run_op("unary_op", df, "abs")  # noqa: E731
    error = NotImplementedError if storage == "pyarrow" else TypeError
    ph.assert_error_like(ours, error, lambda: abs(df))


def test_negation_of_unsigned_integers_held_as_objects():
    # Python's ints, negated below zero: as the frame holds them and as
    # astype(object) makes them of unsigned columns in the program.
    df = pd.DataFrame({"u": np.array([0, 2, 200], dtype=np.uint64),
                       "b": np.array([3, 1, 0], dtype=np.uint8)})
    objects = df.astype(object)
    ph.assert_like_pandas(ph.run_op("negate", objects), -objects)
    b = ph.Body()
    b.output(b.op("negate", b.op("cast", df, [], ["object"])))
    ph.assert_like_pandas(b.run(), -objects)


def test_invert_of_durations_and_floats():
    df = frame("range")
    for column in ("td", "f"):
        ph.assert_error_like(lambda: ph.run_op("invert", df[[column]]), TypeError,
                             lambda: ~df[[column]])


def test_other_unary_functions_by_name():
    df = frame("int")
    with np.errstate(invalid="ignore"):
        expected = np.sqrt(df[["f", "f32"]])
    ph.assert_like_pandas(ph.run_op("unary_op", df[["f", "f32"]], "sqrt"), expected)
    ph.assert_error_like(lambda: ph.run_op("unary_op", df[["f", "s"]], "sqrt"), TypeError,
                         "bad operand type for sqrt: 'str'")


def test_empty_frame_is_kept_even_with_refused_types():
    df = frame("range").iloc[:0]
    out = ph.run_op("invert", df[["s", "i"]])
    assert list(out.columns) == ["s", "i"] and len(out) == 0


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("decimals", [0, 1, 2, -1, -2])
def test_round_like_pandas(index, decimals):
    df = frame(index)
    cols = ["f", "f32", "i", "i32", "u8", "b", "s", "cat", "tz", "td"]
    ph.assert_like_pandas(ph.run_op("round", df[cols], decimals), df[cols].round(decimals))


def test_round_half_to_even():
    df = pd.DataFrame({"f": [0.5, 1.5, 2.5, -0.5, -2.5, 0.125, 1e300, np.nan, np.inf],
                       "i": [15, 25, 14, -15, -25, 35, 0, 5, 45]})
    for d in (0, 2, -1):
        ph.assert_like_pandas(ph.run_op("round", df, d), df.round(d))
    got = ph.run_op("round", df[["i"]], -1)
    assert got["i"].tolist() == [20, 20, 10, -20, -20, 40, 0, 0, 40]


def test_round_and_negation_of_numbers_held_as_objects():
    df = pd.DataFrame({"o": pd.Series([1.26, 2.5, None], dtype=object),
                       "i": pd.Series([1, 12, 3], dtype=object), "f": [1.26, 2.71, 0.05]})
    for d in (1, -1):
        ph.assert_like_pandas(ph.run_op("round", df, d), df.round(d))
    whole = df.iloc[:2]
    ph.assert_like_pandas(ph.run_op("negate", whole), -whole)


# Booleans held as objects are Python's bools: `~True` is -2 and `-True` is -1
# (objects again); a missing value is no operand of `~`. pandas negates a NaN
# but refuses a None there, which the column does not tell apart: refused.
OBJECT_BOOLS = {
    "plain": ([True, False, True], None),
    "NaN": ([True, np.nan, False], "negate"),
    "None": ([True, None, False], "negate"),
}


@pytest.mark.parametrize("case", OBJECT_BOOLS)
def test_negation_and_inversion_of_booleans_held_as_objects(case):
    values, refused = OBJECT_BOOLS[case]
    df = pd.DataFrame({"o": pd.Series(values, dtype=object), "b": [True, False, True]})
    for op, pandas_op in [("invert", lambda d: ~d), ("negate", lambda d: -d)]:
        if op == refused:
            with pytest.raises(v.NotImplementedError, match="booleans held as objects"):
                ph.run_op(op, df)
            continue
        try:
            expected = pandas_op(df)
        except TypeError:
            with pytest.raises(TypeError, match="bad operand type for unary ~"):
                ph.run_op(op, df)
            continue
        ph.assert_like_pandas(ph.run_op(op, df), expected)


def test_round_negative_decimals_on_big_ints_is_exact():
    df = pd.DataFrame({"big": np.array([BIG, 10**18 + 5, -(10**18) - 15], dtype=np.int64)})
    got = ph.run_op("round", df, -1)
    assert got["big"].tolist() == [2**53 - 2, 10**18, -(10**18) - 20]
    ph.assert_like_pandas(got, df.round(-1), intended=INTENDED, case="round -1 big int")


# ---------------------------------------------------------------------------
# Per-column fillna and round

def test_column_wise_fillna_and_round():
    df = pd.DataFrame({"a": [1.25, np.nan, 2.35], "b": [np.nan, 2.5, 3.5],
                       "c": [0.123, np.nan, 7.0], "s": ["x", None, "y"]})
    ph.assert_like_pandas(ph.run_op("column_wise_apply", df, "fillna", ["a", "b", "s", "zz"],
                                    [0.0, 1.5, "?", 9.0]),
                          df.fillna({"a": 0.0, "b": 1.5, "s": "?", "zz": 9.0}))
    ph.assert_like_pandas(ph.run_op("column_wise_apply", df[["a", "b", "c"]], "round",
                                    ["a", "c"], [1, 0]),
                          df[["a", "b", "c"]].round({"a": 1, "c": 0}))
    # The same label twice: the later argument alone counts.
    ph.assert_like_pandas(ph.run_op("column_wise_apply", df[["a"]], "fillna", ["a", "a"],
                                    [1.0, 2.0]), df[["a"]].fillna(2.0))


def text_fill_refused(value):
    kind = "a boolean" if isinstance(value, bool) else "a number"
    return (f"fillna: a column of text cannot take {kind} as its fill value (pandas makes an "
            "object column of mixed values, which a table column cannot hold)")


@pytest.mark.parametrize("value", [0, 2.5, True])
def test_text_with_missing_values_filled_with_a_number_is_refused(value):
    # pandas puts the number itself beside the texts (an object column of
    # mixed kinds); never the number's text.
    df = pd.DataFrame({"s": ["a", None, "b"], "f": [1.0, np.nan, 2.0]})
    ph.assert_error_like(lambda: ph.run_op("fillna_scalar", df, value, [], []),
                         v.NotImplementedError, text_fill_refused(value))
    ph.assert_error_like(lambda: ph.run_op("column_wise_apply", df, "fillna", ["s"], [value]),
                         v.NotImplementedError, text_fill_refused(value))
    # Text without a missing value takes no fill: pandas' answer.
    full = pd.DataFrame({"s": ["a", "c", "b"]})
    ph.assert_like_pandas(ph.run_op("fillna_scalar", full, value, [], []), full.fillna(value))
    ph.assert_like_pandas(ph.run_op("column_wise_apply", full, "fillna", ["s"], [value]),
                          full.fillna({"s": value}))


def test_column_wise_errors():
    df = pd.DataFrame({"a": [1.25, np.nan]})
    ph.assert_error_like(lambda: ph.run_op("column_wise_apply", df, "mean", ["a"], [1]),
                         RuntimeError, "Unknown method to be applied column-wise: mean")
    ph.assert_error_like(lambda: ph.run_op("column_wise_apply", df, "round", ["a"], [1.5]),
                         TypeError, lambda: df.round({"a": 1.5}))


# ---------------------------------------------------------------------------
# where and mask

def where(df, cond, other, axis=None, cond_is_series=False):
    op = "where.table" if isinstance(other, (pd.DataFrame, pd.Series)) else "where.scalar"
    return ph.run_op(op, df, cond, other, axis, cond_is_series=cond_is_series)


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("other", [0, -1, 7.0, 2.5, np.nan, 300])
@pytest.mark.parametrize("with_na", [False, True])
def test_where_scalar_numeric(index, other, with_na):
    df = frame(index)[NUMERIC]
    cond = conditions(df, with_na=with_na)
    ph.assert_like_pandas(where(df, cond, other), df.where(cond, other))


@pytest.mark.parametrize("index", INDEXES)
def test_mask_is_where_of_the_negated_condition(index):
    df = frame(index)[NUMERIC]
    cond = conditions(df, seed=11, with_na=True)
    ph.assert_like_pandas(where(df, ~cond, -1), df.mask(cond, -1))


def test_int64_stays_exact():
    df = pd.DataFrame({"a": np.array([BIG, 5, -BIG, 2**63 - 1], dtype=np.int64)})
    cond = pd.DataFrame({"a": [True, False, True, True]})
    for other in (0.0, -1.0, 0, np.int32(3)):
        got = where(df, cond, other)
        assert got["a"].dtype == np.int64
        assert got["a"].tolist() == [BIG, int(other), -BIG, 2**63 - 1]
        ph.assert_like_pandas(got, df.where(cond, other))
    # No row replaced: the column is kept as it is, whatever the replacement.
    all_true = pd.DataFrame({"a": [True] * 4})
    ph.assert_like_pandas(where(df, all_true, 2.5), df.where(all_true, 2.5))
    # A replacement the column cannot hold: float64, as pandas.
    ph.assert_like_pandas(where(df, cond, 2.5), df.where(cond, 2.5))


def test_where_result_types_follow_pandas():
    df = pd.DataFrame({"u8": np.array([1, 2, 3], dtype=np.uint8),
                       "i8": np.array([1, 2, 3], dtype=np.int8),
                       "i32": np.array([1, 2, 3], dtype=np.int32),
                       "f32": np.array([1.5, 2, 3], dtype=np.float32)})
    cond = pd.DataFrame({c: [True, False, True] for c in df.columns})
    for other in (-1, 1000, 2**40, 1.0, 2.5, 0.1, np.nan):
        ph.assert_like_pandas(where(df, cond, other), df.where(cond, other))
    # A valueless replacement: nulls of the column's own type.
    got = where(df[["i32"]], cond[["i32"]], ph.null("f64"))
    assert got["i32"].isna().tolist() == [False, True, False]


@pytest.mark.parametrize("index", INDEXES)
def test_where_other_frame(index):
    df = frame(index)
    cols = NUMERIC + ["b", "s", "tz", "td"]
    rng = np.random.default_rng(5)
    other = frame(index, seed=99)[cols].iloc[rng.permutation(N)]
    cond = conditions(df[cols], with_na=True)
    ph.assert_like_pandas(where(df[cols], cond, other), df[cols].where(cond, other))
    # Rows and columns the replacement lacks give missing values.
    part = other.iloc[: N // 2][["f", "s", "tz"]]
    ph.assert_like_pandas(where(df[["f", "s", "tz"]], cond, part),
                          df[["f", "s", "tz"]].where(cond, part))


@pytest.mark.parametrize("index", INDEXES)
def test_where_condition_series_on_axis_0(index):
    df = frame(index)[NUMERIC + ["s"]]
    cond = conditions(df)["f"]
    got = ph.run_op("where.scalar", df, cond.to_frame(), 0, 0, cond_is_series=True)
    expected = df.where(cond, 0, axis=0)
    ph.assert_like_pandas(got[NUMERIC], expected[NUMERIC])
    # One replacement column on axis 0 replaces in every column.
    other = pd.DataFrame({"o": np.arange(N) * 1.0}, index=df.index)
    got = ph.run_op("where.table", df[NUMERIC], cond.to_frame(), other, 0, cond_is_series=True)
    ph.assert_like_pandas(got, df[NUMERIC].where(cond, other["o"], axis=0))


def test_where_other_types():
    df = frame("str")
    cond = conditions(df, with_na=True)
    # Categories: a known category or a missing value keeps the categorical.
    for other in ("x", np.nan):
        ph.assert_like_pandas(where(df[["cat"]], cond, other), df[["cat"]].where(cond, other))
    ph.assert_error_like(lambda: where(df[["cat"]], cond, "new"), TypeError,
                         lambda: df[["cat"]].where(cond, "new"))
    # Missing replacements are missing values of the column's kind.
    for col in ("tz", "td", "s"):
        ph.assert_like_pandas(where(df[[col]], cond, np.nan), df[[col]].where(cond, np.nan))
    ph.assert_like_pandas(where(df[["s"]], cond, "zz"), df[["s"]].where(cond, "zz"))
    ph.assert_like_pandas(where(df[["td"]], cond, pd.Timedelta("1s")),
                          df[["td"]].where(cond, pd.Timedelta("1s")))
    ph.assert_like_pandas(where(df[["b"]], cond, True), df[["b"]].where(cond, True))
    # A number in a text column stays a number: pandas' objects of both kinds.
    for number in (7, 0.001):
        got = where(df[["s"]], cond, number)
        replaced = ~cond["s"].fillna(False)
        assert all(not isinstance(x, str) and x == number for x in got["s"][replaced])
        ph.assert_like_pandas(got, df[["s"]].where(cond, number))


def test_where_refusals():
    df = pd.DataFrame({"a": [1, 2, 3], "b": [True, False, True], "c": [1.0, 2.0, 3.0]})
    cond = pd.DataFrame({"a": [True, False, True], "b": [False, True, True],
                         "c": [True, True, False]})
    ph.assert_error_like(lambda: where(df, cond, 0, axis=1), ValueError,
                         "axis must be 0 or None")
    ph.assert_error_like(lambda: where(df, cond, df[["a", "c"]], axis=0), ValueError,
                         "Number of Columns must be 1 or equal to input table when axis is 0")
    ph.assert_error_like(lambda: where(df[["a"]], df[["a"]], 0), ValueError,
                         "Boolean array expected for the condition")
    # A bool column cannot take a number (pandas would make an object column).
    ph.assert_error_like(lambda: where(df[["b"]], cond[["b"]], 5), v.NotImplementedError,
                         "where: a bool column cannot take a int64 replacement")


def test_where_missing_condition_labels_replace_everything():
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}, index=[10, 20, 30])
    cond = pd.DataFrame({"a": [True, False]}, index=[30, 10])
    ph.assert_like_pandas(where(df, cond, 0), df.where(cond, 0))


# ---------------------------------------------------------------------------
# between

@pytest.mark.parametrize("inclusive", ["both", "neither", "left", "right"])
def test_between_like_pandas(inclusive):
    df = frame("str")
    for col, lo, hi in [("f", 0.5, 2.5), ("i", -100, 100), ("big", -BIG, BIG), ("s", "a", "bb"),
                        ("f", -np.inf, np.inf)]:
        s = df[col]
        ph.assert_like_pandas(ph.run_op("between", s, lo, hi, inclusive),
                              s.between(lo, hi, inclusive=inclusive))


def test_between_edges():
    s = pd.Series([1, 2, 3, 4], name="v")
    ph.assert_like_pandas(ph.run_op("between", s, 1, 3, "other"),
                          s.between(1, 3, inclusive="neither"), intended=INTENDED,
                          case=None)
    ph.assert_error_like(lambda: ph.run_op("between", pd.DataFrame({"a": [1], "b": [2]}), 0, 1,
                                           "both"), RuntimeError, "between with multiple columns!")


# ---------------------------------------------------------------------------
# Large chunked inputs with nulls: many row slices, validity across slice and
# chunk boundaries

def _cut(series, size):
    import pyarrow as pa
    whole = pa.array(series, from_pandas=True)
    pieces = [whole.slice(i, size) for i in range(0, len(whole), size)]
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces, whole.type)),
                     index=series.index, name=series.name)


def test_large_chunked_inputs_with_nulls():
    rng = np.random.default_rng(21)
    n = 150_001
    ints = rng.integers(-10**15, 10**15, n)
    valid = rng.random(n) > 0.1
    df = pd.DataFrame({"i": pd.array(np.where(valid, ints, 0), dtype="Int64"),
                       "f": rng.normal(0, 10, n)})
    df.loc[~valid, "i"] = pd.NA
    cond = pd.DataFrame({"i": rng.random(n) < 0.5, "f": rng.random(n) < 0.5})
    cut = pd.DataFrame({"i": _cut(df["i"], 4093), "f": _cut(df["f"], 997)})
    cut_cond = pd.DataFrame({"i": _cut(cond["i"], 1201), "f": _cut(cond["f"], 5003)})
    plain = df.astype({"i": "float64"})
    ph.assert_like_pandas(ph.run_op("negate", cut), -plain)
    ph.assert_like_pandas(ph.run_op("round", cut[["f"]], 1), plain[["f"]].round(1))
    ph.assert_like_pandas(where(cut, cut_cond, -7), plain.where(cond, -7))
    other = pd.DataFrame({"i": _cut(pd.Series(rng.integers(0, 9, n)), 777), "f": _cut(df["f"], 333)})
    ph.assert_like_pandas(where(cut, cut_cond, other),
                          plain.where(cond, other.astype({"i": "int64", "f": "float64"})))


# ---------------------------------------------------------------------------
# diff, and booleans made objects inside a program

def _chained(df, *steps):
    """`df` through the operations `steps` ((name, operands...)), one program."""
    body = ph.Body()
    value = body.table(df)
    for name, *operands in steps:
        value = body.op(name, value, *operands)
    body.output(value)
    return body.run()


_BOOLS = pd.DataFrame({"b": [True, False, False, True, True], "k": [1, 2, 2, 3, 5]})

# (steps, pandas' answer): the differences of booleans are an object column
# of bools and NaN; pandas subtracts or negates those as Python's bools
# (True - False is 1) or refuses them.
DIFF_CASES = {
    "diff of the differences of booleans": (
        [("diff", 1), ("diff", 1)], lambda d: d.diff().diff()),
    "diff of booleans held as objects": (
        [("diff", 1)], lambda d: d[["b"]].astype(object).diff()),
    "negated differences of booleans": (
        [("diff", 1), ("negate",)], lambda d: -d.diff()),
    "inverted differences of booleans": (
        [("diff", 1), ("invert",)], lambda d: ~d.diff()),
    "diff of a categorical": (
        [("diff", 1)], lambda d: d.astype("category").diff()),
    "diff of text": (
        [("diff", 1)], lambda d: d.astype(str).diff()),
    "diff of text, fewer rows than periods": (
        [("diff", 5)], lambda d: d.astype(str).diff(5)),
}


@pytest.mark.parametrize("case", DIFF_CASES)
def test_diff_and_negation_of_booleans_made_objects(case):
    steps, theirs = DIFF_CASES[case]
    df = _BOOLS[["b"]].astype(object) if "held as objects" in case else \
        _BOOLS.astype("category") if "categorical" in case else \
        _BOOLS.astype(str) if "text" in case else _BOOLS
    try:
        expected = theirs(_BOOLS)
    except TypeError as e:
        with pytest.raises(TypeError, match=str(e).split("(")[0][:20]):
            _chained(df, *steps)
        return
    if steps[-1][0] == "negate":
        # pandas negates the NaN among them but refuses a None, which the
        # column does not tell apart.
        with pytest.raises(v.NotImplementedError, match="booleans held as objects"):
            _chained(df, *steps)
        return
    ph.assert_like_pandas(_chained(df, *steps), expected)
