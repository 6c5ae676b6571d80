#!/usr/bin/env bash
# Builds the Debian packages, offline, with dpkg-deb, into build/package/debs:
#   flic          the tool, its manual page and its bash completion
#   libflic1      the libraries: libflic, the filter, the kernel
#   libflic-dev   the headers, the pkg-config files, the CMake package
#   python3-flic  the Python module and its Pillow plug-in
# from one Release build without tests, installed for /usr one component a
# package. The version is the project's (CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=build/package
OUT=$BUILD/debs
cmake -S . -B "$BUILD/build" -DCMAKE_BUILD_TYPE=Release -DFLIC_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD/build" -j"$(nproc)" >/dev/null
VERSION=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ARCH=$(dpkg --print-architecture)
rm -rf "$OUT" "$BUILD/root"
mkdir -p "$OUT"

# The Debian packages whose files a package's programs and libraries need.
depends_of() {
  local files=() f
  while IFS= read -r f; do files+=("$f"); done < <(find "$1" -type f \( -name '*.so.*' -o -path '*/bin/*' \))
  [ ${#files[@]} -gt 0 ] || return 0
  for f in $(objdump -p "${files[@]}" 2>/dev/null | awk '/NEEDED/ {print $2}' | sort -u); do
    case $f in libflic.so.*|libfltflic.so.*|libmorvix.so.*) continue ;; esac
    dpkg -S "*/$f" 2>/dev/null | head -1 | cut -d: -f1
  done | sort -u | paste -sd, | sed 's/,/, /g'
}

# package NAME COMPONENT SECTION DEPENDS SUMMARY
package() {
  local name=$1 component=$2 section=$3 depends=$4 summary=$5 root=$BUILD/root/$1
  DESTDIR="$PWD/$root" cmake --install "$BUILD/build" --component "$component" >/dev/null
  local found
  found=$(depends_of "$root")
  depends=$(printf '%s\n' "$depends" "$found" | grep -v '^$' | paste -sd, | sed 's/,/, /g')
  mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$name"
  cp LICENSE "$root/usr/share/doc/$name/copyright"
  cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $VERSION
Architecture: $ARCH
Section: $section
Priority: optional
Maintainer: the flic developers <flic@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Description: $summary
 FLI and FLC animations read, written and edited in place, never losing or
 damaging a file.
CONTROL
  [ "$component" = runtime ] && printf 'activate-noawait ldconfig\n' > "$root/DEBIAN/triggers"
  dpkg-deb --root-owner-group --build "$root" "$OUT/${name}_${VERSION}_${ARCH}.deb" >/dev/null
}

package libflic1 runtime libs "" "FLI and FLC animations: the libraries (libflic, the filter, the kernel)"
package libflic-dev dev libdevel "libflic1 (= $VERSION)" "FLI and FLC animations: headers, pkg-config files, CMake package"
package flic tool graphics "libflic1 (= $VERSION)" "FLI and FLC animations: the command-line tool"
package python3-flic python python "libflic1 (= $VERSION), python3" "FLI and FLC animations: the Python module and its Pillow plug-in"
ls "$OUT"
