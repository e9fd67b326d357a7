"""String methods, a datetime field and table sums through vondrel_ext.execute
against pandas, pyarrow.compute and (when installed) Polars and DuckDB.

    PYTHONPATH=build/python /opt/bench-venv/bin/python bench/ops/column_kernels.py [build-dir]

Cases (COLK_BENCH_ROWS rows, default 10,000,000):
    s.str.contains("ab")             "vondrel.str_contains" (literal)
    s.str.contains("a[bc]+d")        "vondrel.str_contains" (regex)
    s.str.replace("ab", "XY")        "vondrel.str_replace"
    s.str.upper()                    "vondrel.str_unary_method"
    s.str.split(" ", expand=True)    "vondrel.str_split"
    s.dt.year                        "vondrel.datetime_extract"
    df.sum()        (10 float64 columns)  "vondrel.aggregate" axis 0
    df.sum(axis=1)  (10 float64 columns)  "vondrel.aggregate" axis 1
pandas strings are object dtype. Our side is timed on a table the backend
already holds (a table handle in, a table handle out, one `execute`, the
program compiled each time as a host would). Every side's result is first
checked equal to pandas'; each side is warmed once, then the best of
COLK_BENCH_REPEAT runs (default 5) is kept. Arrow's CPU pool is set to each of
COLK_BENCH_THREADS (default "8,1"); DuckDB gets the same count, Polars keeps
its own pool of every core. For
the sums, the copy bandwidth of the CPU pool is measured in the same run (the
test-only module zelk_kernels_py of the build folder) and the sum's
bandwidth (bytes read) is printed as a fraction of it. The machine is shared:
load is printed before and after; figures are noisy. Each group of cases
(strings, datetimes, sums) runs in its own process, so that only one group's
data is held at a time.
"""
import os
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.compute as pc

import vondrel_ext as v
import vondrel_frames as vf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from _common import FRAME_RESULT, FROM_PANDAS, TABLE, TO_PANDAS, best, load, program  # noqa: E402,F401

ROWS = int(os.environ.get("COLK_BENCH_ROWS", "10000000"))
REPEAT = int(os.environ.get("COLK_BENCH_REPEAT", "5"))
THREADS = [int(t) for t in os.environ.get("COLK_BENCH_THREADS", "8,1").split(",")]
ONLY = [c for c in os.environ.get("COLK_BENCH_ONLY", "").split(",") if c]

try:
    import polars as pl
except ImportError:
    pl = None
try:
    import duckdb
except ImportError:
    duckdb = None




def string_const(name, text):
    return f'%{name} = "vond.get_string"() <{{value = "{text}"}}> : () -> !tfrt.string'


def one_op(op, operands, attrs=""):
    """main(table, chain) -> table running "vondrel.<op>" with constant operands:
    a list of (kind, value), kind "str" or "i64"."""
    body, names, types = [], ["%arg0"], ["!vondrel.table"]
    for k, (kind, value) in enumerate(operands):
        if kind == "str":
            body.append(string_const(f"c{k}", value))
            types.append("!tfrt.string")
        elif kind == "i64":
            body.append(f'%c{k} = "vond.constant.i64"() <{{value = {value} : i64}}> : () -> i64')
            types.append("i64")
        elif kind == "vstr":
            body.append(string_const(f"s{k}", value))
            body.append(f'%c{k} = "vondrel.make_vector_or_scalar_of_str.from_scalar"(%s{k}) : '
                        "(!tfrt.string) -> !vondrel.vector_or_scalar_of_str")
            types.append("!vondrel.vector_or_scalar_of_str")
        elif kind == "options":
            types.append("!vondrel.aggregate_options")
            names.append("%arg2")
            continue
        names.append(f"%c{k}")
    attr = f" <{{{attrs}}}>" if attrs else ""
    body.append(f'%r:2 = "vondrel.{op}"({", ".join(names)}, %arg1){attr} : '
                f'({", ".join(types)}, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)')
    inputs = TABLE + ["!tfrt.chain"] + (["!vondrel.aggregate_options"] if "%arg2" in names else [])
    return program(inputs, TABLE, body, ["%r#0"])


def make_strings(n, rng):
    words = np.array(["ab", "abcd", "xyz", "hello", "World", "acbd", "data", "frame", "ÄÖü", "q"])
    a = words[rng.integers(len(words), size=n)]
    b = words[rng.integers(len(words), size=n)]
    values = np.char.add(np.char.add(a, " "), b).astype(object)
    values[rng.random(n) < 0.05] = None
    return pd.Series(values, name="s")


def copy_bandwidth(build):
    """GB/s of a copy on the CPU pool (the kernel library's STREAM-like copy)."""
    sys.path.insert(0, os.path.join(build, "python_testing"))
    try:
        import zelk_kernels_py
    except ImportError:
        return None
    return zelk_kernels_py.stream(20_000_000, 3)["copy"]


GROUPS = {"strings": ["str.contains literal", "str.contains regex", "str.replace", "str.upper",
                       "str.split expand"],
          "datetimes": ["dt.year"], "sums": ["df.sum()", "df.sum(axis=1)"]}


def run_group(build, group):
    rng = np.random.default_rng(11)
    context = v.VondrelContext()

    def run(ir, inputs, outputs):
        return vf.run_program(ir, inputs, outputs, context=context)

    def to_table(df):
        return run(FROM_PANDAS, [("!vondrel.pyobj", df), ("!vondrel.metadata", vf.frame_metadata(df))],
                   TABLE)[0]

    def to_frame(table):
        frame, meta, _ = run(TO_PANDAS, [("!vondrel.table", table), ("!tfrt.chain", None)], FRAME_RESULT)
        return vf.apply_metadata(frame, meta)

    empty = pd.DataFrame({"s": pd.Series([], dtype=object)})
    s = make_strings(ROWS if group == "strings" else 0, rng)
    sdf = s.to_frame()
    sa = pa.array(s, type=pa.string())
    ts = pd.Series(pd.to_datetime(rng.integers(0, 2 * 10**18, ROWS if group == "datetimes" else 0)), name="t")
    tsa = pa.array(ts)
    wide = pd.DataFrame({f"c{i}": rng.normal(size=ROWS if group == "sums" else 0) for i in range(10)})
    wide_pa = pa.Table.from_pandas(wide, preserve_index=False)
    del empty
    options = v.AggregateOptions()

    def check_series(ours_frame, expected):
        got = ours_frame.iloc[:, 0]
        if expected.dtype == object or got.dtype == object:
            a = [None if (x is None or (isinstance(x, float) and np.isnan(x))) else x for x in got.tolist()]
            b = [None if (x is None or (isinstance(x, float) and np.isnan(x))) else x for x in expected.tolist()]
            assert a == b
        else:
            np.testing.assert_allclose(got.to_numpy(dtype=float), expected.to_numpy(dtype=float), rtol=1e-9)

    def check_split(ours_frame, expected):
        assert list(ours_frame.columns) == list(expected.columns)
        for c in expected.columns:
            check_series(ours_frame[[c]], expected[c])

    def pl_frame(df):
        return pl.from_pandas(df) if pl is not None else None

    spl = pl_frame(sdf) if pl is not None and group == "strings" else None
    cases = [
        # title, frame, program, extra inputs, pandas, arrow, polars, duckdb, check
        ("str.contains literal", sdf, one_op("str_contains", [("str", "ab")], "ignore_case = false, na = -1 : i32, regex = false"), [],
         lambda: s.str.contains("ab", regex=False), lambda: pc.match_substring(sa, "ab"),
         (lambda: spl.select(pl.col("s").str.contains("ab", literal=True))) if pl else None,
         "SELECT contains(s, 'ab') FROM sdf", check_series),
        ("str.contains regex", sdf, one_op("str_contains", [("str", "a[bc]+d")], "ignore_case = false, na = -1 : i32, regex = true"), [],
         lambda: s.str.contains("a[bc]+d", regex=True), lambda: pc.match_substring_regex(sa, "a[bc]+d"),
         (lambda: spl.select(pl.col("s").str.contains("a[bc]+d"))) if pl else None,
         "SELECT regexp_matches(s, 'a[bc]+d') FROM sdf", check_series),
        ("str.replace", sdf, one_op("str_replace", [("str", "ab"), ("str", "XY"), ("i64", -1)], "regex = false"), [],
         lambda: s.str.replace("ab", "XY", regex=False), lambda: pc.replace_substring(sa, "ab", "XY"),
         (lambda: spl.select(pl.col("s").str.replace_all("ab", "XY", literal=True))) if pl else None,
         "SELECT replace(s, 'ab', 'XY') FROM sdf", check_series),
        ("str.upper", sdf, one_op("str_unary_method", [("str", "upper")]), [],
         lambda: s.str.upper(), lambda: pc.utf8_upper(sa),
         (lambda: spl.select(pl.col("s").str.to_uppercase())) if pl else None,
         "SELECT upper(s) FROM sdf", check_series),
        ("str.split expand", sdf, one_op("str_split", [("str", " "), ("i64", -1)], "expand = true, regex = false, reverse = false"), [],
         lambda: s.str.split(" ", expand=True), lambda: pc.split_pattern(sa, " "),
         (lambda: spl.select(pl.col("s").str.split_exact(" ", 1)).unnest("s")) if pl else None,
         "SELECT split_part(s, ' ', 1), split_part(s, ' ', 2) FROM sdf", check_split),
        ("dt.year", ts.to_frame(), one_op("datetime_extract", [("str", "year")]), [],
         lambda: ts.dt.year, lambda: pc.year(tsa),
         (lambda: pl_frame(ts.to_frame()).select(pl.col("t").dt.year())) if pl else None,
         "SELECT year(t) FROM tdf", check_series),
        ("df.sum()", wide, one_op("aggregate", [("vstr", "sum"), ("options", None)], "axis = 0 : i32"),
         [("!vondrel.aggregate_options", options)],
         lambda: wide.sum(), lambda: [pc.sum(c) for c in wide_pa.columns],
         (lambda: pl_frame(wide).sum()) if pl else None,
         "SELECT " + ", ".join(f"sum(c{i})" for i in range(10)) + " FROM wide", check_series),
        ("df.sum(axis=1)", wide, one_op("aggregate", [("vstr", "sum"), ("options", None)], "axis = 1 : i32"),
         [("!vondrel.aggregate_options", options)],
         lambda: wide.sum(axis=1), None,
         (lambda: pl_frame(wide).select(pl.sum_horizontal(pl.all()))) if pl else None,
         "SELECT " + " + ".join(f"coalesce(c{i}, 0)" for i in range(10)) + " FROM wide", check_series),
    ]
    cases = [c for c in cases if c[0] in GROUPS[group] and (not ONLY or c[0] in ONLY)]
    rows = []
    for title, frame, ir, extra, pandas_fn, arrow_fn, polars_fn, duck_sql, check in cases:
        t_pandas_best = best(pandas_fn, REPEAT)
        t_pandas, expected = t_pandas_best.seconds, t_pandas_best.result
        del t_pandas_best
        for p in THREADS:
            pa.set_cpu_count(p)
            table = to_table(frame)

            def ours():
                return run(ir, [("!vondrel.table", table), ("!tfrt.chain", None)] + extra, TABLE)[0]

            check(to_frame(ours()), expected)  # checked before timing
            t_ours = best(ours, REPEAT).seconds
            t_arrow = best(arrow_fn, REPEAT).seconds if arrow_fn else None
            t_polars = t_duck = None
            if polars_fn is not None:
                t_polars = best(polars_fn, REPEAT).seconds
            if duckdb is not None:
                con = duckdb.connect()
                con.execute(f"SET threads={p}")
                con.register("sdf", sdf)
                con.register("tdf", ts.to_frame())
                con.register("wide", wide_pa)
                t_duck = best(lambda: con.sql(duck_sql).to_arrow_table(), REPEAT).seconds
                con.close()
            row = {"case": title, "threads": p, "ours": t_ours, "pandas": t_pandas, "arrow": t_arrow,
                   "polars": t_polars, "duckdb": t_duck}
            if title.startswith("df.sum"):
                bw = copy_bandwidth(build)
                read = wide.memory_usage(index=False).sum()
                row["GB/s"] = read / t_ours / 1e9
                row["copy GB/s"] = bw
            rows.append(row)
            del table
        del expected
    print_rows(rows)


def print_rows(rows):
    print(f"{'case':<22}{'thr':>4}{'ours s':>9}{'pandas s':>10}{'x pandas':>9}{'arrow s':>9}"
          f"{'polars s':>9}{'duckdb s':>9}{'x polars':>9}  bandwidth")
    for r in rows:
        def f(x):
            return f"{x:>9.4f}" if x is not None else f"{'-':>9}"
        xpl = f"{r['polars'] / r['ours']:>9.2f}" if r["polars"] else f"{'-':>9}"
        bw = ""
        if "GB/s" in r:
            bw = f"{r['GB/s']:.1f} GB/s read" + (f" = {r['GB/s'] / r['copy GB/s']:.0%} of copy {r['copy GB/s']:.1f} GB/s"
                                                 if r["copy GB/s"] else "")
        print(f"{r['case']:<22}{r['threads']:>4}{f(r['ours'])}{r['pandas']:>10.4f}{r['pandas'] / r['ours']:>9.2f}"
              f"{f(r['arrow'])}{f(r['polars'])}{f(r['duckdb'])}{xpl}  {bw}")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    if len(sys.argv) > 2:
        run_group(build, sys.argv[2])
        return 0
    print(f"rows={ROWS} repeat={REPEAT} pool={pa.default_memory_pool().backend_name} "
          f"polars={'yes' if pl else 'no'} duckdb={'yes' if duckdb else 'no'} {load()} "
          f"({os.cpu_count()} cores)", flush=True)
    failed = 0
    for group in GROUPS:
        if ONLY and not set(ONLY) & set(GROUPS[group]):
            continue
        rc = subprocess.call([sys.executable, os.path.abspath(__file__), build, group])
        if rc != 0:
            print(f"group {group} failed with exit status {rc}", flush=True)
            failed += 1
    print(f"{load()} after; Polars runs on its own pool of every core in both rows; "
          "pandas is single-threaded; pyarrow.compute runs these functions on one thread")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
