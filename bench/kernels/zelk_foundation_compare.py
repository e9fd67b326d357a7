#!/usr/bin/env python3
"""Runs zelk_foundation_bench and prints rows/s and the speed-up of the
library's concatenation and random gather over Arrow's, per pool size.

    python bench/kernels/zelk_foundation_compare.py <build-dir> [extra benchmark args]

Environment: ZELK_BENCH_ROWS, ZELK_BENCH_POSITIONS (see the binary).
"""
import json
import os
import subprocess
import sys


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    binary = os.path.join(build, "bench", "zelk_foundation_bench")
    out = subprocess.run([binary, "--benchmark_format=json", *sys.argv[2:]],
                         check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    by_name = {}
    for r in runs:
        if r.get("error_occurred"):
            print(f"{r['name']}: ERROR {r.get('error_message')}")
            continue
        name, threads = r["name"].split("/threads:")
        threads = int(threads.split("/")[0])
        by_name[(name, threads)] = r
    pairs = [("concatenate 64 chunks", "BM_ArrowConcatenate", "BM_ZelkConcatenate"),
             ("random take", "BM_ArrowTakeRandom", "BM_ZelkTakeRandom")]
    for title, base, ours in pairs:
        print(f"\n{title}")
        print(f"{'threads':>8} {'arrow rows/s':>14} {'zelk rows/s':>14} {'speed-up':>9}")
        for t in (1, 2, 4, 8):
            b, o = by_name.get((base, t)), by_name.get((ours, t))
            if not b or not o:
                continue
            br, orate = b["items_per_second"], o["items_per_second"]
            print(f"{t:>8} {br:>14.3e} {orate:>14.3e} {orate / br:>8.2f}x")


if __name__ == "__main__":
    main()
