#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (ctest, then pytest).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"
build="${VONDREL_BUILD_DIR:-$here/build}"
t0=$(date +%s)
bash "$here/scripts/install.sh" || exit 1
t1=$(date +%s)
bash "$here/scripts/build.sh" || exit 1
t2=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -j "${VONDREL_JOBS:-$(nproc)}" --timeout 900) || status=1
t3=$(date +%s)
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" "$venv/bin/python" -m pytest -q "$here/vondrel/python/tests"
rc=$?
# Exit code 5 means no test was collected; an area without Python tests is not a failure.
[ $rc -eq 0 ] || [ $rc -eq 5 ] || status=1
t4=$(date +%s)
echo "times: install $((t1-t0))s, build $((t2-t1))s, ctest $((t3-t2))s, pytest $((t4-t3))s, total $((t4-t0))s"
exit $status
