"""pandas' merge through `vondrel_ext.execute` against pandas, Polars and DuckDB.

The join questions q1 to q5 of the public data-frame join benchmark on the
data of bench/join/join_questions.py (x: 10^7 rows; small, medium and big right
sides), as pandas frames:

    q1  x.merge(small,  on="id1")               inner, int key, 9 right rows
    q2  x.merge(medium, on="id2")               inner, int key, 9,000 right rows
    q3  x.merge(medium, on="id2", how="left")   left
    q4  x.merge(medium, on="id5")               inner, string key
    q5  x.merge(big,    on="id3")               inner, int key, 9 * 10^6 right rows

    python bench/join/join_execute.py DIR     # DIR from `join_questions.py gen DIR`

Every side first computes its result once; ours must equal pandas' (values,
dtypes, row order and index) and the others must hold the same rows, before
anything is timed. Then each side runs best of 5 (after one warm-up run)
under the default memory pool, ours at 8 threads and at 1 (Arrow's CPU pool
size). Ours is reported three ways: the join alone (tables already in the
backend), the conversion of the frames in and of the result out, and the
end-to-end call (frames in, frame out); the ratio to pandas is given for the
join alone and end to end. The machine is shared: figures are noisy; the load
is printed with them.

Run with /opt/bench-venv's python (Polars and DuckDB) and
PYTHONPATH=build/python.
"""
import json
import math
import os
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute  # noqa: F401
import pyarrow.feather as feather

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "vondrel", "python"))
import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402

QUESTIONS = {
    "q1": ("small", "id1", "inner"),
    "q2": ("medium", "id2", "inner"),
    "q3": ("medium", "id2", "left"),
    "q4": ("medium", "id5", "inner"),
    "q5": ("big", "id3", "inner"),
}
REPEATS = int(os.environ.get("JOIN_BENCH_REPEATS", "5"))
THREADS = [int(t) for t in os.environ.get("JOIN_BENCH_THREADS", "8,1").split(",")]
ASKED = os.environ.get("JOIN_BENCH_QUESTIONS", ",".join(QUESTIONS)).split(",")

try:
    import polars as pl
except ImportError:  # pragma: no cover
    pl = None
try:
    import duckdb
except ImportError:  # pragma: no cover
    duckdb = None


# ---------------------------------------------------------------------------
# Programs

def _program(arg_types, result_types, body, returns):
    args = ", ".join(arg_types)
    results = ", ".join(result_types)
    block = ", ".join(f"%arg{i}: {t}" for i, t in enumerate(arg_types))
    lines = "\n".join("    " + line for line in body)
    return (f'"builtin.module"() ({{\n  "func.func"() <{{function_type = ({args}) -> ({results}), '
            f'sym_name = "main"}}> ({{\n  ^bb0({block}):\n{lines}\n    "tfrt.return"('
            f'{", ".join(returns)}) : ({results}) -> ()\n  }}) : () -> ()\n}}) : () -> ()\n')


def _join_lines(left, right, chain, key, how):
    s = "!tfrt.string"
    tn = "tuple<!vondrel.column_name>"
    opt = "!vondrel.optional<!tfrt.string>"
    return [
        f'%how = "vond.get_string"() <{{value = "{how}"}}> : () -> {s}',
        f'%ks = "vond.get_string"() <{{value = "{key}"}}> : () -> {s}',
        f'%kc = "vondrel.make_scalar.str"(%ks) : ({s}) -> !vondrel.scalar',
        '%ke = "vondrel.make_column_name_element.from_scalar"(%kc) : (!vondrel.scalar) -> '
        '!vondrel.column_name_element',
        '%kn = "vondrel.make_column_name.from_scalar"(%ke) : (!vondrel.column_name_element) -> '
        '!vondrel.column_name',
        f'%on = "vondrel.make_tuple.column_name"(%kn) : (!vondrel.column_name) -> {tn}',
        '%none = "vondrel.make_tuple.column_name"() : () -> tuple<>',
        f'%sx = "vond.get_string"() <{{value = "_x"}}> : () -> {s}',
        f'%sy = "vond.get_string"() <{{value = "_y"}}> : () -> {s}',
        f'%ox = "vondrel.make_optional.string"(%sx) : ({s}) -> {opt}',
        f'%oy = "vondrel.make_optional.string"(%sy) : ({s}) -> {opt}',
        f'%j:2 = "vondrel.join"({left}, {right}, %how, %on, %none, %none, %ox, %oy, {chain}) '
        '{leftIndex = false, rightIndex = false} : (!vondrel.table, !vondrel.table, '
        f'{s}, {tn}, tuple<>, tuple<>, {opt}, {opt}, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)',
    ]


FROM = ('%{0} = "vondrel.from_pandas.frame.metadata"(%{1}, %{2}) : '
        '(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table')
TO = ('%o:3 = "vondrel.to_pandas.frame.metadata"({0}, {1}) : (!vondrel.table, !tfrt.chain) -> '
      '(!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)')
FRAME_IN = ["!vondrel.pyobj", "!vondrel.metadata", "!vondrel.pyobj", "!vondrel.metadata",
            "!tfrt.chain"]
FRAME_OUT = ["!vondrel.pyobj", "!vondrel.metadata", "!tfrt.chain"]


def end_to_end_program(key, how):
    body = [FROM.format("l", "arg0", "arg1"), FROM.format("r", "arg2", "arg3")]
    body += _join_lines("%l", "%r", "%arg4", key, how) + [TO.format("%j#0", "%j#1")]
    return _program(FRAME_IN, FRAME_OUT, body, ["%o#0", "%o#1", "%o#2"])


CONVERT_IN = _program(FRAME_IN[:4], ["!vondrel.table", "!vondrel.table"],
                      [FROM.format("l", "arg0", "arg1"), FROM.format("r", "arg2", "arg3")],
                      ["%l", "%r"])
CONVERT_OUT = _program(["!vondrel.table", "!tfrt.chain"], FRAME_OUT,
                       [TO.format("%arg0", "%arg1")], ["%o#0", "%o#1", "%o#2"])


def join_program(key, how):
    body = _join_lines("%arg0", "%arg1", "%arg2", key, how)
    return _program(["!vondrel.table", "!vondrel.table", "!tfrt.chain"],
                    ["!vondrel.table", "!tfrt.chain"], body, ["%j#0", "%j#1"])


def run(ir, inputs, outputs):
    options = v.VondrelCompileOptions()
    options.target = "zelk"
    invocation = v.FunctionInvocation()
    invocation.ir = ir
    invocation.input_types = [t for t, _ in inputs]
    invocation.input_values = [x for _, x in inputs]
    invocation.output_types = outputs
    return v.execute(v.VondrelContext(), options, invocation, None)


def frame_inputs(frame):
    return [("!vondrel.pyobj", frame), ("!vondrel.metadata", vf.frame_metadata(frame))]


# ---------------------------------------------------------------------------
# Timing

def best(fn, repeats=REPEATS):
    fn()  # warm-up
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def fingerprint(table):
    """Rows and the sums of the value columns of an Arrow table or frame."""
    if isinstance(table, pd.DataFrame):
        table = pa.Table.from_pandas(table, preserve_index=False)
    sums = []
    for name in ("v1", "v2"):
        if name in table.column_names:
            sums.append(round(pa.compute.sum(table.column(name)).as_py() or 0.0, 3))
    return table.num_rows, tuple(sums)


def question(directory, q):
    """One question in this process: checks, then timings; one line per thread count."""
    import gc
    import pyarrow.compute  # noqa: F401
    right, key, how = QUESTIONS[q]
    ax = feather.read_table(os.path.join(directory, "x.arrow"), memory_map=False)
    ay = feather.read_table(os.path.join(directory, right + ".arrow"), memory_map=False)
    x = ax.to_pandas()
    y = ay.to_pandas()
    expected = pd.merge(x, y, on=key, how=how)
    want = fingerprint(expected)
    program = end_to_end_program(key, how)
    inputs = frame_inputs(x) + frame_inputs(y) + [("!tfrt.chain", None)]
    frame, meta, _ = run(program, inputs, FRAME_OUT)
    ours = vf.apply_metadata(frame, meta)
    pd.testing.assert_frame_equal(ours, expected)
    del frame, meta, ours, expected
    gc.collect()
    t_pandas = best(lambda: pd.merge(x, y, on=key, how=how))
    others = {}
    if pl is not None:
        px, py = pl.from_arrow(ax), pl.from_arrow(ay)
        join = lambda: px.join(py, on=key, how=how, maintain_order="left", suffix="_y",
                               coalesce=True)
        assert fingerprint(join().to_arrow()) == want, f"{q}: Polars' rows differ"
        others["polars"] = best(join)
        del px, py
    if duckdb is not None:
        con = duckdb.connect()
        con.register("x", ax)
        con.register("y", ay)
        cols = ", ".join(["x.*"] + [f"y.{c}" for c in ay.column_names if c != key])
        sql = f"SELECT {cols} FROM x {'LEFT' if how == 'left' else 'INNER'} JOIN y USING ({key})"
        assert fingerprint(con.sql(sql).to_arrow_table()) == want, f"{q}: DuckDB's rows differ"
        others["duckdb"] = best(lambda: con.sql(sql).to_arrow_table())
        con.close()
    gc.collect()
    tables = run(CONVERT_IN, frame_inputs(x) + frame_inputs(y), ["!vondrel.table"] * 2)
    jp = join_program(key, how)
    join_inputs = [("!vondrel.table", tables[0]), ("!vondrel.table", tables[1]),
                   ("!tfrt.chain", None)]
    for threads in THREADS:
        pa.set_cpu_count(threads)
        t_in = best(lambda: run(CONVERT_IN, frame_inputs(x) + frame_inputs(y),
                                ["!vondrel.table"] * 2))
        t_join = best(lambda: run(jp, join_inputs, ["!vondrel.table", "!tfrt.chain"]))
        joined = run(jp, join_inputs, ["!vondrel.table", "!tfrt.chain"])
        t_out = best(lambda: run(CONVERT_OUT, [("!vondrel.table", joined[0]),
                                               ("!tfrt.chain", None)], FRAME_OUT))
        del joined
        t_e2e = best(lambda: run(program, inputs, FRAME_OUT))
        load = os.getloadavg()[0]
        print(json.dumps({"q": q, "threads": threads, "pandas": t_pandas, "join": t_join,
                          "in": t_in, "out": t_out, "e2e": t_e2e, "load": load, **others}),
              flush=True)


def main(directory):
    load = os.getloadavg()
    print(f"x: 10^7 rows; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on "
          f"{os.cpu_count()} cores (shared machine: figures are noisy); best of {REPEATS}; "
          "times in seconds; 'x pd' = pandas / ours")
    print(f"{'q':3} {'pandas':>8} {'polars':>8} {'duckdb':>8} | {'thr':>3} {'join':>8} "
          f"{'conv in':>8} {'conv out':>8} {'e2e':>8} | {'x pd':>6} {'x pd e2e':>8} {'load':>5}")
    rows = []
    for q in QUESTIONS:
        if q not in ASKED:
            continue
        out = subprocess.run([sys.executable, __file__, directory, q], capture_output=True,
                             text=True)
        if out.returncode != 0:
            print(f"{q}: failed ({out.returncode})\n{out.stderr[-2000:]}", flush=True)
            continue
        for line in out.stdout.splitlines():
            r = json.loads(line)
            rows.append(r)
            print(f"{q:3} {r['pandas']:8.3f} {r.get('polars', math.nan):8.3f} "
                  f"{r.get('duckdb', math.nan):8.3f} | {r['threads']:3d} {r['join']:8.3f} "
                  f"{r['in']:8.3f} {r['out']:8.3f} {r['e2e']:8.3f} | "
                  f"{r['pandas'] / r['join']:6.1f} {r['pandas'] / r['e2e']:8.1f} "
                  f"{r['load']:5.1f}", flush=True)
    for threads in THREADS:
        mine = [r for r in rows if r["threads"] == threads]
        if not mine:
            continue
        parts = [f"threads {threads}: min x pandas {min(r['pandas'] / r['join'] for r in mine):.1f}"]
        for name in ("polars", "duckdb"):
            ratios = [r[name] / r["join"] for r in mine if name in r]
            if ratios:
                parts.append(f"geomean {name} / ours {math.exp(np.mean(np.log(ratios))):.2f}")
        print("; ".join(parts))


if __name__ == "__main__":
    if len(sys.argv) == 3:
        question(sys.argv[1], sys.argv[2])
    elif len(sys.argv) == 2:
        main(sys.argv[1])
    else:
        sys.exit(__doc__)
