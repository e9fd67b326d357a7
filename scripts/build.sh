#!/usr/bin/env bash
# Configures and builds into build/ at the repository root.
#   VONDREL_SANITIZE=ON   address and undefined-behaviour sanitizers (build-asan/)
#   VONDREL_TSAN=ON       thread sanitizer (build-tsan/)
#   VONDREL_FUZZ=ON       libFuzzer targets with clang, under address and
#                         undefined-behaviour sanitizers (build-fuzz/)
#   VONDREL_BUILD_TYPE    CMake build type (default Release; RelWithDebInfo for the
#                         sanitizer builds)
#   VONDREL_BUILD_DIR     build directory (default build/ at the repository root)
#   VONDREL_JOBS          parallel compile jobs (default: the number of cores)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"
sanitize="${VONDREL_SANITIZE:-OFF}"
tsan="${VONDREL_TSAN:-OFF}"
fuzz="${VONDREL_FUZZ:-OFF}"
build="${VONDREL_BUILD_DIR:-$here/build}"
extra=()
if [ "$fuzz" = "ON" ]; then
  sanitize=ON
  build="${VONDREL_BUILD_DIR:-$here/build-fuzz}"
  extra=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DVONDREL_FUZZ=ON)
elif [ "$tsan" = "ON" ]; then
  build="${VONDREL_BUILD_DIR:-$here/build-tsan}"
  extra=(-DVONDREL_TSAN=ON)
elif [ "$sanitize" = "ON" ]; then
  build="${VONDREL_BUILD_DIR:-$here/build-asan}"
fi
# Release for users and CI; the sanitizer builds keep line tables for their reports.
if [ "$sanitize" = "ON" ] || [ "$tsan" = "ON" ]; then default_type=RelWithDebInfo; else default_type=Release; fi
type="${VONDREL_BUILD_TYPE:-$default_type}"
# Warnings are errors in CI (for the project's own sources).
if [ -n "${CI:-}" ]; then werror=ON; else werror="${VONDREL_WERROR:-OFF}"; fi
# ccache lives outside the clone so repeated runs on one machine are fast.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vondrel-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=true
# The build type and the warning setting are chosen on every run: a tree
# configured earlier otherwise is reconfigured, never silently reused.
configured_type=""
configured_werror=""
if [ -f "$build/CMakeCache.txt" ]; then
  configured_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
  configured_werror="$(sed -n 's/^VONDREL_WERROR:[A-Z]*=//p' "$build/CMakeCache.txt")"
fi
if [ ! -f "$build/build.ninja" ] || [ "$configured_type" != "$type" ] || [ "$configured_werror" != "$werror" ]; then
  cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE="$type" \
    -DPython3_EXECUTABLE="$venv/bin/python" \
    -DVONDREL_SANITIZE="$sanitize" -DVONDREL_WERROR="$werror" "${extra[@]}"
fi
jobs="${VONDREL_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs" "$@"
