#!/usr/bin/env bash
# The main job on a fresh machine: installs what building the tool needs,
# builds the tool, its libraries and its manual page (no tests: those are
# scripts/test.sh's), then makes an FLC animation from the sample frames in
# samples/ at 10 pages a second, describes it and exports its pages as PNG.
# With FLIC set to a tool already built, it skips the set-up and the build;
# DEMO_OUT names another folder for what it makes (the tests use both).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${FLIC:-}" ]; then
  bash scripts/setup.sh
  BUILD=build/release
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DFLIC_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
  FLIC="$BUILD/flic"
fi

OUT=${DEMO_OUT:-build/demo}
rm -rf "$OUT"
mkdir -p "$OUT/pages"

echo
echo "== flic create $OUT/ball.flc samples/ball-*.png --fps 10"
"$FLIC" create "$OUT/ball.flc" samples/ball-*.png --fps 10
echo
echo "== flic info $OUT/ball.flc"
"$FLIC" info "$OUT/ball.flc"
echo
echo "== flic export $OUT/ball.flc -o $OUT/pages/page%03d.png"
"$FLIC" export "$OUT/ball.flc" -o "$OUT/pages/page%03d.png"
"$FLIC" stamp "$OUT/ball.flc" -o "$OUT/stamp.png"

if command -v ffprobe >/dev/null; then
  echo
  echo "== ffprobe: the rate a player shows it at"
  ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate \
    -of default=noprint_wrappers=1 "$OUT/ball.flc"
fi

count=$(ls "$OUT/pages" | wc -l)
echo
printf '%-18s %s\n' "The animation:" "$OUT/ball.flc" \
  "Its $count pages:" "$OUT/pages/page001.png to page$(printf %03d "$count").png" \
  "Its postage stamp:" "$OUT/stamp.png" \
  "To watch it:" "ffplay -loop 0 $OUT/ball.flc"
