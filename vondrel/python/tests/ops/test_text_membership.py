"""Text columns tested for membership and (in)equality through `execute`,
compared with pandas: s.isin(list) and s == text / s != text on object and
string[pyarrow] columns with None and NaN, empty texts, texts longer than 8
bytes that share their first bytes, non-ASCII texts, short and long lists of
values (with None among them), and columns longer than one block of rows."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

WORDS = ["MAIL", "SHIP", "AIR", "REG AIR", "", "1-URGENT", "2-HIGH", "customer#000000001",
         "customer#000000002", "customer#00000000", "é", "日本語のテキスト", "abcdefgh", "abcdefg"]


def _texts(rows, seed, dtype=object):
    rng = np.random.default_rng(seed)
    values = np.array(WORDS + [None, np.nan], dtype=object)[rng.integers(0, len(WORDS) + 2, rows)]
    s = pd.Series(values, name="s", dtype=object)
    if dtype != object:
        s = s.where(s.notna(), None).astype(dtype)
    return s


LISTS = [
    ["MAIL", "SHIP"],
    ["REG AIR"],
    ["", "abcdefg"],
    ["MAIL", "SHIP", "AIR", "abcdefgh"],                 # up to four of at most 8 bytes
    ["abcdefgh", "abcdefg", "é", ""],
    ["customer#000000001", "customer#00000000", "abcdefgh"],
    ["日本語のテキスト", "é", "none such"],
    ["MAIL", None],
    [None],
    WORDS[::2] + [f"w{i}" for i in range(40)],          # more than a few: a table of texts
    WORDS[1::2] + [f"customer#{i:09d}" for i in range(3, 60)] + [None],
]


@pytest.mark.parametrize("dtype", [object, "string[pyarrow]"])
@pytest.mark.parametrize("rows", [37, 70_001])
def test_text_isin_like_pandas(dtype, rows):
    s = _texts(rows, rows, dtype)
    for values in LISTS:
        expected = s.isin(values)
        if None in values and len(values) > 1:
            # (a list of texts has no null text: the values come as a column)
            got = ph.run_op("isin.vector", s, pd.Series(values, dtype=object))
        else:
            got = ph.run_op("isin", s, values)
        ph.assert_like_pandas(got, expected)


@pytest.mark.parametrize("dtype", [object])
@pytest.mark.parametrize("op, fn", [("eq", lambda s, x: s == x), ("ne", lambda s, x: s != x)])
def test_text_equality_like_pandas(dtype, op, fn):
    s = _texts(70_001, 5, dtype)
    for text in ["MAIL", "", "customer#000000001", "customer#0000000", "é", "absent"]:
        ph.assert_like_pandas(ph.run_op(f"{op}.vector.scalar", s, text), fn(s, text))
    frame = pd.DataFrame({"a": s, "b": s.iloc[::-1].to_numpy()})
    ph.assert_like_pandas(ph.run_op(f"{op}.table.scalar", frame, "SHIP"), fn(frame, "SHIP"))


def test_text_filter_by_isin_and_equality():
    s = _texts(5000, 9)
    df = pd.DataFrame({"s": s, "k": np.arange(len(s))})
    b = ph.Body()
    t = b.table(df)
    mask = b.op("and.vector.vector", b.op("isin", b.op("project", t, "s"), ["MAIL", "é"]),
                b.op("ne.vector.scalar", b.op("project", t, "s"), "é"))
    b.output(b.op("filter", t, mask, no_align=False))
    ph.assert_like_pandas(b.run(), df[df["s"].isin(["MAIL", "é"]) & (df["s"] != "é")])


@pytest.mark.parametrize("dtype", [object, "string[pyarrow]"])
def test_one_byte_texts_like_pandas(dtype):
    # Flags of one byte without missing values, read 64 rows at a time, with
    # stretches of longer and empty texts (and one missing value at the end of
    # a second column) that break the runs of one-byte rows.
    rng = np.random.default_rng(12)
    values = rng.choice(np.array(["R", "A", "N", "F"], dtype=object), 70_001)
    values[1000:1003] = ["RR", "", "é"]
    values[4099] = "NA"
    s = pd.Series(values, name="s", dtype=dtype)
    for texts in [["R"], ["A", "N"], ["R", "A", "N", "F"], ["RR", "R"], ["x"]]:
        ph.assert_like_pandas(ph.run_op("isin", s, texts), s.isin(texts))
    for op, fn in [("eq", lambda s, x: s == x), ("ne", lambda s, x: s != x)]:
        if dtype == object:   # (pandas gives bool[pyarrow] for the Arrow-backed column)
            ph.assert_like_pandas(ph.run_op(f"{op}.vector.scalar", s, "R"), fn(s, "R"))
    t = s.copy()
    t.iloc[-1] = None
    ph.assert_like_pandas(ph.run_op("isin", t, ["N", "F"]), t.isin(["N", "F"]))


@pytest.mark.parametrize("start", [0, 3])
def test_short_texts_without_missing_like_pandas(start):
    # Texts of up to 8 bytes without a missing value, tested eight rows at a
    # time: near misses (a prefix, one byte more, the same length), a row
    # count that is not a multiple of 8, a column sliced off its first rows
    # (offsets that do not start at 0) and last texts within 8 bytes of the
    # end of the characters.
    rng = np.random.default_rng(21)
    words = np.array(["MAIL", "SHIP", "AIR", "REG AIR", "", "abcdefgh", "abcdefg", "é",
                      "TRUCK", "MAILS", "SHI", "RAIL"], dtype=object)
    values = words[rng.integers(0, len(words), 70_003)]
    values[-3:] = ["SHIP", "", "AIR"]
    s = pd.Series(values, name="s", dtype=object)
    part = s.iloc[start:]
    for texts in [["MAIL", "SHIP"], ["AIR"], ["", "abcdefgh"], ["é", "REG AIR", "SHI", "abcdefg"]]:
        b = ph.Body()
        b.output(b.op("isin", b.op("slice", b.table(s), start, len(s), 1), texts))
        b.force_series = True
        ph.assert_like_pandas(b.run(), part.isin(texts))
    for op, fn in [("eq", lambda s, x: s == x), ("ne", lambda s, x: s != x)]:
        for text in ["SHIP", "", "abcdefgh"]:
            ph.assert_like_pandas(ph.run_op(f"{op}.vector.scalar", s, text), fn(s, text))
