#!/usr/bin/env bash
# Checks the test corpus against its provenance table: every file listed in
# tests/corpus/PROVENANCE.md is there with the size and SHA-256 recorded, and
# no FLIC file is there that the table does not list.
#   tests/shell/check-corpus.sh [corpus folder]
set -euo pipefail
CORPUS=${1:-$(dirname "$0")/../corpus}
cd "$CORPUS"

# Rows of the Files table: | `path` | repo | path in repo | commit | size | `sha256` | ...
listed=$(awk -F'|' '$2 ~ /^ `[^`]+` $/ && $7 ~ /`[0-9a-f]+`/ {
  gsub(/[ `]/, "", $2); gsub(/[ `]/, "", $6); gsub(/[ `]/, "", $7); print $2, $6, $7 }' PROVENANCE.md)
[ -n "$listed" ] || { echo "check-corpus: no file rows in PROVENANCE.md"; exit 1; }

bad=0
while read -r path size sum; do
  if [ ! -f "$path" ]; then echo "check-corpus: $path is listed but missing"; bad=1; continue; fi
  [ "$(stat -c %s "$path")" = "$size" ] || { echo "check-corpus: $path is not $size bytes"; bad=1; }
  [ "$(sha256sum "$path" | cut -d' ' -f1)" = "$sum" ] || { echo "check-corpus: $path has another SHA-256"; bad=1; }
done <<< "$listed"

paths=$(cut -d' ' -f1 <<< "$listed")
while read -r path; do
  grep -qxF "$path" <<< "$paths" || { echo "check-corpus: $path is not in PROVENANCE.md"; bad=1; }
done < <(find . -type f ! -name '*.md' -printf '%P\n')

[ $bad -eq 0 ] && echo "check-corpus: $(wc -l <<< "$listed") files match PROVENANCE.md"
exit $bad
