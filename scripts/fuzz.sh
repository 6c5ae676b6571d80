#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one from its seed
# corpus for the given number of seconds (default 60, the CI run;
# scripts/fuzz-long.sh runs them for 10 minutes).
#   scripts/fuzz.sh [seconds] [target ...]     targets: load stamp delete save inspect gif png
# (gif and png run the tool's GIF and PNG readers, the others the filter).
# Environment: FUZZ_BUILD (build folder, default build-fuzz), FUZZ_JOBS
# (targets run side by side, default one per core up to the number of
# targets: each target gets a core, so the run takes less time on a larger
# machine and no target gets less fuzzing on a smaller one; the run takes
# about ceil(targets / jobs) x seconds, 4 minutes for the seven on 2 cores),
# MORVIX_MAX_BITMAP_BYTES (default 16 MiB),
# FLIC_CORPUS_DIR (FLIC files made elsewhere, default tests/corpus).
# Exits non-zero when a target finds a crash, a sanitizer report, a leak or a
# timeout; the input that did it is kept in $FUZZ_BUILD/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(load stamp delete save inspect gif png)
BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(( $(nproc) < ${#TARGETS[@]} ? $(nproc) : ${#TARGETS[@]} ))}
PUBLIC_CORPUS=${FLIC_CORPUS_DIR:-tests/corpus}
export MORVIX_MAX_BITMAP_BYTES=${MORVIX_MAX_BITMAP_BYTES:-16777216}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

# Saved inputs first: the seeds and the unit suite's regression files.
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" >/dev/null) || {
  echo "fuzz: a saved input fails; see: (cd $BUILD && ctest --output-on-failure)"
  exit 1
}

run_target() {
  local t=$1
  mkdir -p "$BUILD/corpus/$t" "$BUILD/artifacts/$t"
  # -timeout: seconds for one input; -rss_limit_mb: memory for the process.
  local rc=0
  # New inputs go to the first folder; the seeds (and, for the targets whose
  # input is a plain file, the public corpus) are only read.
  local corpora=("$BUILD/corpus/$t" "fuzz/seeds/$t")
  # The inspection takes a plain file too, and shares the load target's seeds.
  [ "$t" = inspect ] && corpora=("$BUILD/corpus/$t" "fuzz/seeds/load")
  if [ "$t" = load ] || [ "$t" = stamp ] || [ "$t" = inspect ]; then
    corpora+=("$PUBLIC_CORPUS")
  fi
  "$BUILD/fuzz_$t" "${corpora[@]}" \
    -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$BUILD/artifacts/$t/" -print_final_stats=1 \
    >"$BUILD/fuzz_$t.log" 2>&1 || rc=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/fuzz_$t.log" | grep -o '[0-9]*$' || true)
  if [ $rc -eq 0 ]; then
    echo "fuzz_$t: ${execs:-?} executions in ${SECONDS_EACH}s, no finding"
  else
    echo "fuzz_$t: FAILED (exit $rc), log $BUILD/fuzz_$t.log, input in $BUILD/artifacts/$t/"
    tail -n 40 "$BUILD/fuzz_$t.log"
  fi
  return $rc
}

failed=0
pids=()
for t in "${TARGETS[@]}"; do
  if [ "$JOBS" -gt 1 ]; then
    run_target "$t" & pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  else
    run_target "$t" || failed=1
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
