#!/usr/bin/env bash
# Rewrites the golden outputs in tests/golden/ and tests/golden_large/ with the
# given nk-oee binary.
# The golden files only catch unintended changes: regenerate them only for a
# change of behaviour that is meant, and say so in the commit.
set -euo pipefail
binary=$(realpath "${1:?usage: regenerate_golden.sh path/to/nk-oee}")
cd "$(dirname "$0")/../tests/golden"
for dir in */; do
  # The run record holds times and paths, so it is no golden output.
  (cd "$dir" && read -ra args < args && "$binary" "${args[@]}" > stdout && rm -f run.json checkpoint.nkoee)
done
# The runs at study sizes write files too large for the repository: a file of
# more than 64 KiB is kept as its SHA-256 in SHA256SUMS (sha256sum's format),
# every smaller one whole.
cd ../golden_large
for dir in */; do
  (
    cd "$dir"
    read -ra args < args
    find . -mindepth 1 ! -name args -delete
    "$binary" "${args[@]}" > stdout
    rm -f run.json checkpoint.nkoee
    : > SHA256SUMS
    for file in *; do
      [[ $file == args || $file == SHA256SUMS ]] && continue
      if (($(stat -c %s "$file") > 65536)); then
        sha256sum "$file" >> SHA256SUMS
        rm "$file"
      fi
    done
  )
done
