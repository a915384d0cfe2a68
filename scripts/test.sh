#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
# A private session bus for the desktop-notification tests, stopped when the run ends.
bus_dir=$(mktemp -d)
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$bus_dir/address" 4>"$bus_dir/pid"
trap 'kill "$(cat "$bus_dir/pid")" 2>/dev/null; rm -rf "$bus_dir"' EXIT
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_dir/address")
export DBUS_SESSION_BUS_ADDRESS
ctest --test-dir build-tests --output-on-failure -j "$(nproc)" --timeout 300
