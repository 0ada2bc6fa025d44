#!/usr/bin/env bash
# Rewrites the golden outputs in tests/golden/ with the given nk-oee binary.
# The golden files only catch unintended changes: regenerate them only for a
# change of behaviour that is meant, and say so in the commit.
set -euo pipefail
binary=$(realpath "${1:?usage: regenerate_golden.sh path/to/nk-oee}")
cd "$(dirname "$0")/../tests/golden"
for dir in */; do
  (cd "$dir" && read -ra args < args && "$binary" "${args[@]}" > stdout)
done
