# shellcheck shell=bash
# The check of an installer file (scripts/release --check FILE). Sourced by
# scripts/release, which sets up the variables and functions of
# scripts/lib/release-roots.sh.
#
# It looks at the binaries the file carries (glibc symbol versions, needed
# libraries, the module's exported names), then in a minimal Debian 11, 12 and
# 13 run root each: installs the demo payload unattended with the file, checks
# the installed tree against the payload, the screenshots, the exit code and
# that nothing of the unpacked program is left; runs a copy with a damaged
# start, and a cut-off one, which must be refused before anything is written,
# and one with a damaged payload byte, whose installation must fail naming the
# file and never be recorded as complete. In the Debian 12 root it also
# installs a payload of a few hundred MB from a file made around the same
# program.

CHECK_SUITES=(bullseye bookworm trixie)
CHECK_GLIBC_MAX=2.31
CHECK_ALLOWED_NEEDED="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2"

check_failures=0
check_report=()
check_result() { # WHAT OK|FAIL [DETAIL]
    check_report+=("$(printf '%-4s  %s%s' "$2" "$1" "${3:+ ($3)}")")
    [ "$2" = ok ] || check_failures=$((check_failures + 1))
    printf '[check] %-4s %s%s\n' "$2" "$1" "${3:+ ($3)}" >&2
}

# check_binary FILE LABEL: glibc versions and needed libraries of one binary.
check_binary() {
    local bin=$1 label=$2 newest needed bad=""
    newest=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n1)
    if [ -n "$newest" ] && [ "$(printf '%s\n%s\n' "$newest" "$CHECK_GLIBC_MAX" | sort -V | tail -n1)" = "$CHECK_GLIBC_MAX" ]; then
        check_result "$label: newest glibc symbol version" ok "GLIBC_$newest <= GLIBC_$CHECK_GLIBC_MAX"
    else
        check_result "$label: newest glibc symbol version" FAIL "GLIBC_${newest:-?} > GLIBC_$CHECK_GLIBC_MAX"
    fi
    if objdump -T "$bin" | grep -q -E 'GLIBCXX_|CXXABI_|GCC_[0-9]'; then
        check_result "$label: C++ runtime linked in" FAIL "it still needs libstdc++ or libgcc_s symbols"
    else
        check_result "$label: C++ runtime linked in" ok "no GLIBCXX/CXXABI/GCC symbol versions"
    fi
    needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    for lib in $needed; do
        case " $CHECK_ALLOWED_NEEDED " in *" $lib "*) ;; *) bad="$bad $lib" ;; esac
    done
    if [ -z "$bad" ]; then
        check_result "$label: needed libraries" ok "${needed% }"
    else
        check_result "$label: needed libraries" FAIL "not glibc's:$bad"
    fi
}

# check_in_root SUITE FILE BUILT PAYLOAD: the unattended installation and the
# damaged copies in the run root of SUITE.
check_in_root() {
    local suite=$1 file=$2 built=$3 payload=$4 root c name size status extra
    root=$(make_root "run-$suite" "$suite" "${RUN_PACKAGES[@]}")
    if compgen -G "$root/usr/lib/x86_64-linux-gnu/libSDL3*" >/dev/null || [ -e "$root/usr/bin/gcc" ] \
        || [ -e "$root/usr/bin/c++" ] || [ -e "$root/usr/bin/cc" ]; then
        check_result "$suite: run root without SDL3 and compiler" FAIL "$root"
        return
    fi
    c="$root/check"
    rm -rf "$c"
    mkdir -p "$c/home/.config" "$c/home/.local/share" "$c/home/.cache" "$c/home/Desktop"
    name=$(basename "$file")
    cp "$file" "$c/$name"
    # A copy with a damaged start (a byte of its help text), one with a
    # damaged payload byte (in the middle of the largest file), and a cut-off one.
    size=$(stat -c %s "$file")
    cp "$file" "$c/damaged.run"
    flip_byte "$c/damaged.run" "$(grep -a -b -o "Switches of this file itself" "$file" | head -n1 | cut -d: -f1)"
    cp "$file" "$c/damaged-payload.run"
    flip_byte "$c/damaged-payload.run" "$(largest_file_middle "$file")"
    head -c "$((size - size / 3))" "$file" >"$c/truncated.run"
    chmod 0755 "$c/damaged.run" "$c/damaged-payload.run" "$c/truncated.run"
    if [ "$suite" = bookworm ] && [ -n "${CHECK_BIG_FILE:-}" ]; then
        cp "$CHECK_BIG_FILE" "$c/big.run"
    fi
    "$built/velkor-make-dump" "$c/dump" >/dev/null
    log "installing in the Debian $suite run root"
    # shellcheck disable=SC2016
    IN_ROOT_TIMEOUT=1200 in_root "$root" -- sh -c '
        export HOME=/check/home XDG_CONFIG_HOME=/check/home/.config XDG_DATA_HOME=/check/home/.local/share
        export XDG_CACHE_HOME=/check/home/.cache VELKOR_GPU_VENDOR=nvidia LANGUAGE=en
        export XDG_RUNTIME_DIR=/tmp/runtime
        mkdir -m 0700 "$XDG_RUNTIME_DIR"
        name=$1
        Xvfb :7 -screen 0 1280x720x24 -nolisten tcp >/check/xvfb.log 2>&1 &
        i=0
        while [ ! -e /tmp/.X11-unix/X7 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        export DISPLAY=:7
        cd /check
        # Waits until the screenshot folder $1 holds a PNG (the installer is up).
        shot() {
            i=0
            while [ $i -lt 600 ]; do
                for f in "$1"/*.png; do [ -e "$f" ] && return 0; done
                sleep 0.1; i=$((i + 1))
            done
            return 1
        }
        # SIGTERM to the file while the installer runs: passed on, folder removed.
        "./$name" --game /check/dump --install-dir /check/install-term --shots /check/shots-term \
            >/check/term.log 2>&1 &
        pid=$!
        shot /check/shots-term
        kill -TERM "$pid"
        wait "$pid"
        echo $? >/check/term.status
        ls -A /check/home/.cache/velkor-setup >/check/term.left 2>/dev/null
        # SIGKILL to the file and the installer: the folder stays until the next start.
        "./$name" --game /check/dump --install-dir /check/install-kill --shots /check/shots-kill \
            >/check/kill.log 2>&1 &
        pid=$!
        shot /check/shots-kill
        kids=
        for stat in /proc/[0-9]*/stat; do
            read -r cpid comm state ppid rest <"$stat" 2>/dev/null || continue
            [ "$ppid" = "$pid" ] && kids="$kids $cpid"
        done
        kill -KILL "$pid" $kids
        wait "$pid"
        ls -A /check/home/.cache/velkor-setup >/check/kill.left 2>/dev/null
        # A later start removes it (once it is older than a start needs to
        # lock its own folder).
        touch -d "2 minutes ago" /check/home/.cache/velkor-setup/run.*
        timeout 600 "./$name" --game /check/dump --install-dir /check/install --option assets \
            --autostart --autofinish --shots /check/shots >/check/run.log 2>&1
        echo $? >/check/run.status
        for bad in damaged truncated damaged-payload; do
            timeout 120 "./$bad.run" --game /check/dump --install-dir "/check/install-$bad" \
                --autostart --autofinish --shots "/check/shots-$bad" >"/check/$bad.log" 2>&1
            echo $? >"/check/$bad.status"
        done
        if [ -e big.run ]; then
            date +%s.%N >/check/big.start
            VELKOR_STANDIN_SPEED=20 timeout 900 ./big.run --game /check/dump --install-dir /check/install-big \
                --autostart --autofinish >/check/big.log 2>&1
            echo $? >/check/big.status
            date +%s.%N >/check/big.end
        fi' sh "$name" >"$c/root.log" 2>&1 || true

    status=$(cat "$c/run.status" 2>/dev/null || echo none)
    if [ "$status" = 0 ]; then
        check_result "$suite: unattended installation exit code" ok "0"
    else
        check_result "$suite: unattended installation exit code" FAIL "$status; log: $c/run.log"
        sed 's/^/    /' "$c/run.log" | tail -n 15 >&2 || true
    fi
    local shots=() bad_png=0
    mapfile -t shots < <(ls "$c/shots" 2>/dev/null | grep '\.png$' || true)
    for s in "${shots[@]}"; do pngcheck -q "$c/shots/$s" >/dev/null 2>&1 || bad_png=$((bad_png + 1)); done
    if [ ${#shots[@]} -gt 0 ] && [ "$bad_png" = 0 ]; then
        check_result "$suite: screenshots are valid PNGs" ok "${#shots[@]}: ${shots[0]} ... ${shots[${#shots[@]}-1]}"
    else
        check_result "$suite: screenshots are valid PNGs" FAIL "${#shots[@]} files, $bad_png invalid"
    fi
    if extra=$(compare_tree "$payload" "$c/install"); then
        check_result "$suite: installed tree equals the payload" ok "$extra"
    else
        check_result "$suite: installed tree equals the payload" FAIL "$extra"
    fi
    if [ -e "$c/big.run" ]; then
        status=$(cat "$c/big.status" 2>/dev/null || echo none)
        if [ "$status" = 0 ] && extra=$(compare_tree "$CHECK_BIG_PAYLOAD" "$c/install-big"); then
            check_result "$suite: a payload of $(du -sh "$CHECK_BIG_PAYLOAD" | cut -f1) installed from $(du -h "$CHECK_BIG_FILE" | cut -f1)" ok \
                "$extra; $(python3 -c 'import sys; print("%.1f s" % (float(sys.argv[2]) - float(sys.argv[1])))' \
                "$(cat "$c/big.start")" "$(cat "$c/big.end")")"
        else
            check_result "$suite: a large payload installed" FAIL "exit $status; ${extra:-}; log: $c/big.log"
        fi
        rm -rf "$c/install-big" "$c/big.run"
    fi
    local left
    status=$(cat "$c/term.status" 2>/dev/null || echo none)
    if [ "$status" = 143 ] && [ ! -s "$c/term.left" ] && [ -n "$(ls "$c/shots-term" 2>/dev/null)" ]; then
        check_result "$suite: SIGTERM passed on, unpacked folder removed" ok "exit 143"
    else
        check_result "$suite: SIGTERM passed on, unpacked folder removed" FAIL "exit $status, left: $(cat "$c/term.left" 2>/dev/null)"
    fi
    left=$(cd -P -- "$root" && ls -d check/home/.cache/velkor-setup var/tmp/velkor-setup-* 2>/dev/null | tr '\n' ' ' || true)
    if [ -z "$left" ] && grep -q '^run\.' "$c/kill.left" 2>/dev/null; then
        check_result "$suite: a SIGKILLed run's folder removed by the next start" ok "$(cat "$c/kill.left")"
    else
        check_result "$suite: a SIGKILLed run's folder removed by the next start" FAIL "after the kill: $(cat "$c/kill.left" 2>/dev/null); now: ${left:-nothing}"
    fi
    if [ -z "$left" ]; then
        check_result "$suite: nothing left of the unpacked image" ok
    else
        check_result "$suite: nothing left of the unpacked image" FAIL "$left"
    fi
    status=$(cat "$c/damaged-payload.status" 2>/dev/null || echo none)
    left=$(cd -P -- "$root" && ls -d check/install-damaged-payload/VelkorRecomp/.velkorrecomp_version \
        check/home/.cache/velkor-setup var/tmp/velkor-setup-* 2>/dev/null | tr '\n' ' ' || true)
    if [ "$status" = 1 ] && grep -q 'damaged in the installer file' "$c/damaged-payload.log" && [ -z "$left" ]; then
        check_result "$suite: a damaged payload byte fails the installation, nothing recorded" ok \
            "$(grep -o '[^/]*: damaged in the installer file' "$c/damaged-payload.log" | head -n1)"
    else
        check_result "$suite: a damaged payload byte fails the installation, nothing recorded" FAIL \
            "exit $status, left: ${left:-nothing}; log: $c/damaged-payload.log"
    fi
    for bad in damaged truncated; do
        status=$(cat "$c/$bad.status" 2>/dev/null || echo none)
        left=$(cd -P -- "$root" && ls -d "check/install-$bad" "check/shots-$bad" check/home/.cache/velkor-setup \
            var/tmp/velkor-setup-* 2>/dev/null | tr '\n' ' ' || true)
        if [ "$status" != 0 ] && [ "$status" != none ] && grep -q 'damaged or incomplete' "$c/$bad.log" && [ -z "$left" ]; then
            check_result "$suite: $bad copy refused before unpacking" ok "exit $status: $(head -c 90 "$c/$bad.log" | head -n1)..."
        else
            check_result "$suite: $bad copy refused before unpacking" FAIL "exit $status, left: ${left:-nothing}"
        fi
    done
}

# check_wayland_decoration FILE BUILT TMP: the file started on a headless
# Weston on this machine (the run roots have no compositor), left on its first
# screen: its window must get libdecor's title bar, which SDL loads at run time.
# The screenshot of Weston's output is kept in build/release-check.
check_wayland_decoration() {
    local file=$1 built=$2 tmp=$3 shot="$checkout/build/release-check/wayland-decoration.png" log reasons
    log="$tmp/wayland-decoration.log"
    mkdir -p "$tmp/wayland/home" "$(dirname -- "$shot")"
    "$built/velkor-make-dump" "$tmp/wayland/dump" >/dev/null
    if env HOME="$tmp/wayland/home" XDG_CONFIG_HOME="$tmp/wayland/home/.config" \
        XDG_DATA_HOME="$tmp/wayland/home/.local/share" XDG_CACHE_HOME="$tmp/wayland/home/.cache" \
        LANGUAGE=en VELKOR_GPU_VENDOR=nvidia \
        "$checkout/scripts/lib/wayland-decoration-check.sh" --shot "$shot" --timeout 300 \
        "$file" --game "$tmp/wayland/dump" --install-dir "$tmp/wayland/install" >"$log" 2>&1; then
        check_result "Wayland: the window has libdecor's title bar" ok \
            "$(grep -o 'loaded: .*' "$log" | head -n1 | cut -c9-), $(grep -o 'title bar of [0-9x]*' "$log" | head -n1); $shot"
    else
        reasons=$(sed -n 's/.*\] FAIL //p' "$log" | head -n 3 | paste -sd ';' -)
        check_result "Wayland: the window has libdecor's title bar" FAIL "${reasons:-see below}; $shot"
        sed 's/^/    /' "$log" | tail -n 30 >&2 || true
    fi
}

# flip_byte FILE OFFSET: changes one byte of FILE.
flip_byte() {
    python3 - "$1" "$2" <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(at)
    b = f.read(1)
    f.seek(at)
    f.write(bytes([b[0] ^ 0x5A]))
PY
}

# largest_file_middle FILE: the offset in FILE of the middle of the stored
# bytes of the largest file of component "base" its payload holds (read from
# the pack's index).
largest_file_middle() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
end = len(data) - 130
index_offset, index_size, pack_size = struct.unpack("<QQQ", data[end - 56:end - 32])
base = end - pack_size
best = (0, 0, 0)
for line in data[base + index_offset:base + index_offset + index_size].decode().splitlines():
    f = line.split(" ")
    if f[0] == "file" and f[1] == "base" and int(f[8]) > best[0]:
        best = (int(f[8]), int(f[7]), 0)
print(base + best[1] + best[0] // 2)
PY
}

# compare_tree PAYLOAD INSTALL: whether INSTALL/VelkorRecomp holds the payload
# folder PAYLOAD (by its index), and the installed-files list names it.
compare_tree() {
    python3 - "$1" "$2" <<'PY'
import filecmp, os, sys
payload, install = sys.argv[1], sys.argv[2]
entries = []
with open(os.path.join(payload, ".velkorrecomp_payload"), encoding="utf-8") as f:
    for line in f:
        line = line.rstrip("\r\n")
        if line.startswith("file "):
            comp, _size, path = line[5:].split(" ", 2)
            entries.append((comp, path, None))
        elif line.startswith("link "):
            comp, rest = line[5:].split(" ", 1)
            path, target = rest.split("\t", 1)
            entries.append((comp, path, target))
# The payload lands in <install folder>/VelkorRecomp; the installed-files
# list sits in the install folder. Components other than "base" (modding,
# dlss) are installed whole or left out whole, by the user's choices and the
# GPU check.
root = os.path.join(install, "VelkorRecomp")
problems, installed, left_out = [], [], {}
by_comp = {}
for comp, path, target in entries:
    by_comp.setdefault(comp, []).append((path, target))
for comp, items in sorted(by_comp.items()):
    present = [os.path.lexists(os.path.join(root, p)) for p, _ in items]
    if comp != "base" and not any(present):
        left_out[comp] = len(items)
        continue
    for path, target in items:
        src, dst = os.path.join(payload, path), os.path.join(root, path)
        if target is not None:
            if not os.path.islink(dst) or os.readlink(dst) != target:
                problems.append("link differs: " + path)
        elif not os.path.isfile(dst) or not filecmp.cmp(src, dst, shallow=False) \
                or os.stat(src).st_mode & 0o777 != os.stat(dst).st_mode & 0o777:
            problems.append("missing or different: " + path)
        installed.append(path)
try:
    with open(os.path.join(install, ".velkorrecomp_files"), encoding="utf-8") as f:
        listed = sorted(l.rstrip("\n") for l in f if l.strip())
    if listed != sorted(installed):
        problems.append("the installed-files list differs from what was installed")
except OSError:
    problems.append("no installed-files list")
if problems:
    print("; ".join(problems[:5]))
    sys.exit(1)
print("%d payload files equal%s" % (len(installed), "".join(
    ", component %s left out (%d files)" % (c, n) for c, n in sorted(left_out.items()))))
PY
}

# make_big_payload FOLDER MIB: a payload of about MIB MiB, half text-like and
# half incompressible, with one file of a fifth of it.
make_big_payload() {
    python3 - "$1" "$2" <<'PY'
import os, sys
root, mib = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
total = mib << 20
corpus, i = bytearray(), 1
words = [b"velkor", b"ombrax", b"lumenfall", b"shader", b"texture", b"level", b"mesh", b"\n"]
while len(corpus) < (8 << 20):
    corpus += words[i % len(words)] + b" %d " % (i % 997)
    i = (i * 1103515245 + 12345) & 0x7fffffff
corpus = bytes(corpus)
def text(n, seed):
    out, at = bytearray(), (seed * 7919) % (len(corpus) - 4096)
    while len(out) < n:
        take = min(n - len(out), len(corpus) - at)
        out += corpus[at:at + take]
        at = (at + take + seed) % (len(corpus) - 4096)
    return bytes(out)
big = total // 5
os.makedirs(os.path.join(root, "data"), exist_ok=True)
with open(os.path.join(root, "data", "big.pak"), "wb") as f:
    for i in range(big >> 20):
        f.write(os.urandom(1 << 19) + text(1 << 19, i))
done, n = big, 0
while done < total:
    size = min(total - done, (64 << 10) * (1 + n % 40))
    folder = os.path.join(root, "set%02d" % (n % 16))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.bin" % n), "wb") as f:
        f.write(os.urandom(size) if n % 2 else text(size, n))
    done += size
    n += 1
PY
}

check_release() {
    local file=$1 built tmp suite
    [ -f "$file" ] || die "no such file: $file"
    file=$(cd -P -- "$(dirname -- "$file")" && pwd -P)/$(basename -- "$file")
    for tool in objdump readelf nm pngcheck python3 unshare chroot; do
        command -v "$tool" >/dev/null 2>&1 || die "the check needs $tool"
    done
    built=$(build_project "$(ensure_build_root)")
    tmp=$(mktemp -d)
    # shellcheck disable=SC2064
    trap "rm -rf '$tmp'" EXIT

    log "checking $(basename "$file")"
    if [ -f "$file.sha256" ] && (cd -P -- "$(dirname -- "$file")" && sha256sum --quiet -c "$(basename "$file").sha256") >/dev/null 2>&1; then
        check_result "the file matches $(basename "$file").sha256" ok
    else
        check_result "the file matches $(basename "$file").sha256" FAIL
    fi
    if "$file" --extract "$tmp/image" >/dev/null 2>&1; then
        check_result "--extract unpacks the image" ok
    else
        check_result "--extract unpacks the image" FAIL
        return 1
    fi
    check_binary "$tmp/image/usr/bin/VelkorLauncher" "VelkorLauncher"
    local module="$tmp/image/payload/thirdparty/dlss/bin/libVelkorDlss.so"
    if [ -f "$module" ]; then
        check_binary "$module" "libVelkorDlss.so"
        local names foreign
        names=$(nm -D --defined-only "$module" | awk '{print $3}')
        foreign=$(echo "$names" | grep -v -E '^(VelkorDlss_|NVSDK_NGX_|GetNGXResultAsString$)' | grep -v '^$' || true)
        if [ -z "$foreign" ]; then
            check_result "libVelkorDlss.so exports only its own names" ok "$(echo "$names" | wc -l) names: VelkorDlss_*, NVSDK_NGX_*, GetNGXResultAsString"
        else
            check_result "libVelkorDlss.so exports only its own names" FAIL "$(echo "$foreign" | head -n 5 | tr '\n' ' ')"
        fi
    fi
    check_wayland_decoration "$file" "$built" "$tmp"
    # A payload of a few hundred MB around the same program.
    CHECK_BIG_PAYLOAD="$tmp/big-payload"
    CHECK_BIG_FILE="$tmp/big.run"
    make_big_payload "$CHECK_BIG_PAYLOAD" "${CHECK_BIG_MIB:-300}"
    cp -a "$tmp/image/payload/tools" "$tmp/image/payload/toolchain" "$CHECK_BIG_PAYLOAD/"
    "$built/velkor-make-payload" --tag big "$CHECK_BIG_PAYLOAD" >/dev/null
    "$built/velkor-make-setup-file" --start-script "$checkout/scripts/release-image/start.sh" \
        --program "$tmp/image/usr/bin/VelkorLauncher" --jobs "$JOBS" --out "$CHECK_BIG_FILE" "$CHECK_BIG_PAYLOAD" >&2 \
        || die "the large check file could not be made"
    for suite in "${CHECK_SUITES[@]}"; do
        check_in_root "$suite" "$file" "$built" "$tmp/image/payload"
    done

    echo
    echo "Check of $(basename "$file") ($(du -h "$file" | cut -f1)):"
    printf '  %s\n' "${check_report[@]}"
    if [ "$check_failures" = 0 ]; then
        echo "All ${#check_report[@]} checks passed."
    else
        echo "$check_failures of ${#check_report[@]} checks FAILED."
        return 1
    fi
}
