"""Operations that once crashed, hung or wrote past their memory on
well-formed programs: kept rows of duplicate keys, group-wise head and tail
with counts near the 64-bit limit, padding to an impossible width, and
replacement and splitting by regular expressions that match the empty
string. Each must give pandas' answer or a clear exception. Every case runs
through `execute` (pipeline and -O0) in a child interpreter, so that a crash,
a hang or a corrupted heap fails the test instead of the test run; the child
compares each result with pandas' own."""
import textwrap

import numpy as np
import pandas as pd
import pytest

import program_helper as ph

# The child's prelude: memory bounded (an operation that grows without end
# fails there, not on the machine), the program helper at hand.
PRELUDE = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
import numpy as np
import pandas as pd
import program_helper as ph
"""


def run_child(python_subprocess, body, timeout=120):
    code = PRELUDE + textwrap.dedent(body) + "\nprint('done')\n"
    try:
        r = python_subprocess(code, timeout=timeout)
    except Exception as e:  # noqa: BLE001 - a hang shows as the timeout
        pytest.fail(f"the child did not finish: {e}")
    assert r.returncode == 0, f"exit {r.returncode}\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}"
    assert r.stdout.strip().endswith("done"), r.stdout[-3000:]
    return r.stdout


# ---------------------------------------------------------------------------
# drop_duplicates: a dropped row after the last kept row of a morsel wrote
# one position past the kept rows' buffer; a later, unrelated call crashed.

def test_drop_duplicates_with_dropped_rows_after_the_last_kept_one(python_subprocess):
    run_child(python_subprocess, """
        many = (1 << 19) + 5
        cases = [
            ({"a": [0, 1, 2, 3, 4, 5, 6, 7, 0]}, "first"),
            ({"a": list(range(8)) + [0, 0, 0]}, "first"),
            ({"a": list(range(9)) + [0]}, False),
            ({"a": [0, 0]}, False),
            ({"a": list(range(16)) + [3] * 5}, "first"),
            ({"a": [7] * many}, "first"),
            ({"a": [7] * many}, "last"),
            ({"a": [True, False, True]}, False),
        ]
        for _ in range(3):
            for columns, keep in cases:
                df = pd.DataFrame(columns)
                ours = ph.run_op("drop_duplicates", df, ["a"], "none" if keep is False else keep,
                                 ignore_index=False, keep_org_index_when_no_dup=False)
                ph.assert_like_pandas(ours, df.drop_duplicates(["a"], keep=keep),
                                      check_index_type=False)
                # Unrelated calls after it: a heap corrupted by the one before
                # would crash here.
                ours = ph.run_op("add.table.scalar", df.astype("int64"), 1)
                ph.assert_like_pandas(ours, df.astype("int64") + 1)
        """)


# ---------------------------------------------------------------------------
# Group-wise head and tail with counts of 2^62 and more: the reserve of
# count x groups rows overflowed and its exception ended the process on a
# pool thread.

HEAD_COUNTS = [2 ** 62, 2 ** 63 - 1, -(2 ** 62), -(2 ** 63), 2 ** 31, -(2 ** 31)]


def test_group_head_and_tail_with_counts_near_the_limit(python_subprocess):
    run_child(python_subprocess, f"""
        rng = np.random.default_rng(0)
        frames = [
            pd.DataFrame({{"k": [3, 1, 3, 2, 1, 3], "v": [5.0, 1.0, 4.0, 2.0, 3.0, 0.5]}}),
            pd.DataFrame({{"k": ["b", "a", "b", None, "a"], "v": [1.0, 2.0, 3.0, 4.0, 5.0]}}),
            pd.DataFrame({{"k": rng.integers(0, 50, 3000), "v": rng.random(3000)}}),
        ]
        for df in frames:
            for n in {HEAD_COUNTS!r}:
                for op in ("groupby_head", "groupby_tail"):
                    ours = ph.run_op(op, df, ["k"], [], n, dropna=True, with_selector=False)
                    grouped = df.groupby("k")
                    exp = grouped.head(n) if op == "groupby_head" else grouped.tail(n)
                    ph.assert_like_pandas(ours, exp)
                if n < 0:
                    continue  # pandas' sort-then-head rewrite takes positive counts
                for ascending in (True, False):
                    ours = ph.run_op("groupby_sorted_head", df, ["v"], [ascending], ["k"], [], n,
                                     dropna=True, na_pos=True, with_selector=False)
                    exp = df.sort_values("v", ascending=ascending).groupby("k").head(n)
                    ph.assert_like_pandas(ours, exp)
        """)


# ---------------------------------------------------------------------------
# str_pad to a width whose padded text cannot exist: the size arithmetic
# wrapped around and the kernel wrote far past its buffer. pandas raises
# MemoryError for such widths; so do we, before any text is made.

PAD_WIDTHS = [2 ** 31, 2 ** 40, 2 ** 62, 2 ** 63 - 1]


def test_pad_to_an_impossible_width_raises_memory_error(python_subprocess):
    out = run_child(python_subprocess, f"""
        for rows in (1, 8):
            df = pd.DataFrame({{"s": ["ab"] * rows}})
            for width in {PAD_WIDTHS!r}:
                for side in ("left", "right", "both"):
                    for flags in ("", "-O0"):
                        try:
                            ph.run_op("str_pad", df, width, side, "*", flags=(flags,))
                        except MemoryError as e:
                            assert "width" in str(e), str(e)
                        else:
                            raise AssertionError(f"no error for width {{width}}")
        # A width within reach still pads, after the refusals.
        df = pd.DataFrame({{"s": ["ab", None, "é"]}})
        ph.assert_like_pandas(ph.run_op("str_pad", df, 4, "both", "*"),
                              df.apply(lambda c: c.str.pad(4, side="both", fillchar="*")))
        print("refused")
        """)
    assert "refused" in out


# ---------------------------------------------------------------------------
# str_replace and str_split by a regular expression that can match the empty
# string: a limited replacement matched one place again and again (n = 5 gave
# "xxxxxabc", n = -2 never returned) and the split never moved past an empty
# match (its memory grew without end).

REGEX_PATTERNS = ["^", "$", "", "x*", "^a", "a", "(a)(b)?", "é*", "a|$"]
REPLACE_COUNTS = [-2, -1, 0, 1, 2, 5, 2 ** 63 - 1]
SPLIT_COUNTS = [-2, -1, 0, 1, 2, 5, 2 ** 63 - 1]
TEXTS = ["abc", "", "aab", None, "xyz", "éaé", "ab ab"]

# The regular expressions are the engine's, not Python's: after a match, an
# empty match where it ended is not taken (Python takes it). The texts above
# avoid that case except where listed.
REGEX_INTENDED = {
    ("x*", "xyz"): "an empty match right after the match 'x' is not taken",
    ("é*", "éaé"): "an empty match right after the match 'é' is not taken",
}


def test_replace_by_a_regex_that_matches_the_empty_string(python_subprocess):
    run_child(python_subprocess, f"""
        intended = {REGEX_INTENDED!r}
        texts = {TEXTS!r}
        for pat in {REGEX_PATTERNS!r}:
            kept = [t for t in texts if (pat, t) not in intended]
            for dtype in (object, "string"):
                s = pd.Series(kept, dtype=dtype, name="s")
                for n in {REPLACE_COUNTS!r}:
                    for repl in ("X", ""):
                        ours = ph.run_op("str_replace", s.to_frame(), pat, repl, n, regex=True)
                        exp = s.str.replace(pat, repl, n=n, regex=True)
                        assert ours["s"].tolist() == exp.tolist() or \\
                            ours["s"].fillna("<na>").tolist() == exp.fillna("<na>").tolist(), \\
                            (pat, n, repl, ours["s"].tolist(), exp.tolist())
        # Groups in the replacement, for the first matches only.
        s = pd.Series(["abab", "ba"], name="s")
        ours = ph.run_op("str_replace", s.to_frame(), "(a)(b)", r"\\2\\1", 1, regex=True)
        assert ours["s"].tolist() == ["baab", "ba"], ours["s"].tolist()
        """)


def test_split_by_a_regex_that_matches_the_empty_string(python_subprocess):
    run_child(python_subprocess, f"""
        intended = {REGEX_INTENDED!r}
        texts = {TEXTS!r}

        def plain(values):
            return [list(v) if isinstance(v, (list, np.ndarray)) else None for v in values]

        for pat in {REGEX_PATTERNS!r}:
            if "(" in pat:
                continue  # groups are not kept in the parts (pandas keeps them)
            kept = [t for t in texts if (pat, t) not in intended]
            s = pd.Series(kept, dtype=object, name="s")
            for n in {SPLIT_COUNTS!r}:
                attrs = dict(regex=True, reverse=False)
                ours = ph.run_op("str_split", s.to_frame(), pat, n, expand=False, **attrs)
                exp = s.str.split(pat, n=n, regex=True)
                assert plain(ours["s"].tolist()) == plain(exp.tolist()), \\
                    (pat, n, ours["s"].tolist(), exp.tolist())
                wide = ph.run_op("str_split", s.to_frame(), pat, n, expand=True, **attrs)
                exp = s.str.split(pat, n=n, regex=True, expand=True)
                assert list(wide.columns) == list(exp.columns), (pat, n, wide, exp)
                for c in exp.columns:
                    assert wide[c].fillna("<na>").tolist() == exp[c].fillna("<na>").tolist(), \\
                        (pat, n, c, wide[c].tolist(), exp[c].tolist())
        # The worked cases.
        s = pd.Series(["abc"], name="s")
        one = lambda pat: ph.run_op("str_split", s.to_frame(), pat, -1, expand=False,
                                    regex=True, reverse=False)["s"].tolist()
        assert plain(one("^")) == [["", "abc"]], one("^")
        assert plain(one("")) == [["", "a", "b", "c", ""]], one("")
        """)


@pytest.mark.parametrize("n", [-1, 0, 1, 2])
def test_literal_split_counts_like_python(n):
    # A literal pattern splits as str.split: a count of 0 or below is no limit.
    s = pd.Series(["a b c", None, "d"], name="s")
    ours = ph.run_op("str_split", s.to_frame(), " ", n, expand=False, regex=False, reverse=False)
    exp = s.str.split(" ", n=n, regex=False)
    def plain(values):
        return [list(v) if isinstance(v, (list, np.ndarray)) else None for v in values]
    assert plain(ours["s"].tolist()) == plain(exp.tolist())


@pytest.mark.parametrize("n", [65, 2 ** 31, 10 ** 12, 2 ** 63 - 1])
def test_literal_split_from_the_end_with_a_huge_count(n):
    # rsplit with a count far above any value's length splits every separator
    # (the split from the end once set aside room for every split it may make).
    s = pd.Series(["a b c", None, "", "d e"], name="s")
    ours = ph.run_op("str_split", s.to_frame(), " ", n, expand=False, regex=False, reverse=True)
    exp = s.str.rsplit(" ", n=n)
    def plain(values):
        return [list(v) if isinstance(v, (list, np.ndarray)) else None for v in values]
    assert plain(ours["s"].tolist()) == plain(exp.tolist())
    wide = ph.run_op("str_split", s.to_frame(), " ", n, expand=True, regex=False, reverse=True)
    ph.assert_like_pandas(wide, s.str.rsplit(" ", n=n, expand=True))


# ---------------------------------------------------------------------------
# repeat by counts whose output cannot fit in memory: the output was mapped
# (which succeeds) and written until the process was killed. pandas raises
# MemoryError at once; so do we, before any of it is made, whatever kind of
# count and column; a repeat within reach still works after the refusals.

def test_repeat_beyond_memory_raises_memory_error_at_once(python_subprocess):
    run_child(python_subprocess, """
        import time
        frames = [pd.DataFrame({"f": np.array([1.5], dtype="float32")}),
                  pd.DataFrame({"i": [1, 2], "s": ["a", "bc"]}),
                  pd.DataFrame({"b": [True, False, True]}, index=pd.Index([5, 6, 7], name="k"))]
        start = time.monotonic()
        for df in frames:
            # (A size past the 64-bit range stays pandas' ValueError.)
            ph.assert_error_like(lambda: ph.run_op("repeat", df, [(1 << 62) // len(df)]),
                                 ValueError, "repeat count too large")
            for count in (1 << 30, 1 << 32, 1 << 40):
                cases = [("repeat", [count]), ("repeat", [count] * len(df)),
                         ("repeat.vector", pd.DataFrame({"n": [count] * len(df)}))]
                for op, counts in cases:
                    for flags in ("", "-O0"):
                        try:
                            ph.run_op(op, df, counts, flags=(flags,))
                        except MemoryError as e:
                            assert str(e).startswith("Unable to allocate"), str(e)
                        else:
                            raise AssertionError(f"no error for {op} by {count}")
        assert time.monotonic() - start < 30
        df = frames[1]
        ph.assert_like_pandas(ph.run_op("repeat", df, [3]), df.loc[df.index.repeat(3)])
        """)


# ---------------------------------------------------------------------------
# drop_rows by labels that repeat, from an index whose labels repeat: the
# matching (row, label) pairs were made, as many as the product of the
# repeats (here 4 * 10^4 * 10^4 pairs, past the child's memory). Each row
# is dropped once; pandas' own drop also makes the pairs, so these are
# compared with its rows without the labels (the same rows for the small
# case, compared with drop itself).

def test_drop_rows_by_repeated_labels_from_a_repeating_index(python_subprocess):
    run_child(python_subprocess, """
        rows = 40000
        df = pd.DataFrame({"v": np.arange(rows, dtype="float64")},
                          index=pd.Index(np.arange(rows) % 4, name="k"))
        for labels in ([0, 2] * (rows // 2), [1] * rows, [3, 0, 3]):
            frame = pd.DataFrame(index=pd.Index(labels, name="k"))
            ph.assert_like_pandas(ph.run_op("drop_rows", df, frame), df[~df.index.isin(labels)])
        small = df.iloc[:50]
        ph.assert_like_pandas(ph.run_op("drop_rows", small, pd.DataFrame(index=[3, 0, 3, 3])),
                              small.drop(index=[3, 0, 3, 3]))
        ph.assert_error_like(lambda: ph.run_op("drop_rows", df, pd.DataFrame(index=[0, 7] * 10)),
                             KeyError)
        """)


# ---------------------------------------------------------------------------
# Joins and alignments of labels or keys that repeat on both sides: the
# product of the repeats was made before anything was sized, and grew the
# process until it was ended. An output that cannot fit is now refused at
# once with MemoryError, on the native engine (inner, left, right) and the
# Arrow one (outer, several keys, alignment); a join whose largest possible
# output is beyond memory but whose real one is not still gives pandas'
# answer.

def test_join_products_beyond_memory_raise_memory_error_at_once(python_subprocess):
    run_child(python_subprocess, """
        import time
        n = 49154
        a = pd.DataFrame({"v": np.arange(n, dtype="float64")}, index=[0, 1] * (n // 2))
        b = pd.DataFrame({"v": np.arange(n, dtype="float64")}, index=[1, 0] * (n // 2))
        text = lambda df: df.set_axis(df.index.map(str))
        left = pd.DataFrame({"k": np.zeros(100000, dtype="int64"), "j": 1, "x": 1.0})
        right = pd.DataFrame({"k": np.zeros(100000, dtype="int64"), "j": 1, "y": 2.0})
        merge = lambda l, r, how, on: (
            lambda f: ph.run_op("join", l, r, how, on, [], [], "_x", "_y", leftIndex=False,
                                rightIndex=False, flags=f))
        cases = {
            "aligned int labels": lambda f: ph.run_op("add.table.table", a, b, flags=f),
            "aligned text labels": lambda f: ph.run_op("add.table.table", text(a), text(b), flags=f),
            **{f"merge {how}": merge(left, right, how, ["k"])
               for how in ("inner", "left", "right", "outer")},
            "merge on text": merge(left.astype({"k": str}), right.astype({"k": str}), "inner", ["k"]),
            "merge on two keys": merge(left, right, "inner", ["k", "j"]),
        }
        start = time.monotonic()
        for name, run in cases.items():
            for flags in (("",), ("-O0",)):
                try:
                    run(flags)
                except MemoryError as e:
                    assert str(e).startswith("Unable to allocate") and "joined rows" in str(e), str(e)
                else:
                    raise AssertionError(f"no error for {name}")
        assert time.monotonic() - start < 30

        # Long row lists that few rows of the other side reach: counted, and made.
        keys = np.arange(100000)
        wide = pd.DataFrame({"k": np.r_[np.zeros(100000, dtype="int64"), keys[1:]], "y": 2.0})
        narrow = pd.DataFrame({"k": np.r_[keys[1:], [0, 0]], "x": 1.0})
        for how in ("inner", "left", "right", "outer"):
            ph.assert_like_pandas(merge(narrow, wide, how, ["k"])(("",)),
                                  narrow.merge(wide, how=how, on="k"))
        # (two keys, and float keys whose NaNs pair as pandas pairs them: counted by grouping)
        wide2, narrow2 = wide.assign(j=1), narrow.assign(j=1)
        ph.assert_like_pandas(merge(narrow2, wide2, "outer", ["k", "j"])(("",)),
                              narrow2.merge(wide2, how="outer", on=["k", "j"]))
        nan = lambda df: df.assign(k=df.k.where(df.k > 0, np.nan))
        for how in ("inner", "outer"):
            ph.assert_like_pandas(merge(nan(narrow), nan(wide), how, ["k"])(("",)),
                                  nan(narrow).merge(nan(wide), how=how, on="k"))
        c = pd.DataFrame({"v": 1.0}, index=np.r_[np.zeros(60000, dtype="int64"), keys[1:]])
        d = pd.DataFrame({"v": 2.0}, index=np.r_[keys[1:], [0]])
        ph.assert_like_pandas(ph.run_op("add.table.table", c, d), c + d)
        """, timeout=300)
