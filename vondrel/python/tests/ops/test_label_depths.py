"""Two tables whose column axes have different depths, combined by label: a
frame operator and where with a frame refuse as pandas does, unless the labels
are the same one by one; no later step meets labels of two depths."""
import numpy as np
import pandas as pd
import pytest

import program_helper as ph

TWO_LEVELS = pd.DataFrame({("q", 0): [1.0, 2.0], ("r", 1): [3.0, 4.0]})


def _flat(labels, values=((5.0, 6.0), (7.0, 8.0))):
    """A frame of one-level labels (tuples stay tuples)."""
    return pd.DataFrame(np.array(values), columns=pd.Index(labels, tupleize_cols=False))


OTHERS = {
    "flat tuples": _flat([("p", 1), ("q", 0)]),
    "flat names": _flat(["q", "r"]),
    "same tuples in another order": _flat([("r", 1), ("q", 0)]),
    "same tuples": _flat([("q", 0), ("r", 1)]),
    "three levels": pd.DataFrame({("q", 0, 1): [5.0, 6.0], ("r", 1, 2): [7.0, 8.0]}),
    "no columns": pd.DataFrame(index=[0, 1]),
}
VERBS = ["add", "sub", "mul", "rsub", "truediv", "pow", "eq", "lt"]


def _pandas(verb, left, right):
    return getattr(left, f"__{verb}__")(right)


@pytest.mark.parametrize("other", sorted(OTHERS))
@pytest.mark.parametrize("swap", [False, True], ids=["multi first", "multi second"])
def test_frame_operator_across_label_depths_like_pandas(other, swap):
    left, right = TWO_LEVELS, OTHERS[other]
    if swap:
        left, right = right, left
    for verb in VERBS:
        try:
            expected = _pandas(verb, left, right)
        except (ValueError, AssertionError) as e:
            # (pandas' own failures between two multi-level depths differ
            # by verb; every refusal here is a ValueError)
            if isinstance(e, AssertionError) or "Length of names" in str(e):
                ph.assert_error_like(lambda: ph.run_op(f"{verb}.table.table", left, right),
                                     ValueError)
            else:
                ph.assert_error_like(lambda: ph.run_op(f"{verb}.table.table", left, right),
                                     ValueError, lambda: _pandas(verb, left, right))
            continue
        ph.assert_like_pandas(ph.run_op(f"{verb}.table.table", left, right), expected)


def test_no_second_step_meets_labels_of_two_depths():
    # The refused first step left nothing behind; a second operator of an
    # accepted result runs on labels of one depth.
    b = ph.Body()
    first = b.op("add.table.table", TWO_LEVELS, OTHERS["same tuples"])
    b.output(b.op("sub.table.table", first, TWO_LEVELS))
    expected = (TWO_LEVELS + OTHERS["same tuples"]) - TWO_LEVELS
    ph.assert_like_pandas(b.run(), expected)
    b = ph.Body()
    first = b.op("add.table.table", TWO_LEVELS, OTHERS["flat tuples"])
    b.output(b.op("sub.table.table", first, TWO_LEVELS))
    ph.assert_error_like(b.run, ValueError, "cannot join with no overlapping index names")


@pytest.mark.parametrize("other", ["flat tuples", "same tuples in another order", "same tuples"])
def test_where_with_a_frame_across_label_depths_like_pandas(other):
    cond = TWO_LEVELS > 1.5
    replacement = OTHERS[other]
    try:
        expected = TWO_LEVELS.where(cond, replacement)
    except ValueError:
        ph.assert_error_like(
            lambda: ph.run_op("where.table", TWO_LEVELS, cond, replacement, None,
                              cond_is_series=False),
            ValueError, lambda: TWO_LEVELS.where(cond, replacement))
        return
    ph.assert_like_pandas(ph.run_op("where.table", TWO_LEVELS, cond, replacement, None,
                                    cond_is_series=False), expected)
