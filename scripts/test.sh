#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# The desktop tests run on an Xvfb display of their own (DORV_TEST_DISPLAY, never the user's
# DISPLAY), started here and stopped on exit.
# Where the Firestore emulator is installed (Google Cloud SDK, with Java) it runs on a free
# loopback port for the Firestore engine's tests; without it those tests report skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp"
# Website rules go to a simulated system, never to this machine's hosts file or firewall.
export DORV_SIMULATED_SYSTEM=1

find_emulator() {
  local candidates=("${DORV_FIRESTORE_EMULATOR:-}" /usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator)
  if command -v gcloud >/dev/null 2>&1; then
    local root
    root=$(gcloud info --format='value(installation.sdk_root)' 2>/dev/null || true)
    [ -n "$root" ] && candidates+=("$root/platform/cloud-firestore-emulator/cloud_firestore_emulator")
  fi
  local c
  for c in "${candidates[@]}"; do
    if [ -n "$c" ] && [ -x "$c" ]; then
      echo "$c"
      return 0
    fi
  done
  return 1
}

emulator_pid=""
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM -- "-$emulator_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$emulator_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}

xvfb_pid=""
xorg_pid=""
xorg_dir=$(mktemp -d)
display_file=$(mktemp)
bus_dir=$(mktemp -d)
sound_dir=$(mktemp -d)
stop_services() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$display_file"
    if [ -n "$xorg_pid" ]; then
        kill "$xorg_pid" 2>/dev/null || true
        wait "$xorg_pid" 2>/dev/null || true
    fi
    rm -rf "$xorg_dir"
    if [ -f "$bus_dir/pid" ]; then kill "$(cat "$bus_dir/pid")" 2>/dev/null || true; fi
    rm -rf "$bus_dir"
    scripts/test-sound-server.sh stop "$sound_dir" || true
    stop_emulator
}
trap stop_services EXIT
# Xvfb picks a free display number and writes it to descriptor 3 once it accepts clients.
# -noreset: a server that resets when its last client leaves refuses the next test's connection
# for a moment, and that test would report skipped.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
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

# A second display with two screens (DORV_TEST_TWO_SCREEN_DISPLAY): Xorg with the dummy driver,
# which only root may start (as CI runs), and a second output right of the first; Xvfb's screens
# are not RandR outputs. Without it the two-screen tests report skipped.
unset DORV_TEST_TWO_SCREEN_DISPLAY
if [ "$(id -u)" -eq 0 ] && command -v Xorg >/dev/null 2>&1; then
    Xorg -displayfd 3 -config "$PWD/scripts/test-two-screens.conf" -logfile "$xorg_dir/log" \
        -nolisten tcp -noreset 3>"$xorg_dir/display" >/dev/null 2>&1 &
    xorg_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$xorg_dir/display" ] && break
        kill -0 "$xorg_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -s "$xorg_dir/display" ]; then
        two_screens=":$(head -n 1 "$xorg_dir/display")"
        # --auto gives the dummy output no mode: it is added and chosen by hand.
        if DISPLAY=$two_screens xrandr --addmode DUMMY1 1024x768 &&
            DISPLAY=$two_screens xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0; then
            export DORV_TEST_TWO_SCREEN_DISPLAY=$two_screens
            echo "Two-screen tests run on Xorg display $DORV_TEST_TWO_SCREEN_DISPLAY"
        fi
    fi
fi
[ -n "${DORV_TEST_TWO_SCREEN_DISPLAY:-}" ] || echo "No two-screen display (needs root and Xorg's dummy driver): those tests are skipped"

# A private session bus, so that nothing the tests do on it reaches the user's; stopped at the end.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$bus_dir/address" 4>"$bus_dir/pid"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_dir/address")
export DBUS_SESSION_BUS_ADDRESS

# A private sound server for the audio tests: its own runtime folder, null sinks only.
if PULSE_SERVER=$(scripts/test-sound-server.sh "$sound_dir"); then
    export PULSE_SERVER
    echo "Audio tests use the sound server at $PULSE_SERVER"
else
    unset PULSE_SERVER
    echo "The test sound server did not start (see $sound_dir/log): the sound server tests are skipped"
fi

unset FIRESTORE_EMULATOR_HOST
if command -v java >/dev/null 2>&1 && emulator=$(find_emulator); then
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  log="$PWD/build-tests/firestore-emulator.log"
  setsid "$emulator" start --host=127.0.0.1 --port="$port" >"$log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 240); do
    grep -q "Dev App Server is now running" "$log" 2>/dev/null && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.5
  done
  if grep -q "Dev App Server is now running" "$log" 2>/dev/null; then
    echo "Firestore emulator on 127.0.0.1:$port"
    export FIRESTORE_EMULATOR_HOST="127.0.0.1:$port"
    export DORV_FIRESTORE_EMULATOR="$emulator"
  else
    echo "The Firestore emulator did not start (see $log); its tests report skipped"
    stop_emulator
  fi
else
  echo "No Firestore emulator on this machine; its tests report skipped"
fi

# Arguments go to ctest: `scripts/test.sh -R mic_feed` runs only those entries.
ctest --test-dir build-tests --output-on-failure -j "$(nproc)" --timeout 300 "$@"
