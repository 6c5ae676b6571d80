#!/usr/bin/env bash
# The long fuzz run: every target (or those named) for 10 minutes each.
#   scripts/fuzz-long.sh [target ...]
set -euo pipefail
exec bash "$(dirname "$0")/fuzz.sh" 600 "$@"
