"""The random differential of chains (testing/chains/) on a row of chains per
column kind: fixed seeds, each chain through `execute` with the pipeline and
at -O0, compared with pandas by value, dtype, index and exception class.

A chain that does not agree must be one the tables name: `INTENDED`
(testing/replay/listed.py, which the reports' tally reads too) holds the
differences the README lists, each with its reason; `OPEN` below those still
apart from pandas that later work mends. A chain of any other class
(a new difference, the pipeline and -O0 disagreeing, a crash) fails the test
with its reproducer. The long run is on demand:

    PYTHONPATH=build/python python testing/chains/chains.py run --seed 1 \\
        --chains 20000 --workers 4 --out /tmp/chains
"""
import fnmatch
import os
import sys

import pytest

CHAINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                      "testing", "chains")
sys.path.insert(0, os.path.abspath(CHAINS))

import chains  # noqa: E402
import compare  # noqa: E402
import listed  # noqa: E402
import frames  # noqa: E402

SEED = 106
PER_KIND = 8

INTENDED = listed.INTENDED

# Still apart from pandas; mended by later work, each named by what it is.
OPEN = {
}


def _listed(reply, table):
    sub = reply.get("sub", "")
    kind, _, rest = sub.partition(": ")
    op, _, what = rest.partition(": ")
    for (cls, kinds, step, detail), reason in table.items():
        if reply["class"] == cls and fnmatch.fnmatchcase(kind, kinds) and \
                fnmatch.fnmatchcase(op, step) and fnmatch.fnmatchcase(what, detail):
            return reason
    return None


@pytest.mark.parametrize("kind", frames.KINDS)
def test_chains_of_a_column_kind(kind):
    unlisted = []
    for number in range(PER_KIND):
        chain = chains.make_chain(SEED, number, [kind])
        reply = chains.run_chain(chain)
        if reply["class"] in (compare.AGREE, compare.NOT_EXPRESSIBLE):
            continue
        if _listed(reply, INTENDED) or _listed(reply, OPEN):
            continue
        unlisted.append(f"{reply['class']}: {reply.get('sub')}\n  {reply.get('call')}\n"
                        f"  ours: {reply.get('ours')}\n  pandas: {reply.get('pandas')}\n"
                        f"  {chains.reproducer(chain, reply)}")
    assert not unlisted, "\n".join(unlisted)


def test_a_chain_runs_the_same_as_its_calls_one_by_one():
    # Every step of a chain of several operations feeds the next straight
    # from the previous table: the answer is pandas' one, and each prefix of
    # the chain is located to the first step whose answer differs.
    import pandas as pd
    df = pd.DataFrame({"k": [1, 2, 1, 3], "a": [1.5, None, -2.0, 4.0], "b": ["x", "y", None, "x"]})
    chain = {"seed": 0, "number": 0, "kind": "float64", "frame": df, "steps": [
        chains._m("DataFrame.sort_values", ["k", "a"], ascending=False, kind="stable"),
        chains._m("DataFrame.dropna"),
        chains._m("roundtrip.parquet"),
        chains._m("DataFrame.__getitem__", "a"),
        chains._m("Series.__mul__", 2)]}
    assert chains.run_chain(chain)["class"] == compare.AGREE
    # A step that pandas refuses ends the chain; ours refuses with its class.
    chain["steps"] = chain["steps"][:1] + [chains._m("DataFrame.__getitem__", "b"),
                                           chains._m("Series.__sub__", 1)]
    assert chains.run_chain(chain)["class"] == compare.AGREE


def test_the_report_names_a_class_by_its_first_differing_step(tmp_path):
    import argparse
    import pandas as pd
    df = pd.DataFrame({"k": [1, 1], "a": [1.0, 2.0]})
    chain = {"seed": 0, "number": 0, "kind": "float64", "frame": df, "steps": [
        chains._m("DataFrame.sort_index")]}
    step = chains._m("GroupBy.size")
    step["group"] = {"keys": ["k"], "selection": "a", "as_index": True, "sort": True,
                     "dropna": True, "observed": False}
    chain["steps"].append(step)
    chain["steps"].append(chains._m("Series.__add__", 1))
    reply = chains.run_chain(chain)
    assert reply["class"] == compare.AGREE, reply
    args = argparse.Namespace(out=str(tmp_path), seed=0, workers=1, reasons=5)
    records = [{"seed": 0, "number": 0, "kinds": ["float64"]}]
    chains.report(records, [{"class": compare.DIFFER, "sub": "float64: GroupBy.size: name (x)",
                             "kind": "float64", "call": "c", "repro": "print(1)\n", "step": 2}],
                  args, 1.0)
    text = (tmp_path / "report.txt").read_text()
    assert "differ: GroupBy.size: name (x)  [float64]" in text
    assert (tmp_path / "repro" / "001.py").read_text() == "print(1)\n"
