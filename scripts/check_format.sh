#!/usr/bin/env bash
# Checks that every C++ source of the project follows .clang-format; with
# --fix, rewrites those that do not. Generated files (*.inc) are not ours.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
fmt="${CLANG_FORMAT:-$(command -v clang-format-19 || command -v clang-format || true)}"
if [ -z "$fmt" ]; then
  echo "check_format: clang-format-19 is not installed (scripts/install.sh installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.h' '*.cc' '*.cpp')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.h' -o -name '*.cc' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
fi
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" -i --style=file
  exit 0
fi
out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" --style=file --dry-run --Werror 2>&1)
status=$?
if [ $status -ne 0 ]; then
  echo "check_format: these files do not follow .clang-format (scripts/check_format.sh --fix rewrites them):" >&2
  grep -oE '^[^ :]+\.(h|cc|cpp):[0-9]+:[0-9]+: (warning|error)' <<<"$out" | cut -d: -f1 | sort -u >&2
  exit 1
fi
echo "check_format: ${#files[@]} files follow .clang-format"
