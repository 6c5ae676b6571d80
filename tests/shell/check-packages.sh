#!/usr/bin/env bash
# The Debian packages that scripts/package.sh made, unpacked into a
# throw-away root: the tool runs from it, a host built with pkg-config from
# it runs, the Python module imports from it, and each file lies where its
# package should hold it (the completion where bash-completion looks on the
# system, the libraries in the multiarch folder).
#   check-packages.sh DEBS SOURCE VERSION
set -euo pipefail
DEBS=$1 SOURCE=$2 VERSION=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "check-packages: $*"; bad=1; }
root=$work/root
for deb in "$DEBS"/*.deb; do dpkg -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=$root/usr/lib/$multiarch

out=$(env -i "$root/usr/bin/flic" --version) || fail "flic --version fails"
[ "$out" = "flic $VERSION" ] || fail "flic --version says '$out'"
for file in usr/share/bash-completion/completions/flic usr/share/man/man1/flic.1 usr/include/flic/flic.h \
            "usr/lib/$multiarch/libflic.so.1" "usr/lib/$multiarch/pkgconfig/flic.pc" \
            "usr/lib/$multiarch/cmake/flic/flicConfig.cmake" usr/lib/python3/dist-packages/flic/__init__.py; do
  [ -e "$root/$file" ] || fail "no package holds /$file"
done
grep -q '^prefix=/usr$' "$lib/pkgconfig/flic.pc" || fail "flic.pc does not name the prefix /usr"

# A host built with pkg-config against the unpacked root (the run path stands
# in for the system's library folder the packages would install into).
pc() { PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config "$@"; }
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Werror "$SOURCE/tests/shell/host/host.c" -o "$work/host" $(pc --cflags --libs flic-host) \
  -Wl,-rpath,"$lib" || fail "a host does not build with pkg-config"
[ -x "$work/host" ] && { out=$(env -i "$work/host" "$(pc --variable=filter flic-host)" \
  "$SOURCE/tests/corpus/pillow/a.fli" "$work/new.flc") || true
  [ "$out" = "1 320x200 same" ] || fail "the host says '$out'"; }

out=$(cd "$work" && env -i PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
      "import flic, flic.pillow; print(flic.version())") || fail "python3 -c 'import flic' fails"
[ "$out" = "$VERSION" ] || fail "the Python module says '$out'"

[ $bad -eq 0 ] && echo "check-packages: the packages work from a throw-away root"
exit $bad
