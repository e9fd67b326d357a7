"""CSV reading and writing: the kernel library against pyarrow, pandas and,
where installed, Polars and DuckDB, in one run.

    /opt/bench-venv/bin/python bench/io/csv_io.py [build-dir]     (default: build)

Two files of about ZELK_BENCH_MB megabytes each are generated in
ZELK_BENCH_DIR (default /tmp) with a fixed seed: "numeric" (10 int64 and
10 float64 columns, nulls in two of them) and "mixed" (8 int64, 7 float64 and
5 string columns: categories, identifiers, phrases, codes and quoted text).
For each file:

  read   ours: zelk::ReadCsv through build/python_testing/zelk_io_py with the
         backend's settings (computed block size, non-numeric columns as
         strings, empty fields null); execute: "vondrel.read_csv" through
         vondrel_ext.execute (build/python), the backend table as the result;
         pyarrow.csv.read_csv; pandas.read_csv
         (C engine); polars.read_csv; duckdb CREATE TABLE AS read_csv.
  write  the table each side read, written back: zelk::WriteCSV to a file;
         pyarrow.csv.write_csv; DataFrame.to_csv(index=False);
         polars write_csv; duckdb COPY TO.

Results are checked before any figure is printed: every side's read equals
ours (floats exactly, pandas' default parser within 1e-9 relative), our
written text equals pyarrow's byte for byte, and every other side's written
file reads back equal to the table. Each side is timed in its own child
process (so its peak RSS is its own): the file is first read through once
(OS cache), one warm-up run follows, then the best of ZELK_BENCH_REPEAT runs.
Every side runs under its library's default memory pool. Printed per case:
best seconds, ratios against ours, the child's peak RSS during one run (the
peak is reset before each run; for a write it includes the table read), threads
and load.

ZELK_BENCH_BEFORE=<another build dir> adds the side "before": that build's
zelk::ReadCsv (reads only), to compare two versions of the reader in one run.

Environment: ZELK_BENCH_MB (default 1000), ZELK_BENCH_REPEAT (3),
ZELK_BENCH_THREADS (8), ZELK_BENCH_DIR (/tmp), ZELK_BENCH_ONLY (numeric,mixed),
ZELK_BENCH_SIDES (ours,execute,pyarrow,pandas,polars,duckdb), ZELK_BENCH_KEEP=1 keeps
the generated files.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MB = float(os.environ.get("ZELK_BENCH_MB", "1000"))
REPEAT = int(os.environ.get("ZELK_BENCH_REPEAT", "3"))
THREADS = int(os.environ.get("ZELK_BENCH_THREADS", "8"))
DIR = os.environ.get("ZELK_BENCH_DIR", "/tmp")
ONLY = [c for c in os.environ.get("ZELK_BENCH_ONLY", "").split(",") if c]
SIDES = [s for s in os.environ.get("ZELK_BENCH_SIDES", "ours,execute,pyarrow,pandas,polars,duckdb").split(",") if s]
BEFORE = os.environ.get("ZELK_BENCH_BEFORE", "")
if BEFORE and "before" not in SIDES:
    SIDES.insert(1, "before")
# Sides that read but do not write.
READ_ONLY = {"execute", "before"}

# The reader settings the backend uses.
OURS_READ = dict(block_size=-1, non_numeric_as_string=True, strings_can_be_null=True)


def available(side):
    if side in ("ours", "execute", "pyarrow", "pandas"):
        return True
    if side == "before":
        return bool(BEFORE)
    try:
        __import__(side)
        return True
    except ImportError:
        return False


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def reset_peak_rss():
    """Resets VmHWM to the current RSS (Linux 4.0 and later)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def peak_rss_mb():
    """This process's peak RSS since the last reset (VmHWM: getrusage's
    maximum would carry the parent's peak across fork and exec)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


# ---------------------------------------------------------------------------
# Child: one side, one operation.
# ---------------------------------------------------------------------------
def warm_os_cache(path):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def side_reader(side, build):
    if side in ("ours", "before"):
        sys.path.insert(0, os.path.join(BEFORE if side == "before" else build, "python_testing"))
        import zelk_io_py as z

        z.set_pool(THREADS)
        return lambda p: z.read_csv(p, **OURS_READ)
    if side == "execute":
        sys.path.insert(0, os.path.join(build, "python"))
        import pyarrow as pa
        import vondrel_ext as v
        import vondrel_frames as vf

        pa.set_cpu_count(THREADS)
        context = v.VondrelContext()
        options = v.ReadCSVOptions()

        def read_with_options(p, to_pandas=False, columns=()):
            options.include_columns = list(columns)
            return vf.run_program(execute_program(p, to_pandas),
                                  [("!vondrel.read_csv_options", options), ("!tfrt.chain", None)],
                                  ["!vondrel.pyobj", "!vondrel.metadata"] if to_pandas
                                  else ["!vondrel.table"], context=context)

        return read_with_options
    if side == "pyarrow":
        import pyarrow as pa
        import pyarrow.csv as pcsv

        pa.set_cpu_count(THREADS)
        return lambda p: pcsv.read_csv(p)
    if side == "pandas":
        import pandas as pd

        return lambda p: pd.read_csv(p, engine="c")
    if side == "polars":
        import polars as pl

        return lambda p: pl.read_csv(p)
    if side == "duckdb":
        import duckdb

        con = duckdb.connect()
        con.execute("SET threads=%d" % THREADS)

        def read(p):
            con.execute("DROP TABLE IF EXISTS t")
            con.execute("CREATE TABLE t AS SELECT * FROM read_csv('%s')" % p.replace("'", "''"))
            return con

        return read
    raise ValueError(side)


def execute_program(path, to_pandas):
    """main(options, chain): "vondrel.read_csv" of `path`, as the backend table
    or (to_pandas) as the frame and its description."""
    escaped = "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else "\\%02X" % b
                      for b in path.encode())
    lines = ['%%p = "vond.get_string"() <{value = "%s"}> : () -> !tfrt.string' % escaped,
             '%t = "vondrel.read_csv"(%p, %arg0) : (!tfrt.string, !vondrel.read_csv_options) -> !vondrel.table']
    if to_pandas:
        lines.append('%o:3 = "vondrel.to_pandas.frame.metadata"(%t, %arg1) : '
                     '(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)')
        results, types = "%o#0, %o#1", "!vondrel.pyobj, !vondrel.metadata"
    else:
        results, types = "%t", "!vondrel.table"
    body = "\n    ".join(lines)
    return ('"builtin.module"() ({\n  "func.func"() <{function_type = (!vondrel.read_csv_options, '
            '!tfrt.chain) -> (%s), sym_name = "main"}> ({\n  ^bb0(%%arg0: !vondrel.read_csv_options, '
            '%%arg1: !tfrt.chain):\n    %s\n    "tfrt.return"(%s) : (%s) -> ()\n  }) : () -> ()\n}) : () -> ()\n'
            % (types, body, results, types))


def side_writer(side, build):
    if side == "ours":
        import zelk_io_py as z

        return lambda t, p: z.write_csv(t, p)
    if side == "pyarrow":
        import pyarrow.csv as pcsv

        return lambda t, p: pcsv.write_csv(t, p)
    if side == "pandas":
        return lambda df, p: df.to_csv(p, index=False)
    if side == "polars":
        return lambda df, p: df.write_csv(p)
    if side == "duckdb":
        return lambda con, p: con.execute("COPY t TO '%s' (HEADER, DELIMITER ',')" % p.replace("'", "''"))
    raise ValueError(side)


def child(op, side, path, out, build):
    read = side_reader(side, build)
    warm_os_cache(path)
    if op == "read":
        fn = lambda: read(path)  # noqa: E731
    else:
        data = read(path)
        write = side_writer(side, build)
        fn = lambda: write(data, out)  # noqa: E731
    fn()  # warm-up (for a write: the output the parent checks)
    best, rss = float("inf"), 0.0
    for _ in range(REPEAT):
        if op == "read":
            warm_os_cache(path)
        reset_peak_rss()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
        rss = max(rss, peak_rss_mb())
    print(json.dumps({"best": best, "rss_mb": rss, "load": load()}))


# ---------------------------------------------------------------------------
# Parent: data, checks, children, report.
# ---------------------------------------------------------------------------
def make_table(kind, rows, rng):
    import numpy as np
    import pyarrow as pa

    cols = {}
    n_int, n_float = (10, 10) if kind == "numeric" else (8, 7)
    for j in range(n_int):
        hi = 10 ** (2 + j % 8)
        v = rng.integers(-hi, hi, rows)
        mask = (rng.random(rows) < 0.01) if j == 1 else None
        cols["i%d" % j] = pa.array(v, mask=mask)
    for j in range(n_float):
        v = np.round(rng.normal(0, 10.0 ** (j % 5), rows), 2 + j % 4)
        mask = (rng.random(rows) < 0.01) if j == 2 else None
        cols["f%d" % j] = pa.array(v, mask=mask)
    if kind == "mixed":
        def from_vocab(vocab, idx):
            return pa.DictionaryArray.from_arrays(pa.array(idx, pa.int32()), pa.array(vocab)).cast(pa.string())

        syll = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "po"]
        cats = ["".join(rng.choice(syll, 3)) for _ in range(50)]
        phrases = [" ".join("".join(rng.choice(syll, rng.integers(1, 4))) for _ in range(rng.integers(2, 7)))
                   for _ in range(20000)]
        quoted = ['%s, "%s"' % (a, b) for a, b in zip(rng.choice(phrases, 5000), rng.choice(cats, 5000))]
        cols["category"] = from_vocab(cats, rng.integers(0, len(cats), rows))
        ids = np.char.add("ID-", np.char.zfill(rng.permutation(rows).astype(str), 9))
        cols["id"] = pa.array(ids)
        cols["phrase"] = from_vocab(phrases, rng.integers(0, len(phrases), rows))
        cols["code"] = from_vocab(["%s%02d" % (c.upper(), k) for c in syll for k in range(100)],
                                  rng.integers(0, 1000, rows))
        cols["quoted"] = from_vocab(quoted, rng.integers(0, len(quoted), rows))
    return pa.table(cols)


def generate(kind, path, z):
    import numpy as np

    rng = np.random.default_rng(2024 if kind == "numeric" else 2025)
    sample = make_table(kind, 20000, rng)
    per_row = len(z.to_csv(sample)) / 20000.0
    rows = int(MB * 1e6 / per_row)
    table = make_table(kind, rows, np.random.default_rng(7 if kind == "numeric" else 8))
    z.write_csv(table, path)
    del table
    return rows


def to_arrow(side, data):
    import pyarrow as pa

    if side in ("ours", "before", "pyarrow"):
        return data
    if side == "execute":
        import vondrel_frames as vf

        frame, meta = data
        return pa.Table.from_pandas(vf.apply_metadata(frame, meta), preserve_index=False)
    if side == "pandas":
        return pa.Table.from_pandas(data, preserve_index=False)
    if side == "polars":
        return data.to_arrow()
    if side == "duckdb":
        return data.sql("SELECT * FROM t").to_arrow_table()
    raise ValueError(side)


def columns_equal(ours, theirs, rtol):
    """Column-wise equality: same names and rows; floats within rtol (NaN and
    null alike); integers equal as numbers (a side may read an integer column
    with nulls as float); strings equal, null equal to null."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    if ours.column_names != theirs.column_names or ours.num_rows != theirs.num_rows:
        return "names or rows differ: %s / %s" % (ours.schema, theirs.schema)
    for name in ours.column_names:
        a, b = ours[name], theirs[name]
        if pa.types.is_floating(a.type) or pa.types.is_floating(b.type) or pa.types.is_integer(a.type):
            av = a.cast(pa.float64()).fill_null(float("nan")).to_numpy()
            bv = b.cast(pa.float64()).fill_null(float("nan")).to_numpy()
            if not np.allclose(av, bv, rtol=rtol, atol=0, equal_nan=True):
                return "column %s differs" % name
        else:
            a = a.cast(pa.large_string())
            b = b.cast(pa.large_string())
            if not pc.all(pc.equal(a.is_null(), b.is_null())).as_py():
                return "nulls of %s differ" % name
            if not a.drop_null().equals(b.drop_null()):
                return "column %s differs" % name
    return None


def check_reads(path, sides, build):
    """Every side's read against ours; nothing stays loaded afterwards."""
    sys.path.insert(0, os.path.join(build, "python_testing"))
    import zelk_io_py as z

    z.set_pool(THREADS)
    ours = z.read_csv(path, **OURS_READ)
    problems = []
    for side in sides:
        if side in ("ours", "before"):
            continue
        if side == "execute":
            # Column by column (through the reader's column selection): a frame
            # of every column at once would hold each string as a Python object.
            read = side_reader(side, build)
            for name in ours.column_names:
                theirs = to_arrow(side, read(path, to_pandas=True, columns=[name]))
                err = columns_equal(ours.select([name]), theirs, 0.0)
                if err:
                    problems.append("%s read: %s" % (side, err))
                del theirs
            continue
        data = side_reader(side, build)(path)
        theirs = to_arrow(side, data)
        # pandas' default float parser can be off in the last bits.
        err = columns_equal(ours, theirs, 1e-9 if side == "pandas" else 0.0)
        if err:
            problems.append("%s read: %s" % (side, err))
        del data, theirs
    del ours
    # The children need the memory the checks used: hand it back to the system.
    import pyarrow as pa

    pa.default_memory_pool().release_unused()
    return problems


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 24)
            if not block:
                return h.hexdigest()
            h.update(block)


def check_write(side, path, out, reference_digest):
    """Our text and pyarrow's are the same bytes; any other side's text reads
    back (with pyarrow) equal to the table read from the input."""
    import pyarrow.csv as pcsv
    import zelk_io_py as z

    if side in ("ours", "pyarrow"):
        if reference_digest is None or file_digest(out) == reference_digest:
            return None
        return "%s text differs from pyarrow's" % side
    import pyarrow as pa

    table = z.read_csv(path, **OURS_READ)
    back = pcsv.read_csv(out)
    err = columns_equal(table, back, 0.0)
    del table, back
    pa.default_memory_pool().release_unused()
    return "%s written text: %s" % (side, err) if err else None


def memory_available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024.0
    return float("inf")


def require_memory():
    """The children and the checks need about six times the file size; the
    machine is shared, so stop rather than push others out of memory."""
    need = 6 * MB
    have = memory_available_mb()
    if have < need:
        sys.exit("not enough memory: %.0f MB available, %.0f MB needed" % (have, need))


def run_child(op, side, path, out, build):
    # numpy's BLAS threads are idle here; keep them from spinning on every side.
    env = dict(os.environ, POLARS_MAX_THREADS=str(THREADS), OPENBLAS_NUM_THREADS="1")
    r = subprocess.run([sys.executable, __file__, "--child", op, side, path, out, build],
                       capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise RuntimeError("%s %s failed:\n%s" % (op, side, r.stderr[-3000:]))
    return json.loads(r.stdout.strip().splitlines()[-1])


def report(case, results):
    ours = results.get("ours")
    for side, res in results.items():
        ratio = "" if ours is None else "  %5.2fx ours" % (res["best"] / ours["best"])
        print("%-22s %-8s %8.3f s%s  peak RSS %7.0f MB  threads %d  %s" %
              (case, side, res["best"], ratio, res["rss_mb"], THREADS, res["load"]), flush=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
    sys.path.insert(0, os.path.join(build, "python_testing"))
    import zelk_io_py as z

    z.set_pool(THREADS)
    free = shutil.disk_usage(DIR).free / 1e6
    if free < 4 * MB:
        sys.exit("not enough space in %s: %.0f MB free, %.0f MB needed" % (DIR, free, 4 * MB))
    sides = [s for s in SIDES if available(s)]
    print("threads %d, repeat %d, %.0f MB files in %s, sides %s, %s" %
          (THREADS, REPEAT, MB, DIR, ",".join(sides), load()), flush=True)
    for kind in ("numeric", "mixed"):
        if ONLY and kind not in ONLY:
            continue
        path = os.path.join(DIR, "zelk_bench_%s.csv" % kind)
        out = os.path.join(DIR, "zelk_bench_%s_out.csv" % kind)
        try:
            rows = generate(kind, path, z)
            print("%s: %d rows, %.0f MB" % (kind, rows, os.path.getsize(path) / 1e6), flush=True)
            require_memory()
            problems = check_reads(path, sides, build)
            if problems:
                sys.exit("results differ:\n  " + "\n  ".join(problems))
            reads = {}
            for side in sides:
                require_memory()
                reads[side] = run_child("read", side, path, out, build)
            report("read %s" % kind, reads)
            writes, reference = {}, None
            for side in ["pyarrow"] + [s for s in sides if s != "pyarrow"]:
                if side not in sides or side in READ_ONLY:
                    continue
                require_memory()
                writes[side] = run_child("write", side, path, out, build)
                if side == "pyarrow":
                    reference = file_digest(out)
                err = check_write(side, path, out, reference)
                os.remove(out)
                if err:
                    sys.exit("results differ: " + err)
            report("write %s" % kind, {s: writes[s] for s in sides if s in writes})
        finally:
            for p in (path, out):
                if os.path.exists(p) and not os.environ.get("ZELK_BENCH_KEEP"):
                    os.remove(p)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(*sys.argv[2:7])
    else:
        main()
