#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: nine repetitions each, with the mean, median
# and spread reported. Extra arguments go to Google Benchmark, for example
#   scripts/bench.sh --benchmark_filter=Load
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
exec build-bench/benchmarks/dorv_benchmarks --benchmark_repetitions=9 --benchmark_report_aggregates_only=true "$@"
