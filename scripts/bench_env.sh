#!/usr/bin/env bash
# Creates the benchmarks' own Python environment (default /opt/bench-venv,
# VONDREL_BENCH_VENV moves it) with pandas, pyarrow, numpy, Polars and DuckDB.
# The project never depends on it; only the comparison scripts in bench/ use it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_BENCH_VENV:-/opt/bench-venv}"
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$here/bench/requirements.txt"
echo "bench_env: $venv ready"
