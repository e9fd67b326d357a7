"""Programs whose optimised form must give what they give with -O0 and what
pandas gives: the readers' column lists narrowed, filters moved in front of
sorts and joins, and the cases where nothing may move (an index read from the
file, a join that fills one side with nulls, duplicates decided by every
column, a write whose chain nobody reads).

Each case builds its program and inputs in a temporary directory and names the
kernels it needs; `check` runs it on the backend "zelk" optimised and with
-O0 and compares both with pandas."""
import dataclasses
from typing import Callable, List

import numpy as np
import pandas as pd

import vondrel_ext as v
import vondrel_frames as vf
from frame_programs import FRAME, FRAME_RESULT, from_pandas, to_pandas
from programs import get_string, program

CONSTANTS = {"vond.get_string", "vondrel.make_scalar.str", "vondrel.make_scalar.i64",
             "vondrel.make_column_name_element.from_scalar", "vondrel.make_column_name.from_scalar",
             "vondrel.make_tuple.column_name", "vondrel.make_vector_or_scalar_of_column_name.from_vector",
             "vondrel.make_vector_or_scalar_of_column_name.from_scalar",
             "vondrel.make_nullopt.string", "vondrel.make_optional.string"}


class Body:
    """Lines of a program body with the constant trees written for us."""

    def __init__(self):
        self.lines = []
        self._n = 0

    def fresh(self):
        self._n += 1
        return f"v{self._n}"

    def add(self, line):
        self.lines.append(line)

    def name(self, text):
        s, k, e, n = (self.fresh() for _ in range(4))
        self.add(get_string(s, text))
        self.add(f'%{k} = "vondrel.make_scalar.str"(%{s}) : (!tfrt.string) -> !vondrel.scalar')
        self.add(f'%{e} = "vondrel.make_column_name_element.from_scalar"(%{k}) : '
                 '(!vondrel.scalar) -> !vondrel.column_name_element')
        self.add(f'%{n} = "vondrel.make_column_name.from_scalar"(%{e}) : '
                 '(!vondrel.column_name_element) -> !vondrel.column_name')
        return n

    def names(self, *texts, kind="vector"):
        """A list of names: "vector" or "scalar" (one-or-many), "tuple"."""
        ns = [self.name(t) for t in texts]
        out = self.fresh()
        types = ", ".join(["!vondrel.column_name"] * len(ns))
        operands = ", ".join(f"%{n}" for n in ns)
        if kind == "tuple":
            self.add(f'%{out} = "vondrel.make_tuple.column_name"({operands}) : ({types}) -> '
                     f'tuple<{types}>')
        else:
            self.add(f'%{out} = "vondrel.make_vector_or_scalar_of_column_name.from_{kind}"'
                     f'({operands}) : ({types}) -> !vondrel.vector_or_scalar_of_column_name')
        return out

    def i64(self, value):
        c, s = self.fresh(), self.fresh()
        self.add(f'%{c} = "vond.constant.i64"() {{value = {value} : i64}} : () -> i64')
        self.add(f'%{s} = "vondrel.make_scalar.i64"(%{c}) : (i64) -> !vondrel.scalar')
        return s

    def table_op(self, op, operands, types, attrs=""):
        r = self.fresh()
        attrs = f" {{{attrs}}}" if attrs else ""
        self.add(f'%{r}:2 = "vondrel.{op}"({", ".join(operands)}){attrs} : '
                 f'({", ".join(types)}) -> (!vondrel.table, !tfrt.chain)')
        return f"%{r}#0", f"%{r}#1"

    def project(self, table, chain, *texts, kind="vector"):
        cols = self.names(*texts, kind=kind)
        return self.table_op("project", [table, f"%{cols}", chain],
                             ["!vondrel.table", "!vondrel.vector_or_scalar_of_column_name",
                              "!tfrt.chain"])

    def compare(self, verb, table, chain, value):
        s = self.i64(value)
        return self.table_op(f"{verb}.vector.scalar", [table, f"%{s}", chain],
                             ["!vondrel.table", "!vondrel.scalar", "!tfrt.chain"])

    def filter_by(self, table, chain, column, verb, value):
        """table[table[column] <verb> value], the mask from a projection of table."""
        p, pc = self.project(table, chain, column, kind="scalar")
        m, mc = self.compare(verb, p, pc, value)
        return self.table_op("filter", [table, m, mc],
                             ["!vondrel.table", "!vondrel.table", "!tfrt.chain"], "no_align = false")

    def sort(self, table, chain, key, ignore_index=False):
        keys = self.names(key, kind="tuple")
        b, o = self.fresh(), self.fresh()
        self.add(f'%{b} = "vond.constant.i1"() {{value = true}} : () -> i1')
        self.add(f'%{o} = "vondrel.make_tuple.i1"(%{b}) : (i1) -> tuple<i1>')
        return self.table_op(
            "sort_values", [table, f"%{keys}", f"%{o}", chain],
            ["!vondrel.table", "tuple<!vondrel.column_name>", "tuple<i1>", "!tfrt.chain"],
            f"ignore_index = {str(ignore_index).lower()}, is_series = false, na_pos = true, "
            "stable = true")

    def join(self, left, right, chain, how, on):
        keys = self.names(on, kind="tuple")
        none = self.fresh()
        self.add(f'%{none} = "vondrel.make_tuple.column_name"() : () -> tuple<>')
        h, sx, sxs, sy, sys_ = (self.fresh() for _ in range(5))
        self.add(get_string(h, how))
        self.add(get_string(sxs, "_x"))
        self.add(get_string(sys_, "_y"))
        opt = "!vondrel.optional<!tfrt.string>"
        self.add(f'%{sx} = "vondrel.make_optional.string"(%{sxs}) : (!tfrt.string) -> {opt}')
        self.add(f'%{sy} = "vondrel.make_optional.string"(%{sys_}) : (!tfrt.string) -> {opt}')
        return self.table_op(
            "join", [left, right, f"%{h}", f"%{keys}", f"%{none}", f"%{none}", f"%{sx}", f"%{sy}",
                     chain],
            ["!vondrel.table", "!vondrel.table", "!tfrt.string", "tuple<!vondrel.column_name>",
             "tuple<>", "tuple<>", opt, opt, "!tfrt.chain"],
            "leftIndex = false, rightIndex = false")

    def groupby_sum(self, table, chain, key):
        keys = self.names(key, kind="tuple")
        f, fl, ft, none = self.fresh(), self.fresh(), self.fresh(), self.fresh()
        self.add(get_string(f, "sum"))
        self.add(f'%{fl} = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%{f}) : '
                 '(!tfrt.string) -> !vondrel.vector_or_scalar_of_str')
        self.add(f'%{ft} = "vondrel.make_tuple.vector_or_scalar_of_str"(%{fl}) : '
                 '(!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>')
        self.add(f'%{none} = "vondrel.make_tuple.column_name"() : () -> tuple<>')
        return self.table_op(
            "groupby_agg", [table, f"%{keys}", f"%{ft}", f"%{none}", f"%{none}", chain],
            ["!vondrel.table", "tuple<!vondrel.column_name>",
             "tuple<!vondrel.vector_or_scalar_of_str>", "tuple<>", "tuple<>", "!tfrt.chain"],
            "as_index = true, dropna = true, sort = true")

    def to_pandas(self, table, chain):
        o = self.fresh()
        self.add(to_pandas(o, table.lstrip("%"), chain.lstrip("%")))
        return [f"%{o}#0", f"%{o}#1", f"%{o}#2"]


@dataclasses.dataclass
class Case:
    name: str
    kernels: set
    # (tmp_path, hand-written reader metadata) -> (ir, inputs as (type,
    # value) pairs, expected frame, texts the optimised program has (a tuple:
    # one of them), texts it has not)
    build: Callable
    check_after: Callable = None  # tmp_path -> None, after both runs


def run(ir, inputs, flags="", logger=None):
    frame, meta, _ = vf.run_program(ir, inputs, FRAME_RESULT, flags=flags, logger=logger)
    return vf.apply_metadata(frame, meta)


def optimised_program(case, tmp_path):
    """The program as the pipeline leaves it, with the readers' metadata
    written by hand: through execute on the test backend, which compiles
    the program and then fails at the first kernel it lacks."""
    ir, inputs, expected, has, has_not = case.build(tmp_path, True)
    log = v.ExecutionLogger()
    options = v.VondrelCompileOptions()
    options.target = "vond-test"
    invocation = v.FunctionInvocation()
    invocation.ir = ir
    invocation.input_types = [t for t, _ in inputs]
    invocation.input_values = [value for _, value in inputs]
    invocation.output_types = list(FRAME_RESULT)
    try:
        v.execute(v.VondrelContext(), options, invocation, log)
    except RuntimeError as e:
        assert "Compilation failed" not in str(e), str(e)
    return log, has, has_not


def check_texts(log, has, has_not):
    for text in has:
        alternatives = text if isinstance(text, tuple) else (text,)
        assert any(t in log.optimized_ir for t in alternatives), (text, log.optimized_pretty_ir)
    for text in has_not:
        assert text not in log.optimized_ir, (text, log.optimized_pretty_ir)


def check(case, tmp_path):
    ir, inputs, expected, has, has_not = case.build(tmp_path, False)
    log = v.ExecutionLogger()
    optimised = run(ir, inputs, logger=log)
    unoptimised = run(ir, inputs, flags="-O0")
    pd.testing.assert_frame_equal(optimised, unoptimised)
    pd.testing.assert_frame_equal(unoptimised, expected, check_dtype=False)
    check_texts(log, has, has_not)
    if case.check_after:
        case.check_after(tmp_path)


def _frame_inputs(*frames):
    inputs = []
    for df in frames:
        inputs += [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))]
    return inputs + [("!tfrt.chain", None)]


# Where the readers' metadata comes from: the backend's metadata kernels, or
# (`HAND`) a description written here, for checking the optimised programs
# where those kernels do not run.
HAND = {"csv": (["a", "b", "c"], []), "csv index": (["b", "c"], ["a"]),
        "parquet": (["a", "b", "c"], [])}


def _names(labels):
    return [v.ColumnMetadata(v.ColumnName.Single(v.Scalar.make_string(x))) for x in labels]


def _file_metadata(path, reader, options, hand=None):
    """The metadata the reader's metadata kernel gives for the file."""
    if hand:
        data, index = HAND[hand]
        return v.Metadata(_names(data), _names(index), v.ColumnName.none(), False)
    if reader == "csv":
        body = [get_string("p", str(path)),
                '%m = "vondrel.read_csv_metadata"(%p, %arg0) : '
                '(!tfrt.string, !vondrel.read_csv_options) -> !vondrel.metadata']
        ir = program(["!vondrel.read_csv_options"], ["!vondrel.metadata"], body, ["%m"])
        return vf.run_program(ir, [("!vondrel.read_csv_options", options)], ["!vondrel.metadata"])[0]
    body = [get_string("p", str(path)),
            '%n = "vondrel.make_tuple.column_name"() : () -> tuple<>',
            '%m = "vondrel.read_parquet_metadata"(%p, %n) : (!tfrt.string, tuple<>) -> !vondrel.metadata']
    ir = program([], ["!vondrel.metadata"], body, ["%m"])
    return vf.run_program(ir, [], ["!vondrel.metadata"])[0]


SAMPLE = pd.DataFrame({"a": [3, 1, 7, 5, 9, 1], "b": ["x", "y", "z", "x", "y", "z"],
                       "c": [0.5, np.nan, 2.5, 3.5, 4.5, 5.5]})


def _csv_projection(tmp_path, hand, index_col=None):
    path = tmp_path / "t.csv"
    SAMPLE.to_csv(path, index=False)
    options = v.ReadCSVOptions()
    if index_col is not None:
        options.index_col = [index_col]
    meta = _file_metadata(path, "csv", options,
                          hand and ("csv" if index_col is None else "csv index"))
    b = Body()
    b.add(get_string("path", str(path)))
    b.add('%t = "vondrel.read_csv_with_metadata"(%path, %arg0, %arg1) : '
          '(!tfrt.string, !vondrel.read_csv_options, !vondrel.metadata) -> !vondrel.table')
    wanted = ["c", "b"] if index_col is None else ["c"]
    p, pc = b.project("%t", "%arg2", *wanted)
    results = b.to_pandas(p, pc)
    ir = program(["!vondrel.read_csv_options", "!vondrel.metadata", "!tfrt.chain"], FRAME_RESULT,
                 b.lines, results)
    inputs = [("!vondrel.read_csv_options", options), ("!vondrel.metadata", meta),
              ("!tfrt.chain", None)]
    expected = pd.read_csv(path, index_col=index_col)[wanted]
    if index_col is None:
        return ir, inputs, expected, ["vondrel.update_read_csv_options"], []
    # The index is read from the file by position: the reader reads every column.
    return ir, inputs, expected, [], ["vondrel.update_read_csv_options"]


def _parquet_projection(tmp_path, hand):
    path = tmp_path / "t.parquet"
    SAMPLE.to_parquet(path)
    meta = _file_metadata(path, "parquet", None, hand and "parquet")
    b = Body()
    b.add(get_string("path", str(path)))
    b.add('%none = "vondrel.make_tuple.column_name"() : () -> tuple<>')
    b.add('%t = "vondrel.read_parquet_with_metadata"(%path, %none, %arg0) : '
          '(!tfrt.string, tuple<>, !vondrel.metadata) -> !vondrel.table')
    p, pc = b.project("%t", "%arg1", "c", "a")
    ir = program(["!vondrel.metadata", "!tfrt.chain"], FRAME_RESULT, b.lines, b.to_pandas(p, pc))
    inputs = [("!vondrel.metadata", meta), ("!tfrt.chain", None)]
    return ir, inputs, pd.read_parquet(path)[["c", "a"]], ['"vondrel.make_tuple.column_name"(%'], []


def _sort_then_filter(tmp_path, hand):
    b = Body()
    b.add(from_pandas("t", "arg0", "arg1"))
    s, sc = b.sort("%t", "%arg2", "a")
    f, fc = b.filter_by(s, sc, "a", "gt", 2)
    ir = program(FRAME + ["!tfrt.chain"], FRAME_RESULT, b.lines, b.to_pandas(f, fc))
    d = SAMPLE.sort_values("a", kind="stable")
    return ir, _frame_inputs(SAMPLE), d[d.a > 2], ["no_align = true"], []


LEFT = pd.DataFrame({"k": [1, 2, 2, 3, 4], "x": [10, 1, 7, 3, 8]})
RIGHT = pd.DataFrame({"k": [2, 3, 3, 5], "y": [0.5, 1.5, 2.5, 3.5]})


def _join_filter_groupby(how):
    def build(tmp_path, hand):
        b = Body()
        b.add(from_pandas("l", "arg0", "arg1"))
        b.add(from_pandas("r", "arg2", "arg3"))
        j, jc = b.join("%l", "%r", "%arg4", how, "k")
        f, fc = b.filter_by(j, jc, "x", "gt", 5)
        g, gc = b.groupby_sum(f, fc, "k")
        ir = program(FRAME + FRAME + ["!tfrt.chain"], FRAME_RESULT, b.lines, b.to_pandas(g, gc))
        m = LEFT.merge(RIGHT, how=how, on="k")
        expected = m[m.x > 5].groupby("k").sum()
        # Only onto the left of an inner join, where the rebuilt filter
        # applies its mask by position (or the patterns fold it into the
        # join as a mask of its left input).
        moved = [("no_align = true", "vondrel.join_with_mask")] if how == "inner" else []
        kept = [] if how == "inner" else ["no_align = true", "vondrel.join_with_mask"]
        return ir, _frame_inputs(LEFT, RIGHT), expected, moved, kept
    return build


def _drop_duplicates_then_project(tmp_path, hand):
    df = pd.DataFrame({"a": [1, 1, 2], "b": [1, 2, 2]})
    b = Body()
    b.add(from_pandas("t", "arg0", "arg1"))
    subset = b.names(kind="tuple")
    keep = b.fresh()
    b.add(get_string(keep, "first"))
    d, dc = b.table_op("drop_duplicates", ["%t", f"%{subset}", f"%{keep}", "%arg2"],
                       ["!vondrel.table", "tuple<>", "!tfrt.string", "!tfrt.chain"],
                       "ignore_index = false, keep_org_index_when_no_dup = false")
    p, pc = b.project(d, dc, "a")
    ir = program(FRAME + ["!tfrt.chain"], FRAME_RESULT, b.lines, b.to_pandas(p, pc))
    # Every column decides which rows are duplicates: no narrower table in
    # front of the drop.
    return ir, _frame_inputs(df), df.drop_duplicates()[["a"]], [], ['"vondrel.project"(%arg']


def _write_is_kept(tmp_path, hand):
    out = tmp_path / "side.csv"
    b = Body()
    b.add(from_pandas("t", "arg0", "arg1"))
    b.add(get_string("path", str(out)))
    b.add(get_string("sep", ","))
    b.add(get_string("na", ""))
    b.add('%w = "vondrel.write_csv"(%t, %path, %sep, %na, %arg2) '
          '{header = true, index = false, quoting_style = 0 : i32} : '
          '(!vondrel.table, !tfrt.string, !tfrt.string, !tfrt.string, !tfrt.chain) -> !tfrt.chain')
    s, sc = b.sort("%t", "%arg2", "a")
    f, fc = b.filter_by(s, sc, "a", "gt", 2)
    ir = program(FRAME + ["!tfrt.chain"], FRAME_RESULT, b.lines, b.to_pandas(f, fc))
    d = SAMPLE.sort_values("a", kind="stable")
    return ir, _frame_inputs(SAMPLE), d[d.a > 2], ['"vondrel.write_csv"', "no_align = true"], []


def _written(tmp_path):
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "side.csv"), SAMPLE)


READERS = {"vondrel.read_csv_metadata", "vondrel.read_csv_with_metadata",
           "vondrel.update_read_csv_options", "vondrel.project"}
FRAMES = {"vondrel.from_pandas.frame.metadata", "vondrel.to_pandas.frame.metadata"}

PUSHDOWN_PROGRAMS: List[Case] = [
    Case("csv reader reads the used columns", CONSTANTS | READERS | FRAMES,
         _csv_projection),
    Case("csv reader with an index column reads every column", CONSTANTS | READERS | FRAMES,
         lambda p, hand: _csv_projection(p, hand, index_col=0)),
    Case("parquet reader reads the used columns",
         CONSTANTS | FRAMES | {"vondrel.read_parquet_metadata",
                               "vondrel.read_parquet_with_metadata", "vondrel.project"},
         _parquet_projection),
    Case("filter moves in front of a sort",
         CONSTANTS | FRAMES | {"vondrel.sort_values", "vondrel.project", "vondrel.filter",
                               "vondrel.make_tuple.i1", "vond.constant.i1"},
         _sort_then_filter),
    Case("filter moves in front of an inner join",
         CONSTANTS | FRAMES | {"vondrel.join", "vondrel.project", "vondrel.filter",
                               "vondrel.groupby_agg", "vondrel.make_tuple.vector_or_scalar_of_str",
                               "vondrel.make_vector_or_scalar_of_str.from_scalar"},
         _join_filter_groupby("inner")),
    Case("filter stays after a right join that fills the filtered side with nulls",
         CONSTANTS | FRAMES | {"vondrel.join", "vondrel.project", "vondrel.filter",
                               "vondrel.groupby_agg", "vondrel.make_tuple.vector_or_scalar_of_str",
                               "vondrel.make_vector_or_scalar_of_str.from_scalar"},
         _join_filter_groupby("right")),
    Case("duplicates decided by every column",
         CONSTANTS | FRAMES | {"vondrel.drop_duplicates", "vondrel.project"},
         _drop_duplicates_then_project),
    Case("a write nobody waits for is kept",
         CONSTANTS | FRAMES | {"vondrel.write_csv", "vondrel.sort_values", "vondrel.project",
                               "vondrel.filter", "vondrel.make_tuple.i1", "vond.constant.i1"},
         _write_is_kept, _written),
]
