#!/usr/bin/env bash
# Rewrites every recorded output that a change of the program's declared
# interface moves (a new setting, a new scheme, a new help text), with the
# given nk-oee binary, then shows what changed:
#
#   python/nkoee/interface.json    nk-oee --describe
#   tests/golden, tests/golden_large   every golden run (regenerate_golden.sh)
#   tests/reference                only the texts a setting declares: help.txt,
#                                  NKConfig.cfg, NK-macros and the configuration
#                                  echo that opens each run's stdout
#
# The reference runs' data files and the rest of their standard output come
# from an independent implementation and are never rewritten: if the binary
# changes any of them, this stops and names the file, for that is a change of
# behaviour, not of the interface.  Review the differences it lists before
# committing them.
set -euo pipefail
binary=$(realpath "${1:?usage: regenerate_outputs.sh path/to/nk-oee}")
root=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$binary" --describe > "$root/python/nkoee/interface.json"
"$root/tools/regenerate_golden.sh" "$binary"

reference="$root/tests/reference"
# The help without the line this program adds for --version, which the
# reference, the original program's, does not have.
"$binary" --help | grep -v -x -- '--version          Print version information\.' > "$scratch/help.txt"
(cd "$scratch" && "$binary" -POP_SIZE 77 --gen > /dev/null && "$binary" -SHARING_ALPHA 1.5 --const > /dev/null)
for text in help.txt NKConfig.cfg NK-macros; do cp "$scratch/$text" "$reference/$text"; done

# The echo is everything up to the first line that is a bare update number.
echo_end() { grep -n -m1 -x '[0-9][0-9]*' "$1" | cut -d: -f1; }
for dir in "$reference"/*/; do
  run="$scratch/run-$(basename "$dir")"
  mkdir "$run"
  (cd "$run" && read -ra args < "$dir/args" && "$binary" "${args[@]}" > stdout)
  for file in "$dir"*.csv; do
    if ! cmp -s "$file" "$run/$(basename "$file")"; then
      echo "regenerate_outputs: ${file#"$root"/} changed, which no change of the interface may do" >&2
      exit 1
    fi
  done
  if ! cmp -s <(tail -n +"$(echo_end "$dir/stdout")" "$dir/stdout") \
    <(tail -n +"$(echo_end "$run/stdout")" "$run/stdout"); then
    echo "regenerate_outputs: the update lines of ${dir#"$root"/}stdout changed" >&2
    exit 1
  fi
  cp "$run/stdout" "$dir/stdout"
done

cd "$root"
git --no-pager diff --stat -- python/nkoee/interface.json tests/golden tests/golden_large tests/reference
