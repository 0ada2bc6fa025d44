#!/usr/bin/env bash
# The front door under libFuzzer, with the address and undefined-behaviour
# sanitizers, in its own build directory: the seed corpus and its mutations
# for a bounded time (FUZZ_SECONDS, 60 by default).  Clang 14 and its runtime
# are installed when missing; when that fails, so does this.  Any finding (a
# crash, an exit, a hang, a leak, a sanitizer report or a broken outcome)
# fails, its input kept under build/fuzz/artifacts/.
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
cmake --build "$build" -j"$(nproc)" --target front_door_fuzz

# The target works in a scratch directory of its own, so every path it is
# given is absolute; the scratch directory goes under the build, where one left
# behind by a crash is cleared by the next run.  New inputs go to the working
# corpus, never to the seeds.
rm -rf "$build/tmp"
mkdir -p "$build/corpus" "$build/artifacts" "$build/tmp"
log=$build/fuzz.log
status=0
TMPDIR=$build/tmp "$build/front_door_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$root/fuzz/front_door.dict" \
  -artifact_prefix="$build/artifacts/" "$build/corpus" "$root/fuzz/corpus" >"$log" 2>&1 ||
  status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
if ((status != 0)); then
  tail -n 60 "$log"
  echo "make fuzz: FAILED with status $status after ${executions:-?} executions;" \
    "the input is under $build/artifacts/, the whole log in $log" >&2
  exit 1
fi
grep '^Done ' "$log"
echo "make fuzz: ${executions} executions in ${seconds} s, no finding (log: $log)"
