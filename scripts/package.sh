#!/usr/bin/env bash
# Builds the Debian package of Dorv (a Release build of what the package holds, in build-package/)
# and prints the package's path. The package always has the RNNoise library: it is fetched and
# checked first (scripts/fetch-rnnoise.sh), and the build stops where it cannot be.
#   DORV_PACKAGE_BUILD_DIR=DIR  builds in DIR instead
#   DORV_BUILD_JOBS=N           compiles N at a time (default: one per core)
#   --build-only                builds what the package holds and makes no package
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${DORV_PACKAGE_BUILD_DIR:-build-package}
jobs=${DORV_BUILD_JOBS:-$(nproc)}
scripts/fetch-rnnoise.sh >&2 || { echo "package: the RNNoise library is needed for the package" >&2; exit 1; }
# Debian's own build flags (optimised as Debian builds its packages, hardened, no debugging data).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get "$1"; }
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DDORV_BUILD_TESTS=OFF -DDORV_BUILD_BENCHMARKS=OFF -DDORV_SANITIZE=OFF -DDORV_UNITY_SOURCES=ON \
  -DDORV_REQUIRE_RNNOISE=ON >&2
# Without tests and benchmarks the build's targets are what the package holds.
cmake --build "$dir" -j "$jobs" >&2
[ "${1:-}" = --build-only ] && exit 0
(cd "$dir" && cpack -G DEB >&2)
deb=$(ls -t "$dir"/dorv_*.deb | head -n 1)
readlink -f "$deb"
