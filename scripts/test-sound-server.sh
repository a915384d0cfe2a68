#!/usr/bin/env bash
# Starts a private PulseAudio daemon for the audio tests: its own runtime folder, no real
# devices, 48 kHz float null sinks "mic_feed" (with the remap sources "Test Microphone" and
# "Spare Microphone"), "Dorv Virtual Microphone", "Test Speakers" and "Test Headset". Prints
# the PULSE_SERVER address on success.
# DORV_TEST_OUTPUTS_DELAY=SECONDS: the server answers at once and its devices come that much
# later, as after a restart, "Test Speakers" first and the default from its first moment (the
# script returns once they are all there).
# "stop DIR" ends the daemon started with that runtime folder and removes the folder.
set -euo pipefail

if [ "${1:-}" = stop ]; then
    dir=$2
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$dir"
    exit 0
fi

dir=$1
mkdir -p "$dir/runtime" "$dir/state"
chmod 700 "$dir/runtime"
devices() {
    cat <<PA
load-module module-null-sink sink_name=mic_feed rate=48000 format=float32le channels=1 sink_properties='device.description="Mic Feed"'
load-module module-remap-source master=mic_feed.monitor source_name=test_microphone source_properties='device.description="Test Microphone"'
load-module module-remap-source master=mic_feed.monitor source_name=spare_microphone source_properties='device.description="Spare Microphone"'
load-module module-null-sink sink_name=dorv_virtual_microphone rate=48000 format=float32le channels=2 sink_properties='device.description="Dorv Virtual Microphone"'
load-module module-null-sink sink_name=test_speakers rate=48000 format=float32le channels=2 sink_properties='device.description="Test Speakers"'
load-module module-null-sink sink_name=test_headset rate=48000 format=float32le channels=2 sink_properties='device.description="Test Headset"'
set-default-source test_microphone
set-default-sink test_speakers
PA
}
delay=${DORV_TEST_OUTPUTS_DELAY:-}
echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1" >"$dir/default.pa"
[ -n "$delay" ] || devices >>"$dir/default.pa"
export XDG_RUNTIME_DIR="$dir/runtime"
export PULSE_STATE_PATH="$dir/state"
export HOME="$dir/state"
# Root may run it only as a system-less user daemon with its own folders (-n: no default script).
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes --disallow-exit=no \
    --file="$dir/default.pa" --log-target=file:"$dir/log" >/dev/null 2>&1
for _ in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
        pid=$(cat "$dir/runtime/pulse/pid" 2>/dev/null || true)
        echo "$pid" >"$dir/pid"
        if [ -n "$delay" ]; then
            sleep "$delay"
            # The lines as pactl commands: a module's arguments go as one, quotes and all. The
            # speakers come first and are the default from then on, as with a restored default.
            devices | awk '/sink_name=test_speakers |^set-default-sink/ { print; next } { rest = rest $0 "\n" }
                END { printf "%s", rest }' | while read -r verb name arguments; do
                PULSE_SERVER="unix:$dir/native" pactl "$verb" "$name" ${arguments:+"$arguments"} >/dev/null
            done
        fi
        echo "unix:$dir/native"
        exit 0
    fi
    sleep 0.1
done
exit 1
