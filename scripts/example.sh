#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example program end to end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"
build="${VONDREL_BUILD_DIR:-$here/build}"
bash "$here/scripts/install.sh"
bash "$here/scripts/build.sh"
"$build/examples/vondrel-run" --trace "$here/examples/example.mlir"
