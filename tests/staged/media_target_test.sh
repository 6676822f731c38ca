#!/usr/bin/env bash
# The one staging target makes everything the media ships: every file of the staged installer
# folder and of the media root is among the files Ninja builds for the target `media` (what
# scripts/wizard and scripts/demo build on a fresh clone), and no program or library built
# elsewhere carries the name of one of the media's programs (a build of that name would make
# another file).
#   media_target_test.sh <build folder> <ninja>
set -euo pipefail
build=$(cd "$1" && pwd)
ninja=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "media target: $*" >&2
  exit 1
}

cd "$build"
# Every file the target's graph makes or reads, as a path below the build folder: the inputs of
# its edges (explicit, implicit and order-only), followed through Ninja's queries level by level.
: >"$work/inputs"
printf '%s\n' media >"$work/level"
while [ -s "$work/level" ]; do
  xargs "$ninja" -t query <"$work/level" |
    awk '/^  input:/ { on = 1; next } /^  [a-z]/ { on = 0; next } on && /^    / { print $NF }' |
    sed "s|^$build/||" | sort -u >"$work/found"
  sort -u "$work/inputs" -o "$work/inputs"
  comm -13 "$work/inputs" "$work/found" >"$work/level"
  cat "$work/level" >>"$work/inputs"
done
sort -u "$work/inputs" -o "$work/inputs"
grep -qx 'media/Setup' "$work/inputs" || fail "Ninja lists no media/Setup among the inputs of media"

# The shipped files (the media root's Installer is a link to the staged folder itself).
find media media-root -path media-root/Installer -prune -o \( -type f -o -type l \) -print |
  sort >"$work/shipped"
[ -s "$work/shipped" ] || fail "nothing is staged in $build/media: build first"
missing=$(comm -23 "$work/shipped" "$work/inputs")
[ -z "$missing" ] || fail "the target media does not make these shipped files:
$missing"

# Programs and libraries linked outside the staged folders: none named like a shipped program,
# but for lib/plat.so, the full platform the tests and tools run on, which bears the shipped
# library's name on purpose (a module of the media loaded beside it finds it already loaded).
"$ninja" -t targets all | sed -n 's/^\(.*\): CXX_\(EXECUTABLE\|SHARED_LIBRARY\|MODULE_LIBRARY\)_LINKER.*/\1/p' |
  grep -v -e '^media/' -e '^media-root/' -e '^lib/plat\.so$' >"$work/others" || true
while IFS= read -r f; do
  name=$(basename "$f")
  if grep -q -e "/$name\$" "$work/shipped"; then
    clash=$(grep -e "/$name\$" "$work/shipped" | head -1)
    fail "$f is named like the media's $clash"
  fi
done <"$work/others"
echo "media target: $(wc -l <"$work/shipped") shipped files, all made by the target media"
