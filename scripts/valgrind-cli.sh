#!/usr/bin/env bash
# Runs the command-line tool's end-to-end tests with every run of the tool
# under valgrind's memcheck. Fails when any run reports a memory error or a
# leak. The tests put $FLIC_CLI_WRAPPER in front of the tool's command.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${VALGRIND_BUILD:-build/valgrind}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIC_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target flic_cli_tests flic_test_hooks fltflic >/dev/null

LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
export FLIC_CLI_WRAPPER="valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect --log-file=$LOGS/run-%p.log"
"$BUILD/tests/flic_cli_tests" --gtest_filter='Cli*EndToEnd*' --gtest_brief=1

# A run whose expected exit status is also 1 hides valgrind's exit code, so
# every log is read as well.
runs=$(find "$LOGS" -name 'run-*.log' | wc -l)
if [ "$runs" -eq 0 ]; then
  echo "valgrind-cli: no run of the tool went through valgrind"
  exit 1
fi
bad=$(grep -L 'ERROR SUMMARY: 0 errors' "$LOGS"/run-*.log || true)
if [ -n "$bad" ]; then
  for f in $bad; do cat "$f"; done
  echo "valgrind-cli: memcheck reported errors in $(echo "$bad" | wc -l) of $runs runs"
  exit 1
fi
echo "valgrind-cli: $runs runs of the tool, no memcheck error"
