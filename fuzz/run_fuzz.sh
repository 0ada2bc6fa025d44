#!/usr/bin/env bash
# The front door and the checkpoint reader under libFuzzer, with the address
# and undefined-behaviour sanitizers, in their own build directory: each
# target's seed corpus and its mutations for a bounded time (FUZZ_SECONDS
# each, 60 by default).  Clang 14 and its runtime are installed when missing;
# when that fails, so does this.  Any finding (a crash, an exit, a hang, a
# leak, a sanitizer report or a broken outcome) fails, its input kept under
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/fuzz
seconds=${FUZZ_SECONDS:-60}

if ! tools/install_deps.sh fuzz; then
  echo "make fuzz: FAILED: could not install clang 14 and its runtime, which the fuzz build needs" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNKOEE_BUILD_TESTS=OFF -DNKOEE_FUZZ=ON
cmake --build "$build" -j"$(nproc)" --target front_door_fuzz checkpoint_fuzz

# Each target works in a scratch directory of its own, so every path it is
# given is absolute; the scratch directories go under the build, where one
# left behind by a crash is cleared by the next run.  New inputs go to the
# working corpus, never to the seeds.  The checkpoint reader's seeds are
# made by the target itself from a run of this build, so that they follow the
# checkpoint's format.
rm -rf "$build/tmp" "$build/checkpoint_seeds"
mkdir -p "$build/artifacts" "$build/tmp"
TMPDIR=$build/tmp NKOEE_CHECKPOINT_SEEDS=$build/checkpoint_seeds "$build/checkpoint_fuzz"

# fuzz <target> <libFuzzer options...> <seed corpus>: runs one target.
fuzz() {
  local target=$1
  shift
  local log=$build/$target.log
  local status=0
  mkdir -p "$build/corpus/$target"
  TMPDIR=$build/tmp "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@" >"$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if ((status != 0)); then
    tail -n 60 "$log"
    echo "make fuzz: $target FAILED with status $status after ${executions:-?} executions;" \
      "the input is under $build/artifacts/, the whole log in $log" >&2
    exit 1
  fi
  grep '^Done ' "$log"
  echo "make fuzz: $target: ${executions} executions in ${seconds} s, no finding (log: $log)"
}

fuzz front_door_fuzz -dict="$root/fuzz/front_door.dict" "$build/corpus/front_door_fuzz" "$root/fuzz/corpus"
fuzz checkpoint_fuzz "$build/corpus/checkpoint_fuzz" "$build/checkpoint_seeds"
