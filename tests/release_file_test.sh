#!/usr/bin/env bash
# The single-file installer's start logic and scripts/release's refusals, seen
# from outside. Files are made with velkor-make-setup-file around a stand-in
# program (a shell script that reports its arguments and environment and ends
# on request), so that every way of ending can be driven in a second, and
# around the real program, for what the program does with the file (--list,
# --extract, the lock on its folder). The full release file is checked by
# scripts/release --check in clean Debian roots.
#
#   tests/release_file_test.sh CHECKOUT BUILD
set -uo pipefail
unset CDPATH
checkout=$(cd -P -- "${1:-$(dirname -- "$0")/..}" && pwd -P)
build=$(cd -P -- "${2:-$checkout/build}" && pwd -P)

tmp=$(mktemp -d "${VELKOR_TEST_TMP:-/tmp}/release-file.XXXXXX" 2>/dev/null || mktemp -d)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { # WHAT ACTUAL WANTED
    [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}

# --- a payload, a stand-in program and the real one --------------------------------
mkdir -p "$tmp/payload/data" "$tmp/payload/bin"
head -c 300000 /dev/urandom >"$tmp/payload/data/noise.bin"
seq 1 200000 >"$tmp/payload/data/numbers.txt"
# Files with much in common (stretches of one text of random digits), which
# the pack's dictionary holds once.
mkdir -p "$tmp/payload/text"
python3 -c 'import random, sys
r = random.Random(7)
w = "".join(r.choice("0123456789abcdef") for _ in range(1 << 20))
for i in range(8):
    open("%s/text/part-%d.txt" % (sys.argv[1], i), "w").write(w[i * 99991:i * 99991 + (256 << 10)])' "$tmp/payload"
printf '#!/bin/sh\necho tool\n' >"$tmp/payload/bin/tool"
chmod 0755 "$tmp/payload/bin/tool"
ln -s numbers.txt "$tmp/payload/data/link.txt"
"$build/velkor-make-payload" --tag t1 "$tmp/payload" >/dev/null || { echo "FAIL: velkor-make-payload"; exit 1; }
cat >"$tmp/standin" <<'STANDIN'
#!/bin/sh
printf 'APPDIR=%s\nAPPIMAGE=%s\n' "$APPDIR" "$APPIMAGE" >"$REPORT"
for a in "$@"; do printf 'arg=%s\n' "$a" >>"$REPORT"; done
echo "stdin=$(head -c 5)" >>"$REPORT"
trap 'echo got=TERM >>"$REPORT"; exit 0' TERM
trap 'echo got=HUP >>"$REPORT"; exit 0' HUP
case "$1" in
    wait) touch "$REPORT.up"; i=0; while [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done; echo got=nothing >>"$REPORT" ;;
    code) exit "$2" ;;
esac
STANDIN
chmod 0755 "$tmp/standin"
mkdir -p "$tmp/out"
make_file() { # PROGRAM FILE
    "$build/velkor-make-setup-file" --start-script "$checkout/scripts/release-image/start.sh" --program "$1" \
        --level 3 --out "$2" "$tmp/payload" >/dev/null || { echo "FAIL: velkor-make-setup-file"; exit 1; }
}
file="$tmp/out/Velkor Setup.run"
real="$tmp/out/real.run"
make_file "$tmp/standin" "$file"
make_file "$build/synthetic/VelkorLauncher" "$real"

home="$tmp/home"
run_env=(env -u XDG_CACHE_HOME -u VELKOR_UNPACK_DIR -u APPDIR -u APPIMAGE HOME="$home" REPORT="$tmp/report"
    VELKOR_SETUP_LANGUAGE=en SDL_VIDEODRIVER=offscreen)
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
[ ! -e "$home/.cache/velkor-setup" ] || fail "the unpack folder itself is left"

# Started by a relative path with CDPATH exported, without the execute bit
# through sh, and with a dd, a tar and decompressors on PATH that fail loudly:
# none of them matters.
mkdir -p "$tmp/badtools"
for tool in dd tar gzip zstd xz bzip2; do
    printf '#!/bin/sh\necho "%s: broken" >&2\nexit 1\n' "$tool" >"$tmp/badtools/$tool"
    chmod 0755 "$tmp/badtools/$tool"
done
cp "$file" "$tmp/out/noexec.run"
chmod 0644 "$tmp/out/noexec.run"
(cd "$tmp/out" && CDPATH=.:/usr PATH="$tmp/badtools:$PATH" "${run_env[@]}" ./"Velkor Setup.run" code 0 </dev/null)
expect "CDPATH and a failing dd/tar on PATH: the file runs" "$?" 0
(cd "$tmp/out" && CDPATH=.:/usr "${run_env[@]}" sh noexec.run code 5 </dev/null)
expect "sh FILE without the execute bit" "$?" 5
msg=$(cd "$tmp/out" && "${run_env[@]}" sh <"$tmp/out/noexec.run" 2>&1)
expect "started from standard input: exit code" "$?" 1
grep -q "must be started as a file" <<<"$msg" || fail "started from standard input: no clear message: $msg"

# --- --help, --check ----------------------------------------------------------------
help=$("${run_env[@]}" "$file" --help)
expect "--help exit code" "$?" 0
for word in --game --install-dir --autostart --autofinish --shots --check "--extract DIR" VELKOR_UNPACK_DIR; do
    grep -q -e "$word" <<<"$help" || fail "--help does not mention $word"
done
! grep -q -e "--target\|--noexec\|makeself" <<<"$help" || fail "--help names switches the file does not have"
"${run_env[@]}" "$file" --check >/dev/null
expect "--check of an intact file" "$?" 0

# --- damaged and cut-off files ------------------------------------------------------
size=$(stat -c %s "$real")
flip() { # FILE OFFSET: changes one byte (without dd)
    python3 -c 'import sys; f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); b=f.read(1); f.seek(int(sys.argv[2])); f.write(bytes([b[0]^0x5a]))' "$1" "$2"
}
help_at=$(grep -a -b -o "Switches of this file itself" "$real" | head -n1 | cut -d: -f1)
cp "$real" "$tmp/header.run"; flip "$tmp/header.run" "$help_at"
cp "$real" "$tmp/payload.run"; flip "$tmp/payload.run" $((size - 200000))
cp "$real" "$tmp/sum.run"; flip "$tmp/sum.run" $((size - 3))
head -c $((size - 1000)) "$real" >"$tmp/truncated.run"
head -c $((size / 2)) "$real" >"$tmp/half.run"
chmod 0755 "$tmp"/*.run
for bad in header payload sum truncated half; do
    msg=$("${run_env[@]}" "$tmp/$bad.run" --check 2>&1)
    expect "$bad byte/cut: --check exit code" "$?" 1
    grep -q "damaged or incomplete" <<<"$msg" || fail "$bad: --check gives no clear message: $msg"
done
# At start: what runs (start logic and program) is checked, and a file cut
# short is refused, before anything is written; --list and --info too.
for bad in header truncated half; do
    for how in "--autostart --autofinish" --list --info; do
        # shellcheck disable=SC2086
        msg=$("${run_env[@]}" "$tmp/$bad.run" $how 2>&1 </dev/null)
        expect "$bad file, $how: exit code" "$?" 1
        grep -q "damaged or incomplete" <<<"$msg" || fail "$bad file, $how: no clear message: $msg"
        [ ! -e "$home/.cache/velkor-setup" ] || fail "$bad file, $how: a folder was made"
    done
done

# The installer's language rule holds for the file's own messages.
msg=$("${run_env[@]}" VELKOR_SETUP_LANGUAGE= LANGUAGE=pt_BR LANG=en_US.UTF-8 "$tmp/half.run" 2>&1)
grep -q "danificado ou incompleto" <<<"$msg" || fail "damaged file, LANGUAGE=pt_BR: not in Portuguese: $msg"
grep -q -e "--extract PASTA" <<<"$("${run_env[@]}" VELKOR_SETUP_LANGUAGE=pt_BR "$file" --help)" \
    || fail "--help with VELKOR_SETUP_LANGUAGE=pt_BR: not in Portuguese"

# --- --list, --info and --extract with the real program ------------------------------
list=$("${run_env[@]}" "$real" --list </dev/null)
expect "--list exit code" "$?" 0
for path in data/noise.bin data/numbers.txt "data/link.txt -> numbers.txt" bin/tool; do
    grep -q -e "$path" <<<"$list" || fail "--list does not name $path: $list"
done
grep -q -E "\(the pack's dictionary; files made with it: [1-9][0-9]*\)" <<<"$list" \
    || fail "--list does not show the dictionary: $list"
info=$("${run_env[@]}" "$real" --info </dev/null)
grep -q "version: t1" <<<"$info" || fail "--info does not give the version"
grep -q -E "^dictionary: [0-9.]+ MiB \([0-9.]+ MiB stored, zstd\); files made with it: [1-9][0-9]*$" <<<"$info" \
    || fail "--info does not show the dictionary: $info"
expect "nothing left after --list and --info" "$(left)" ""
out=$(cd "$tmp" && "${run_env[@]}" "$real" --extract "new dir" </dev/null)
expect "--extract exit code" "$?" 0
expect "--extract says where, quoted and absolute" "$out" \
    "real.run: unpacked into '$tmp/new dir' (start it with: APPDIR='$tmp/new dir' '$tmp/new dir/usr/bin/VelkorLauncher')"
diff -r --no-dereference "$tmp/payload" "$tmp/new dir/payload" >/dev/null || fail "--extract does not lay out the payload"
cmp -s "$tmp/new dir/usr/bin/VelkorLauncher" "$build/synthetic/VelkorLauncher" || fail "--extract: not the program"
expect "--extract keeps modes" "$(stat -c %a "$tmp/new dir/payload/bin/tool")" 755
# The folder it gives installs as it is: the program finds the payload there.
grep -q "files: " <<<"$(env -u APPIMAGE APPDIR="$tmp/new dir" "$tmp/new dir/usr/bin/VelkorLauncher" --payload-info)" \
    || fail "the extracted folder does not carry its payload"
mkdir -p "$tmp/taken/elsewhere" "$tmp/taken/target"
ln -s ../elsewhere "$tmp/taken/target/usr"
msg=$("${run_env[@]}" "$real" --extract "$tmp/taken/target" 2>&1)
expect "--extract into a folder holding a link: exit code" "$?" 1
grep -q "not an empty folder" <<<"$msg" || fail "--extract into a non-empty folder: no clear message: $msg"
expect "--extract wrote nothing through the link" "$(ls -A "$tmp/taken/elsewhere")" ""
ln -s "$tmp/taken/elsewhere" "$tmp/taken/linked"
"${run_env[@]}" "$real" --extract "$tmp/taken/linked" >/dev/null 2>&1
expect "--extract to a link: exit code" "$?" 1
expect "--extract to a link wrote nothing" "$(ls -A "$tmp/taken/elsewhere")" ""
msg=$("${run_env[@]}" "$tmp/payload.run" --extract "$tmp/from-damaged" 2>&1)
expect "--extract of a damaged payload: exit code" "$?" 1
grep -q "damaged in the installer file" <<<"$msg" || fail "--extract of a damaged payload: no clear message: $msg"
[ ! -e "$tmp/from-damaged" ] || fail "--extract of a damaged payload left its folder"

# --- the lock on a running program's folder ----------------------------------------
# Only the start shell is killed while the program runs (in this and in
# another pid namespace): a later start never removes the program's folder,
# however old it looks; once the program is gone, its folder goes.
"$build/velkor-make-dump" "$tmp/dump" >/dev/null
for ns in same other; do
    rm -rf "$home/.cache/velkor-setup"
    launch=("${run_env[@]}")
    [ "$ns" = other ] && launch=(unshare --user --map-root-user --pid --fork --kill-child "${run_env[@]}")
    "${launch[@]}" "$real" --game "$tmp/dump" </dev/null >/dev/null 2>&1 &
    starter=$!
    folder=
    program=
    for _ in $(seq 1 300); do
        folder=$(ls -d "$home/.cache/velkor-setup"/run.* 2>/dev/null | head -n1)
        [ -n "$folder" ] && program=$(pgrep -f "^$folder/usr/bin/VelkorLauncher" | head -n1)
        [ -n "$program" ] && break
        sleep 0.1
    done
    if [ -z "$program" ]; then fail "$ns namespace: the program did not start"; kill -9 "$starter"; continue; fi
    # Here only the start shell is killed; in the other pid namespace the
    # run's pid means nothing outside it.
    if [ "$ns" = same ]; then
        kill -9 "$starter" 2>/dev/null
        wait "$starter" 2>/dev/null
    fi
    touch -d '2 hours ago' "$folder"
    "${run_env[@]}" "$real" --info </dev/null >/dev/null
    [ -d "$folder" ] || fail "$ns namespace: a second start removed the folder of a running program"
    kill -0 "$program" 2>/dev/null || fail "$ns namespace: the program did not survive its start shell"
    kill -9 "$program" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    if [ "$ns" = other ]; then
        kill -9 "$starter" 2>/dev/null
        wait "$starter" 2>/dev/null
    fi
    [ ! -d "$folder" ] || touch -d '2 hours ago' "$folder"
    "${run_env[@]}" "$real" --info </dev/null >/dev/null
    [ ! -d "$folder" ] || fail "$ns namespace: the folder of an ended program stays"
done
rm -rf "$home/.cache/velkor-setup"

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

# --- a noexec cache, a squatted /var/tmp folder, too little room -------------------
# In a mount namespace of its own (root, or a user namespace), with /var/tmp a
# fresh tmpfs, so that nothing of the machine's /var/tmp is used or changed.
ns_run() { # SCRIPT ARGS...: runs sh -c SCRIPT in a private mount namespace
    local ns=(unshare --mount)
    [ "$(id -u)" = 0 ] || ns=(unshare --user --map-root-user --mount)
    "${run_env[@]}" "${ns[@]}" sh -c "mount -t tmpfs tmpfs /var/tmp || exit 99; $1" sh "${@:2}" 2>&1 </dev/null
}
mkdir -p "$tmp/noexec"
out=$(ns_run '
    mount -t tmpfs -o noexec tmpfs "$1" || exit 99
    rm -f "$REPORT"
    XDG_CACHE_HOME=$1 "$2" code 0 || echo "exit=$?"
    sed -n "s/^APPDIR=//p" "$REPORT"
    echo "cache:$(ls -A "$1")"
    echo "vartmp:$(ls -A /var/tmp/velkor-setup-*)"
    VELKOR_UNPACK_DIR=$1 "$2" code 0; echo "exit=$?"' "$tmp/noexec" "$file")
if grep -q '^exit=99' <<<"$out"; then
    fail "a private mount namespace cannot be made: $out"
else
    grep -q "^/var/tmp/velkor-setup-[0-9]*/run\." <<<"$out" || fail "noexec cache: not unpacked below /var/tmp: $out"
    grep -q "^cache:$" <<<"$out" || fail "noexec cache: a folder is left in the cache: $out"
    grep -q "^vartmp:$" <<<"$out" || fail "noexec cache: /var/tmp leftovers: $out"
    grep -q "VELKOR_UNPACK_DIR .* does not allow running programs" <<<"$out" || fail "noexec VELKOR_UNPACK_DIR: no clear message: $out"
    grep -q "^exit=1" <<<"$out" || fail "noexec VELKOR_UNPACK_DIR: exit code: $out"
fi
# Another user's folder at /var/tmp's place, with a noexec cache.
out=$(ns_run '
    mount -t tmpfs -o noexec tmpfs "$1" || exit 99
    mkdir /var/tmp/velkor-setup-$(id -u) && chown 65534:65534 /var/tmp/velkor-setup-$(id -u) || exit 98
    XDG_CACHE_HOME=$1 "$2" code 0; echo "exit=$?"' "$tmp/noexec" "$file")
if ! grep -q '^exit=9[89]' <<<"$out"; then
    grep -q "belongs to another user" <<<"$out" || fail "a squatted /var/tmp folder: the cause is not named: $out"
    grep -q "VELKOR_UNPACK_DIR" <<<"$out" || fail "a squatted /var/tmp folder: the way out is not named: $out"
    grep -q "^exit=1$" <<<"$out" || fail "a squatted /var/tmp folder: exit code: $out"
fi
# Too little room for the program: the reason is said, the program never runs.
big=$(head -c 400000 /dev/urandom | base64 -w 0)
printf '#!/bin/sh\n# %s\nexit 0\n' "$big" >"$tmp/big-standin"
make_file "$tmp/big-standin" "$tmp/out/big.run"
out=$(ns_run '
    mount -t tmpfs -o size=128k tmpfs "$1" || exit 99
    VELKOR_UNPACK_DIR=$1 "$2" code 0; echo "exit=$?"
    echo "left:$(ls -A "$1")"' "$tmp/noexec" "$tmp/out/big.run")
if ! grep -q '^exit=99' <<<"$out"; then
    grep -q "No space left on device" <<<"$out" || fail "too little room: no clear message: $out"
    grep -q "^exit=1$" <<<"$out" || fail "too little room: exit code: $out"
    grep -q "^left:$" <<<"$out" || fail "too little room: a folder was left: $out"
fi

# --- scripts/release refuses bad input with one line, exit 1, no file -------------
release="$checkout/scripts/release"
mkdir -p "$tmp/empty" "$tmp/bin"
for tool in /usr/bin/* /bin/*; do
    case "${tool##*/}" in mmdebstrap|debootstrap) ;; *) ln -sf "$tool" "$tmp/bin/${tool##*/}" 2>/dev/null ;; esac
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
a signing key gpg does not have|$PATH|--sign velkor-no-such-key@example.invalid
a zstd level out of range|$PATH|--level 25
no mmdebstrap nor debootstrap|$tmp/bin|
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
