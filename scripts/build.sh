#!/usr/bin/env bash
# Configures and builds into build/ at the repository root.
#   VONDREL_SANITIZE=ON   address and undefined-behaviour sanitizers (build-asan/)
#   VONDREL_BUILD_TYPE    CMake build type (default RelWithDebInfo; Release under CI)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"
sanitize="${VONDREL_SANITIZE:-OFF}"
build="${VONDREL_BUILD_DIR:-$here/build}"
[ "$sanitize" = "ON" ] && build="${VONDREL_BUILD_DIR:-$here/build-asan}"
if [ -n "${CI:-}" ]; then type="${VONDREL_BUILD_TYPE:-Release}"; else type="${VONDREL_BUILD_TYPE:-RelWithDebInfo}"; fi
# ccache lives outside the clone so repeated runs on one machine are fast.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vondrel-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$type" \
    -DPython3_EXECUTABLE="$venv/bin/python" \
    -DVONDREL_SANITIZE="$sanitize"
fi
jobs="${VONDREL_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs" "$@"
