#!/bin/sh
# Link launcher of the programs and libraries the media ships (cmake/Mirel.cmake): runs the link,
# then moves the linked file's debug information to <symbols>/.build-id/xx/rest.debug, where gdb
# finds it by the file's build id (set debug-file-directory <symbols>), also for a node's copy.
# A media ships without debug information, and the engine copies the media to every node.
#   split_debug.sh <objcopy> <readelf> <symbols folder> <link command...>
set -eu
objcopy=$1
readelf=$2
symbols=$3
shift 3
"$@"
out=
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
[ -n "$out" ] || exit 0
id=$("$readelf" -n "$out" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p' | head -n 1)
if [ -z "$id" ]; then
  echo "split_debug.sh: $out has no build id" >&2
  rm -f "$out"
  exit 1
fi
dir=$symbols/.build-id/$(printf %s "$id" | cut -c1-2)
debug=$dir/$(printf %s "$id" | cut -c3-).debug
mkdir -p "$dir"
# A failed split leaves no output, so the next build links again.
if ! "$objcopy" --only-keep-debug "$out" "$debug" ||
  ! "$objcopy" --strip-debug "$out"; then
  rm -f "$out" "$debug"
  exit 1
fi
# The file of the output's previous link goes, so relinking does not fill the folder.
mkdir -p "$symbols/.last"
last=$symbols/.last/$(printf %s "$out" | tr / %)
if [ -f "$last" ]; then
  old=$(cat "$last")
  [ "$old" = "$debug" ] || rm -f "$old"
fi
printf '%s\n' "$debug" >"$last"
