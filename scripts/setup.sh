#!/usr/bin/env bash
# Installs the Debian packages Dorv needs (only what is missing) and configures and builds it.
# Usage: scripts/setup.sh [--tests | --bench]
#   --tests  builds with the sanitizers for the test suite (build-tests/)
#   --bench  builds the benchmarks in Release, without sanitizers or tests (build-bench/)
# DORV_BUILD_JOBS=N compiles N at a time (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' scripts/packages.txt)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The RNNoise library, fetched once and checked; without it the build uses the stand-in.
scripts/fetch-rnnoise.sh || true

jobs=${DORV_BUILD_JOBS:-$(nproc)}
if [ "${1:-}" = "--tests" ]; then
  # Line tables only: sanitizer reports keep files and lines, and the build is smaller and faster.
  # The sources and the tests compile in batches, and the QML compiles when it loads.
  cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORV_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DDORV_UNITY_TESTS=ON -DDORV_UNITY_SOURCES=ON -DDORV_QML_CACHEGEN=OFF
  cmake --build build-tests -j "$jobs"
elif [ "${1:-}" = "--bench" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORV_SANITIZE=OFF -DDORV_BUILD_TESTS=OFF \
    -DDORV_BUILD_BENCHMARKS=ON
  cmake --build build-bench -j "$jobs" --target dorv_benchmarks dorv_frame_exchange_benchmarks \
    dorv_speechbrain_benchmarks dorv_voice_isolation_benchmarks dorv_noise_benchmarks dorv_camera_benchmarks \
    dorv_output_benchmarks dorv_voice_benchmarks
else
  # Configured once: the build itself configures again when a CMake file or a globbed folder
  # changed, so a run with nothing changed goes straight to the program.
  if [ ! -f build/build.ninja ] || [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORV_BUILD_TESTS=OFF -DDORV_BUILD_BENCHMARKS=OFF
  fi
  # The program, its camera extension, the browser extension with its host, which the program
  # finds beside itself in build/bin so that the user's browsers connect, and the sound watcher.
  cmake --build build -j "$jobs" --target dorv dorvCameraExtension dorv-browser-host dorv_browser_extension \
    dorv-sound-watch
fi
