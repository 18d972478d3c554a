#!/usr/bin/env bash
# Whether a program's window gets a title bar from libdecor on a Wayland
# desktop that draws none itself, the way Weston and GNOME leave it to the
# program:
#
#   scripts/lib/wayland-decoration-check.sh [--shot FILE] [--timeout SECONDS] PROGRAM [ARGS...]
#
# Starts Weston with its headless backend (pixman renderer) on a private
# XDG_RUNTIME_DIR and Wayland socket, runs PROGRAM ARGS as a Wayland client
# (SDL_VIDEO_DRIVER=wayland, no DISPLAY) and waits until its window is on the
# output. The window counts as decorated when all three hold:
#   - the program (or a process it started) has libdecor and one of libdecor's
#     plugins mapped (/proc/PID/maps);
#   - Weston's scene graph shows a sub-surface of the program as wide as the
#     window and directly above it: the title bar;
#   - Weston's screenshot of the whole output shows it: that band is of one
#     colour over most of it, a colour neither the desktop's nor the window's
#     content below it.
# The screenshot is kept as FILE (--shot), decorated or not. Exits 0 when the
# window is decorated, 1 with the reasons when it is not (or the program ended
# or showed no window in time), 2 when the check itself cannot run. The
# program is ended (SIGTERM, then SIGKILL) when the check is done; its output
# goes to stderr prefixed with "  | " when the check fails.
set -euo pipefail
unset CDPATH

usage() {
    echo "usage: $0 [--shot FILE] [--timeout SECONDS] PROGRAM [ARGS...]" >&2
    exit 2
}

shot_out=""
timeout=90
while [ $# -gt 0 ]; do
    case $1 in
    --shot) [ $# -ge 2 ] || usage; shot_out=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
case $timeout in '' | *[!0-9]*) usage ;; esac

say() { printf '[wayland-decoration] %s\n' "$*" >&2; }
for tool in weston weston-screenshooter weston-debug python3; do
    command -v "$tool" >/dev/null 2>&1 || { say "needs $tool (scripts/bootstrap installs it)"; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wayland-decoration.XXXXXX")
chmod 0700 "$work"
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
socket="velkor-check-$$"
weston_pid=""
program_pid=""

# Ends a process we started: SIGTERM, then SIGKILL after 10 s.
stop() {
    local pid=$1 i=0
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$program_pid"
    stop "$weston_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

# A plain desktop: one colour, no panel, no screen lock, no animation.
cat >"$work/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff2a5c8a
background-image=
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[input-method]
path=
INI

# --debug opens the screenshooter and the scene graph to clients.
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --width=1600 --height=1000 \
    --socket="$socket" --config="$work/weston.ini" --idle-time=0 --debug --log="$work/weston.log" \
    </dev/null >/dev/null 2>&1 &
weston_pid=$!
i=0
while [ ! -S "$runtime/$socket" ] && [ $i -lt 200 ]; do
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
done
if [ ! -S "$runtime/$socket" ]; then
    say "Weston did not start:"
    sed 's/^/  | /' "$work/weston.log" >&2 2>/dev/null || true
    exit 2
fi

export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" SDL_VIDEO_DRIVER=wayland
unset DISPLAY
"$@" </dev/null >"$work/program.log" 2>&1 &
program_pid=$!

# The program's process and those it started, one per line.
tree() {
    local all=" $program_pid " grew=1 stat pid comm state ppid rest
    while [ $grew = 1 ]; do
        grew=0
        for stat in /proc/[0-9]*/stat; do
            read -r pid comm state ppid rest <"$stat" 2>/dev/null || continue
            case $all in *" $pid "*) continue ;; esac
            case $all in *" $ppid "*) all="$all$pid "; grew=1 ;; esac
        done
    done
    printf '%s\n' $all
}

# The libdecor files the program's processes have mapped.
mapped() {
    local pid
    for pid in $(tree); do
        grep -o -E '/[^ ]*(libdecor-0\.so[^ ]*|libdecor/plugins-1/[^ ]*)' "/proc/$pid/maps" 2>/dev/null || true
    done | sort -u
}

# Takes a screenshot of the output into $work/shot.png.
screenshot() {
    rm -rf "$work/shots" "$work/shot.png"
    mkdir "$work/shots"
    (cd -P -- "$work/shots" && weston-screenshooter) >/dev/null 2>&1 || return 1
    local f
    for f in "$work/shots"/*.png; do
        [ -e "$f" ] && mv -- "$f" "$work/shot.png" && return 0
    done
    return 1
}

# judge: the verdict on the scene graph, the screenshot and the mapped
# files. Prints one line per finding ("ok ..." / "FAIL ...") and "window" when
# the program's window is on the output at all.
judge() {
    weston-debug scene-graph >"$work/scene.txt" 2>/dev/null || true
    mapped >"$work/mapped.txt"
    screenshot || rm -f "$work/shot.png"
    python3 - "$work/scene.txt" "$work/shot.png" "$work/mapped.txt" $(tree) <<'PY'
import re, struct, sys, zlib

scene_file, shot_file, mapped_file, pids = sys.argv[1], sys.argv[2], sys.argv[3], set(sys.argv[4:])

# The views of the program in the scene graph: role, rectangle.
views, current = [], None
for line in open(scene_file, encoding="utf-8", errors="replace"):
    m = re.match(r"\s*View \d+ \(role ([^,]*), PID (\d+),", line)
    if m:
        current = {"role": m.group(1), "pid": m.group(2), "rect": None}
        views.append(current)
        continue
    m = re.match(r"\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)", line)
    if m and current is not None and current["rect"] is None:
        current["rect"] = tuple(int(v) for v in m.groups())
ours = [v for v in views if v["pid"] in pids and v["rect"]]
window = next((v["rect"] for v in ours if v["role"] == "xdg_toplevel"), None)
if window is None:
    print("FAIL the program's window is not on the output")
    sys.exit(0)
print("window")
x0, y0, x1, y1 = window

mapped = [l.strip() for l in open(mapped_file) if l.strip()]
lib = [m for m in mapped if "libdecor-0.so" in m]
plugins = [m for m in mapped if "/plugins-1/" in m]
if lib and plugins:
    print("ok libdecor and its plugin are loaded: " + ", ".join(p.rsplit("/", 1)[-1] for p in plugins))
elif lib:
    print("FAIL libdecor is loaded but none of its plugins (" + lib[0] + ")")
else:
    print("FAIL libdecor is not loaded by the program")

bar = None
for v in ours:
    bx0, by0, bx1, by1 = v["rect"]
    if v["role"] == "wl_subsurface" and bx0 == x0 and bx1 == x1 and by1 == y0 and 12 <= by1 - by0 <= 96:
        bar = v["rect"]
if bar:
    print("ok Weston shows a title bar of %dx%d at (%d, %d) above the window's %dx%d"
          % (bar[2] - bar[0], bar[3] - bar[1], bar[0], bar[1], x1 - x0, y1 - y0))
else:
    print("FAIL Weston shows no title bar above the window (%dx%d at (%d, %d); %d sub-surfaces)"
          % (x1 - x0, y1 - y0, x0, y0, sum(v["role"] == "wl_subsurface" for v in ours)))

# The screenshot, decoded down to the rows looked at.
def rows_of(path, last_row):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat = 8, bytearray()
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unexpected PNG format %d/%d/%d" % (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    stride = w * bpp
    raw = zlib.decompressobj().decompress(bytes(idat), (min(h, last_row + 1)) * (stride + 1))
    rows, prev = [], bytearray(stride)
    for y in range(min(h, last_row + 1)):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif f == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows

top = bar[1] if bar else y0 - 24
if top < 0 or y0 + 40 <= top:
    print("FAIL the window's top is off the output")
    sys.exit(0)
try:
    w, h, rows = rows_of(shot_file, y0 + 40)
except Exception as e:  # noqa: BLE001 - any unreadable picture is a finding
    print("FAIL no readable screenshot (%s)" % e)
    sys.exit(0)
background = (0x2a, 0x5c, 0x8a)  # weston.ini's background-color
def colours(r0, r1):
    count = {}
    for y in range(max(r0, 0), min(r1, len(rows))):
        for x in range(max(x0, 0), min(x1, w)):
            c = rows[y][x]
            count[c] = count.get(c, 0) + 1
    return count, max(sum(count.values()), 1)
band, band_n = colours(top, y0)
content, content_n = colours(y0, y0 + 40)
colour, most = max(band.items(), key=lambda kv: kv[1])
named = {(8, 7, 6): " (libdecor's cairo plugin, active)", (48, 48, 48): " (libdecor's cairo plugin, inactive)"}
share = most / band_n
if colour == background or band.get(background, 0) / band_n > 0.1:
    print("FAIL the screenshot shows the desktop (#%02x%02x%02x) where the title bar belongs" % background)
elif share < 0.6:
    print("FAIL the band above the window is no title bar: its most common colour #%02x%02x%02x covers %d%%"
          % (colour + (round(share * 100),)))
elif content.get(colour, 0) / content_n > 0.1 or content.get(background, 0) / content_n > 0.1:
    print("FAIL the window's content is not drawn below the title bar")
else:
    print("ok the screenshot shows the title bar: #%02x%02x%02x%s over %d%% of the %d rows above the content"
          % (colour + (named.get(colour, ""), round(share * 100), y0 - top)))
PY
}

say "running $1 on a headless Weston ($socket)"
deadline=$((SECONDS + timeout))
seen=""
verdict=""
while :; do
    if ! kill -0 "$program_pid" 2>/dev/null; then
        status=0
        wait "$program_pid" || status=$?
        program_pid=""
        verdict="FAIL the program ended (exit $status) before its window was checked"
        break
    fi
    verdict=$(judge) || verdict="FAIL the check could not look at the window"
    if ! printf '%s\n' "$verdict" | grep -q '^FAIL'; then break; fi
    # Once the window is up, its decoration gets a few seconds to be drawn.
    if printf '%s\n' "$verdict" | grep -q '^window$'; then
        [ -n "$seen" ] || seen=$SECONDS
        [ $((SECONDS - seen)) -lt 5 ] || break
    fi
    if [ $SECONDS -ge $deadline ]; then
        verdict="$verdict
FAIL no decorated window within $timeout s"
        break
    fi
    sleep 1
done

if [ -n "$shot_out" ]; then
    if [ -f "$work/shot.png" ]; then
        mkdir -p -- "$(dirname -- "$shot_out")"
        cp -- "$work/shot.png" "$shot_out"
    else
        rm -f -- "$shot_out"
    fi
fi
printf '%s\n' "$verdict" | grep -v '^window$' | sed 's/^/[wayland-decoration] /' >&2
if printf '%s\n' "$verdict" | grep -q '^FAIL'; then
    say "the window is not decorated${shot_out:+ (screenshot: $shot_out)}"
    if [ -s "$work/program.log" ]; then
        say "the program's output:"
        tail -n 20 "$work/program.log" | sed 's/^/  | /' >&2
    fi
    exit 1
fi
say "the window is decorated${shot_out:+ (screenshot: $shot_out)}"
exit 0
