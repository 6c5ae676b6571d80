#!/usr/bin/env bash
# Runs every command line of the README's Usage section, each on its own in
# a fresh folder holding what the lines name: ball.flc of the sample frames,
# old.flc, other.fli, the images f1.png, cover.png, ..., clip.mp4, and
# anim.gif and anim.png (an animated GIF and an animated PNG of ball.flc). A line
# that fetches from the network reads ball.flc instead. Fails when a line
# exits with another status than 0.
#   check-readme-usage.sh FLIC README SAMPLES OTHER_FLI
set -uo pipefail
FLIC=$(realpath "$1")
README=$2
SAMPLES=$(realpath "$3")
OTHER_FLI=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0

# The tool as `flic` on the lines' PATH.
mkdir "$work/bin"
ln -s "$FLIC" "$work/bin/flic"

# What each line starts from.
mkdir "$work/start" "$work/start/samples"
cp "$SAMPLES"/ball-*.png "$work/start/samples/"
frames=("$SAMPLES"/ball-*.png)
(
  cd "$work/start" || exit 1
  i=0
  for name in f1 f2 cover f13 f14 new title a b x; do
    cp "${frames[i % ${#frames[@]}]}" "$name.png"
    i=$((i + 1))
  done
  "$FLIC" create -q ball.flc samples/ball-*.png && cp ball.flc old.flc &&
    "$FLIC" convert -q ball.flc anim.gif && "$FLIC" convert -q ball.flc anim.png &&
    cp "$OTHER_FLI" other.fli &&
    ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 3 clip.mp4
) || { echo "check-readme-usage: cannot make the files the lines start from"; exit 1; }

# The indented lines of the Usage section that run flic, without their comments.
lines=$(awk '/^## Usage/ { on = 1; next } /^## / { on = 0 } on && /^    / { print }' "$README" |
  sed -E 's/^ +//; s/ +# .*$//' | grep -E '(^|\| )flic ' | grep -v '^#')
[ -n "$lines" ] || { echo "check-readme-usage: no command line in the README's Usage section"; exit 1; }

count=0
while IFS= read -r line; do
  count=$((count + 1))
  rm -rf "$work/run"
  cp -r "$work/start" "$work/run"
  run=${line//curl -s https:\/\/example.org\/a.flc/cat ball.flc}
  # `out/` is the folder a pattern names; it is made here as a user would.
  mkdir -p "$work/run/out"
  # A line that creates a file makes it new (an existing one is replaced only with --force).
  if [[ $run =~ ^flic\ create\ ([^ ]+) ]]; then rm -f "$work/run/${BASH_REMATCH[1]}"; fi
  if ! output=$(cd "$work/run" && PATH="$work/bin:$PATH" bash -c "$run" 2>&1 < /dev/null); then
    echo "check-readme-usage: '$line' failed:"
    echo "$output"
    bad=1
  fi
done <<< "$lines"

[ $bad -eq 0 ] && echo "check-readme-usage: the Usage section's $count command lines run"
exit $bad
