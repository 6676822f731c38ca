#!/usr/bin/env bash
# The staged installer folder, copied to a fresh folder, runs with the build tree out of reach:
# every program and library finds the platform library beside it, never through the build tree.
#   copied_media_test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installer folder and, beside it, the tools and the full platform they run on (their run
# path points at ../lib, then ../media).
cp -a "$build/media" "$work/media"
cp -a "$build/bin" "$work/bin"
cp -a "$build/lib" "$work/lib"

fail() {
  echo "copied media: $*" >&2
  exit 1
}

# The installer folder holds only what a media ships (the engine copies it to every node):
# programs and libraries, the key-tree files, the language folders and the packages.
while IFS= read -r -d '' f; do
  rel=${f#"$build/media/"}
  case "$rel" in
    Packages/* | enu/* | jpn/*) continue ;;
    */*) ;;
    *.xml) continue ;;
  esac
  head -c 4 "$f" | grep -q 'ELF' || fail "the staged installer folder holds $rel, which no media ships"
done < <(find "$build/media" -type f -print0)

# No program or library of the copy names a folder of the build tree as a run path.
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q 'ELF' || continue
  paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$paths" in
    *"$build"*) fail "$f has a run path into the build tree: $paths" ;;
  esac
done < <(find "$work" -type f -print0)

# The runs themselves, in a mount namespace where the build tree is an empty folder (as if it
# had been renamed away); other tests that use the build tree go on undisturbed.
cat > "$work/runs.sh" <<'RUNS'
set -euo pipefail
cd "$1"
./bin/mirel-sim init dom >/dev/null
# Whole outputs first: a reader that stops early would fail the writer.
registry=$(./bin/mirel-sim show-registry dom MASTER)
[[ $registry == *SOFTWARE* ]] || { echo "mirel-sim showed no registry"; exit 1; }
tree=$(./bin/keytree --utf8 media/productInformation.xml)
[[ $tree == *"<"* ]] || { echo "keytree wrote no key tree"; exit 1; }
MIREL_SIM_ROOT=$PWD/dom ./media/Manager
# The node service program loads: started outside a service database it says so and ends.
svc=$(MIREL_SIM_ROOT=$PWD/dom ./media/daRuzozuvod 2>&1 || true)
[[ $svc == *"not started as a service"* ]] || { echo "daRuzozuvod did not run: $svc"; exit 1; }
echo "runs: ok"
RUNS
if unshare -m true 2>/dev/null; then
  out=$(unshare -m sh -c 'mount -t tmpfs none "$1" && exec bash "$2/runs.sh" "$2"' sh "$build" "$work" 2>&1) ||
    fail "a copied program failed: $out"
  [ "$(ls -A "$build" | head -1)" != "" ] || fail "the build tree itself was hidden"
else
  # Without mount namespaces: the same runs, with the loader showing where plat.so came from.
  out=$(LD_DEBUG=libs bash "$work/runs.sh" "$work" 2>&1) || fail "a copied program failed: $out"
  if echo "$out" | grep 'trying file=.*plat.so' | grep -q "$build"; then
    fail "a copied program looked for plat.so in the build tree"
  fi
fi
echo "$out" | grep -q 'runs: ok' || fail "runs did not finish: $out"
echo "copied media: the copy ran without the build tree"
