#!/usr/bin/env bash
# The installer's window under a Wayland compositor that leaves decorations to
# the program (Weston): with libdecor and its plugin the window has a title
# bar, seen in Weston's scene graph and on its screenshot; with libdecor turned
# off (SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR=0) the same check fails on all three
# counts, so that it is no check that passes whatever it is shown.
# VELKOR_KEEP_SHOTS=<folder> keeps both screenshots.
#
#   tests/wayland_decoration_test.sh CHECKOUT BUILD
set -uo pipefail
unset CDPATH
checkout=$(cd -P -- "${1:-$(dirname -- "$0")/..}" && pwd -P)
build=$(cd -P -- "${2:-$checkout/build}" && pwd -P)

tmp=$(mktemp -d "${VELKOR_TEST_TMP:-/tmp}/wayland-decoration.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$build/velkor-make-dump" "$tmp/dump" >/dev/null || { echo "FAIL: velkor-make-dump"; exit 1; }
mkdir -p "$tmp/home"
# The program on its first screen, in a home of its own.
program=(env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
    XDG_CACHE_HOME="$tmp/home/.cache" LANGUAGE=en
    "$build/synthetic/VelkorLauncher" --game "$tmp/dump" --install-dir "$tmp/install")
check="$checkout/scripts/lib/wayland-decoration-check.sh"

# Decorated.
"$check" --shot "$tmp/decorated.png" --timeout 120 "${program[@]}" >"$tmp/decorated.log" 2>&1
status=$?
cat "$tmp/decorated.log"
[ "$status" = 0 ] || fail "the development build's window is not decorated (exit $status)"
for found in "ok libdecor and its plugin are loaded" "ok Weston shows a title bar of" \
    "ok the screenshot shows the title bar"; do
    grep -q "$found" "$tmp/decorated.log" || fail "no '$found'"
done
pngcheck -q "$tmp/decorated.png" >/dev/null 2>&1 || fail "the screenshot is no valid PNG"

# Not decorated: libdecor turned off.
SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR=0 "$check" --shot "$tmp/plain.png" --timeout 120 "${program[@]}" \
    >"$tmp/plain.log" 2>&1
status=$?
cat "$tmp/plain.log"
[ "$status" = 1 ] || fail "without libdecor the check gives $status, not 1"
for found in "FAIL libdecor (is loaded but none of its plugins|is not loaded)" \
    "FAIL Weston shows no title bar above the window" "FAIL the screenshot shows the desktop"; do
    grep -q -E "$found" "$tmp/plain.log" || fail "without libdecor, no '$found'"
done
grep -q "the program's window is not on the output" "$tmp/plain.log" && fail "without libdecor, no window at all"
pngcheck -q "$tmp/plain.png" >/dev/null 2>&1 || fail "the screenshot without libdecor is no valid PNG"

if [ -n "${VELKOR_KEEP_SHOTS:-}" ]; then
    mkdir -p -- "$VELKOR_KEEP_SHOTS"
    cp -- "$tmp/decorated.png" "$VELKOR_KEEP_SHOTS/wayland-decorated.png"
    cp -- "$tmp/plain.png" "$VELKOR_KEEP_SHOTS/wayland-without-libdecor.png"
fi
[ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
