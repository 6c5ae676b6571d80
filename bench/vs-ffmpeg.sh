#!/usr/bin/env bash
# Side by side with ffmpeg on each benchmark animation, whole processes run
# interleaved (the side that goes first alternates), median wall times:
#
#   raw   decoding every page: `flic export --all --raw -o - FILE` against
#         ffmpeg decoding to raw 8-bit indices, both to /dev/null; peak
#         memory from /usr/bin/time -v; the page bytes of both compared.
#   png   exporting every page as PNG: `flic export --all -o DIR/%04d.png`
#         against `ffmpeg -i FILE DIR/%04d.png`, into a fresh folder each
#         run; peak memory; total bytes of the files (ffmpeg's extra page
#         for the ring frame left out); both sets of files decoded by
#         ffmpeg to RGB and compared page by page.
#   bandwidth  bytes of pages produced per second by loading every page in
#         order (flic_bench LoadInOrder) against a plain memcpy of as many
#         bytes (flic_bench MemcpyPages), in one process.
#   threads  flic alone, one thread (--jobs 1) against one per CPU (the
#         default): exporting every page as PNG, `flic convert FILE OUT.gif`
#         and `flic convert OUT.gif BACK.flc`; the files of both compared
#         byte for byte.
#   cores  flic against ffmpeg with both on the same CPUs (taskset): every
#         CPU this script may use, two of them and one, for PNG export (the
#         png table's commands), FLC to GIF (`flic convert FILE OUT.gif`
#         against `ffmpeg -i FILE OUT.gif`) and a new FLC file from 200
#         true-colour PNGs of ffmpeg's testsrc2 (`flic create`, against
#         ffmpeg making a GIF of them with one palette: palettegen then
#         paletteuse); each cell is flic's median time over ffmpeg's. Also
#         `flic set --delay` on a file of 3999 pages against a copy of the
#         file (cp) plus a raw decode of it (the raw table's command). The
#         load average is printed before and after each core count.
#
# Exits 1 when the pages (or, in the threads table, the files) differ anywhere.
#
# Usage: bench/vs-ffmpeg.sh [--runs N] [--build DIR] [--tables LIST] [NAME...]
#   --runs N       timed runs of each side per animation (default 7)
#   --build DIR    build folder configured with -DFLIC_BENCH=ON (default build-bench)
#   --tables LIST  which tables, comma-separated (default raw,png,bandwidth,threads,cores)
#   NAME           benchmark animations to use (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=7
BUILD=build-bench
TABLES=raw,png,bandwidth,threads,cores
NAMES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --tables) TABLES=$2; shift 2 ;;
    -h|--help) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) NAMES+=("$1"); shift ;;
  esac
done
wanted() { [[ ",$TABLES," == *",$1,"* ]]; }

FLIC="$BUILD/flic"
FIXTURES="$BUILD/bench/flic_bench_fixtures"
COMPARE="$BUILD/bench/flic_bench_compare"
BENCH="$BUILD/bench/flic_bench"
for tool in "$FLIC" "$FIXTURES" "$COMPARE" "$BENCH"; do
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
echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# The command of one side of a table, in CMD: "command raw flic FILE DIR".
# Raw output goes to standard output, files into DIR. The sides of the
# threads tables are "one" (--jobs 1) and "all" (the default).
command() {
  local jobs=()
  [ "$2" = one ] && jobs=(--jobs 1)
  case "$1 $2" in
    "raw flic") CMD=("$FLIC" export --all --raw --quiet -o - "$3") ;;
    "raw ffmpeg") CMD=(ffmpeg -nostdin -v error -i "$3" -f rawvideo -pix_fmt pal8 -) ;;
    "png flic") CMD=("$FLIC" export --all --quiet -o "$4/%04d.png" "$3") ;;
    "png ffmpeg") CMD=(ffmpeg -nostdin -v error -i "$3" "$4/%04d.png") ;;
    "png-jobs "*) CMD=("$FLIC" export --all --quiet "${jobs[@]}" -o "$4/%04d.png" "$3") ;;
    "gif flic") CMD=("$FLIC" convert --quiet "$3" "$4/out.gif") ;;
    "gif ffmpeg") CMD=(ffmpeg -nostdin -v error -i "$3" "$4/out.gif") ;;
    "create flic") CMD=("$FLIC" create --quiet "$4/out.flc" "$3"/*.png) ;;
    "create ffmpeg") CMD=(ffmpeg -nostdin -v error -i "$3/%03d.png"
                          -filter_complex "split[a][b];[a]palettegen[p];[b][p]paletteuse" "$4/out.gif") ;;
    "set flic") CMD=("$FLIC" set "$4/edit.flc" --delay 80) ;;
    "set copy") CMD=(cp "$3" "$4/copy.flc") ;;
    "set raw") CMD=("$FLIC" export --all --raw --quiet -o - "$3") ;;
    "to-gif "*) CMD=("$FLIC" convert --quiet "${jobs[@]}" "$3" "$4/out.gif") ;;
    "from-gif "*) CMD=("$FLIC" convert --quiet "${jobs[@]}" "$3" "$4/out.flc") ;;
  esac
}

# The CPUs every timed run is held to (taskset), when set.
CPUS=""

# Wall time of one run in nanoseconds, into an empty folder, output to
# /dev/null. The set table's file to edit is copied in first, untimed.
timed() {
  local t0 t1 pin=()
  [ -n "$CPUS" ] && pin=(taskset -c "$CPUS")
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  [ "$1 $2" = "set flic" ] && cp "$3" "$WORK/out/edit.flc"
  command "$1" "$2" "$3" "$WORK/out"
  t0=$(date +%s%N)
  "${pin[@]}" "${CMD[@]}" > /dev/null
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

# Peak resident memory of one run in KiB.
peak() {
  rm -rf "$WORK/out" && mkdir "$WORK/out"
  command "$1" "$2" "$3" "$WORK/out"
  /usr/bin/time -v -o "$WORK/time.txt" "${CMD[@]}" > /dev/null
  awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall times of both sides of a table, interleaved: "FLIC_NS FFMPEG_NS",
# or for other sides "race TABLE FILE A B": "A_NS B_NS".
race() {
  local table=$1 file=$2 a=${3:-flic} b=${4:-ffmpeg} r side
  : > "$WORK/$a.ns"
  : > "$WORK/$b.ns"
  for ((r = 1; r <= RUNS; r++)); do
    if ((r % 2)); then order="$a $b"; else order="$b $a"; fi
    for side in $order; do timed "$table" "$side" "$file" >> "$WORK/$side.ns"; done
  done
  echo "$(median < "$WORK/$a.ns") $(median < "$WORK/$b.ns")"
}

# Total bytes of the first N files of a folder, in name order.
first_bytes() { find "$1" -type f -name '*.png' | sort | head -n "$2" | xargs stat -c %s | awk '{ s += $1 } END { print s + 0 }'; }

# The first N pages of a folder of PNG files as RGB, decoded by ffmpeg.
as_rgb() { ffmpeg -nostdin -v error -i "$1/%04d.png" -frames:v "$2" -f rawvideo -pix_fmt rgb24 -; }

status=0

if wanted raw; then
  echo
  echo "Decoding every page to raw indices"
  echo
  printf '| animation | pages | flic ms | ffmpeg ms | time ratio | flic us/page | flic peak KiB | ffmpeg peak KiB | memory ratio | same pages |\n'
  printf '|---|---|---|---|---|---|---|---|---|---|\n'
  while read -r name file width height pages; do
    # One untimed run of each warms the caches; its outputs are compared.
    command raw flic "$file" && "${CMD[@]}" > "$WORK/flic.raw"
    command raw ffmpeg "$file" && "${CMD[@]}" > "$WORK/ffmpeg.raw"
    if same=$("$COMPARE" "$WORK/flic.raw" "$WORK/ffmpeg.raw" "$width" "$height" "$pages"); then
      same=yes
    else
      status=1
    fi
    rm -f "$WORK/flic.raw" "$WORK/ffmpeg.raw"
    read -r flic_ns ffmpeg_ns < <(race raw "$file")
    flic_kb=$(peak raw flic "$file")
    ffmpeg_kb=$(peak raw ffmpeg "$file")
    awk -v n="$name" -v p="$pages" -v a="$flic_ns" -v b="$ffmpeg_ns" -v ka="$flic_kb" -v kb="$ffmpeg_kb" -v s="$same" \
      'BEGIN { printf "| %s | %d | %.1f | %.1f | %.2f | %.1f | %d | %d | %.2f | %s |\n",
               n, p, a / 1e6, b / 1e6, a / b, a / 1e3 / p, ka, kb, ka / kb, s }'
  done < "$WORK/animations"
fi

if wanted png; then
  echo
  echo "Exporting every page as PNG"
  echo
  printf '| animation | pages | flic ms | ffmpeg ms | time ratio | flic peak KiB | ffmpeg peak KiB | memory ratio | flic bytes | ffmpeg bytes | bytes ratio | same pages |\n'
  printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
  while read -r name file width height pages; do
    # One untimed run of each: its files are measured and compared.
    mkdir -p "$WORK/flic-png" "$WORK/ffmpeg-png"
    command png flic "$file" "$WORK/flic-png" && "${CMD[@]}"
    command png ffmpeg "$file" "$WORK/ffmpeg-png" && "${CMD[@]}"
    flic_bytes=$(first_bytes "$WORK/flic-png" "$pages")
    ffmpeg_bytes=$(first_bytes "$WORK/ffmpeg-png" "$pages")
    if [ "$(find "$WORK/flic-png" -name '*.png' | wc -l)" -eq "$pages" ] &&
       cmp -s <(as_rgb "$WORK/flic-png" "$pages") <(as_rgb "$WORK/ffmpeg-png" "$pages"); then
      same=yes
    else
      same=no
      status=1
    fi
    rm -rf "$WORK/flic-png" "$WORK/ffmpeg-png"
    read -r flic_ns ffmpeg_ns < <(race png "$file")
    flic_kb=$(peak png flic "$file")
    ffmpeg_kb=$(peak png ffmpeg "$file")
    awk -v n="$name" -v p="$pages" -v a="$flic_ns" -v b="$ffmpeg_ns" -v ka="$flic_kb" -v kb="$ffmpeg_kb" \
        -v ba="$flic_bytes" -v bb="$ffmpeg_bytes" -v s="$same" \
      'BEGIN { printf "| %s | %d | %.1f | %.1f | %.2f | %d | %d | %.2f | %d | %d | %.3f | %s |\n",
               n, p, a / 1e6, b / 1e6, a / b, ka, kb, ka / kb, ba, bb, ba / bb, s }'
  done < "$WORK/animations"
fi

if wanted bandwidth; then
  echo
  echo "Loading every page in order against memcpy of the same bytes"
  echo
  filter=$(cut -d' ' -f1 "$WORK/animations" | paste -sd'|')
  "$BENCH" --benchmark_filter="^(LoadInOrder|MemcpyPages)/($filter)\$" --benchmark_format=csv 2>/dev/null > "$WORK/bandwidth.csv"
  printf '| animation | page bytes | loading GB/s | memcpy GB/s | of memcpy |\n'
  printf '|---|---|---|---|---|\n'
  while read -r name file width height pages; do
    awk -F, -v n="$name" -v bytes=$((width * height)) '
      $1 == "\"LoadInOrder/" n "\"" { load = $6 }
      $1 == "\"MemcpyPages/" n "\"" { copy = $6 }
      END { printf "| %s | %d | %.1f | %.1f | %.2f |\n", n, bytes, load / 1e9, copy / 1e9, load / copy }' \
      "$WORK/bandwidth.csv"
  done < "$WORK/animations"
fi
if wanted threads; then
  echo
  echo "flic on one thread (--jobs 1) and on one per CPU"
  echo
  declare -A cell
  printf '| animation | PNG export ms, 1 / all | to GIF ms, 1 / all | GIF to FLC ms, 1 / all | same files |\n'
  printf '|---|---|---|---|---|\n'
  while read -r name file width height pages; do
    # One untimed run of each side: the files of both are compared, and the
    # GIF is the input of the way back.
    same=yes
    for table in png-jobs to-gif from-gif; do
      input=$file
      [ "$table" = from-gif ] && input=$WORK/$name.gif
      for side in one all; do
        rm -rf "$WORK/$side" && mkdir "$WORK/$side"
        command "$table" "$side" "$input" "$WORK/$side" && "${CMD[@]}"
      done
      diff -r -q "$WORK/one" "$WORK/all" > /dev/null || { same=no; status=1; }
      [ "$table" = to-gif ] && cp "$WORK/all/out.gif" "$WORK/$name.gif"
      read -r one_ns all_ns < <(race "$table" "$input" one all)
      cell[$table]=$(awk -v a="$one_ns" -v b="$all_ns" 'BEGIN { printf "%.1f / %.1f", a / 1e6, b / 1e6 }')
    done
    rm -rf "$WORK/one" "$WORK/all" "$WORK/$name.gif"
    printf '| %s | %s | %s | %s | %s |\n' "$name" "${cell[png-jobs]}" "${cell[to-gif]}" "${cell[from-gif]}" "$same"
  done < "$WORK/animations"
fi

if wanted cores; then
  # The CPUs this script may use; the 2- and 1-CPU runs take the first of them.
  mapfile -t all_cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (c = $1; c <= $2; c++) print c; else print $1 }')
  core_sets=("$(IFS=,; echo "${all_cpus[*]}")")
  [ ${#all_cpus[@]} -gt 2 ] && core_sets+=("${all_cpus[0]},${all_cpus[1]}")
  [ ${#all_cpus[@]} -gt 1 ] && core_sets+=("${all_cpus[0]}")
  # 200 true-colour frames of ffmpeg's test picture, and the long edit fixture.
  mkdir -p "$WORK/testsrc2"
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 200 "$WORK/testsrc2/%03d.png"
  "$FIXTURES" "$WORK" pages3999-320x200 > /dev/null
  long_edit=$WORK/pages3999-320x200.flc
  declare -A ratio
  for set in "${core_sets[@]}"; do
    CPUS=$set
    n=$(tr ',' '\n' <<< "$set" | wc -l)
    echo
    echo "CPUs $set: load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
    while read -r name file width height pages; do
      read -r a b < <(race png "$file")
      ratio[png $name $n]=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f (%.0f / %.0f ms)", a / b, a / 1e6, b / 1e6 }')
      read -r a b < <(race gif "$file")
      ratio[gif $name $n]=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f (%.0f / %.0f ms)", a / b, a / 1e6, b / 1e6 }')
    done < "$WORK/animations"
    read -r a b < <(race create "$WORK/testsrc2")
    ratio[create $n]=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f (%.0f / %.0f ms)", a / b, a / 1e6, b / 1e6 }')
    read -r a b < <(race set "$long_edit" flic copy)
    read -r c d < <(race set "$long_edit" raw copy)
    ratio[set $n]=$(awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "%.2f (%.0f / %.0f + %.0f ms)", a / (b + c), a / 1e6, b / 1e6, c / 1e6 }')
    echo "CPUs $set: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  done
  CPUS=""
  counts=()
  for set in "${core_sets[@]}"; do counts+=("$(tr ',' '\n' <<< "$set" | wc -l)"); done
  echo
  echo "flic's time over ffmpeg's with both on the same CPUs (flic / ffmpeg medians)"
  echo
  header="| work | animation |"
  rule="|---|---|"
  for n in "${counts[@]}"; do
    if [ "$n" = 1 ]; then header+=" 1 CPU |"; else header+=" $n CPUs |"; fi
    rule+="---|"
  done
  echo "$header"
  echo "$rule"
  for work in png gif; do
    label="PNG export"
    [ $work = gif ] && label="FLC to GIF"
    while read -r name file width height pages; do
      row="| $label | $name |"
      for n in "${counts[@]}"; do row+=" ${ratio[$work $name $n]} |"; done
      echo "$row"
    done < "$WORK/animations"
  done
  row="| true-colour create against ffmpeg making a GIF | 200 testsrc2 PNGs, 320x240 |"
  for n in "${counts[@]}"; do row+=" ${ratio[create $n]} |"; done
  echo "$row"
  row="| \`set --delay\` against a copy plus a raw decode | pages3999-320x200 |"
  for n in "${counts[@]}"; do row+=" ${ratio[set $n]} |"; done
  echo "$row"
fi

echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
exit $status
