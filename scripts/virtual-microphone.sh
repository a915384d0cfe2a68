#!/usr/bin/env bash
# Loads the virtual microphone into the user's sound server (PulseAudio or PipeWire's pulse
# server): a null sink "Dorv Virtual Microphone" that noise suppression plays into, and a remap
# source of its monitor, which meeting applications list as a microphone. "unload" removes both.
set -euo pipefail
sink=dorv_virtual_microphone
source=dorv_virtual_microphone_input

loaded_module() {
    pactl list short modules | awk -v name="$1" '$0 ~ name { print $1 }'
}

case "${1:-load}" in
load)
    if [ -z "$(loaded_module "sink_name=$sink")" ]; then
        pactl load-module module-null-sink sink_name="$sink" rate=48000 format=float32le channels=2 \
            "sink_properties='device.description=\"Dorv Virtual Microphone\"'" >/dev/null
    fi
    if [ -z "$(loaded_module "source_name=$source")" ]; then
        pactl load-module module-remap-source master="$sink.monitor" source_name="$source" \
            "source_properties='device.description=\"Dorv Virtual Microphone Input\"'" >/dev/null
    fi
    ;;
unload)
    for id in $(loaded_module "source_name=$source") $(loaded_module "sink_name=$sink"); do
        pactl unload-module "$id"
    done
    ;;
*)
    echo "usage: $0 [load|unload]" >&2
    exit 2
    ;;
esac
