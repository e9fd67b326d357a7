"""Stress of the CSV reader: repeated threaded reads of hostile files, ours
against pyarrow's reader on the same files. Not a test: it runs for minutes.

    PYTHONPATH=build/python_testing /opt/vondrel-venv/bin/python bench/io/csv_stress.py
        [--seconds 600] [--pyarrow-seconds 180] [--dir /tmp] [--extra DIR]

Files (fixed seed): a few of 1-12 MB whose int64 columns take, late in the
file, a number out of range (1e400, 18446744073709551616), invalid UTF-8 or a
control byte, with ragged rows and quoted line ends in some; small files of
the same kinds for tiny blocks; and the .csv files of --extra (saved inputs
that once crashed a reader), read like the small ones.

Ours: zelk::ReadCsv through the testing module, threads on, pool 8 and 1,
computed and 1 MiB blocks for the large files, 64- and 256-byte blocks for
the small ones, newlines in values off and on. Every read's outcome (table or
error text) must equal the same read made once up front without threads at
pool 1. Each side runs in child processes: a crash is reported with its
signal, and a child that reports no finished read for 120 s counts as a hang
and is ended. Ours must finish its time with neither; pyarrow's reader
(pyarrow.csv.read_csv, threads on, the same files and settings) runs for its
own time and its crashes and hangs are counted and printed.
"""
import argparse
import os
import random
import select
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HANG_SECONDS = 120


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


# ---------------------------------------------------------------------------
# Files
# ---------------------------------------------------------------------------
def hostile_file(path, rows, seed, late_fraction, ragged, quoted):
    rng = random.Random(seed)
    poison = [b"1e400", b"18446744073709551616", b"-9223372036854775809", b"12\xff34", b"7\x01",
              b"99999999999999999999999"]
    with open(path, "wb") as f:
        f.write(b"i0,i1,i2,f,s,q\n")
        late = int(rows * late_fraction)
        for r in range(rows):
            cells = [str(rng.randrange(-10 ** 9, 10 ** 9)).encode() for _ in range(3)]
            cells.append(b"%.3f" % rng.uniform(-1e3, 1e3))
            cells.append(b"s%d" % rng.randrange(1000))
            cells.append(b'"a,\nb"' if quoted and r % 97 == 0 else b'"plain"')
            if r >= late and rng.random() < 0.002:
                cells[rng.randrange(3)] = rng.choice(poison)
            if ragged and r >= late and rng.random() < 0.0005:
                cells = cells[:rng.randrange(1, 6)]
            f.write(b",".join(cells) + b"\n")


def make_files(folder, extra):
    large, small = [], []
    specs = [("late_numbers", 40000, 0.9, False, False), ("late_all", 120000, 0.95, True, False),
             ("quoted_lines", 60000, 0.8, False, True), ("ragged_quoted", 150000, 0.9, True, True)]
    for k, (name, rows, late, ragged, quoted) in enumerate(specs):
        path = os.path.join(folder, "stress_%s.csv" % name)
        hostile_file(path, rows, 100 + k, late, ragged, quoted)
        large.append(path)
        path = os.path.join(folder, "stress_small_%s.csv" % name)
        hostile_file(path, 400, 200 + k, 0.5, ragged, quoted)
        small.append(path)
    if extra:
        small += sorted(os.path.join(extra, f) for f in os.listdir(extra) if f.endswith(".csv"))
    return large, small


def settings(large, small):
    out = []
    for path in large:
        for block in (-1, 1 << 20):
            for nl in (False, True):
                out.append((path, block, nl))
    for path in small:
        for block in (64, 256):
            for nl in (False, True):
                out.append((path, block, nl))
    return out


# ---------------------------------------------------------------------------
# Children: one read after another, a line per finished read.
# ---------------------------------------------------------------------------
def child(side, seconds, cases):
    import pyarrow as pa

    if side == "ours":
        import zelk_io_py as z

        def read(path, block, nl, threads):
            return z.read_csv(path, block_size=block, newlines_in_values=nl, use_threads=threads)
    else:
        import pyarrow.csv as pcsv

        def read(path, block, nl, threads):
            ro = pcsv.ReadOptions(use_threads=threads, block_size=(block if block > 0 else 1 << 20))
            return pcsv.read_csv(path, read_options=ro,
                                 parse_options=pcsv.ParseOptions(newlines_in_values=nl))

    def outcome(path, block, nl, threads):
        try:
            return read(path, block, nl, threads)
        except Exception as e:  # an error is an outcome too
            return "%s: %s" % (type(e).__name__, e)

    def same(a, b):
        if isinstance(a, str) or isinstance(b, str):
            return a == b
        return a.equals(b)

    reference = {}
    if side == "ours":
        pa.set_cpu_count(1)
        for case in cases:
            reference[case] = outcome(*case, threads=False)
    end = time.time() + seconds
    rng = random.Random(os.getpid())
    reads = 0
    while time.time() < end:
        pool = rng.choice((8, 1))
        pa.set_cpu_count(pool)
        if side == "ours":
            z.set_pool(pool)
        case = rng.choice(cases)
        got = outcome(*case, threads=True)
        reads += 1
        if side == "ours" and not same(got, reference[case]):
            print("MISMATCH %s pool %d: %s" % (case, pool, str(got)[:200]), flush=True)
            sys.exit(2)
        print("read %d pool %d %s" % (reads, pool, os.path.basename(case[0])), flush=True)
    print("done %d" % reads, flush=True)


def run_child(side, seconds, cases_arg):
    """Runs one child; returns (reads, how it ended)."""
    p = subprocess.Popen([sys.executable, __file__, "--child", side, str(seconds), cases_arg],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    reads, last = 0, time.time()
    while True:
        ready, _, _ = select.select([p.stdout], [], [], 5)
        if ready:
            line = p.stdout.readline()
            if not line:
                break
            last = time.time()
            text = line.decode(errors="replace").strip()
            if text.startswith("read "):
                reads += 1
            elif text.startswith("MISMATCH"):
                print("  " + text, flush=True)
        elif time.time() - last > HANG_SECONDS:
            p.kill()
            p.wait()
            return reads, "hang (no read finished for %d s)" % HANG_SECONDS
    rc = p.wait()
    if rc < 0:
        return reads, "crash (%s)" % signal.Signals(-rc).name
    if rc != 0:
        return reads, "failed (exit %d): %s" % (rc, p.stderr.read().decode(errors="replace")[-500:])
    return reads, "ok"


def run_side(side, seconds, cases_arg, stop_on_fault):
    end = time.time() + seconds
    total, faults = 0, []
    while time.time() < end:
        left = max(10, int(end - time.time()))
        reads, how = run_child(side, left, cases_arg)
        total += reads
        if how != "ok":
            faults.append(how)
            print("  %s: child %d ended: %s after %d reads (%s)" %
                  (side, len(faults), how, reads, load()), flush=True)
            if stop_on_fault:
                break
    return total, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--pyarrow-seconds", type=float, default=180)
    ap.add_argument("--dir", default="/tmp")
    ap.add_argument("--extra", default="")
    args = ap.parse_args()
    folder = os.path.join(args.dir, "zelk_csv_stress_%d" % os.getpid())
    os.makedirs(folder, exist_ok=True)
    try:
        large, small = make_files(folder, args.extra)
        cases = settings(large, small)
        cases_arg = repr(cases)
        sizes = ", ".join("%s %.1f MB" % (os.path.basename(p), os.path.getsize(p) / 1e6) for p in large)
        print("files: %s; %d small; %d settings; %s" % (sizes, len(small), len(cases), load()),
              flush=True)
        t0 = time.time()
        ours_reads, ours_faults = run_side("ours", args.seconds, cases_arg, stop_on_fault=True)
        print("ours:    %d reads in %.0f s, %s" % (ours_reads, time.time() - t0,
                                                  "no crash, no hang" if not ours_faults else
                                                  "FAULT: " + ours_faults[0]), flush=True)
        t0 = time.time()
        pa_reads, pa_faults = run_side("pyarrow", args.pyarrow_seconds, cases_arg, stop_on_fault=False)
        crashes = sum(1 for f in pa_faults if f.startswith("crash"))
        hangs = sum(1 for f in pa_faults if f.startswith("hang"))
        print("pyarrow: %d reads in %.0f s, %d crashes, %d hangs (%s)" %
              (pa_reads, time.time() - t0, crashes, hangs, load()), flush=True)
        sys.exit(1 if ours_faults else 0)
    finally:
        for name in os.listdir(folder):  # only the generated files live here
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        import ast

        child(sys.argv[2], float(sys.argv[3]), [tuple(c) for c in ast.literal_eval(sys.argv[4])])
    else:
        main()
