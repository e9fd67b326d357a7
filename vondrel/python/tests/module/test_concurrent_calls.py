"""`execute` called from several threads at once gives every call the answer
it gives alone.

`execute` releases the interpreter lock while its kernels run, so a service
or a task scheduler that calls it from a thread pool runs calls side by side.
What one call keeps while it runs (the object arrays its text came from, the
kinds of text it read, the pandas-version flag, its Parquet reads still
decoding, its backend options) is its own: a mix of programs (merges and filters over object and
Arrow-backed text, group-by, datetime fields under both pandas-version flags,
Parquet and CSV reads and writes, and calls that fail part way) runs from 8
threads for several rounds, and every result, dtypes included, equals the
same call made alone.
"""
import concurrent.futures
import itertools
import random
import threading
import time

import numpy as np
import pandas as pd
import pytest

import io_programs as io
import program_helper as ph
import vondrel_ext as v
import vondrel_frames as vf

ARROW = "string[pyarrow]"
THREADS = 8


def _frames():
    rng = np.random.default_rng(7)
    n = 100_000
    words = np.array([f"text {i}" for i in range(200)], dtype=object)
    left = pd.DataFrame({
        "k": rng.integers(0, 60, n),
        "s": words[rng.integers(0, 200, n)],
        "w": np.where(rng.random(n) < 0.1, np.nan, rng.normal(size=n)),
        "n": rng.integers(-1000, 1000, n),
    })
    right = pd.DataFrame({"k": np.arange(50), "label": [f"label {i}" for i in range(50)]})
    m = 20_000
    texts = words[rng.integers(0, 200, m)]
    small = pd.DataFrame({"a": texts, "b": texts[::-1].copy(), "w": rng.normal(size=m)})
    kinds = {
        "arrow": small.astype({"a": ARROW, "b": ARROW}),
        "mixed": small.astype({"a": ARROW}),
        "object": small,
    }
    times = pd.DataFrame({"t": pd.date_range("1999-12-30", periods=5_000, freq="7h")})
    return left, right, kinds, times


def _body(build):
    """A program of one operation whose results come back as pandas."""
    b = ph.Body()
    b.force_series = False
    results = build(b)
    for r in results if isinstance(results, list) else [results]:
        b.output(r)
    return b


class Case:
    """One call: a program with its inputs, the flags, the pandas-version
    flag, and how to read its result."""

    def __init__(self, name, run, flags="", under2=False):
        self.name, self._run, self.flags, self.under2 = name, run, flags, under2

    def __call__(self):
        try:
            return ("ok", self._run(self.flags, self.under2))
        except Exception as error:  # compared with the call made alone
            return ("error", type(error).__name__, str(error))


def _body_case(name, build, **kw):
    body = _body(build)
    return Case(name, lambda flags, under2: body.run_once(flags, pd_version_under2=under2), **kw)


def _parquet_read_case(name, path, columns, **kw):
    lines, ttype = io.column_tuple_lines("n", list(columns))
    body = [ph.get_string("p", str(path))] + lines + [
        f'%t = "vondrel.read_parquet"(%p, %n) : (!tfrt.string, {ttype}) -> !vondrel.table',
        ph.to_pandas("o", "t", "arg0")]
    ir = ph.program([ph.CHAIN], ph.FRAME_RESULT, body, ["%o#0", "%o#1", "%o#2"])

    def run(flags, under2):
        frame, meta, _ = vf.run_program(ir, [(ph.CHAIN, None)], ph.FRAME_RESULT, flags=flags,
                                        pd_version_under2=under2)
        return vf.apply_metadata(frame, meta)

    return Case(name, run, **kw)


def _parquet_write_case(name, frame, folder, **kw):
    made = itertools.count()

    def run(flags, under2):
        path = folder / f"{name}-{next(made)}.parquet"  # a file of its own per call
        io.write_parquet(frame, path)
        return pd.read_parquet(path)

    return Case(name, run, **kw)


def _csv_case(name, frame, **kw):
    return Case(name, lambda flags, under2: io.to_csv(frame), **kw)


def _cases(tmp_path):
    left, right, kinds, times = _frames()
    files = []
    for k in range(3):
        path = tmp_path / f"in{k}.parquet"
        kinds["mixed"].iloc[k * 1000:].to_parquet(path)
        files.append(path)
    cases = []
    for flags in ("", "-O0"):
        cases.append(_body_case(
            "merge object text",
            lambda b: b.op("join", b.table(left), b.table(right), "inner", ["k"], [], [], "_x",
                           "_y", leftIndex=False, rightIndex=False), flags=flags))
        cases.append(_body_case(
            "merge left object text",
            lambda b: b.op("join", b.table(left.iloc[:30_000]), b.table(right.iloc[:20]), "left",
                           ["k"], [], [], "_x", "_y", leftIndex=False, rightIndex=False),
            flags=flags))
        for kind, df in kinds.items():
            cases.append(_body_case(
                f"filter {kind}",
                lambda b, df=df: b.op("filter", b.table(df), b.table(df["w"] > 0), no_align=False),
                flags=flags))
            cases.append(_body_case(
                f"group-by {kind}",
                lambda b, df=df: b.op("groupby_agg", b.table(df), ["a"], ["sum", "mean"], ["w", "w"], [],
                                      as_index=True, dropna=True, sort=True), flags=flags))
        for under2 in (False, True):
            cases.append(_body_case(
                f"year under2={under2}",
                lambda b: b.op("datetime_extract", b.table(times["t"]), "year"),
                flags=flags, under2=under2))
        for k, path in enumerate(files):
            cases.append(_parquet_read_case(f"read parquet {k}", path, ["a", "w"] if k else [],
                                            flags=flags))
        cases.append(_csv_case("to_csv", kinds["mixed"].iloc[:500]))
        cases.append(_body_case(
            "missing column", lambda b: b.op("project", b.table(left), ["nope"]), flags=flags))
        cases.append(_body_case(
            "merge on a missing key",
            lambda b: b.op("join", b.table(left), b.table(right), "inner", ["nope"], [], [], "_x",
                           "_y", leftIndex=False, rightIndex=False), flags=flags))
    return cases


def _same(alone, now, name):
    assert alone[0] == now[0], f"{name}: alone {alone[:1]} but at once {now}"
    if alone[0] == "error":
        assert alone == now, name
        return
    a, b = alone[1], now[1]
    a, b = (a, b) if isinstance(a, tuple) else ((a,), (b,))
    for x, y in zip(a, b):
        if isinstance(x, pd.DataFrame):
            pd.testing.assert_frame_equal(y, x, obj=name)
        elif isinstance(x, pd.Series):
            pd.testing.assert_series_equal(y, x, obj=name)
        else:
            assert x == y, name


def test_calls_at_once_give_the_answers_of_calls_alone(tmp_path):
    cases = _cases(tmp_path)
    writes = []
    for k in range(4):
        frame = pd.DataFrame({"x": [1, 2, 3], "s": pd.Series(["p", None, "q"], dtype=ARROW)})
        writes.append(_parquet_write_case(f"write parquet {k}", frame, tmp_path))
    cases += writes
    alone = [case() for case in cases]
    assert sum(a[0] == "error" for a in alone) == 4  # the failing calls fail alone too
    assert sum(a[0] == "ok" for a in alone) == len(cases) - 4
    rounds = 6
    order = [i for _ in range(rounds) for i in range(len(cases))]
    random.Random(11).shuffle(order)
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(lambda i: (i, cases[i]()), order))
    for i, now in results:
        _same(alone[i], now, f"{cases[i].name} {cases[i].flags!r}")


def test_a_write_does_not_wait_for_other_calls_reads(tmp_path):
    # Other threads read Parquet files without pause; a small write returns in
    # its own time, not once they all stop.
    path = tmp_path / "big.parquet"
    n = 400_000
    pd.DataFrame({"a": np.arange(n), "b": np.arange(n) * 0.5,
                  "c": np.arange(n) % 97}).to_parquet(path, row_group_size=n // 8)
    stop = threading.Event()
    readers = 8
    reading = threading.Barrier(readers + 1)

    def reader():
        reading.wait()
        deadline = time.monotonic() + 30
        while not stop.is_set() and time.monotonic() < deadline:
            io.read_parquets([(path, [])])

    threads = [threading.Thread(target=reader) for _ in range(readers)]
    for t in threads:
        t.start()
    try:
        reading.wait()
        time.sleep(0.2)
        small = pd.DataFrame({"x": [1, 2, 3]})
        start = time.monotonic()
        for k in range(5):
            io.write_parquet(small, tmp_path / f"small{k}.parquet")
            io.write_csv(small, tmp_path / f"small{k}.csv")
        took = time.monotonic() - start
        busy = not stop.is_set()
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert busy
    assert took < 10, f"ten small writes took {took:.1f} s beside other calls' reads"
    pd.testing.assert_frame_equal(pd.read_parquet(tmp_path / "small4.parquet"), small)
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "small4.csv", index_col=0), small)


def test_text_results_follow_the_inputs_not_the_columns_pruned():
    # The program reads only the Arrow-backed column; the frame also holds
    # object text. Optimised (which converts only the column read) and at
    # -O0 (which converts every column) the result has one dtype: the frame
    # read in held text other than Arrow-backed strings, so text comes back
    # as Python strings.
    df = pd.DataFrame({"a": pd.Series(["x", None, "z"], dtype=ARROW), "o": ["p", "q", "r"],
                       "v": [1, 2, 3]})
    ours = ph.run_op("project", df, ["a", "v"], series=False)  # both flags, compared
    assert ours["a"].dtype == object
    assert ours["a"].tolist()[::2] == ["x", "z"] and pd.isna(ours["a"][1])
    pd.testing.assert_series_equal(ours["v"], df["v"])
    # A frame of Arrow-backed text alone keeps its dtype under both flags.
    only = df[["a", "v"]]
    ph.assert_like_pandas(ph.run_op("project", only, ["a", "v"], series=False), only)


# ---------------------------------------------------------------------------
# Backend options of one call

def _exactly_same(alone, now, name):
    assert alone[0] == now[0] == "ok", f"{name}: alone {alone} but at once {now}"
    pd.testing.assert_frame_equal(now[1], alone[1], check_exact=True, obj=name)


def test_backend_options_belong_to_their_call(tmp_path):
    # Calls with different -B values at once each run under their own (and a
    # call without any under the defaults): every result is bit for bit the
    # same call's made alone. The group-by algorithms add floats in different
    # orders, so their sums differ in the last bits; a merge or a read gives
    # the same bits under every join.algo, join.min_chunks_factor and
    # block_size (rows in pandas' order, sums that do not follow the chunks),
    # so the merge and read_csv rows give those options beside a group-by
    # algorithm whose sum follows the merged or read rows. Before the threaded
    # part each row is checked to differ from a row of its program under other
    # options: a call run under another's options would show.
    rng = np.random.default_rng(5)
    n = 200_000

    def spread(size):
        return rng.normal(size=size) * 10.0 ** rng.integers(-6, 7, size)

    sums = pd.DataFrame({"k": rng.integers(0, 40, n), "w": spread(n)})
    left = pd.DataFrame({"k": rng.integers(0, 500, n), "g": rng.integers(0, 40, n),
                         "x": spread(n)})
    right = pd.DataFrame({"k": np.arange(0, 500, 2), "y": rng.normal(size=250)})
    csv = tmp_path / "in.csv"
    read = pd.DataFrame({"g": rng.integers(0, 40, 50_000), "b": spread(50_000)})
    read.to_csv(csv, index=False)

    def group_sum(b, table, key, column):
        return b.op("groupby_agg", table, [key], ["sum"], [column], [], as_index=True,
                    dropna=True, sort=True)

    def merged(b):
        return b.op("join", b.table(left), b.table(right), "inner", ["k"], [], [], "_x", "_y",
                    leftIndex=False, rightIndex=False)

    programs = {
        "group-by sum": (lambda b: group_sum(b, b.table(sums), "k", "w"),
                         lambda: sums.groupby("k")[["w"]].sum(), [
                             "", "-Bzelk,groupby.algo=Zelk", "-Bzelk,groupby.algo=Arrow",
                             "-Bzelk,groupby.algo=SplitAndZelk",
                             "-O0 -Bzelk,groupby.algo=Arrow"]),
        "merge, group-by sum": (
            lambda b: group_sum(b, merged(b), "g", "x"),
            lambda: left.merge(right, on="k").groupby("g")[["x"]].sum(), [
                "-Bzelk,join.algo=zelk,groupby.algo=Zelk",
                "-Bzelk,join.algo=arrow,groupby.algo=Arrow",
                "-Bzelk,join.min_chunks_factor=0.5,groupby.algo=Arrow",
                "-Bzelk,join.algo=arrow,join.min_chunks_factor=4,groupby.algo=Zelk"]),
        "read_csv, group-by sum": (
            lambda b: group_sum(b, b.op("read_csv", str(csv), v.ReadCSVOptions()), "g", "b"),
            lambda: read.groupby("g")[["b"]].sum(), [
                "-Bzelk,block_size=4096,groupby.algo=Zelk",
                "-Bzelk,block_size=100000,groupby.algo=Arrow",
                "-Bzelk,groupby.algo=Arrow"]),
    }
    cases = [_body_case(name, build, flags=flags)
             for name, (build, _, all_flags) in programs.items() for flags in all_flags]
    alone = [case() for case in cases]
    for c, a in zip(cases, alone):
        assert a[0] == "ok", f"{c.name} {c.flags!r}: {a}"
        others = [b[1] for d, b in zip(cases, alone) if d.name == c.name and d is not c]
        assert any(not a[1].equals(o) for o in others), \
            f"{c.name} {c.flags!r} gives the bits of every other row: the row shows nothing"
    order = [i for _ in range(8) for i in range(len(cases))]
    random.Random(3).shuffle(order)
    with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(lambda i: (i, cases[i]()), order))
    for i, now in results:
        _exactly_same(alone[i], now, f"{cases[i].name} {cases[i].flags!r}")
    # Each call alone gives pandas' answer.
    for c, a in zip(cases, alone):
        ph.assert_like_pandas(a[1], programs[c.name][1]())


class _WatchedFrame(pd.DataFrame):
    """A frame that notes the positions whose values are asked for while a
    call runs."""
    asked = None

    def _get_column_array(self, i):
        if _WatchedFrame.asked is not None:
            _WatchedFrame.asked.append(i)
        return super()._get_column_array(i)


@pytest.mark.parametrize("read, looked_at, text_dtype", [
    # Object text read decides the kinds of text: the column left out is
    # not looked at (a wide frame's unused columns cost the call nothing).
    (["o", "v"], set(), object),
    # Only Arrow-backed text read: the object text left out still counts.
    (["a", "v"], {"o"}, object),
])
def test_columns_left_out_are_read_only_when_their_text_can_count(monkeypatch, read, looked_at,
                                                                   text_dtype):
    frame = _WatchedFrame({"a": pd.Series(["x", None, "z"], dtype=ARROW), "o": ["p", "q", "r"],
                           "v": [1, 2, 3],
                           "t": np.array([f"t{i}" for i in range(3)], dtype=object)})
    left_out = [c for c in frame.columns if c not in read]
    b = ph.Body()
    b.force_series = False
    b.output(b.op("project", b.table(frame), read))
    execute = vf.v.execute

    def watched(*args):
        _WatchedFrame.asked = []
        try:
            return execute(*args)
        finally:
            asked, _WatchedFrame.asked = _WatchedFrame.asked, None
            watched.asked = {frame.columns[i] for i in asked}

    monkeypatch.setattr(vf.v, "execute", watched)
    ours = b.run_once("")
    assert watched.asked & set(left_out) == looked_at
    text = [c for c in read if c != "v"][0]
    assert ours[text].dtype == text_dtype
    assert ours[text].tolist()[::2] == frame[text].tolist()[::2]
    pd.testing.assert_series_equal(ours["v"], pd.Series([1, 2, 3], name="v"))
    # The same at -O0 (every column converted).
    assert b.run_once("-O0")[text].dtype == text_dtype
