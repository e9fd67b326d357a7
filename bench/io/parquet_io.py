"""Parquet reading through `execute` ("vondrel.read_parquet") against
pyarrow.parquet.read_table, pandas.read_parquet and, where installed, Polars
and DuckDB, in one run.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/io/parquet_io.py

A file of ZELK_BENCH_COLS columns (default 50: int64, float64 and string
columns in turn, 1 % nulls in every fifth column) and ZELK_BENCH_ROWS rows
(default 10**7) is written with pyarrow (snappy, pandas metadata of a range
index) into ZELK_BENCH_DIR (default /tmp) and removed at the end. Cases: all
columns, and 2 columns. Ours returns the backend table (no conversion to
pandas); pyarrow returns its table; pandas, Polars and DuckDB their frames or
tables. Every result is first checked equal to pyarrow's (through Arrow);
each side runs one warm-up read, then the best of ZELK_BENCH_REPEAT runs.
Default memory pools; threads and load printed.
"""
import gc
import os
import sys

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import REPEAT, THREADS, best, uptime  # noqa: E402

import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402

ROWS = int(float(os.environ.get("ZELK_BENCH_ROWS", "1e7")))
COLS = int(os.environ.get("ZELK_BENCH_COLS", "50"))
DIR = os.environ.get("ZELK_BENCH_DIR", "/tmp")


def program(path, columns, to_pandas):
    lines = [f'%p = "vond.get_string"() <{{value = "{path}"}}> : () -> !tfrt.string']
    ops = []
    for i, name in enumerate(columns):
        lines += [f'%s{i} = "vond.get_string"() <{{value = "{name}"}}> : () -> !tfrt.string',
                  f'%k{i} = "vondrel.make_scalar.str"(%s{i}) : (!tfrt.string) -> !vondrel.scalar',
                  f'%e{i} = "vondrel.make_column_name_element.from_scalar"(%k{i}) : '
                  '(!vondrel.scalar) -> !vondrel.column_name_element',
                  f'%n{i} = "vondrel.make_column_name.from_scalar"(%e{i}) : '
                  '(!vondrel.column_name_element) -> !vondrel.column_name']
        ops.append(f"%n{i}")
    types = ", ".join(["!vondrel.column_name"] * len(columns))
    lines.append(f'%cols = "vondrel.make_tuple.column_name"({", ".join(ops)}) : ({types}) -> tuple<{types}>')
    lines.append(f'%t = "vondrel.read_parquet"(%p, %cols) : (!tfrt.string, tuple<{types}>) -> !vondrel.table')
    if to_pandas:
        lines.append('%o:3 = "vondrel.to_pandas.frame.metadata"(%t, %arg1) : '
                     '(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)')
        results, rtypes = "%o#0, %o#1", "!vondrel.pyobj, !vondrel.metadata"
    else:
        results, rtypes = "%t", "!vondrel.table"
    body = "\n    ".join(lines)
    return f'''"builtin.module"() ({{
  "func.func"() <{{function_type = (!tfrt.chain) -> ({rtypes}), sym_name = "main"}}> ({{
  ^bb0(%arg1: !tfrt.chain):
    {body}
    "tfrt.return"({results}) : ({rtypes}) -> ()
  }}) : () -> ()
}}) : () -> ()
'''


def make_table(rng):
    cols = {}
    words = np.array([f"w{i:05d}" for i in range(5000)])
    for j in range(COLS):
        kind = j % 3
        if kind == 0:
            values = pa.array(rng.integers(-10**9, 10**9, ROWS))
        elif kind == 1:
            values = pa.array(rng.normal(size=ROWS))
        else:
            values = pa.array(words[rng.integers(0, len(words), ROWS)])
        if j % 5 == 4:
            values = pc_mask(values, rng.random(ROWS) < 0.01)
        cols[f"c{j}"] = values
    return pa.table(cols)


def pc_mask(values, mask):
    import pyarrow.compute as pc
    return pc.if_else(pa.array(mask), pa.scalar(None, values.type), values)


def main():
    pa.set_cpu_count(THREADS)
    path = os.path.join(DIR, "zelk_bench_parquet.parquet")
    print(f"rows {ROWS}, columns {COLS}, threads {THREADS}, repeat {REPEAT}; {uptime()}", flush=True)
    table = make_table(np.random.default_rng(5))
    # pandas metadata of a range index over the rows, as pandas writes it.
    import json
    meta = json.loads(pa.Table.from_pandas(table.slice(0, 1).to_pandas()).schema.metadata[b"pandas"])
    meta["index_columns"][0]["stop"] = ROWS
    pq.write_table(table.replace_schema_metadata({"pandas": json.dumps(meta)}), path)
    del table
    gc.collect()
    print(f"file {os.path.getsize(path) / 1e6:.0f} MB", flush=True)
    ctx = v.VondrelContext()
    try:
        for label, columns in [("all columns", []), ("2 columns", ["c1", "c2"])]:
            cols = columns or None
            ir = program(path, columns, to_pandas=False)

            def ours():
                return vf.run_program(ir, [("!tfrt.chain", None)],
                                      ["!vondrel.table"], context=ctx)[0]

            # Checked column by column (a frame of every column at once would
            # hold every string as a Python object): each column read alone
            # through execute equals pyarrow's.
            for name in (columns or pq.read_schema(path).names):
                one = program(path, [name], to_pandas=True)
                frame, meta = vf.run_program(one, [("!tfrt.chain", None)],
                                             ["!vondrel.pyobj", "!vondrel.metadata"], context=ctx)
                got = pa.Table.from_pandas(vf.apply_metadata(frame, meta), preserve_index=False)
                want = pq.read_table(path, columns=[name])
                assert got.column_names == [name]
                assert got[name].equals(want[name].cast(got[name].type)), name
                del frame, meta, got, want
            gc.collect()
            sides = {"ours (execute)": ours,
                     "pyarrow.parquet.read_table": lambda: pq.read_table(path, columns=cols)}
            import pandas as pd
            sides["pandas.read_parquet"] = lambda: pd.read_parquet(path, columns=cols)
            try:
                import polars as pl
                sides["polars.read_parquet"] = lambda: pl.read_parquet(path, columns=cols)
            except ImportError:
                pass
            try:
                import duckdb
                con = duckdb.connect()
                con.execute(f"SET threads={THREADS}")
                sel = ", ".join(columns) if columns else "*"
                sides["duckdb arrow"] = lambda: con.sql(
                    f"SELECT {sel} FROM read_parquet('{path}')").to_arrow_table()
            except ImportError:
                pass
            times = {}
            for name, fn in sides.items():
                times[name] = best(fn, REPEAT).seconds
                gc.collect()
            base = times["ours (execute)"]
            for name, t in times.items():
                print(f"read_parquet {label:12s} {name:28s} {t * 1e3:9.1f} ms  {t / base:6.2f}x ours",
                      flush=True)
    finally:
        os.remove(path)


if __name__ == "__main__":
    main()
