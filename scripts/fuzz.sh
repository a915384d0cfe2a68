#!/usr/bin/env bash
# Builds the libFuzzer programs with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them for a number of seconds each on a copy of their seed corpus:
#   scripts/fuzz.sh TARGET SECONDS     one target (scripts/fuzz.sh list names the targets)
#   scripts/fuzz.sh all SECONDS        every target in turn, DORV_FUZZ_PARALLEL (default 1) at once
#   scripts/fuzz.sh build              builds every target's program and runs none
# New inputs gather in build-fuzz/corpus/TARGET; a crashing input is written to
# build-fuzz/artifacts/ and the run ends with a failure status.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(sed -n '/^set(dorv_fuzz_targets/,/)/p' fuzz/CMakeLists.txt | tr '()' '  ' | tr -s ' \n' '\n' | grep -v -e '^set$' -e '^dorv_fuzz_targets$' -e '^$')
if [ "${1:-}" = list ] || [ $# -lt 1 ]; then
  echo "$targets"
  [ $# -ge 1 ]
  exit
fi
target=$1
seconds=${2:-30}
if [ "$target" != all ] && [ "$target" != build ] && ! grep -qx "$target" <<<"$targets"; then
  echo "no fuzz target $target; one of:" >&2
  echo "$targets" >&2
  exit 2
fi
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DDORV_FUZZ=ON -DDORV_BUILD_TESTS=OFF -DDORV_BUILD_BENCHMARKS=OFF
fi
if [ "$target" = all ] || [ "$target" = build ]; then
  programs=()
  for name in $targets; do programs+=("dorv_fuzz_$name"); done
else
  programs=("dorv_fuzz_$target")
fi
cmake --build build-fuzz -j "${DORV_FUZZ_JOBS:-3}" --target "${programs[@]}"
[ "$target" = build ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
export QT_QPA_PLATFORM=offscreen TZ=UTC
# The targets that read files write each input to a temporary folder: in memory where it can be,
# since syncing every write to disk would take most of their time.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/dorv-fuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

run_one() {
  local name=$1 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus" build-fuzz/artifacts
  cp -n tests/Fuzz/corpus/"$name"/* "$corpus"/
  "build-fuzz/fuzz/dorv_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$name"- "$corpus"
}

if [ "$target" != all ]; then
  run_one "$target"
  exit
fi
# Every target, each with its own log; the run fails when any target found something.
mkdir -p build-fuzz/logs
failed=()
pids=()
names=()
wait_one() {
  local status=0
  wait "${pids[0]}" || status=$?
  # A sanitizer report that did not end the program fails the target too.
  if [ "$status" -eq 0 ] && grep -q -e 'ERROR: AddressSanitizer' -e 'ERROR: LeakSanitizer' -e 'runtime error:' \
      -e 'ERROR: libFuzzer' "build-fuzz/logs/${names[0]}.log"; then
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    failed+=("${names[0]}")
    tail -n 60 "build-fuzz/logs/${names[0]}.log" >&2
  fi
  echo "fuzz ${names[0]}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/logs/${names[0]}.log" || echo 'no stats'), status $status"
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for name in $targets; do
  while [ "${#pids[@]}" -ge "${DORV_FUZZ_PARALLEL:-1}" ]; do wait_one; done
  run_one "$name" >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done
while [ "${#pids[@]}" -gt 0 ]; do wait_one; done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
