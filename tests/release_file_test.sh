#!/usr/bin/env bash
# The single-file installer's start logic and scripts/release's refusals, seen
# from outside. The start logic is packed with the real makeself and the
# header of scripts/release-image around a stand-in program (a shell script
# that reports its arguments and environment and ends on request), so that
# every way of ending can be driven in a second; the full file with the real
# program is checked by scripts/release --check in clean Debian roots.
#
#   tests/release_file_test.sh CHECKOUT
set -uo pipefail
checkout=$(cd "${1:-$(dirname "$0")/..}" && pwd)
command -v makeself >/dev/null || { echo "makeself is not installed: skipped"; exit 77; }

tmp=$(mktemp -d "${VELKOR_TEST_TMP:-/tmp}/release-file.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { # WHAT ACTUAL WANTED
    [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}

# --- a file around a stand-in program -----------------------------------------
mkdir -p "$tmp/image/usr/bin" "$tmp/image/payload"
cat >"$tmp/image/usr/bin/VelkorLauncher" <<'EOF'
#!/bin/sh
printf 'APPDIR=%s\nAPPIMAGE=%s\n' "$APPDIR" "$APPIMAGE" >"$REPORT"
for a in "$@"; do printf 'arg=%s\n' "$a" >>"$REPORT"; done
echo "stdin=$(head -c 5)" >>"$REPORT"
echo "log line" >"$(dirname "$0")/VelkorSetup.log"
trap 'echo got=TERM >>"$REPORT"; exit 0' TERM
trap 'echo got=HUP >>"$REPORT"; exit 0' HUP
case "$1" in
    wait) touch "$REPORT.up"; i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; echo got=nothing >>"$REPORT" ;;
    code) exit "$2" ;;
esac
EOF
chmod 0755 "$tmp/image/usr/bin/VelkorLauncher"
head -c 300000 /dev/urandom >"$tmp/image/payload/data.bin"
file="$tmp/out/Velkor Setup.run"
mkdir -p "$tmp/out"
VELKOR_START_SCRIPT="$checkout/scripts/release-image/start.sh" TMPDIR="$tmp" \
    makeself --header "$checkout/scripts/release-image/makeself-header.sh" --sha256 --nomd5 --gzip \
    --nox11 --tar-quietly --quiet "$tmp/image" "$file" "test" ./usr/bin/VelkorLauncher >/dev/null \
    || { echo "FAIL: makeself"; exit 1; }

home="$tmp/home"
run_env=(env -u XDG_CACHE_HOME -u VELKOR_UNPACK_DIR HOME="$home" REPORT="$tmp/report" VELKOR_SETUP_LANGUAGE=en)
left() { ls -A "$home/.cache/velkor-setup" 2>/dev/null | tr '\n' ' '; }

# --- a normal run: arguments, environment, standard input, exit code ------------
mkdir -p "$home"
printf 'hello' | (cd "$tmp/out" && "${run_env[@]}" "./Velkor Setup.run" code 3 "two words" '$HOME')
expect "exit code passed back" "$?" 3
expect "APPIMAGE is the file" "$(sed -n 's/^APPIMAGE=//p' "$tmp/report")" "$file"
case "$(sed -n 's/^APPDIR=//p' "$tmp/report")" in
    "$home/.cache/velkor-setup/run."*) ;;
    *) fail "APPDIR below ~/.cache/velkor-setup: $(cat "$tmp/report")" ;;
esac
expect "arguments unchanged" "$(sed -n 's/^arg=//p' "$tmp/report" | tr '\n' '|')" 'code|3|two words|$HOME|'
expect "standard input reaches the program" "$(sed -n 's/^stdin=//p' "$tmp/report")" hello
expect "nothing left after a normal end" "$(left)" ""
expect "the log is kept" "$(cat "$home/.cache/VelkorSetup.log" 2>/dev/null)" "log line"

# --- --help, --check, --extract --------------------------------------------------
help=$("${run_env[@]}" "$file" --help)
expect "--help exit code" "$?" 0
for word in --game --install-dir --autostart --autofinish --shots --check "--extract DIR" VELKOR_UNPACK_DIR; do
    grep -q -e "$word" <<<"$help" || fail "--help does not mention $word"
done
"${run_env[@]}" "$file" --check >/dev/null
expect "--check of an intact file" "$?" 0
"${run_env[@]}" "$file" --extract "$tmp/extracted" >/dev/null
expect "--extract exit code" "$?" 0
cmp -s "$tmp/extracted/payload/data.bin" "$tmp/image/payload/data.bin" || fail "--extract does not unpack the payload"

# --- signals to the file while the program runs ----------------------------------
# SIGINT reaches the program as SIGTERM (a background program ignores SIGINT).
for case in "TERM TERM 143" "HUP HUP 129" "INT TERM 130"; do
    read -r sig got code <<<"$case"
    rm -f "$tmp/report" "$tmp/report.up"
    python3 - "$sig" "$tmp/report" "${run_env[@]}" "$file" wait <<'EOF'
import os, signal, subprocess, sys, time
sig = getattr(signal, "SIG" + sys.argv[1])
up = sys.argv[2]
p = subprocess.Popen(sys.argv[3:])
deadline = time.time() + 60
while not os.path.exists(up + ".up") and time.time() < deadline:
    time.sleep(0.02)
p.send_signal(sig)
try:
    p.wait(timeout=40)
except subprocess.TimeoutExpired:
    p.kill()
    p.wait()
    sys.exit(200)
sys.exit(128 - p.returncode if p.returncode < 0 else p.returncode)
EOF
    expect "SIG$sig: the file ends by the same signal" "$?" "$code"
    expect "SIG$sig: the program got SIG$got" "$(sed -n 's/^got=//p' "$tmp/report")" "$got"
    expect "SIG$sig: nothing left" "$(left)" ""
done

# --- a killed run's folder is removed by the next start --------------------------
mkdir -p "$home/.cache/velkor-setup/run.999999999/usr" "$home/.cache/velkor-setup/run.notapid"
"${run_env[@]}" "$file" code 0
expect "leftovers of a killed run removed, other names kept" "$(left)" "run.notapid "
rm -rf "$home/.cache/velkor-setup"

# --- damaged and cut-off files are refused before anything is written ------------
size=$(stat -c %s "$file")
cp "$file" "$tmp/damaged.run"
printf '\xff' | dd of="$tmp/damaged.run" bs=1 seek=$((size / 2)) conv=notrunc status=none
head -c $((size - 1000)) "$file" >"$tmp/truncated.run"
chmod 0755 "$tmp/damaged.run" "$tmp/truncated.run"
for bad in damaged truncated; do
    rm -f "$tmp/report"
    msg=$("${run_env[@]}" "$tmp/$bad.run" code 0 2>&1)
    expect "$bad file: exit code" "$?" 1
    grep -q "damaged or incomplete" <<<"$msg" || fail "$bad file: no clear message: $msg"
    [ ! -e "$tmp/report" ] || fail "$bad file: the program ran"
    [ ! -e "$home/.cache/velkor-setup" ] || fail "$bad file: a folder was made"
done

# The installer's language rule holds for the file's own messages.
msg=$("${run_env[@]}" VELKOR_SETUP_LANGUAGE= LANGUAGE=pt_BR LANG=en_US.UTF-8 "$tmp/damaged.run" 2>&1)
grep -q "danificado ou incompleto" <<<"$msg" || fail "damaged file, LANGUAGE=pt_BR: not in Portuguese: $msg"
grep -q -e "--extract PASTA" <<<"$("${run_env[@]}" VELKOR_SETUP_LANGUAGE=pt_BR "$file" --help)" \
    || fail "--help with VELKOR_SETUP_LANGUAGE=pt_BR: not in Portuguese"

# --- a cache folder mounted noexec (needs root for the mount) --------------------
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    mkdir -p "$tmp/noexec"
    out=$("${run_env[@]}" unshare --mount sh -c '
        mount -t tmpfs -o noexec tmpfs "$1" || exit 99
        rm -f "$REPORT"
        XDG_CACHE_HOME=$1 "$2" code 0 || echo "exit=$?"
        sed -n "s/^APPDIR=//p" "$REPORT"
        VELKOR_UNPACK_DIR=$1 "$2" code 0 2>&1; echo "exit=$?"' sh "$tmp/noexec" "$file" 2>&1 \
        < /dev/null)
    # shellcheck disable=SC2154
    if ! grep -q '^exit=99' <<<"$out"; then
        grep -q "^/var/tmp/velkor-setup-0/run\." <<<"$out" || fail "noexec cache: not unpacked below /var/tmp: $out"
        grep -q "VELKOR_UNPACK_DIR .* does not allow running programs" <<<"$out" || fail "noexec VELKOR_UNPACK_DIR: no clear message: $out"
        grep -q "^exit=1" <<<"$out" || fail "noexec VELKOR_UNPACK_DIR: exit code: $out"
        [ -z "$(ls -A /var/tmp/velkor-setup-0 2>/dev/null)" ] || fail "noexec cache: /var/tmp leftovers"
    fi
    # Too little room: refused by makeself's room check, the program never runs.
    out=$("${run_env[@]}" unshare --mount sh -c '
        mount -t tmpfs -o size=128k tmpfs "$1" || exit 99
        rm -f "$REPORT"
        VELKOR_UNPACK_DIR=$1 "$2" code 0 2>&1; echo "exit=$?"
        [ -e "$REPORT" ] && echo "the program ran"
        echo "left:$(ls -A "$1")"' sh "$tmp/noexec" "$file" 2>&1 </dev/null)
    if ! grep -q '^exit=99' <<<"$out"; then
        grep -q "Not enough space" <<<"$out" || fail "too little room: no clear message: $out"
        grep -q "^exit=1$" <<<"$out" || fail "too little room: exit code: $out"
        grep -q "^left:$" <<<"$out" || fail "too little room: a folder was left: $out"
        ! grep -q "the program ran" <<<"$out" || fail "too little room: the program ran"
    fi
fi

# --- scripts/release refuses bad input with one line, exit 1, no file -------------
release="$checkout/scripts/release"
mkdir -p "$tmp/empty" "$tmp/bin"
for tool in /usr/bin/* /bin/*; do
    case "${tool##*/}" in makeself|mmdebstrap|debootstrap) ;; *) ln -sf "$tool" "$tmp/bin/${tool##*/}" 2>/dev/null ;; esac
done
while IFS='|' read -r what path args; do
    out="$tmp/refused/x.run"
    rm -rf "$tmp/refused"
    # shellcheck disable=SC2086
    msg=$(PATH="$path" "$release" $args --out "$out" 2>&1 >/dev/null)
    code=$?
    expect "$what: exit code" "$code" 1
    expect "$what: one line" "$(printf '%s\n' "$msg" | wc -l)" 1
    [ ! -e "$out" ] || fail "$what: a file under the output name"
done <<EOF
a payload folder that does not exist|$PATH|--payload $tmp/missing
an empty payload folder|$PATH|--payload $tmp/empty
a version with a slash|$PATH|--version a/b
a version starting with a dash|$PATH|--version -x
no makeself|$tmp/bin|
EOF
msg=$("$release" --version "a b" --out "$tmp/refused/x.run" 2>&1 >/dev/null)
expect "a version with a space: exit code" "$?" 1
[ ! -e "$tmp/refused/x.run" ] || fail "a version with a space: a file under the output name"
msg=$("$release" --out /proc/velkor/x.run 2>&1 >/dev/null)
expect "an output folder that cannot be written: exit code" "$?" 1
expect "an output folder that cannot be written: one line" "$(printf '%s\n' "$msg" | wc -l)" 1

if [ "$failures" = 0 ]; then echo "release file: all checks passed"; exit 0; fi
echo "release file: $failures check(s) failed"
exit 1
