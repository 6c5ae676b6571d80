#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installation, and
# checks it as a user and a host writer would meet it: the tool runs in a
# clean environment and finds its filter and kernel, ignores the test hooks,
# and comes with its manual page and completion; the public headers build a
# host on their own; the filter and the kernel link no picture library.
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

expected="bin/flic
include/flic/FilterRecords.h
include/flic/Morvix.h
include/flic/MorvixHost.h
lib/libfltflic.so
lib/libmorvix.so
share/bash-completion/completions/flic
share/man/man1/flic.1"
installed=$(cd "$p" && find . -type f -printf '%P\n' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"

version=$(env -i "$p/bin/flic" --version) || fail "flic --version failed"
[ "$version" = "flic $VERSION" ] || fail "flic --version says '$version', not 'flic $VERSION'"
info=$(env -i "$p/bin/flic" info "$SOURCE/tests/corpus/pillow/a.fli") || fail "flic info failed"
[[ $info == *": FLI, 320x200, depth 8, 384 pages,"* ]] || fail "flic info says '$info'"

# The test hooks are not there: a write the test build would fail succeeds,
# and the binary does not hold the variables' names.
if ! env -i FLIC_DEBUG_FAIL_WRITE=1 FLIC_CHECK_LEAKS=1 "$p/bin/flic" create "$work/new.flc" \
     "$SOURCE"/samples/ball-01.png "$SOURCE"/samples/ball-02.png; then
  fail "create fails under FLIC_DEBUG_FAIL_WRITE=1"
fi
info=$(env -i "$p/bin/flic" info "$work/new.flc") || fail "flic info of the new file failed"
[[ $info == *": FLC, 96x64, depth 8, 2 pages,"* ]] || fail "the new file is not a 2-page FLC: $info"
for f in "$p/bin/flic" "$p"/lib/*.so; do
  ! grep -qa -e FLIC_DEBUG_FAIL_WRITE -e FLIC_CHECK_LEAKS "$f" || fail "$f holds a test hook"
done

cmp -s "$p/share/man/man1/flic.1" "$BUILD/docs/flic.1" || fail "the manual page is not the one built"
cmp -s "$p/share/bash-completion/completions/flic" "$BUILD/docs/flic.bash" || fail "the completion is not the one built"

# The filter and the kernel link no picture library (the tool alone links
# libpng, giflib and libimagequant).
for lib in "$p"/lib/*.so; do
  needed=$(readelf -d "$lib" | grep NEEDED || true)
  ! grep -qE 'imagequant|png|gif' <<< "$needed" || fail "$lib links a picture library: $needed"
done

# A host written against the installed headers alone, linked with the
# installed kernel, loads the installed filter and reads a file.
cat > "$work/host.cpp" <<'HOST'
#include <dlfcn.h>
#include <cstdio>
#include <flic/MorvixHost.h>
int main(int, char** argv) {
    void* filter = dlopen(argv[1], RTLD_NOW);
    if (filter == nullptr) return 2;
    auto info = reinterpret_cast<FltInfoFn>(dlsym(filter, "fltInfo"));
    auto freeData = reinterpret_cast<FltFreeDataFn>(dlsym(filter, "fltFreeData"));
    int64_t file = krnFileOpen(argv[2], KRN_O_RDONLY, KRN_S_IREAD);
    FileInfoRecord record{};
    FilterDataBlock data{};
    PageOptions page{0, 1};
    InfoRequest request{file, &record, &data, &page};
    int32_t result = info(&request);
    if (data.state != nullptr) freeData(data.state, 0);
    krnFileClose(file);
    std::printf("%d %dx%d %d pages, at most %d\n", result, record.width, record.height, record.pageCount,
                FLT_MAX_PAGES);
    return result == FLT_OK ? 0 : 1;
}
HOST
"$CXX" -std=c++20 -Wall -Wextra -Werror "$@" -I"$p/include" "$work/host.cpp" -o "$work/host" \
  -L"$p/lib" -lmorvix -ldl -Wl,-rpath,"$p/lib" || fail "a host does not build from the installed headers"
[ -x "$work/host" ] && { out=$("$work/host" "$p/lib/libfltflic.so" "$SOURCE/tests/corpus/pillow/a.fli") || true
  [ "$out" = "1 320x200 384 pages, at most 4000" ] || fail "the host read '$out'"; }

[ $bad -eq 0 ] && echo "check-install: the installation in a moved prefix works"
exit $bad
