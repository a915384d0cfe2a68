#!/usr/bin/env bash
# Starts a private PipeWire for the audio tests: pipewire, wireplumber and pipewire-pulse with
# their own runtime folder DIR/runtime (0700), their own session bus and HOME, no systemd and no
# real devices, with the same null sinks and sources as scripts/test-sound-server.sh. Prints
#   PULSE_SERVER=unix:DIR/runtime/pulse/native
#   PIPEWIRE_RUNTIME_DIR=DIR/runtime
# "stop DIR" ends the programs started with that folder and removes it.
# DORV_TEST_OUTPUTS_DELAY=SECONDS: the devices come that much after the server answers, as after
# a restart, "Test Speakers" first and the default from its first moment (the script returns
# once they are all there).
# Exits 77 with the reason on stderr when PipeWire is not installed.
set -euo pipefail

stop() {
    local dir=$1 name pid
    for name in pipewire-pulse wireplumber pipewire dbus; do
        [ -f "$dir/$name.pid" ] || continue
        pid=$(cat "$dir/$name.pid")
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    for name in pipewire-pulse wireplumber pipewire dbus; do
        [ -f "$dir/$name.pid" ] || continue
        pid=$(cat "$dir/$name.pid")
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}

if [ "${1:-}" = stop ]; then
    stop "$2"
    exit 0
fi

for program in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "PipeWire is not installed here: $program is missing" >&2
        exit 77
    fi
done

dir=$(realpath -m "$1")
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir" "$dir/runtime"
runtime=$dir/runtime
export XDG_RUNTIME_DIR=$runtime
export HOME=$dir/home
export XDG_CONFIG_HOME=$dir/home/config XDG_STATE_HOME=$dir/home/state XDG_DATA_HOME=$dir/home/data
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
export PIPEWIRE_RUNTIME_DIR=$runtime
export PULSE_SERVER=unix:$runtime/pulse/native
unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY

fail() {
    echo "$1 (logs in $dir)" >&2
    exit 1
}

# wireplumber needs a session bus; the machine's may not exist or may not be ours to use.
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nopidfile --fork --print-pid=3 \
    3>"$dir/dbus.pid" >/dev/null 2>"$dir/dbus.log" || fail "the private session bus did not start"
pipewire >"$dir/pipewire.log" 2>&1 &
echo $! >"$dir/pipewire.pid"
for _ in $(seq 100); do
    [ -S "$runtime/pipewire-0" ] && break
    sleep 0.05
done
[ -S "$runtime/pipewire-0" ] || fail "pipewire did not start"
wireplumber >"$dir/wireplumber.log" 2>&1 &
echo $! >"$dir/wireplumber.pid"
pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
echo $! >"$dir/pipewire-pulse.pid"
up=
for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
        up=1
        break
    fi
    sleep 0.1
done
[ -n "$up" ] || fail "pipewire-pulse did not answer"

load() {
    pactl load-module "$@" >/dev/null || fail "could not load $1"
}
speakers() {
    load module-null-sink sink_name=test_speakers rate=48000 format=float32le channels=2 \
        "sink_properties='device.description=\"Test Speakers\"'"
}
# The defaults are kept by wireplumber, which may need a moment to see the new nodes.
set_defaults() {
    local source=$1 ready= _
    for _ in $(seq 100); do
        pactl set-default-sink test_speakers 2>/dev/null || true
        [ -z "$source" ] || pactl set-default-source test_microphone 2>/dev/null || true
        if [ "$(pactl get-default-sink 2>/dev/null)" = test_speakers ] &&
            { [ -z "$source" ] || [ "$(pactl get-default-source 2>/dev/null)" = test_microphone ]; }; then
            ready=1
            break
        fi
        sleep 0.1
    done
    [ -n "$ready" ] || fail "the default sink and source could not be set"
}
if [ -n "${DORV_TEST_OUTPUTS_DELAY:-}" ]; then
    sleep "$DORV_TEST_OUTPUTS_DELAY"
    # The speakers come first and are the default from then on, as with a session manager that
    # remembers the user's default.
    speakers
    set_defaults ""
fi
load module-null-sink sink_name=mic_feed rate=48000 format=float32le channels=1 \
    "sink_properties='device.description=\"Mic Feed\"'"
load module-remap-source master=mic_feed.monitor source_name=test_microphone \
    "source_properties='device.description=\"Test Microphone\"'"
load module-remap-source master=mic_feed.monitor source_name=spare_microphone \
    "source_properties='device.description=\"Spare Microphone\"'"
load module-null-sink sink_name=dorv_virtual_microphone rate=48000 format=float32le channels=2 \
    "sink_properties='device.description=\"Dorv Virtual Microphone\"'"
[ -n "${DORV_TEST_OUTPUTS_DELAY:-}" ] || speakers
load module-null-sink sink_name=test_headset rate=48000 format=float32le channels=2 \
    "sink_properties='device.description=\"Test Headset\"'"
set_defaults source
echo "PULSE_SERVER=$PULSE_SERVER"
echo "PIPEWIRE_RUNTIME_DIR=$PIPEWIRE_RUNTIME_DIR"
