#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest. The
# pytest suites are ctest tests too (one per Python test module, label
# python); their passed, skipped (with reasons) and failed counts are summed up
# at the end from the JUnit reports they write.
#   VONDREL_BUILD_DIR  build directory (default build/)
#   VONDREL_JOBS       parallel jobs for the build and for ctest (default: cores)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VONDREL_BUILD_DIR:-$here/build}"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"
t0=$(date +%s)
bash "$here/scripts/install.sh" || exit 1
t1=$(date +%s)
bash "$here/scripts/build.sh" || exit 1
t2=$(date +%s)
rm -rf "$build/python-results"
status=0
(cd "$build" && ctest --output-on-failure -j "${VONDREL_JOBS:-$(nproc)}" --timeout 900) || status=1
t3=$(date +%s)
"$venv/bin/python" "$here/scripts/pytest_summary.py" "$build/python-results" || status=1
echo "times: install $((t1-t0))s, build $((t2-t1))s, ctest $((t3-t2))s, total $((t3-t0))s"
exit $status
