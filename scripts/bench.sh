#!/usr/bin/env bash
# Builds the benchmark suite (Release) and runs it, then the side-by-side
# comparison with ffmpeg and the growth of the tool's saves and edits with
# the number of pages. Arguments go to the benchmark program, for
# instance --benchmark_filter=LoadInOrder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh bench

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFLIC_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
build-bench/bench/flic_bench "$@"
build-bench/bench/flic_bench_tool "$@"
bash bench/vs-ffmpeg.sh --build build-bench
bash bench/growth.sh --build build-bench
