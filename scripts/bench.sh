#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: nine repetitions each, with the mean, median
# and spread reported. Extra arguments go to Google Benchmark, for example
#   scripts/bench.sh --benchmark_filter=Load
# "scripts/bench.sh desktop [--runs N] [--idle SECONDS]" instead takes the desktop figure set:
# the reference Qt Quick program and Dorv (first launch, signed in) started alternately on an
# Xvfb display of its own, each with a fresh home, then Dorv with a session running (window on
# Home, on another tab, closed) on a display with a window manager and a tray ("--no-session"
# leaves that out; see scripts/desktop_figures.py);
# "--states start,idle,session,masking", "--busy", "--cores LIST" and "--also BUILD_DIR" choose the
# idle states, a busy machine's load beside them, the cores and a second build to compare;
# "scripts/bench.sh desktop --tabs [--idle SECONDS]" opens each tab of the signed-in main view in
# turn and gives the CPU time each one left open uses per idle minute ("--tab TITLE", repeated as
# needed, takes only the tabs named).
# "scripts/bench.sh sound [ARGS]" takes the sound servers' figures (quit clean-up, reconnection,
# a route through short sounds) on the private PulseAudio and PipeWire of the test scripts.
# "scripts/bench.sh mask [ARGS]" shows a mask over an idle xterm on a display of its own (Xvfb and
# openbox) for ten seconds and gives the CPU time per minute of the masking process, of the X
# server and of the window manager, with the window-list reads and restacks per second, beside
# its floor: the same mask and a 5 ms timer that does nothing.
# DORV_BUILD_JOBS=N compiles N at a time (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = desktop ]; then
  shift
  scripts/setup.sh --bench
  cmake --build build-bench -j "${DORV_BUILD_JOBS:-$(nproc)}" --target dorv dorv_reference_window
  exec /usr/bin/python3 scripts/desktop_figures.py build-bench "$@"
fi
if [ "${1:-}" = sound ]; then
  shift
  scripts/setup.sh --bench
  cmake --build build-bench -j "${DORV_BUILD_JOBS:-$(nproc)}" --target dorv_sound_server_benchmarks
  exec build-bench/benchmarks/dorv_sound_server_benchmarks --benchmark_repetitions=3 "$@"
fi
if [ "${1:-}" = mask ]; then
  shift
  scripts/setup.sh --bench
  cmake --build build-bench -j "${DORV_BUILD_JOBS:-$(nproc)}" --target dorv_mask_tick_benchmarks
  exec build-bench/benchmarks/dorv_mask_tick_benchmarks "$@"
fi
scripts/setup.sh --bench
exec build-bench/benchmarks/dorv_benchmarks --benchmark_repetitions=9 --benchmark_report_aggregates_only=true "$@"
