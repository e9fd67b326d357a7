#!/usr/bin/env bash
# Creates the environment that records pandas' own tests for the replay
# (testing/replay/): default /opt/replay-venv (VONDREL_REPLAY_VENV moves it),
# the project's environment (VONDREL_VENV) seen through a path file, plus
# hypothesis, which pandas' test suite imports. The project never depends on it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="${VONDREL_VENV:-/opt/vondrel-venv}"
venv="${VONDREL_REPLAY_VENV:-/opt/replay-venv}"
[ -x "$base/bin/python" ] || bash "$here/scripts/install.sh"
[ -x "$venv/bin/python" ] || "$base/bin/python" -m venv "$venv"
site="$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
base_site="$("$base/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
echo "$base_site" > "$site/vondrel-venv.pth"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$here/testing/replay/requirements.txt"
echo "replay_env: $venv ready"
