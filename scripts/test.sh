#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds, and runs every test: the
# Release suite, then the suite again under AddressSanitizer and UBSan, and
# the threading tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$JOBS"
(cd build/release && ctest --output-on-failure -j"$JOBS")
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFLIC_BENCH=ON >/dev/null && cmake --build build/bench -j"$JOBS" --target flic_bench flic_bench_fixtures flic_bench_compare  # benchmarks: built, not run

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DFLIC_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$JOBS"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$JOBS")

# ThreadSanitizer: a small tree that builds only the kernel, the filter's
# objects and the threading tests; any report fails the run.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIC_TSAN=ON -DFLIC_CLI=OFF >/dev/null
cmake --build build/tsan -j"$JOBS" --target flic_thread_tests
TSAN_OPTIONS=halt_on_error=1 FLIC_STRESS_CYCLES=3 build/tsan/tests/flic_thread_tests
bash scripts/valgrind-cli.sh  # the tool's end-to-end tests under memcheck
bash scripts/fuzz.sh 60  # each fuzz target for a minute from its seeds
