#!/usr/bin/env bash
# Installs the Debian packages that a task needs, when missing:
#   setup.sh          building the flic tool, its libraries and its manual page
#   setup.sh test     that, and the tests, the sanitizer and valgrind runs, the
#                     fuzz targets and the benchmarks' build
#   setup.sh bench    that, and running the benchmarks against ffmpeg
set -euo pipefail

TOOL=(cmake g++ make pkg-config libpng-dev libgif-dev libimagequant-dev libdeflate-dev libxxhash-dev nlohmann-json3-dev)
TEST=(libgtest-dev libgmock-dev libbenchmark-dev ffmpeg clang libclang-rt-dev valgrind groff-base
      python3-pil python3-venv bash-completion strace xfsprogs xxd imagemagick gifsicle acl attr passwd
      chromium)
BENCH=(libbenchmark-dev ffmpeg time)

PACKAGES=("${TOOL[@]}")
case "${1:-}" in
  "") ;;
  test) PACKAGES+=("${TEST[@]}") ;;
  bench) PACKAGES+=("${BENCH[@]}") ;;
  *) echo "usage: setup.sh [test | bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
