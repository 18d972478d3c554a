# shellcheck shell=bash
# Debian roots for scripts/release: the Debian 11 build root that makes the
# portable binaries, the minimal run roots the check installs in, and running
# a command inside one. Sourced, not run. The caller sets CACHE, ROOTS, JOBS,
# SDL_VERSION, SDL_SERIES and checkout, defines log() and die(), and has
# sourced scripts/lib/debian-apt.sh.

# What the build root holds: the compiler, CMake and the headers SDL3 and the
# project are built against (libzstd's static library is linked in). libdecor
# is not in Debian 11: its header and pkg-config file come from this machine's
# libdecor-0-dev, and SDL3 loads libdecor-0.so.0 at run time where a desktop
# has it, for Wayland title bars.
BUILD_SUITE=bullseye
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libstb-dev libvulkan-dev libzstd-dev
    libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxfixes-dev libxss-dev
    libxtst-dev libxkbcommon-dev libwayland-dev libwayland-bin wayland-protocols libegl-dev
    libgl-dev libgles-dev libdrm-dev libgbm-dev libudev-dev libdbus-1-dev)

# What a desktop without any of our build dependencies has: glibc (always
# there), the X11 and Wayland client libraries, the Vulkan loader,
# fontconfig/FreeType, Python 3 and Xvfb to draw on. No SDL3, no compiler.
RUN_PACKAGES=(libx11-6 libx11-xcb1 libxext6 libxrandr2 libxcursor1 libxi6 libxfixes3 libxss1
    libxtst6 libxkbcommon0 libwayland-client0 libwayland-cursor0 libwayland-egl1 libvulkan1
    libfontconfig1 libfreetype6 fonts-dejavu-core python3 xvfb)

# The tool that makes roots: mmdebstrap (no root needed), else debootstrap as root.
bootstrap_tool() {
    if command -v mmdebstrap >/dev/null 2>&1; then
        echo mmdebstrap
    elif [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null 2>&1; then
        echo debootstrap
    else
        return 1
    fi
}

# make_root NAME SUITE PACKAGE...: prints the folder of a Debian SUITE root with
# PACKAGES below $ROOTS, made when it is missing or was made with another list.
make_root() {
    local name=$1 suite=$2; shift 2
    local dir="$ROOTS/$name" stamp="$ROOTS/$name.stamp" uri want tool mode
    uri=$(mirror_uri)
    [ -n "$uri" ] || die "no Debian mirror found in this machine's apt sources"
    want="$suite $uri $*"
    if [ -d "$dir" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
        echo "$dir"; return
    fi
    tool=$(bootstrap_tool) || die "neither mmdebstrap nor (as root) debootstrap is installed"
    mkdir -p "$ROOTS"
    rm -rf "$dir" "$dir.tmp" "$stamp"
    log "making the Debian $suite root $name with $tool (once per machine; a few minutes)"
    if [ "$tool" = mmdebstrap ]; then
        mode=unshare
        [ "$(id -u)" = 0 ] && mode=root
        mmdebstrap --mode="$mode" --variant=apt --include="$(IFS=,; echo "$*")" \
            "$suite" "$dir.tmp" "deb $uri $suite main" >"$ROOTS/$name.log" 2>&1 \
            || { tail -n 20 "$ROOTS/$name.log" >&2; die "could not make the $suite root (log: $ROOTS/$name.log)"; }
    else
        debootstrap --variant=minbase --include="$(IFS=,; echo "$*")" \
            "$suite" "$dir.tmp" "$uri" >"$ROOTS/$name.log" 2>&1 \
            || { tail -n 20 "$ROOTS/$name.log" >&2; die "could not make the $suite root (log: $ROOTS/$name.log)"; }
    fi
    mv "$dir.tmp" "$dir"
    echo "$want" >"$stamp"
    echo "$dir"
}

# in_root ROOT [HOST:GUEST[:ro]]... -- COMMAND...: runs COMMAND inside ROOT in
# private mount and process namespaces (with /dev, a fresh /proc, an empty
# /tmp and the given folders bound in) and a clean environment; every process it leaves behind
# ends with it. Extra variables: pass them through `env` in COMMAND.
in_root() {
    local root=$1; shift
    # unshare itself ignores SIGTERM while it waits; the time limit ends it
    # (and with it, every process inside) should a command hang.
    local ns=(timeout -s KILL "${IN_ROOT_TIMEOUT:-7200}" unshare --mount --pid --fork --kill-child)
    [ "$(id -u)" = 0 ] || ns+=(--map-root-user)
    # shellcheck disable=SC2016
    "${ns[@]}" -- /bin/sh -c '
        set -e
        root=$1; shift
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        while [ "$1" != -- ]; do
            host=${1%%:*}; rest=${1#*:}; guest=${rest%%:*}; mode=${rest#"$guest"}
            mkdir -p "$root$guest"
            mount --bind "$host" "$root$guest"
            [ "$mode" = :ro ] && mount -o remount,bind,ro "$root$guest"
            shift
        done
        shift
        exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
            HOME=/root LANG=C.UTF-8 TERM=dumb "$@"' sh "$root" "$@"
}

# ensure_build_root: prints the Debian 11 build root's folder, with a static
# SDL3 (from the same Debian source package scripts/bootstrap builds) in
# /deps/sdl3-<version> and the Dear ImGui sources in /deps/imgui-<version>.
ensure_build_root() {
    local root src upstream imgui
    root=$(make_root "build-$BUILD_SUITE" "$BUILD_SUITE" "${BUILD_PACKAGES[@]}")
    imgui=$(ls -d "$CACHE"/imgui-*/.unpacked 2>/dev/null | sort -V | tail -n1 || true)
    if [ -z "$imgui" ]; then
        log "preparing the Dear ImGui sources (scripts/bootstrap)"
        scripts/bootstrap >&2
        imgui=$(ls -d "$CACHE"/imgui-*/.unpacked 2>/dev/null | sort -V | tail -n1 || true)
        [ -n "$imgui" ] || die "scripts/bootstrap left no Dear ImGui sources in $CACHE"
    fi
    imgui=$(dirname "$imgui")
    if [ ! -f "$root/deps/${imgui##*/}/.unpacked" ]; then
        rm -rf "$root/deps"/imgui-*
        mkdir -p "$root/deps"
        cp -a "$imgui" "$root/deps/"
    fi
    # Debian 11's Vulkan headers (1.2.162) lack what the GPU check and the DLSS
    # module use; the headers of this machine's libvulkan-dev (Debian 12,
    # installed by scripts/bootstrap) describe the same loader interface, which
    # both open at run time.
    local vk_version
    vk_version=$(dpkg-query -W -f='${Version}' libvulkan-dev 2>/dev/null || true)
    [ -n "$vk_version" ] || die "libvulkan-dev is not installed here (run scripts/bootstrap)"
    if [ "$(cat "$root/deps/vulkan-headers/.version" 2>/dev/null)" != "$vk_version" ]; then
        rm -rf "$root/deps/vulkan-headers"
        mkdir -p "$root/deps/vulkan-headers"
        dpkg-query -L libvulkan-dev | grep '^/usr/include/.*\.h[p]*$' \
            | while read -r header; do
                mkdir -p "$root/deps/vulkan-headers/$(dirname "${header#/usr/}")"
                cp "$header" "$root/deps/vulkan-headers/${header#/usr/}"
            done
        echo "$vk_version" >"$root/deps/vulkan-headers/.version"
    fi
    # libdecor's interface for SDL3's run-time loading: the header, a
    # pkg-config file and the shared library (read only for its soname).
    local decor_version
    decor_version=$(dpkg-query -W -f='${Version}' libdecor-0-dev 2>/dev/null || true)
    [ -n "$decor_version" ] || die "libdecor-0-dev is not installed here (run scripts/bootstrap)"
    if [ "$(cat "$root/deps/libdecor/.version" 2>/dev/null)" != "$decor_version" ]; then
        rm -rf "$root/deps/libdecor"
        mkdir -p "$root/deps/libdecor/include/libdecor-0" "$root/deps/libdecor/lib/pkgconfig"
        cp /usr/include/libdecor-0/libdecor.h "$root/deps/libdecor/include/libdecor-0/"
        cp -P /usr/lib/x86_64-linux-gnu/libdecor-0.so /usr/lib/x86_64-linux-gnu/libdecor-0.so.0* "$root/deps/libdecor/lib/"
        cat >"$root/deps/libdecor/lib/pkgconfig/libdecor-0.pc" <<DECOR
prefix=/deps/libdecor
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdecor
Description: Wayland client side decorations (interface only; loaded at run time)
Version: ${decor_version%%-*}
Libs: -L\${libdir} -ldecor-0
Cflags: -I\${includedir}/libdecor-0
DECOR
        echo "$decor_version" >"$root/deps/libdecor/.version"
        rm -rf "$root"/deps/sdl3-*
    fi
    if [ -z "$(ls -d "$root"/deps/sdl3-*/.built 2>/dev/null)" ]; then
        src=$(sdl3_source)
        upstream=${src##*/sdl3-src-}
        log "building a static SDL3 $upstream in the $BUILD_SUITE root (once)"
        rm -rf "$root/deps-src"
        mkdir -p "$root/deps-src"
        cp -a "$src" "$root/deps-src/sdl3"
        in_root "$root" -- sh -c "
            set -e
            PKG_CONFIG_PATH=/deps/libdecor/lib/pkgconfig cmake -S /deps-src/sdl3 -B /deps-src/sdl3-build -G Ninja \
                -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/deps/sdl3-$upstream \
                -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
                -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
                -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF \
                -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_WAYLAND_LIBDECOR=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON \
                -DSDL_WAYLAND_SHARED=ON -DSDL_X11_SHARED=ON -DSDL_HIDAPI=ON \
                -DSDL_AUDIO=OFF -DSDL_CAMERA=OFF -DSDL_DBUS=ON -DSDL_IBUS=OFF \
                -DSDL_PIPEWIRE=OFF -DSDL_PULSEAUDIO=OFF -DSDL_ALSA=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF \
                >/deps-src/sdl3-configure.log
            cmake --build /deps-src/sdl3-build -j$JOBS >/deps-src/sdl3-build.log
            cmake --install /deps-src/sdl3-build >/dev/null
            touch /deps/sdl3-$upstream/.built" >&2 \
            || die "the static SDL3 build failed (logs in $root/deps-src)"
        rm -rf "$root/deps-src"
    fi
    echo "$root"
}

# build_project ROOT: builds the program (both variants), the DLSS module and
# the payload tools in ROOT's /build from this checkout; prints the build folder.
build_project() {
    local root=$1
    log "building the project in the $BUILD_SUITE root"
    in_root "$root" "$checkout:/src:ro" -- sh -c "
        set -e
        cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF -DVELKOR_DEPS_CACHE=/deps \
            -DVULKAN_INCLUDE_DIR=/deps/vulkan-headers/include -DVELKOR_STATIC_ZSTD=ON \
            '-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc' \
            '-DCMAKE_SHARED_LINKER_FLAGS=-static-libstdc++ -static-libgcc' >/dev/null
        cmake --build /build -j$JOBS --target VelkorLauncher VelkorLauncherSynthetic VelkorDlss \
            velkor-make-payload velkor-make-dump velkor-make-setup-file" >&2 \
        || die "the build in the $BUILD_SUITE root failed"
    echo "$root/build"
}
