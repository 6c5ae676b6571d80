#!/usr/bin/env bash
# check-demo.sh FLIC REPO: the demo's steps with the built tool make an
# animation that a player shows at the demo's 10 pages a second, as ffprobe
# reads its rate.
set -euo pipefail
FLIC=$1
REPO=$2
OUT=$(mktemp -d /tmp/flic-demo.XXXXXX)
trap 'rm -rf "$OUT"' EXIT
log=$(FLIC="$FLIC" DEMO_OUT="$OUT/demo" bash "$REPO/scripts/demo.sh")
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate \
  -of default=noprint_wrappers=1:nokey=1 "$OUT/demo/ball.flc")
if [ "$rate" != "10/1" ]; then
  echo "demo: ffprobe reads a rate of $rate, not 10/1" >&2
  exit 1
fi
grep -q "r_frame_rate=10/1" <<<"$log" || { echo "demo: its output does not show the rate" >&2; exit 1; }
echo "demo: plays at 10 pages a second"
