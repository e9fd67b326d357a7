"""Object columns come into `execute` as pandas holds them, or are refused
with a NotImplementedError that names what a table column cannot hold:
texts beside bytes, str subclasses, Decimals of several scales. Missing texts
keep their objects (None or NaN) where rows keep their place, numbers and
booleans of object columns go back as objects, and the string methods of
bytes refuse as pandas does. Compared with pandas."""
import decimal
import math
import re

import warnings

import numpy as np
import pandas as pd
import pytest

import program_helper as ph
import vondrel_ext as v

D = decimal.Decimal


class Reversed(str):
    """A str of its own order, which pandas' sorts follow."""

    def __lt__(self, other):
        return str.__gt__(self, other)


def _project(frame):
    return ph.run_op("project", frame, list(frame.columns))


# (column values, the refusal's text; None: answered as pandas)
OBJECT_COLUMNS = {
    "str beside bytes": (["a", b"b", None],
                         "a column of objects of several kinds is not supported (str and bytes)"),
    "str subclass": ([Reversed("b"), Reversed("a")],
                     "a column of Reversed objects (a subclass of str) is not supported"),
    "Decimals of several scales": ([D("1"), D("1.000"), None],
                                   "a column of Decimal values of several scales is not supported"),
    "bytes alone": ([b"a", b"bc", None], None),
    "NumPy's str beside str": ([np.str_("a"), "b"], None),
    "Decimals of one scale": ([D("1.50"), D("-2.25"), None], None),
}


@pytest.mark.parametrize("place", ["column", "index"])
@pytest.mark.parametrize("case", OBJECT_COLUMNS)
def test_object_columns_come_in_as_pandas_holds_them_or_are_refused(case, place):
    values, refusal = OBJECT_COLUMNS[case]
    column = pd.Series(values, dtype=object)
    if place == "column":
        frame = pd.DataFrame({"c": column, "n": np.arange(len(values))})
    else:
        frame = pd.DataFrame({"n": np.arange(len(values))}, index=pd.Index(column, name="c"))
    if refusal is not None:
        with pytest.raises(v.NotImplementedError, match=f"^{refusal}$".replace("(", r"\(")
                           .replace(")", r"\)")):
            _project(frame)
        return
    ph.assert_like_pandas(_project(frame), frame)
    if place == "column" and case == "NumPy's str beside str":
        ph.assert_like_pandas(ph.run_op("cast", frame, ["c"], ["str"]), frame.astype({"c": str}))


def _kinds(series):
    """Each value, with None and NaN told apart."""
    return ["None" if x is None else "nan" if isinstance(x, float) and math.isnan(x) else x
            for x in series]


def test_missing_texts_keep_their_objects():
    s = pd.Series(["a", None, np.nan, "b", None, pd.NA], dtype=object)
    frame = pd.DataFrame({"s": s, "k": [1, 2, 3, 4, 5, 6]})
    out = _project(frame)
    ph.assert_like_pandas(out, frame)
    assert _kinds(out["s"]) == _kinds(frame["s"])
    joined = ph.run_op("join", frame, pd.DataFrame({"k": [6, 2, 3, 9]}), "inner", ["k"], [], [],
                       "_x", "_y", leftIndex=False, rightIndex=False)
    expected = frame.merge(pd.DataFrame({"k": [6, 2, 3, 9]}), on="k")
    ph.assert_like_pandas(joined, expected)
    assert _kinds(joined["s"]) == _kinds(expected["s"])


# Tests of each value give back the missing object of the text they test:
# None over text that held None, NaN over text that held NaN and over a
# categorical, booleans where nothing is missing.
VALUE_TESTS = {
    "startswith": (lambda s: ph.run_op("str_startswith", s, "a", na=-1),
                   lambda s: s.str.startswith("a")),
    "endswith": (lambda s: ph.run_op("str_endswith", s, "b", na=-1), lambda s: s.str.endswith("b")),
    "contains": (lambda s: ph.run_op("str_contains", s, "a", ignore_case=False, na=-1,
                                           regex=False),
                 lambda s: s.str.contains("a", regex=False)),
    "contains, filled": (lambda s: ph.run_op("str_contains", s, "a", ignore_case=False,
                                                     na=0, regex=True),
                         lambda s: s.str.contains("a", na=False)),
    "isdigit": (lambda s: ph.run_op("str_unary_bool_returning_method", s, "isdigit"),
                lambda s: s.str.isdigit()),
    "isalpha": (lambda s: ph.run_op("str_unary_bool_returning_method", s, "isalpha"),
                lambda s: s.str.isalpha()),
}


@pytest.mark.parametrize("text", [["ab", None, "b"], ["ab", np.nan, "b"], ["ab", "1", "b"],
                                  pd.Categorical(["ab", None, "b"])],
                         ids=["None", "NaN", "nothing missing", "categorical"])
@pytest.mark.parametrize("method", VALUE_TESTS)
def test_value_tests_keep_the_missing_object_of_their_text(method, text):
    ours, theirs = VALUE_TESTS[method]
    s = pd.Series(text)
    got, expected = ours(s), theirs(s)
    ph.assert_like_pandas(got, expected)
    assert _kinds(got) == _kinds(expected)


# Where pandas tells None and NaN apart (they are two values there), a text
# column holding both is refused; dropping the missing values answers.
NONE_AND_NAN = pd.DataFrame({"s": pd.Series(["a", None, np.nan, "a", None], dtype=object)})
TOLD_APART = {
    "drop_duplicates": lambda d: ph.run_op("drop_duplicates", d, [], "first", ignore_index=False,
                                           keep_org_index_when_no_dup=False),
    "duplicated": lambda d: ph.run_op("duplicated", d, [], "first").iloc[:, 0].rename(None),
    "value_counts": lambda d: ph.run_op("value_counts", d["s"], ascending=False, dropna=False,
                                        is_series=True, normalize=False, sort=True),
    "unique": lambda d: ph.run_op("unique", d["s"]),
}


@pytest.mark.parametrize("op", TOLD_APART)
def test_none_beside_nan_is_refused_where_pandas_tells_them_apart(op):
    with pytest.raises(v.NotImplementedError,
                       match=f"^{op} of a text column whose missing values are both None and NaN"):
        TOLD_APART[op](NONE_AND_NAN)
    # one kind of missing value answers as pandas
    only_none = NONE_AND_NAN.fillna(np.nan).where(NONE_AND_NAN.notna(), None)
    expected = {"drop_duplicates": only_none.drop_duplicates(),
                "duplicated": only_none.duplicated(),
                "value_counts": only_none["s"].value_counts(dropna=False),
                "unique": only_none["s"].unique()}[op]
    got = TOLD_APART[op](only_none)
    if op == "unique":
        assert _kinds(got) == _kinds(expected)
    else:
        ph.assert_like_pandas(got, expected)


def test_counts_without_missing_values_answer_beside_none_and_nan():
    ph.assert_like_pandas(
        ph.run_op("value_counts", NONE_AND_NAN["s"], ascending=False, dropna=True,
                  is_series=True, normalize=False, sort=True),
        NONE_AND_NAN["s"].value_counts())


BYTES = pd.Series([b"ab", b"c", None])
# (ours, pandas'): pandas refuses the methods of text for bytes with its
# TypeError and counts their length
STR_OF_BYTES = {
    "upper": (lambda s: ph.run_op("str_unary_method", s, "upper"), lambda s: s.str.upper()),
    "isdigit": (lambda s: ph.run_op("str_unary_bool_returning_method", s, "isdigit"),
                lambda s: s.str.isdigit()),
    "strip": (lambda s: ph.run_op("str_trim_wsp", s, "both"), lambda s: s.str.strip()),
    "startswith": (lambda s: ph.run_op("str_startswith", s, "a", na=0),
                   lambda s: s.str.startswith("a")),
    "pad": (lambda s: ph.run_op("str_pad", s, 4, "left", " "), lambda s: s.str.pad(4)),
    "len": (lambda s: ph.run_op("str_unary_method", s, "len"), lambda s: s.str.len()),
}


@pytest.mark.parametrize("categorical", [False, True])
@pytest.mark.parametrize("method", STR_OF_BYTES)
def test_string_methods_of_bytes_like_pandas(method, categorical):
    ours, theirs = STR_OF_BYTES[method]
    values = BYTES.astype("category") if categorical else BYTES
    if method == "len":
        ph.assert_like_pandas(ours(values), theirs(values))
    else:
        ph.assert_error_like(lambda: ours(values), TypeError, lambda: theirs(values))


OBJECT_NUMBERS = pd.DataFrame({
    "i": pd.Series([3, 1, None, 2], dtype=object),
    "f": pd.Series([1.5, np.nan, 2.0, -0.5], dtype=object),
    "b": pd.Series([True, False, None, True], dtype=object),
    "k": [4, 3, 2, 1],
})
# Operations that move values keep numbers of object columns as objects.
MOVES = {
    "project": (lambda d: _project(d), lambda d: d),
    "sort": (lambda d: ph.run_op("sort_values", d, ["k"], [True], ignore_index=False,
                                 is_series=False, na_pos=False, stable=True),
             lambda d: d.sort_values("k", kind="stable")),
    "filter": (lambda d: ph.run_op("filter", d, d["k"] > 1, no_align=False),
               lambda d: d[d["k"] > 1]),
    "drop_duplicates": (lambda d: ph.run_op("drop_duplicates", d, [], "first",
                                            ignore_index=False, keep_org_index_when_no_dup=False),
                        lambda d: d.drop_duplicates()),
    "set_index": (lambda d: ph.run_op("set_index", d, ["i"], d, [], as_axis=False,
                                      as_new=False, drop=True, to_append=False,
                                      verify_integrity=False),
                  lambda d: d.set_index("i")),
}


@pytest.mark.parametrize("move", MOVES)
def test_numbers_of_object_columns_go_back_as_objects(move):
    ours, theirs = MOVES[move]
    ph.assert_like_pandas(ours(OBJECT_NUMBERS), theirs(OBJECT_NUMBERS))


def test_drop_duplicates_of_objects_beside_a_missing_value():
    # pandas' own test of drop_duplicates with a missing value in an object column
    for missing in (None, np.nan):
        frame = pd.DataFrame([[1, missing], [2, "a"]], dtype=object)
        ph.assert_like_pandas(TOLD_APART["drop_duplicates"](frame), frame.drop_duplicates())


OBJECT_TIMES = pd.DataFrame({
    "t": pd.Series([pd.NaT, pd.Timestamp("2000-01-04"), None], dtype=object),
    "d": pd.Series([pd.Timedelta(1, "s"), None, pd.Timedelta(2, "s")], dtype=object),
})


@pytest.mark.parametrize("column", ["i", "f", "b"])
def test_unique_of_numbers_held_as_objects_is_objects(column):
    values = OBJECT_NUMBERS[column]
    got = ph.run_op("unique", values.to_frame())
    expected = values.unique()
    assert got.dtype == object and expected.dtype == object
    assert [None if pd.isna(x) else x for x in got] == [None if pd.isna(x) else x for x in expected]
    assert [type(x) for x in got if not pd.isna(x)] == [type(x) for x in expected if not pd.isna(x)]


@pytest.mark.parametrize("frame", ["numbers", "times"])
def test_objects_filled_by_nan_take_pandas_inferred_dtype(frame):
    # A fill of NaN leaves the missing values; pandas infers the objects'
    # dtype again (booleans beside a missing value stay objects).
    df = OBJECT_NUMBERS[["i", "f", "b"]] if frame == "numbers" else OBJECT_TIMES[["t"]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        expected = df.fillna(np.nan)
    ph.assert_like_pandas(ph.run_op("fillna_scalar", df, np.nan, [], []), expected)


def test_times_held_as_objects_replaced_by_none_are_refused():
    # pandas keeps None beside the times (NaN replaced by None); any other
    # replacement infers datetime64, as the column is.
    frame = OBJECT_TIMES[["t"]]
    assert (frame.replace(np.nan, None).dtypes == object).all()
    ph.assert_error_like(
        lambda: ph.run_op("replace.scalar", frame, np.nan, None, regex=False),
        v.NotImplementedError, re.compile(r"^replace of times held as objects by None is not "
                                          r"supported"))
    new = pd.Timestamp("2022-01-01")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        expected = frame.replace(pd.Timestamp("2000-01-04"), new)
    ph.assert_like_pandas(ph.run_op("replace.scalar", frame, pd.Timestamp("2000-01-04"), new,
                                    regex=False), expected)
