#!/usr/bin/env bash
# Builds one libFuzzer program with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# runs it for a number of seconds on a copy of its seed corpus:
#   scripts/fuzz.sh TARGET SECONDS     (scripts/fuzz.sh list names the targets)
# New inputs gather in build-fuzz/corpus/TARGET; a crashing input is written to
# build-fuzz/artifacts/ and the run ends with a failure status.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(sed -n '/^set(dorv_fuzz_targets/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | tr -s ' \n' '\n' | grep -v -e '^set$' -e '^dorv_fuzz_targets$' -e '^$')
if [ "${1:-}" = list ] || [ $# -lt 1 ]; then
  echo "$targets"
  [ $# -ge 1 ]
  exit
fi
target=$1
seconds=${2:-30}
if ! grep -qx "$target" <<<"$targets"; then
  echo "no fuzz target $target; one of:" >&2
  echo "$targets" >&2
  exit 2
fi
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DDORV_FUZZ=ON -DDORV_BUILD_TESTS=OFF -DDORV_BUILD_BENCHMARKS=OFF "${launcher[@]}"
fi
cmake --build build-fuzz -j "${DORV_FUZZ_JOBS:-3}" --target "dorv_fuzz_$target"
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus" build-fuzz/artifacts
cp -n tests/Fuzz/corpus/"$target"/* "$corpus"/
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
export QT_QPA_PLATFORM=offscreen TZ=UTC
"build-fuzz/fuzz/dorv_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/artifacts/"$target"- "$corpus"
