# shellcheck shell=bash
# The demo payload: what scripts/demo and scripts/release put beside the
# program when no real payload is given. Sourced, not run.

# make_demo_payload FOLDER DLSS_MODULE: writes the payload tree into FOLDER
# (which must not exist yet): the stand-in setup script and the stand-in for
# the game it installs as the play folder's VelkorLauncher (built beside the
# DLSS module, with the installer), a toolchain whose python3 is the
# machine's own, docs, the modding folder and the DLSS module. The index is
# written by the caller (velkor-make-payload).
make_demo_payload() {
    local payload=$1 module=$2
    local game
    game="$(dirname -- "$module")/velkor-standin-game"
    if [ ! -x "$game" ]; then
        echo "make_demo_payload: $game is missing (it is built with the VelkorLauncher target)" >&2
        return 1
    fi
    mkdir -p "$payload/tools" "$payload/toolchain/python/bin" "$payload/modding" "$payload/docs" \
        "$payload/thirdparty/dlss/bin"
    install -m 0755 tools/setup.py "$payload/tools/setup.py"
    install -m 0755 "$game" "$payload/tools/velkor-standin-game"
    strip --strip-unneeded "$payload/tools/velkor-standin-game"
    # The toolchain's interpreter: the first python3 of the machine the
    # payload is installed on (never this wrapper itself).
    cat >"$payload/toolchain/python/bin/python3" <<'PY'
#!/bin/sh
for python in /usr/bin/python3 /usr/local/bin/python3 /bin/python3; do
    [ -x "$python" ] && exec "$python" "$@"
done
echo "python3 is not installed" >&2
exit 127
PY
    chmod 0755 "$payload/toolchain/python/bin/python3"
    printf 'Velkor of the Ombrax: Lumenfall - demo payload made by scripts/demo.\n' >"$payload/docs/README.txt"
    printf 'Tools for mods go here (installed with ASSETS FOR MODDING).\n' >"$payload/modding/README.txt"
    # The DLSS module: the GPU check extracts it and its probe child loads it.
    install -m 0755 "$module" "$payload/thirdparty/dlss/bin/libVelkorDlss.so"
}
