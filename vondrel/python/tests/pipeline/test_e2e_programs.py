"""The end-to-end programs of bench/e2e (group-by and join benchmark questions,
decision-support queries) at a small scale: each program's result through
execute, with the default pass pipeline and with -O0, equals pandas' own; the
decision-support queries also reading their tables from Parquet files.

A program whose kernels are not all built yet is skipped with their names.
Known faults of the backend are listed in KNOWN: such a case must still hold
pandas' rows (in any order) and is reported as an expected failure until the
order is mended."""
import os
import sys
import warnings

import pandas as pd
import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench", "e2e"))

import data  # noqa: E402
import program_helper as ph  # noqa: E402
import queries  # noqa: E402

KNOWN = {}


def _frames(tables):
    return {k: t.to_pandas() for k, t in tables.items()}


_DATA = {}


def frames(kind):
    if kind not in _DATA:
        if kind.startswith("groupby-"):
            _DATA[kind] = {"x": data.groupby_table(3000, kind.split("-")[1]).to_pandas()}
        elif kind == "join":
            _DATA[kind] = _frames(data.join_tables(3000))
        else:
            _DATA[kind] = _frames(data.tpch_tables(0.003))
    return _DATA[kind]


CASES = ([(f"groupby-{v}", q) for v in ("str", "na") for q in queries.by_suite("groupby")]
         + [("join", q) for q in queries.by_suite("join")]
         + [("tpch", q) for q in queries.by_suite("tpch")])


def sorted_rows(frame):
    frame = frame.to_frame().T if isinstance(frame, pd.Series) else frame
    frame = frame.reset_index(drop=True)
    return frame.sort_values(list(frame.columns)).reset_index(drop=True)


def check(kind, q, ours, expected):
    """`ours` equals pandas' `expected`; a known fault's result holds its rows."""
    try:
        ph.assert_like_pandas(ours, expected, check_exact=False, rtol=1e-9)
    except AssertionError:
        if (kind, q.name) not in KNOWN:
            raise
        pd.testing.assert_frame_equal(sorted_rows(ours), sorted_rows(expected),
                                      check_exact=False, rtol=1e-9)
        pytest.xfail(KNOWN[(kind, q.name)])


@pytest.mark.parametrize("kind,q", CASES, ids=[f"{k}-{q.name}" for k, q in CASES])
def test_program_equals_pandas(kind, q):
    d = frames(kind)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        expected = q.pandas(d)
    # Optimised and -O0 must agree with each other (ph.Body.run) and with pandas.
    ours = queries.body(q, d).run(flags=("", "-O0"))
    check(kind, q, ours, expected)


@pytest.fixture(scope="module")
def parquet_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tpch")
    for name, frame in frames("tpch").items():
        frame.to_parquet(folder / f"{name}.parquet")
    return {name: queries.File(folder / f"{name}.parquet") for name in frames("tpch")}


TPCH = queries.by_suite("tpch")


@pytest.mark.parametrize("q", TPCH, ids=[q.name for q in TPCH])
def test_program_reading_parquet_equals_pandas(q, parquet_files):
    """The readers take the projections and filters the pipeline pushes into them."""
    expected = q.pandas({t: parquet_files[t].pandas() for t in q.tables})
    ours = queries.body(q, parquet_files).run(flags=("", "-O0"))
    check("tpch", q, ours, expected)
