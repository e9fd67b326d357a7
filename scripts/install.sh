#!/usr/bin/env bash
# Installs what the build and the tests need. Idempotent: a second run on the
# same machine installs nothing and downloads nothing.
#
#   VONDREL_VENV  the Python environment (default /opt/vondrel-venv, outside the clone)
#   VONDREL_FUZZ  ON also installs clang and libFuzzer for the fuzz build
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VONDREL_VENV:-/opt/vondrel-venv}"

# The toolchain first: a bare Debian 12 has none of it.
debs=(cmake g++ make pkg-config git python3 python3-venv python3-dev ca-certificates
      libmlir-19-dev mlir-19-tools llvm-19-dev llvm-19-tools libabsl-dev
      nlohmann-json3-dev libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
      ccache ninja-build clang-format-19)
# The opt-in fuzz build compiles with clang and links libFuzzer.
[ "${VONDREL_FUZZ:-OFF}" = "ON" ] && debs+=(clang-19 libclang-rt-19-dev)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install: Debian packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -x "$venv/bin/python" ]; then
  echo "install: creating $venv"
  python3 -m venv "$venv"
fi
# pip is only asked when a pin is not met, so repeated runs stay offline.
if ! "$venv/bin/python" - "$here/requirements.txt" <<'PY'
import sys
from importlib import metadata
ok = True
for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if not line:
        continue
    name, ver = line.split("==")
    try:
        ok &= metadata.version(name) == ver
    except metadata.PackageNotFoundError:
        ok = False
sys.exit(0 if ok else 1)
PY
then
  echo "install: Python packages from requirements.txt"
  "$venv/bin/pip" install -q --disable-pip-version-check -r "$here/requirements.txt"
fi
