"""Which classes of a run the README names: the differences it lists with
their reasons, and the refusals whose text stands in one of its rows.

A class of the replay or of the chains is named by the README when
- it is a refusal (refused where pandas answers) whose text stands in a row of
  the README's "What it does not do" section: the text as the report keys it
  (quoted parts as '…', numbers as N), up to its first 40 characters or its
  start up to a word's end of at least 20, matched against the section with
  those parts standing for any text; or
- it matches an entry of `INTENDED`: (class, column kinds, step, what differs)
  as globs (fnmatch), each with the reason its README row gives.

`tally` splits a run's sub-classes into those two and the rest, the classes no
row names, which the report prints last; `python testing/replay/listed.py
DIR/summary.json` tallies a finished run again.
"""
import fnmatch
import os
import re

from compare import ANSWERS, DIFFER, OTHER_CLASS, REFUSED

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECTION = "## What it does not do"

_ARROW = "*[[]pyarrow[]]"
_WIDENED = ("uint8", "uint64", "float32", "UInt*", "Int8", "Int16", "Int32", "Float32")
_OPERATORS = ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__pow__",
              "__truediv__", "__floordiv__", "__mod__", "add", "radd", "sub", "rsub", "mul",
              "pow", "truediv", "floordiv", "mod")

# (class, column kinds, step, what differs): the reason of the README's row.
# The step is the operation of the first step whose answer differs (the
# replay's call); the replay's classes carry no column kind ("").
INTENDED = {
    (DIFFER, _ARROW, "*", "dtype (* vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    (DIFFER, _ARROW, "*", "index (dtype * vs *[[]pyarrow[]])"):
        "pyarrow-backed dtypes come back as NumPy dtypes",
    (DIFFER, _ARROW, "*", "dtype (category vs category)"):
        "pyarrow-backed dtypes come back as NumPy dtypes (also as categories)",
    (DIFFER, _ARROW, "*", "values (object)"):
        "pyarrow-backed dtypes come back as NumPy dtypes (their text is NumPy's)",
    (ANSWERS, _ARROW, "*", "pandas NotImplementedError"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: NumPy's "
        "rule answers where pandas has no ArrowDtype method",
    (DIFFER, "*", "*", "dtype (* vs bool[[]pyarrow[]])"):
        "comparisons of string[pyarrow] and of pyarrow-backed columns give NumPy's bool",
    (DIFFER, "string[[]p*", "roundtrip.parquet", "dtype (object vs string)"):
        "a string column of a Parquet file comes back as object",
    (OTHER_CLASS, "*", "*", "* (a base class of pandas')"):
        "pandas raises a NumPy or pyarrow subclass (UFuncTypeError, IntCastingNaNError, "
        "ArrowInvalid, ...); ours is its base class",
    (REFUSED, "*", "*fillna", "NotImplementedError: fillna: a column of * cannot take *"):
        "a fill of another kind is refused (pandas makes an object column)",
    (DIFFER, "Int*", "*.*mod*", "dtype (Float64 vs Int*)"):
        "nullable integers divided by zero give inf or NaN",
    (DIFFER, "Int*", "*.*floordiv*", "dtype (Float64 vs Int*)"):
        "nullable integers divided by zero give inf or NaN",
    (REFUSED, "*", "*", "NotImplementedError: a column of dtype Sparse*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    (REFUSED, "*", "*", "NotImplementedError: a* of dtype complex*"):
        "a frame with complex numbers or sparse arrays: a table holds neither",
    (REFUSED, "*", "*", "NotImplementedError: Comparisons with columns of type dictionary<values="
     "extension<pandas.interval*"):
        "interval categoricals in comparisons: not built",
    (REFUSED, "*", "*replace", "NotImplementedError: replace: a column of * cannot take a* as its "
     "new value*"):
        "replace where a value of another kind lands: a table column holds one kind",
    (DIFFER, "*", "*.astype", "dtype (object vs string)"):
        "the kind of text results is the program's: one that reads text of another kind gives "
        "pandas' strings back as object",
    (DIFFER, "*", "*.astype", "columns (dtype object vs string)"):
        "the kind of text results is the program's: one that reads text of another kind gives "
        "pandas' strings back as object",
    (REFUSED, _ARROW, "*.astype", "*"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: astype "
        "follows the NumPy dtype's rules",
    (OTHER_CLASS, _ARROW, "*.astype", "*"):
        "a pyarrow-backed column is the Arrow type of its NumPy dtype in the table: astype "
        "follows the NumPy dtype's rules",
    (OTHER_CLASS, "category[[]*", "roundtrip.parquet", "NotImplementedError for *"):
        "period and interval categoricals to Parquet: pandas' writer fails too (pyarrow's "
        "errors); ours refuses before the file is touched",
    (DIFFER, "*", "roundtrip.parquet", "dtype (object vs string)"):
        "a string column of a Parquet file comes back as object",
    (DIFFER, "", "*", "dtype (object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (DIFFER, "", "*", "columns (dtype object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (DIFFER, "", "*", "index (dtype object vs str)"):
        "pandas' str dtype (its future string option) comes in as object text",
    (DIFFER, "", "str.*", "dtype (object vs bool)"):
        "pandas' str dtype (its future string option) comes in as object text: its tests "
        "answer as those of object text",
    **{(DIFFER, "*", step, "dtype (* vs object)"):
       "numbers held as objects come back in the computed dtype after arithmetic, diff, shift, "
       "abs or negation: a table column holds one type"
       for step in ("*.diff", "*.shift", "*.abs", "*.__neg__",
                    *(f"*.{verb}" for verb in _OPERATORS))},
    **{(DIFFER, kind, f"DataFrame.{verb}", "dtype (* vs *)"):
       "one scalar meets every column of a frame as one type (widening narrower columns)"
       for kind in _WIDENED for verb in _OPERATORS},
}


def split(sub, with_kind):
    """(column kind, step, what differs) of a sub-class text: the chains'
    "kind: step: what", the replay's "step: what"."""
    kind = ""
    if with_kind:
        kind, _, sub = sub.partition(": ")
    step, _, what = sub.partition(": ")
    return kind, step, what


def intended(cls, kind, step, what, table=None):
    """The reason of the entry of `table` (INTENDED) the class matches, else None."""
    for (c, kinds, s, detail), reason in (INTENDED if table is None else table).items():
        if cls == c and fnmatch.fnmatchcase(kind, kinds) and fnmatch.fnmatchcase(step, s) \
                and fnmatch.fnmatchcase(what, detail):
            return reason
    return None


def readme_section(root=ROOT):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find(SECTION)
    if start < 0:
        return ""
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end > 0 else len(text)]


def _pattern(key):
    """A regular expression of a refusal's keyed text (up to 40 characters):
    '…' stands for any quoted text, N for any number."""
    key = key[:40].rstrip()
    out = []
    for part in re.split(r"('…'|…|N)", key):
        if part in ("'…'", "…"):
            out.append(r"(?:'[^']*'|\S+)")
        elif part == "N":
            out.append(r"\d*N?")
        else:
            out.append(re.escape(part))
    return re.compile("".join(out))


def refusal_in_readme(what, section):
    """True when a refusal's "Class: text" stands in the section."""
    _, _, text = what.partition(": ")
    text = text.strip()[:40]
    if len(text) < 12:
        return False
    # The text itself, else its start up to a word's end, of at least 20
    # characters: the rows give a refusal's text with one example of the
    # values put into it ("unsupported function: median").
    cuts = [len(text)] + [m.start() for m in re.finditer(r"[ :(]", text) if m.start() >= 20][::-1]
    return any(_pattern(text[:cut]).search(section) for cut in cuts)


def tally(subs, with_kind, section=None, table=None):
    """{class: {sub: n}} of a run split into (named, unnamed) dicts of
    "class | sub": (n, reason) and "class | sub": n."""
    section = readme_section() if section is None else section
    named, unnamed = {}, {}
    for cls, by_sub in subs.items():
        if cls in ("agree", "not expressible", "runner"):
            continue
        for sub, n in by_sub.items():
            kind, step, what = split(sub, with_kind)
            reason = intended(cls, kind, step, what, table)
            if reason is None and cls == REFUSED and refusal_in_readme(what, section):
                reason = "its text stands in a row"
            if reason is None:
                unnamed[f"{cls} | {sub}"] = n
            else:
                named[f"{cls} | {sub}"] = (n, reason)
    return named, unnamed


def report_lines(subs, with_kind, section=None):
    """The report's last part: how many classes the README names, and each
    class it does not."""
    named, unnamed = tally(subs, with_kind, section)
    lines = [f"\nnamed by the README: {len(named)} classes, {sum(n for n, _ in named.values())} "
             f"runs; named nowhere: {len(unnamed)} classes, {sum(unnamed.values())} runs"]
    for key, n in sorted(unnamed.items(), key=lambda x: (-x[1], x[0])):
        lines.append(f"  {n:6d}  {key}")
    return lines, {"named": {k: n for k, (n, _) in named.items()}, "unnamed": unnamed}


def main(argv=None):
    """Tallies a finished run again (after the README or INTENDED changed):
    python testing/replay/listed.py DIR/summary.json"""
    import json
    import sys
    argv = sys.argv[1:] if argv is None else argv
    with open(argv[0]) as f:
        summary = json.load(f)
    lines, _ = report_lines(summary.get("subclasses", {}), "chains" in summary)
    print("\n".join(lines).lstrip("\n"))


if __name__ == "__main__":
    main()
