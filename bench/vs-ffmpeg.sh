#!/usr/bin/env bash
# Decodes every page of each benchmark animation twice over, interleaved:
# with `flic export --all --raw -o - FILE` and with ffmpeg decoding to raw
# 8-bit indices. Prints a table of the median wall times, their ratio, each
# side's peak memory (from /usr/bin/time -v) and whether both produced the
# same page bytes. The timed runs write to /dev/null, so that both sides
# are timed decoding rather than the disk taking their output; the pages are
# compared from one untimed run of each. Exits 1 when the bytes differ.
#
# Usage: bench/vs-ffmpeg.sh [--runs N] [--build DIR] [NAME...]
#   --runs N     timed runs of each side per animation (default 7)
#   --build DIR  build folder configured with -DFLIC_BENCH=ON (default build-bench)
#   NAME         benchmark animations to use (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=7
BUILD=build-bench
NAMES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) NAMES+=("$1"); shift ;;
  esac
done

FLIC="$BUILD/flic"
FIXTURES="$BUILD/bench/flic_bench_fixtures"
COMPARE="$BUILD/bench/flic_bench_compare"
for tool in "$FLIC" "$FIXTURES" "$COMPARE"; do
  if [ ! -x "$tool" ]; then
    echo "vs-ffmpeg: $tool is missing; build with -DFLIC_BENCH=ON first (scripts/bench.sh does)" >&2
    exit 2
  fi
done
if ! command -v ffmpeg >/dev/null; then
  echo "vs-ffmpeg: ffmpeg is not installed (scripts/setup.sh bench installs it)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends time >/dev/null
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/flic-vs-ffmpeg.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$FIXTURES" "$WORK" "${NAMES[@]}" > "$WORK/animations"

FLIC_CMD=("$FLIC" export --all --raw --quiet -o -)
FFMPEG_CMD=(ffmpeg -nostdin -v error -i)
FFMPEG_TAIL=(-f rawvideo -pix_fmt pal8 -)
run_flic() { "${FLIC_CMD[@]}" "$1"; }
run_ffmpeg() { "${FFMPEG_CMD[@]}" "$1" "${FFMPEG_TAIL[@]}"; }

# Wall time of one run in nanoseconds.
timed() {
  local side=$1 file=$2 t0 t1
  t0=$(date +%s%N)
  "run_$side" "$file" > /dev/null
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

# Peak resident memory of one run in KiB.
peak() {
  local side=$1 file=$2
  if [ "$side" = flic ]; then
    /usr/bin/time -v -o "$WORK/time.txt" "${FLIC_CMD[@]}" "$file" > /dev/null
  else
    /usr/bin/time -v -o "$WORK/time.txt" "${FFMPEG_CMD[@]}" "$file" "${FFMPEG_TAIL[@]}" > /dev/null
  fi
  awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
printf '| animation | pages | flic ms | ffmpeg ms | time ratio | flic us/page | flic peak KiB | ffmpeg peak KiB | memory ratio | same pages |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
while read -r name file width height pages; do
  : > "$WORK/flic.ns"
  : > "$WORK/ffmpeg.ns"
  # One untimed run of each warms the caches; its outputs are compared.
  run_flic "$file" > "$WORK/flic.raw"
  run_ffmpeg "$file" > "$WORK/ffmpeg.raw"
  if same=$("$COMPARE" "$WORK/flic.raw" "$WORK/ffmpeg.raw" "$width" "$height" "$pages"); then
    same=yes
  else
    status=1
  fi
  for ((r = 1; r <= RUNS; r++)); do
    # Alternate which side goes first, so neither always runs on a warmer machine.
    if ((r % 2)); then order="flic ffmpeg"; else order="ffmpeg flic"; fi
    for side in $order; do timed "$side" "$file" >> "$WORK/$side.ns"; done
  done
  flic_ns=$(median < "$WORK/flic.ns")
  ffmpeg_ns=$(median < "$WORK/ffmpeg.ns")
  flic_kb=$(peak flic "$file")
  ffmpeg_kb=$(peak ffmpeg "$file")
  awk -v n="$name" -v p="$pages" -v a="$flic_ns" -v b="$ffmpeg_ns" -v ka="$flic_kb" -v kb="$ffmpeg_kb" -v s="$same" \
    'BEGIN { printf "| %s | %d | %.1f | %.1f | %.2f | %.1f | %d | %d | %.2f | %s |\n",
             n, p, a / 1e6, b / 1e6, a / b, a / 1e3 / p, ka, kb, ka / kb, s }'
done < "$WORK/animations"
exit $status
