"""The Parquet read of the decision-support tables: for each table of
bench/e2e/run.py's files, the columns the queries of bench/e2e/queries.py
read of it (the names their code mentions), read by our reader, by Polars
(`read_parquet`) and by pyarrow (`read_table`), interleaved in one run, with
the physical figure beside each: the bytes the read decodes (the Arrow
buffers of the table it gives) per second, against the machine's memory
bandwidth measured in the same process (bench/ops/elementwise_bandwidth.py's
STREAM-like copy and read on the CPU pool, before and after the reads; the
best of them is the reference).

    PYTHONPATH=build/python:build/python_testing /opt/bench-venv/bin/python \\
        bench/io/parquet_tpch_read.py [--sf 1] [--data /tmp/e2e-data] [--threads 8] \\
        [--repeat 7] [--rounds 2] [--only lineitem,orders]

Sides: "ours" is the kernel library's reader into an Arrow table
(zelk_io_py.read_parquet), "execute" the same read as a program through
`execute` giving the backend's table (vondrel.read_parquet, no pandas
conversion); "polars" and "pyarrow" read into their own tables, pyarrow with
threads on. Every side's result is checked equal to pyarrow's first (Polars'
through Arrow). Each figure is the best of --repeat reads after one warm-up,
rounds interleaving the sides; the operating system's page cache is warm for
all alike. "decoded" is the bytes of our table's buffers (values, offsets,
text, validity) per second of our read; "of copy" is that over the STREAM copy
bandwidth (which counts the bytes read and written: a read that decodes as
fast as memory copies would show 50 %); "x polars" and "x pyarrow" are their
times over ours. Threads, pools and load are printed with every row.
"""
import argparse
import gc
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "e2e"),
                os.path.join(HERE, "..", "..", "vondrel", "python", "tests")]

PREFIXES = {"l": "lineitem", "o": "orders", "c": "customer", "p": "part", "ps": "partsupp",
            "s": "supplier", "n": "nation", "r": "region"}


def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--sf", type=float, default=1.0)
    a.add_argument("--data", default="/tmp/e2e-data")
    a.add_argument("--threads", type=int, default=8)
    a.add_argument("--repeat", type=int, default=7)
    a.add_argument("--rounds", type=int, default=2)
    a.add_argument("--only", default="")
    return a.parse_args()


ARGS = parse()
os.environ["POLARS_MAX_THREADS"] = str(ARGS.threads)

import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402


def used_columns(schemas):
    """{table: [columns]}: the names of each table's columns that the code of
    the decision-support queries mentions, in the file's order."""
    text = open(os.path.join(HERE, "..", "e2e", "queries.py")).read()
    start = text.index("def _q1(") if "def _q1(" in text else 0
    names = set(re.findall(r"\b((?:ps|[locpsnr])_[a-z]+)\b", text[start:]))
    out = {}
    for table, schema in schemas.items():
        out[table] = [n for n in schema.names if n in names]
    return out


def timed(fn, repeat):
    fn()
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
        del result
    return best


def main():
    import data
    import polars as pl
    import vondrel_frames as vf
    import zelk_io_py as z
    import zelk_kernels_py as k

    pa.set_cpu_count(ARGS.threads)
    z.set_pool(ARGS.threads)
    name = f"tpch-sf{ARGS.sf:g}"
    tables = data.cached(name, lambda: data.tpch_tables(ARGS.sf), ARGS.data)
    del tables
    gc.collect()
    folder = os.path.join(ARGS.data, name)
    paths = {t: os.path.join(folder, t + ".parquet") for t in PREFIXES.values()}
    columns = used_columns({t: pq.read_schema(p) for t, p in paths.items()})
    if ARGS.only:
        columns = {t: c for t, c in columns.items() if t in ARGS.only.split(",")}
    sys.path.insert(0, os.path.join(HERE))
    from parquet_io import program  # noqa: E402

    def execute(path, cols):
        ir = program(path, cols, to_pandas=False)
        return lambda: vf.run_program(ir, [("!tfrt.chain", None)], ["!vondrel.table"])[0]

    sides = {}
    for table, cols in columns.items():
        path = paths[table]
        sides[table] = {
            "ours": (lambda path=path, cols=cols: z.read_parquet(path, cols)),
            "execute": execute(path, cols),
            "polars": (lambda path=path, cols=cols: pl.read_parquet(path, columns=cols)),
            "pyarrow": (lambda path=path, cols=cols: pq.read_table(path, columns=cols,
                                                                   use_threads=True)),
        }
        want = pq.read_table(path, columns=cols)
        ours = z.read_parquet(path, cols)
        ours.validate(full=True)
        if not ours.equals(want):
            raise SystemExit(f"{table}: our read differs from pyarrow's")
        theirs = pl.read_parquet(path, columns=cols).to_arrow()
        for c in cols:
            a, b = theirs.column(c), want.column(c)
            if not a.cast(b.type).equals(b):
                raise SystemExit(f"{table}.{c}: Polars' read differs from pyarrow's")
        del want, ours, theirs

    rows = 50_000_000
    stream = [k.stream(rows, 3)]
    print(f"scale factor {ARGS.sf:g}; threads {ARGS.threads} (ours, Polars {pl.thread_pool_size()}, "
          f"pyarrow {pa.cpu_count()}); best of {ARGS.repeat}; polars {pl.__version__}, pyarrow "
          f"{pa.__version__}; pool {k.default_pool()}; {os.cpu_count()} cores; "
          f"load {' '.join('%.1f' % x for x in os.getloadavg())}")
    print(f"STREAM-like at the start: copy {stream[0]['copy']:.1f} GB/s, read {stream[0]['read']:.1f} "
          "GB/s")
    header = (f"{'round':5s} {'table':9s} {'cols':>4s} {'MB':>6s} | {'ours':>7s} {'execute':>7s} "
              f"{'polars':>7s} {'pyarrow':>7s} ms | {'decoded':>8s} {'of copy':>7s} | "
              f"{'x polars':>8s} {'x pyarrow':>9s} {'load':>5s}")
    print(header)
    results = {}
    for r in range(ARGS.rounds):
        for table, cols in columns.items():
            times = {side: timed(fn, ARGS.repeat) for side, fn in sides[table].items()}
            decoded = z.read_parquet(paths[table], cols).nbytes
            for side, t in times.items():
                results.setdefault((table, side), []).append(t)
            copy = max(s["copy"] for s in stream)
            rate = decoded / times["ours"] / 1e9
            print(f"{r:5d} {table:9s} {len(cols):4d} {decoded / 1e6:6.0f} | "
                  + " ".join(f"{times[s] * 1e3:7.1f}" for s in ("ours", "execute", "polars", "pyarrow"))
                  + f"    | {rate:6.1f}GB {rate / copy:7.0%} | {times['polars'] / times['ours']:8.2f} "
                  f"{times['pyarrow'] / times['ours']:9.2f} {os.getloadavg()[0]:5.1f}", flush=True)
        stream.append(k.stream(rows, 2))
    print(f"STREAM-like at the end: copy {stream[-1]['copy']:.1f} GB/s, read {stream[-1]['read']:.1f} "
          "GB/s")
    print("best over rounds, x peer = peer / ours:")
    for table, cols in columns.items():
        best = {s: min(results[(table, s)]) for s in ("ours", "execute", "polars", "pyarrow")}
        print(f"  {table:9s} ours {best['ours'] * 1e3:7.1f} ms, execute {best['execute'] * 1e3:7.1f} ms;"
              f" x polars {best['polars'] / best['ours']:.2f}, x pyarrow "
              f"{best['pyarrow'] / best['ours']:.2f}")
    print(f"load at the end {' '.join('%.1f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
