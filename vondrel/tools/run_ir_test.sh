#!/usr/bin/env bash
# run_ir_test.sh <vondrel-opt> <FileCheck> <file.mlir>
#
# Runs the "// RUN:" lines of an IR test, each a shell pipeline such as
#
#   // RUN: vondrel-opt %s --split-input-file --pushdown | FileCheck %s
#
# with %s standing for the file and the words vondrel-opt and FileCheck for
# the tools given. A line ending in a backslash continues on the next RUN
# line: the two are joined as they stand, without the backslash (a space
# before it keeps the words apart). Fails when the file has no RUN line or a pipeline fails.
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 <vondrel-opt> <FileCheck> <file.mlir>" >&2
  exit 2
fi
opt=$1
filecheck=$2
file=$3

commands=()
pending=""
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*//[[:space:]]*RUN:[[:space:]]?(.*)$ ]] || continue
  text=${BASH_REMATCH[1]}
  if [[ $text == *\\ ]]; then
    pending+="${text%\\}"
    continue
  fi
  commands+=("$pending$text")
  pending=""
done < "$file"
if [[ -n $pending ]]; then
  echo "$file: the last RUN line ends in a backslash" >&2
  exit 1
fi
if [[ ${#commands[@]} -eq 0 ]]; then
  echo "$file: no RUN line" >&2
  exit 1
fi

quote() { printf '%q' "$1"; }
for command in "${commands[@]}"; do
  # Word-wise substitution: tools at the start of a pipeline stage, %s anywhere.
  expanded=$(sed -E \
    -e "s#(^|[|][[:space:]]*)vondrel-opt([[:space:]]|$)#\\1$(quote "$opt")\\2#g" \
    -e "s#(^|[|][[:space:]]*)FileCheck([[:space:]]|$)#\\1$(quote "$filecheck")\\2#g" \
    -e "s#%s#$(quote "$file")#g" <<< "$command")
  echo "RUN: $expanded"
  bash -o pipefail -c "$expanded"
done
