#!/usr/bin/env bash
# How the tool's saves and edits grow with the number of pages, whole
# processes, median wall time of N runs each:
#
#   create   `flic create` of 100, 1000 and 4000 pages of 320 x 200, the
#            PNG pages of the delta benchmark animation taken in turn
#   edits    `flic append` of one page, `flic insert FILE 1|2` and
#            `flic delete FILE 1|2` on files of 100 and 3999 pages made by
#            create, each run on a fresh copy, beside a `cp` of the file
#
# An edit through the tool copies the file, edits the copy and flushes it
# to the disk before it takes the file's place, so its time also grows
# with the file's bytes. An insert or delete at page 2 costs that copy and
# one move of the frames after the edit (it decodes two or three pages):
# at page 1 an edit should cost no more, although the ring frame leads back
# to page 1. flic_bench's AppendPage, InsertAt1Compact, DeleteAt1Compact
# and their siblings at page 2 measure the filter's part alone.
#
# Usage: bench/growth.sh [--runs N] [--build DIR]
#   --runs N      timed runs of each command (default 3)
#   --build DIR   build folder configured with -DFLIC_BENCH=ON (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=3
BUILD=build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "growth: unknown argument $1" >&2; exit 2 ;;
  esac
done

FLIC="$BUILD/flic"
FIXTURES="$BUILD/bench/flic_bench_fixtures"
for tool in "$FLIC" "$FIXTURES"; do
  if [ ! -x "$tool" ]; then
    echo "growth: $tool is missing; build with -DFLIC_BENCH=ON first (scripts/bench.sh does)" >&2
    exit 2
  fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/flic-growth.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$FIXTURES" "$WORK" delta-320x200 > /dev/null
mkdir "$WORK/png"
"$FLIC" export --all --quiet -o "$WORK/png/%03d.png" "$WORK/delta-320x200.flc"
PNGS=("$WORK"/png/*.png)
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# The first N page images, taken in turn.
pages() {
  local i
  for ((i = 0; i < $1; i++)); do echo "${PNGS[i % ${#PNGS[@]}]}"; done
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall time in nanoseconds of a command; PREPARE (a shell command)
# runs untimed before each run.
timed() {
  local prepare=$1 r t0 t1
  shift
  for ((r = 1; r <= RUNS; r++)); do
    eval "$prepare"
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    echo $((t1 - t0))
  done | median
}

echo
echo "Making a file of N pages with \`flic create\`"
echo
printf '| pages | seconds | pages/s | us/page |\n|---|---|---|---|\n'
for n in 100 1000 4000; do
  mapfile -t list < <(pages "$n")
  ns=$(timed "rm -f '$WORK/c$n.flc'" "$FLIC" create --quiet "$WORK/c$n.flc" "${list[@]}")
  awk -v n="$n" -v t="$ns" 'BEGIN { printf "| %d | %.2f | %.0f | %.0f |\n", n, t / 1e9, n / (t / 1e9), t / 1e3 / n }'
done
"$FLIC" delete "$WORK/c4000.flc" 4000
mv "$WORK/c4000.flc" "$WORK/c3999.flc"

echo
echo "Editing a file of N pages made by create (the tool copies the file for each edit)"
echo
printf '| pages | file MB | cp ms | append ms | insert at 2 ms | insert at 1 ms | delete 2 ms | delete 1 ms |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for n in 100 3999; do
  file="$WORK/c$n.flc"
  copy="cp '$file' '$WORK/edit.flc'"
  cp=$(timed "rm -f '$WORK/copy.flc'" cp "$file" "$WORK/copy.flc")
  append=$(timed "$copy" "$FLIC" append --quiet "$WORK/edit.flc" "${PNGS[7]}")
  insert2=$(timed "$copy" "$FLIC" insert --quiet "$WORK/edit.flc" 2 "${PNGS[7]}")
  insert1=$(timed "$copy" "$FLIC" insert --quiet "$WORK/edit.flc" 1 "${PNGS[7]}")
  delete2=$(timed "$copy" "$FLIC" delete --quiet "$WORK/edit.flc" 2)
  delete1=$(timed "$copy" "$FLIC" delete --quiet "$WORK/edit.flc" 1)
  echo "$n $(stat -c %s "$file") $cp $append $insert2 $insert1 $delete2 $delete1" | awk \
    '{ printf "| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", $1, $2 / 1e6, $3 / 1e6, $4 / 1e6, $5 / 1e6, $6 / 1e6, $7 / 1e6, $8 / 1e6 }'
done
echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
