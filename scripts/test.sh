#!/usr/bin/env bash
# Installs what a fresh machine lacks, builds, and runs every test: the
# Release suite, then the suite again under AddressSanitizer and UBSan, the
# threading tests and the tool's worker pool under ThreadSanitizer, the
# tool's end-to-end tests under valgrind, and a minute of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test

# The project is self-contained: no tracked file reaches the folder that CI
# lays beside its clone (the brackets keep the pattern from matching itself).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && git grep -nE '\.\./shared|shared/[c]orpus' -- .; then
  echo "test: the files above reach outside the project"
  exit 1
fi

# Runs a command as on a clone with nothing beside it: where a folder named
# shared lies beside the repository (CI lays one there), the command runs in
# a mount namespace in which that folder is empty. The mount is tried once
# first: where the machine allows none, the command runs as it is.
BESIDE="$(dirname "$(pwd -P)")/shared"
HIDE='mount -t tmpfs -o ro,size=64k flic-empty "$0"'
alone() {
  if [ ! -d "$BESIDE" ]; then
    "$@"
  elif unshare --mount --propagation private sh -c "$HIDE" "$BESIDE" 2>/dev/null; then
    unshare --mount --propagation private sh -c "$HIDE"' && exec "$@"' "$BESIDE" "$@"
  else
    echo "test: cannot hide $BESIDE here; the tests run with it in place" >&2
    "$@"
  fi
}

JOBS=$(nproc)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFLIC_TESTS=ON -DFLIC_WERROR=ON >/dev/null
cmake --build build/release -j"$JOBS"
(cd build/release && alone ctest --output-on-failure -j"$JOBS")
# The Debian packages, built once from a lean Release build and tried from a throw-away root.
bash scripts/package.sh >/dev/null
alone bash tests/shell/check-packages.sh build/package/debs "$PWD" "$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFLIC_BENCH=ON -DFLIC_WERROR=ON >/dev/null && cmake --build build/bench -j"$JOBS" --target flic_bench flic_bench_fixtures flic_bench_compare flic_bench_tool  # benchmarks: built, not run

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DFLIC_SANITIZE=ON -DFLIC_TESTS=ON -DFLIC_WERROR=ON >/dev/null
cmake --build build/asan -j"$JOBS"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 alone ctest --output-on-failure -j"$JOBS")

# ThreadSanitizer: a small tree that builds only the kernel, the filter, the
# threading tests, and the tool with the tests of its worker pool, which run
# it with several threads (a report in the tool fails the test that ran it);
# any report fails the run.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIC_TSAN=ON -DFLIC_CLI=ON -DFLIC_TESTS=ON -DFLIC_WERROR=ON >/dev/null
cmake --build build/tsan -j"$JOBS" --target flic_thread_tests flic_pool_tests
TSAN_OPTIONS=halt_on_error=1 FLIC_STRESS_CYCLES=3 alone build/tsan/tests/flic_thread_tests
POOL_TESTS='CliWorkerPool.*:CliPngPageWriter.*:CliCreateReads.*:*WhateverTheNumberOfThreads:*TheNumberOfThreadsChangesNothing*:*WhateverTheJobs'
IFS=: read -ra POOL_PATTERNS <<<"$POOL_TESTS"
for name in "${POOL_PATTERNS[@]}"; do  # a renamed test would drop out of the run unseen
  listed=$(build/tsan/tests/flic_pool_tests --gtest_filter="$name" --gtest_list_tests | grep -c '^  ' || true)
  [ "$listed" -gt 0 ] || { echo "test: no worker-pool test is named $name" >&2; exit 1; }
done
TSAN_OPTIONS=halt_on_error=1 alone build/tsan/tests/flic_pool_tests --gtest_filter="$POOL_TESTS"
bash scripts/valgrind-cli.sh  # the tool's end-to-end tests under memcheck
bash scripts/fuzz.sh 60  # each fuzz target for a minute from its seeds, side by side on the cores there are
