#!/usr/bin/env bash
# The main job on a fresh machine: installs what building the tool needs,
# builds the tool, its libraries and its manual page (no tests: those are
# scripts/test.sh's), then makes an FLC animation from the sample frames in
# samples/, describes it and exports its pages as PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DFLIC_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
FLIC="$BUILD/flic"

OUT=build/demo
rm -rf "$OUT"
mkdir -p "$OUT/pages"

echo
echo "== flic create $OUT/ball.flc samples/ball-*.png"
"$FLIC" create "$OUT/ball.flc" samples/ball-*.png
echo
echo "== flic info $OUT/ball.flc"
"$FLIC" info "$OUT/ball.flc"
echo
echo "== flic export $OUT/ball.flc -o $OUT/pages/page%03d.png"
"$FLIC" export "$OUT/ball.flc" -o "$OUT/pages/page%03d.png"
"$FLIC" stamp "$OUT/ball.flc" -o "$OUT/stamp.png"

count=$(ls "$OUT/pages" | wc -l)
echo
printf '%-18s %s\n' "The animation:" "$OUT/ball.flc" \
  "Its $count pages:" "$OUT/pages/page001.png to page$(printf %03d "$count").png" \
  "Its postage stamp:" "$OUT/stamp.png"
