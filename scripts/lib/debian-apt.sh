# shellcheck shell=bash
# Shell functions for the scripts that fetch from Debian (scripts/bootstrap,
# scripts/release): the mirror this machine's apt already uses, and Debian
# source packages fetched through a private apt configuration below the cache.
# Sourced, not run. The caller sets CACHE (the dependency cache folder) and
# defines log().

# The first Debian archive URI in this machine's apt sources (deb822 files or
# the one-line sources.list), security archives left out. Prints nothing when
# there is none.
mirror_uri() {
    local uri="" files
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        files=$(grep -l -i -E '^Suites:.*\b(bullseye|bookworm|trixie|forky|sid|oldstable|stable|testing|unstable)\b' \
            /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v -i security || true)
        if [ -n "$files" ]; then
            # shellcheck disable=SC2086
            uri=$(awk 'tolower($1)=="uris:" && $2 !~ /security/ {print $2; exit}' $files 2>/dev/null || true)
        fi
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb" || $1=="deb-src" {for (i=2;i<=NF;i++) if ($i ~ /^[a-z+]+:\/\//) {print $i; exit}}' \
            /etc/apt/sources.list | grep -v security | head -n1 || true)
    fi
    echo "${uri%/}"
}

# Options that point apt-get and apt-cache at the private lists below $CACHE/apt.
apt_opts() {
    local apt="$CACHE/apt"
    echo "-o Dir::Etc::SourceList=$apt/sources.list -o Dir::Etc::SourceParts=$apt/sources.list.d" \
         "-o Dir::State::Lists=$apt/lists -o Dir::Cache=$apt/cache" \
         "-o APT::Sandbox::User=root -o Debug::NoLocking=1"
}

apt_ready=0
# Writes the private source list (trixie and sid sources from the mirror) and
# updates it once per run.
prepare_apt() {
    [ $apt_ready = 1 ] && return
    local uri keyring apt="$CACHE/apt"
    uri=$(mirror_uri)
    if [ -z "$uri" ]; then
        log "no Debian mirror found in this machine's apt sources"; exit 1
    fi
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    cat > "$apt/sources.list" <<SRC
deb-src [signed-by=$keyring] $uri trixie main
deb-src [signed-by=$keyring] $uri sid main
SRC
    log "updating private source lists"
    # shellcheck disable=SC2046
    apt-get $(apt_opts) update -qq >/dev/null
    apt_ready=1
}

# Picks the pinned version of a source package, or the newest of its series.
pick_version() {
    local pkg=$1 want=$2 series=$3 versions v
    # shellcheck disable=SC2046
    versions=$(apt-cache $(apt_opts) showsrc "$pkg" 2>/dev/null | awk '/^Version:/{print $2}')
    for v in $versions; do
        case "$v" in "$want"+*|"$want"-*) echo "$v"; return;; esac
    done
    echo "$versions" | tr ' ' '\n' | grep -E "^${series//./\\.}" | sort -V | tail -n1
}

# fetch_source PACKAGE DEBIAN-VERSION DESTDIR: the unpacked source tree in DESTDIR.
fetch_source() {
    local pkg=$1 ver=$2 dest=$3 work
    work=$(mktemp -d "$CACHE/src.XXXXXX")
    log "fetching source $pkg $ver"
    # shellcheck disable=SC2046
    (cd "$work" && apt-get $(apt_opts) source -qq --download-only "$pkg=$ver" >/dev/null)
    (cd "$work" && dpkg-source --no-check -x ./*.dsc src >/dev/null)
    rm -rf "$dest"
    mv "$work/src" "$dest"
    rm -rf "$work"
}

# sdl3_source: makes sure the SDL3 source tree of the pinned version
# ($SDL_VERSION, newest of $SDL_SERIES otherwise) is unpacked in
# $CACHE/sdl3-src-<version> and prints that folder.
sdl3_source() {
    local src ver upstream
    src=$(ls -d "$CACHE"/sdl3-src-* 2>/dev/null | sort -V | tail -n1 || true)
    if [ -n "$src" ] && [ -f "$src/CMakeLists.txt" ]; then
        echo "$src"; return
    fi
    prepare_apt
    ver=$(pick_version libsdl3 "$SDL_VERSION" "$SDL_SERIES")
    [ -n "$ver" ] || { log "no libsdl3 $SDL_SERIES* source package found"; exit 1; }
    upstream=${ver%%+*}; upstream=${upstream%%-*}
    fetch_source libsdl3 "$ver" "$CACHE/sdl3-src-$upstream"
    echo "$CACHE/sdl3-src-$upstream"
}
