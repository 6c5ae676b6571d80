#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installation, and
# checks it as a user and a host writer would meet it: the tool runs in a
# clean environment and finds its filter and kernel, ignores the test hooks,
# and comes with its manual page and completion; the public headers compile
# as C and C++ and build a host on their own; the README's examples build
# with pkg-config and CMake and run; the Python module and its Pillow plug-in
# pass their tests; the libraries link nothing but the C and C++ runtimes
# and export what they always did. Nothing of the build tree is on any path.
#   check-install.sh CMAKE CXX BUILD SOURCE VERSION [CXXFLAGS...]
set -euo pipefail
CMAKE=$1 CXX=$2 BUILD=$3 SOURCE=$4 VERSION=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
fail() { echo "check-install: $*"; bad=1; }

"$CMAKE" --install "$BUILD" --prefix "$work/prefix" >/dev/null
# Wherever the installation goes, it still works.
mv "$work/prefix" "$work/moved"
p=$work/moved

major=${VERSION%%.*}
site=$(cd "$p" && echo lib/python3*/site-packages)
expected="bin/flic
include/flic/FilterRecords.h
include/flic/Morvix.h
include/flic/MorvixHost.h
include/flic/flic.h
lib/cmake/flic/flicConfig.cmake
lib/cmake/flic/flicConfigVersion.cmake
$(for l in flic fltflic morvix; do printf 'lib/lib%s.so\nlib/lib%s.so.%s\nlib/lib%s.so.%s\n' $l $l "$major" $l "$VERSION"; done)
lib/pkgconfig/flic-host.pc
lib/pkgconfig/flic.pc
$(for f in __init__ _capi _location _paths pillow; do echo "$site/flic/$f.py"; done)
share/bash-completion/completions/flic
share/man/man1/flic.1"
expected=$(sort <<< "$expected")
installed=$(cd "$p" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"

version=$(env -i "$p/bin/flic" --version) || fail "flic --version failed"
[ "$version" = "flic $VERSION" ] || fail "flic --version says '$version', not 'flic $VERSION'"
info=$(env -i "$p/bin/flic" info "$SOURCE/tests/corpus/pillow/a.fli") || fail "flic info failed"
[[ $info == *": FLI, 320x200, depth 8, 384 pages,"* ]] || fail "flic info says '$info'"

# The test hooks are not there: a write the test build would fail succeeds,
# and neither the tool nor a library (libflic writes through the same files
# library as the tool) holds the variables' names.
if ! env -i FLIC_DEBUG_FAIL_WRITE=1 FLIC_CHECK_LEAKS=1 "$p/bin/flic" create "$work/new.flc" \
     "$SOURCE"/samples/ball-01.png "$SOURCE"/samples/ball-02.png; then
  fail "create fails under FLIC_DEBUG_FAIL_WRITE=1"
fi
info=$(env -i "$p/bin/flic" info "$work/new.flc") || fail "flic info of the new file failed"
[[ $info == *": FLC, 96x64, depth 8, 2 pages,"* ]] || fail "the new file is not a 2-page FLC: $info"
for f in "$p/bin/flic" "$p"/lib/*.so.$VERSION; do
  ! grep -qa -e FLIC_DEBUG_FAIL_WRITE -e FLIC_CHECK_LEAKS -e FLIC_DEBUG_STOP -e FLIC_DEBUG_NAMED_TEMPS "$f" ||
    fail "$f holds a test hook"
done

cmp -s "$p/share/man/man1/flic.1" "$BUILD/docs/flic.1" || fail "the manual page is not the one built"
cmp -s "$p/share/bash-completion/completions/flic" "$BUILD/docs/flic.bash" || fail "the completion is not the one built"

# The libraries link the C and C++ runtimes and one another, nothing else
# (the tool alone links libpng, giflib and libimagequant), each by its
# versioned name; the filter exports its six entry points, libflic its
# flic_* functions, the kernel its krn* and morvix* services.
for lib in "$p"/lib/*.so.$VERSION; do
  name=$(basename "$lib" ".$VERSION")
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$name.$major" ] || fail "$lib is named '$soname', not $name.$major"
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
           grep -vxE 'lib(c|m|stdc\+\+|gcc_s)\.so\.[0-9]+|ld-linux.*|lib(morvix|fltflic)\.so\.'"$major" |
           { if [ $# -gt 0 ]; then grep -vE '^lib(asan|ubsan)\.so' || true; else cat; fi; } || true)  # a sanitizer build's runtimes
  [ -z "$needed" ] || fail "$lib links $needed"
done
exports() { nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort; }
[ "$(exports "$p/lib/libfltflic.so.$major" | tr '\n' ' ')" = "fltDeletePage fltFreeData fltGetStamp fltInfo fltLoad fltSave " ] ||
  fail "the filter exports $(exports "$p/lib/libfltflic.so.$major" | tr '\n' ' ')"
# The kernel's file versions are reached by weak references: the filter
# loads into a kernel without them, and then trusts no kept state.
strong=$(nm -D --undefined-only "$p/lib/libfltflic.so.$major" | awk '$1 == "U" && $2 ~ /^krnFileVersion/ { print $2 }')
[ -z "$strong" ] || fail "the filter needs $strong"
others=$(exports "$p/lib/libflic.so.$major" | grep -v '^flic_' || true)
[ -z "$others" ] || fail "libflic exports $others"
others=$(exports "$p/lib/libmorvix.so.$major" | grep -vE '^(krn|morvix|_Z[0-9]+morvix)' || true)
[ -z "$others" ] || fail "libmorvix exports $others"

# Every public header compiles on its own as C11 and as C++17 and C++20.
for h in "$p"/include/flic/*.h; do
  echo "#include <flic/$(basename "$h")>" > "$work/one.c"
  gcc -std=c11 -Wall -Wextra -Werror -pedantic -I"$p/include" -fsyntax-only "$work/one.c" ||
    fail "$(basename "$h") does not compile as C11"
  for std in c++17 c++20; do
    "$CXX" -std=$std -Wall -Wextra -Werror -I"$p/include" -fsyntax-only -x c++ "$work/one.c" ||
      fail "$(basename "$h") does not compile as $std"
  done
done

# A host in C, built with pkg-config's flic-host, loads the filter by the name
# that package gives and reads, writes and reads back through the entry points.
pc() { PKG_CONFIG_PATH="$p/lib/pkgconfig" pkg-config "$@"; }
filter=$(pc --variable=filter flic-host)
[ "$(readlink -f "$filter")" = "$(readlink -f "$p/lib/libfltflic.so.$major")" ] || fail "flic-host names the filter $filter"
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror "$@" "$SOURCE/tests/shell/host/host.c" -o "$work/host" $(pc --cflags --libs flic-host) ||
  fail "the C host does not build"
[ -x "$work/host" ] && { out=$(env -i "$work/host" "$filter" "$SOURCE/tests/corpus/pillow/a.fli" "$work/host.flc") || true
  [ "$out" = "1 320x200 same" ] || fail "the C host says '$out'"; }

# What follows runs the installed libraries in programs built without the
# sanitizers' flags and in Debian's Python: not in a sanitizer build.
if [ $# -eq 0 ]; then
# The README's examples, as printed: the C++ one built with CMake makes
# bar.flc, the C one built with pkg-config reads it, the Python one edits it.
readme() {  # the fenced block of language $1 in "Use it from your program"
  awk -v lang="$1" '/^## /{s = ($0 == "## Use it from your program")} s && $0 == "```" lang {b = 1; next}
                    b && /^```/ {exit} b' "$SOURCE/README.md"
}
command_before() {  # the command in backticks on the line that leads into the block of language $1
  awk -v lang="$1" '/^## /{s = ($0 == "## Use it from your program")} s && /\(`.*`\):$/ {c = $0}
                    s && $0 == "```" lang {print c; exit}' "$SOURCE/README.md" | sed 's/.*(`\(.*\)`):$/\1/'
}
mkdir -p "$work/example"
readme cmake > "$work/example/CMakeLists.txt"
readme cpp > "$work/example/bar.cpp"
readme c > "$work/example/pages.c"
readme python > "$work/example/example.py"
for f in CMakeLists.txt bar.cpp pages.c example.py; do [ -s "$work/example/$f" ] || fail "the README has no $f"; done
(cd "$work/example" && env -i PATH=/usr/bin:/bin CMAKE_PREFIX_PATH="$p" bash -c "{ $(command_before cpp); } >/dev/null") ||
  fail "the C++ example does not build"
(cd "$work/example" && env -i build/bar >/dev/null) || fail "the C++ example fails"
(cd "$work/example" && env -i PATH=/usr/bin:/bin PKG_CONFIG_PATH="$p/lib/pkgconfig" bash -c "$(command_before c)") ||
  fail "the C example does not build"
out=$(cd "$work/example" && env -i ./pages bar.flc 3) || fail "the C example fails"
[ "$out" = "64x48, 8 pages; the first pixel is #280000" ] || fail "the C example says '$out'"
out=$(cd "$work/example" && env -i PYTHONPATH="$p/$site" /usr/bin/python3 example.py) || fail "the Python example fails"
[ "$out" = $'FLC 64 48 8 80\n6' ] || fail "the Python example says '$out'"
out=$(cd "$work/example" && env -i ./pages bar.flc 9) || fail "the C example fails after Python's append"

# The Python module and its Pillow plug-in against the installed tool and ffmpeg.
env -i PATH=/usr/bin:/bin PYTHONPATH="$p/$site" FLIC_TEST_TOOL="$p/bin/flic" FLIC_TEST_CORPUS="$SOURCE/tests/corpus" \
  /usr/bin/python3 -m unittest discover -q -s "$SOURCE/tests/python" 2>"$work/python.log" ||
  fail "the Python tests fail: $(cat "$work/python.log")"

# bash-completion finds the completion of an installation in ~/.local, and of
# any other prefix with PREFIX/share on XDG_DATA_DIRS.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$work/home/.local"
  ln -s "$p/share" "$work/home/.local/share"
  probe='source /usr/share/bash-completion/bash_completion; __load_completion flic && complete -p flic'
  env -i HOME="$work/home" bash -c "$probe" >/dev/null 2>&1 || fail "bash-completion does not find flic in ~/.local"
  env -i HOME="$work" XDG_DATA_DIRS="$p/share" bash -c "$probe" >/dev/null 2>&1 ||
    fail "bash-completion does not find flic with PREFIX/share on XDG_DATA_DIRS"
else
  fail "bash-completion is not installed (scripts/setup.sh test installs it)"
fi
fi

[ $bad -eq 0 ] && echo "check-install: the installation in a moved prefix works"
exit $bad
