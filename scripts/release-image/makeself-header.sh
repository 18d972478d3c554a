# Header template for makeself (scripts/release passes it with --header).
# makeself sources this file twice, with the archive's settings in its
# variables: once to count the header's lines, once to write the header in
# front of the compressed data. It writes Debian's own makeself header and puts
# the installer's start logic (start.sh beside this file) right after the
# first line, so that the file's own start-up (folder choice, clean-up,
# signals, --help) runs before makeself's code; makeself's checksum test,
# room check and unpacking are then used by that start logic.

# shellcheck disable=SC2154 # archname and the settings come from makeself
velkor_stock_header=${VELKOR_MAKESELF_HEADER:-/usr/share/makeself/makeself-header.sh}
velkor_start=${VELKOR_START_SCRIPT:?the start logic file is not set}

. "$velkor_stock_header"

{
    head -n 1 "$archname"
    cat "$velkor_start"
    tail -n +2 "$archname"
} >"$archname.velkor-header" && mv -f "$archname.velkor-header" "$archname"
