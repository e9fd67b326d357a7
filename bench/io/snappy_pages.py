"""Snappy decompression of the pages of a Parquet file's columns on one
thread: the kernel library's decoder (src/zelk/io/snappy.cc of one or more
source trees, side by side in one process) against pyarrow's
`pa.decompress(..., codec="snappy")`, in MB of output per second, after
checking that every side's output equals pyarrow's.

    /opt/bench-venv/bin/python bench/io/snappy_pages.py \\
        [--file /tmp/e2e-data/tpch-sf5/lineitem.parquet] [--row-groups 4] \\
        [--src ours=.] [--src other=../other-tree] [--repeat 7] [--rounds 2] \\
        [--census] [--only l_orderkey,l_extendedprice] [--loop ours=20]

The page bodies are the file's own, cut out by their headers (the compact
protocol read here); each page goes to the form of the decoder the Parquet
reader takes for it (plain fixed-width numbers that compress to more than
three fifths: the form for numbers, the other plain numbers the form for
sorted keys where the tree has one; the rest the general form; the rule of
src/zelk/io/parquet_decode.cc's Decompress). Each --src tree's snappy.cc is
compiled with bench/io/snappy_pages_lib.cc by the release build's flags into
a library of its own. Figures are the best of --repeat passes over a column's
pages after one warm-up, rounds interleaving the sides; ours writes into one
buffer made beforehand, pyarrow makes a buffer per page (as the reader does).
--census counts the elements of each column's streams by class (the bytes of
output they make, in per cent). --loop NAME=SECONDS only decompresses every
page with one side for that long (for `perf record`, with --lib-dir to keep
the libraries' symbols).
"""
import argparse
import ctypes
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # no idle threads beside the one timed
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, ".."))
import _common  # noqa: E402

CLASSES = ["lit<=16", "lit17-60", "lit>60", "cp off<8", "cp o8-15 l<=8", "cp o8-15 l>8",
           "cp o>=16 l<=8", "cp o>=16 l9-16", "cp o>=16 l>16", "kind1", "kind2", "kind3"]


def parse():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--file", default="/tmp/e2e-data/tpch-sf5/lineitem.parquet")
    a.add_argument("--row-groups", type=int, default=4, help="the first N row groups (0: all)")
    a.add_argument("--src", action="append", default=[],
                   help="NAME=TREE: a source tree whose snappy.cc to time (default ours=this tree)")
    a.add_argument("--repeat", type=int, default=7)
    a.add_argument("--rounds", type=int, default=2)
    a.add_argument("--only", default="", help="columns, comma-separated")
    a.add_argument("--census", action="store_true")
    a.add_argument("--loop", default="", help="NAME=SECONDS: decompress with one side only")
    a.add_argument("--lib-dir", default="",
                   help="where the libraries are kept (default: a folder removed at the end)")
    return a.parse_args()


# The compact protocol of the pages' headers: a struct as {field id: value}.
class Compact:
    def __init__(self, data, pos):
        self.d, self.p = data, pos

    def varint(self):
        v = shift = 0
        while True:
            b = self.d[self.p]
            self.p += 1
            v |= (b & 0x7F) << shift
            if not b & 0x80:
                return v
            shift += 7

    def zigzag(self):
        v = self.varint()
        return (v >> 1) ^ -(v & 1)

    def value(self, t):
        if t in (1, 2):
            return t == 1
        if t == 3:
            self.p += 1
            return self.d[self.p - 1]
        if t in (4, 5, 6):
            return self.zigzag()
        if t == 7:
            self.p += 8
            return None
        if t == 8:
            n = self.varint()
            self.p += n
            return self.d[self.p - n:self.p]
        if t in (9, 10):
            h = self.d[self.p]
            self.p += 1
            n, et = h >> 4, h & 15
            if n == 15:
                n = self.varint()
            return [self.element(et) for _ in range(n)]
        if t == 11:
            n = self.varint()
            if n == 0:
                return {}
            kv = self.d[self.p]
            self.p += 1
            return {self.value(kv >> 4): self.value(kv & 15) for _ in range(n)}
        if t == 12:
            return self.struct()
        raise ValueError(f"compact type {t}")

    def element(self, t):
        if t in (1, 2):  # a list's booleans: a byte each
            self.p += 1
            return self.d[self.p - 1] == 1
        return self.value(t)

    def struct(self):
        out, last = {}, 0
        while True:
            h = self.d[self.p]
            self.p += 1
            if h == 0:
                return out
            delta, t = h >> 4, h & 15
            fid = last + delta if delta else self.zigzag()
            out[fid] = self.value(t)
            last = fid


def pages_of(path, row_groups, only):
    """[(column, compressed body, decompressed size, numbers)] of the file's
    compressed pages, column by column."""
    import pyarrow.parquet as pq
    meta = pq.ParquetFile(path).metadata
    data = open(path, "rb").read()
    groups = range(meta.num_row_groups if row_groups <= 0 else min(row_groups, meta.num_row_groups))
    out = []
    for ci in range(meta.num_columns):
        for g in groups:
            col = meta.row_group(g).column(ci)
            name = col.path_in_schema
            if only and name not in only:
                continue
            if col.compression != "SNAPPY":
                raise SystemExit(f"{name}: {col.compression}, not Snappy")
            fixed = col.physical_type in ("INT32", "INT64", "FLOAT", "DOUBLE")
            start = col.data_page_offset
            if col.dictionary_page_offset is not None and 0 < col.dictionary_page_offset < start:
                start = col.dictionary_page_offset
            pos, stop = start, start + col.total_compressed_size
            while pos < stop:
                r = Compact(data, pos)
                h = r.struct()
                body = r.p
                kind, size, csize = h[1], h[2], h[3]
                pos = body + csize
                levels, compressed, plain = 0, True, kind == 2
                if kind == 0:
                    plain = h[5][2] == 0
                elif kind == 3:
                    v2 = h[8]
                    levels = v2.get(5, 0) + v2.get(6, 0)
                    compressed = v2.get(7, True)
                    plain = v2[4] == 0
                if not compressed or size - levels == 0:
                    continue
                out.append((name, bytes(data[body + levels:pos]), size - levels, fixed and plain))
    return out


def build(name, tree, folder):
    lib = os.path.join(folder, f"snappy_{name}.so")
    cmd = ["c++", "-O3", "-DNDEBUG", "-std=c++17", "-fPIC", "-shared", "-g",
           "-fvisibility=hidden", f"-I{os.path.join(tree, 'src')}",
           os.path.join(HERE, "snappy_pages_lib.cc"), os.path.join(tree, "src/zelk/io/snappy.cc"),
           "-o", lib]
    subprocess.run(cmd, check=True)
    so = ctypes.CDLL(lib, mode=os.RTLD_LOCAL)
    so.snappy_pages.restype = ctypes.c_int64
    so.snappy_census.restype = ctypes.c_int
    return so


class Column:
    """A column's pages packed for one call: bodies end to end, the places
    and sizes as arrays of int64, an output buffer of their total size."""

    def __init__(self, pages):
        i64 = ctypes.c_int64 * len(pages)
        self.pages = pages
        self.n = len(pages)
        self.packed = b"".join(p[1] for p in pages)
        at, o = [], 0
        for p in pages:
            at.append(o)
            o += len(p[1])
        self.in_at, self.in_size = i64(*at), i64(*[len(p[1]) for p in pages])
        at, o = [], 0
        for p in pages:
            at.append(o)
            o += p[2]
        self.out_at, self.out_size = i64(*at), i64(*[p[2] for p in pages])
        self.made = o
        self.numbers = (ctypes.c_uint8 * len(pages))(*[1 if p[3] else 0 for p in pages])
        self.out = ctypes.create_string_buffer(max(o, 1))
        self.compressed = len(self.packed)

    def ours(self, so):
        got = so.snappy_pages(self.packed, self.in_at, self.in_size, self.out, self.out_at,
                              self.out_size, self.numbers, ctypes.c_int64(self.n))
        if got != self.made:
            raise SystemExit(f"page {-1 - got} does not decompress")
        return got


def pyarrow_side(pages):
    import pyarrow as pa
    bodies = [(memoryview(p[1]), p[2]) for p in pages]

    def run():
        made = 0
        for body, size in bodies:
            made += pa.decompress(body, decompressed_size=size, codec="snappy").size
        return made
    return run


def main():
    args = parse()
    import pyarrow as pa
    srcs = dict(s.split("=", 1) for s in args.src) or {"ours": ROOT}
    only = set(args.only.split(",")) if args.only else set()
    pages = pages_of(args.file, args.row_groups, only)
    columns = {}
    for p in pages:
        columns.setdefault(p[0], []).append(p)
    columns = {name: Column(ps) for name, ps in columns.items()}
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.lib_dir or scratch
        os.makedirs(folder, exist_ok=True)
        libs = {name: build(name, os.path.abspath(tree), folder) for name, tree in srcs.items()}
        # Every side's output equals pyarrow's, page by page.
        for name, col in columns.items():
            want = b"".join(pa.decompress(p[1], decompressed_size=p[2], codec="snappy").to_pybytes()
                            for p in col.pages)
            for side, so in libs.items():
                col.out = ctypes.create_string_buffer(max(col.made, 1))
                col.ours(so)
                if col.out.raw[:col.made] != want:
                    raise SystemExit(f"{name}: {side}'s output differs from pyarrow's")
        if args.loop:
            side, seconds = args.loop.split("=")
            t0 = time.perf_counter()
            while time.perf_counter() - t0 < float(seconds):
                for col in columns.values():
                    col.ours(libs[side])
            return
        if args.census:
            print(f"{'column':16s} {'pages':>5s} {'MB':>7s} {'ratio':>5s} " +
                  " ".join(f"{c:>8.8s}" for c in CLASSES) +
                  "   (% of output bytes; kinds: % of copies' bytes)")
            for name, col in columns.items():
                counts = [0] * len(CLASSES)
                made = [0] * len(CLASSES)
                so = next(iter(libs.values()))
                for p in col.pages:
                    c = (ctypes.c_int64 * len(CLASSES))()
                    b = (ctypes.c_int64 * len(CLASSES))()
                    if so.snappy_census(p[1], ctypes.c_int64(len(p[1])), c, b) != 0:
                        raise SystemExit(f"{name}: a stream does not parse")
                    counts = [x + y for x, y in zip(counts, c)]
                    made = [x + y for x, y in zip(made, b)]
                copies = max(sum(made[9:12]), 1)
                cells = [100.0 * m / max(col.made, 1) for m in made[:9]] + \
                        [100.0 * m / copies for m in made[9:]]
                ratio = col.compressed / max(col.made, 1)
                print(f"{name:16s} {col.n:5d} {col.made / 1e6:7.1f} {ratio:5.2f} " +
                      " ".join(f"{x:8.1f}" for x in cells))
                print(f"{'  (elements)':16s} {'':5s} {'':7s} {'':5s} " +
                      " ".join(f"{x:8d}" for x in counts))
            print()
        sides = list(libs) + ["pyarrow"]
        times = {name: {s: float("inf") for s in sides} for name in columns}
        print(f"{args.file}: {args.row_groups or 'all'} row groups, {len(pages)} pages; 1 thread; "
              f"best of {args.repeat} x {args.rounds} rounds; pyarrow {pa.__version__}; "
              f"{os.popen('uptime').read().strip()}")
        for _ in range(args.rounds):
            for name, col in columns.items():
                fns = {s: (lambda so=so, col=col: col.ours(so)) for s, so in libs.items()}
                fns["pyarrow"] = pyarrow_side(col.pages)
                for s in sides:
                    times[name][s] = min(times[name][s], _common.best(fns[s], args.repeat).seconds)
        head = f"{'column':16s} {'MB out':>7s} {'ratio':>5s} {'numbers':>7s} | " + \
            " ".join(f"{s + ' MB/s':>12s}" for s in sides)
        if len(libs) > 1:
            head += " | " + " ".join(f"{s + '/' + sides[0]:>12s}" for s in sides[1:-1])
        print(head)
        total = {s: 0.0 for s in sides}
        made = 0
        for name, col in columns.items():
            t = times[name]
            for s in sides:
                total[s] += t[s]
            made += col.made
            share = sum(1 for p in col.pages if p[3] and len(p[1]) > p[2] // 5 * 3) / col.n
            row = f"{name:16s} {col.made / 1e6:7.1f} {col.compressed / max(col.made, 1):5.2f} " \
                  f"{100 * share:6.0f}% | " + \
                  " ".join(f"{col.made / t[s] / 1e6:12.0f}" for s in sides)
            if len(libs) > 1:
                row += " | " + " ".join(f"{t[sides[0]] / t[s]:12.2f}" for s in sides[1:-1])
            print(row)
        row = f"{'all':16s} {made / 1e6:7.1f} {'':5s} {'':7s} | " + \
            " ".join(f"{made / total[s] / 1e6:12.0f}" for s in sides)
        if len(libs) > 1:
            row += " | " + " ".join(f"{total[sides[0]] / total[s]:12.2f}" for s in sides[1:-1])
        print(row)
        print(os.popen("uptime").read().strip())


if __name__ == "__main__":
    sys.exit(main())
