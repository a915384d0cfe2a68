#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The desktop tests run on an Xvfb display of their own (DORV_TEST_DISPLAY, never the user's
# DISPLAY), started here and stopped on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"

xvfb_pid=""
display_file=$(mktemp)
bus_dir=$(mktemp -d)
stop_services() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$display_file"
    if [ -f "$bus_dir/pid" ]; then kill "$(cat "$bus_dir/pid")" 2>/dev/null || true; fi
    rm -rf "$bus_dir"
}
trap stop_services EXIT
# Xvfb picks a free display number and writes it to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -s "$display_file" ]; then
    DORV_TEST_DISPLAY=":$(head -n 1 "$display_file")"
    export DORV_TEST_DISPLAY
    echo "Desktop tests run on Xvfb display $DORV_TEST_DISPLAY"
else
    unset DORV_TEST_DISPLAY
    echo "Xvfb did not start: the desktop tests are skipped"
fi

# A private session bus for the desktop-notification tests, stopped when the run ends.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$bus_dir/address" 4>"$bus_dir/pid"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_dir/address")
export DBUS_SESSION_BUS_ADDRESS
ctest --test-dir build-tests --output-on-failure -j "$(nproc)" --timeout 300
