#!/bin/sh
# velkor-setup-file 1
# Start logic of the single-file installer (POSIX sh). velkor-make-setup-file
# writes it at the top of the file, followed by the installer program, stored
# as it is, and the packed payload, and ends the file with two checksum lines
# (the SHA-256 of the file up to the program's end, then of everything before
# the last line).
#
# It lifts the program out of the file with tail and head into a new private
# folder, checks it, and runs it with APPDIR (that folder) and APPIMAGE (this
# file) set; the program copies the game's files straight out of this file.
# Signals are passed on, the folder goes however the program ends, and the
# program's exit code is handed back. No dd, tar or decompressor of the host
# touches the program or the payload.
unset CDPATH
velkor_program_offset=@VELKOR_PROGRAM_OFFSET@
velkor_program_size=@VELKOR_PROGRAM_SIZE@
velkor_program_end=$((velkor_program_offset + velkor_program_size))
velkor_name=${0##*/}

velkor_say() { printf '%s: %s\n' "$velkor_name" "$*" >&2; }

# The installer's language rule: the first of VELKOR_SETUP_LANGUAGE, LANGUAGE,
# LC_ALL, LC_MESSAGES, LANG that is set and not empty decides; Brazilian
# Portuguese when it begins with "pt" (any case), English otherwise.
velkor_pt=0
for velkor_lang in "${VELKOR_SETUP_LANGUAGE:-}" "${LANGUAGE:-}" "${LC_ALL:-}" "${LC_MESSAGES:-}" "${LANG:-}"; do
    [ -n "$velkor_lang" ] || continue
    case "$velkor_lang" in [Pp][Tt]*) velkor_pt=1 ;; esac
    break
done
# velkor_t ENGLISH PORTUGUESE: the text in the installer's language.
velkor_t() { if [ "$velkor_pt" = 1 ]; then printf '%s' "$2"; else printf '%s' "$1"; fi; }

# The file itself, by an absolute path. Started from standard input (sh < file)
# there is no file to read the program and the game's files from.
velkor_mark=
[ -f "$0" ] && { read -r velkor_mark && read -r velkor_mark; } <"$0" 2>/dev/null
if [ "$velkor_mark" != "# velkor-setup-file 1" ]; then
    velkor_say "$(velkor_t "this installer must be started as a file: sh ./FILE.run, or chmod +x FILE.run and start it." \
        "este instalador precisa ser iniciado como arquivo: sh ./ARQUIVO.run, ou chmod +x ARQUIVO.run e inicie-o.")"
    exit 1
fi
case "$0" in */*) velkor_self=${0%/*} ;; *) velkor_self=. ;; esac
velkor_self=$(cd -P -- "$velkor_self" && pwd -P)/$velkor_name || exit 1

velkor_usage() {
    if [ "$velkor_pt" = 1 ]; then
        cat <<VELKOR_USAGE
Instalador de "Velkor of the Ombrax: Lumenfall" para Linux (x86-64).

Uso: $velkor_name [opções]

Opções do instalador:
  --game PASTA          sua cópia do jogo (a pasta com default.xex)
  --install-dir PASTA   instalar em PASTA em vez da pasta proposta
  --option PALAVRA      escolha prévia: subtitles, no-subtitles, remaster,
                        assets, copy, desktop, no-desktop, startmenu,
                        no-startmenu (pode vir várias vezes)
  --autostart           começar a instalar logo, sem esperar por INSTALAR
  --autofinish          terminar sozinho quando a instalação acabar
                        (código de saída 0 quando terminou, 1 se não)
  --shots PASTA         salvar uma captura de tela de cada estado em PASTA
  --screenshot ARQUIVO  salvar uma captura de tela em ARQUIVO e terminar
  --mods PASTA, --userdata PASTA
                        pastas dos mods e dos saves e configurações
  --                    tudo depois disso vai ao instalador sem mudança

Opções deste arquivo (cada uma sozinha, como primeira opção):
  --help                este texto
  --check               conferir cada byte do arquivo pelas suas somas SHA-256
  --extract PASTA       extrair o programa e os arquivos do jogo numa pasta
                        nova PASTA, sem executar
  --info, --list        o que o arquivo contém

Ao iniciar, só o programa do instalador (alguns MB) é extraído, numa pasta
nova dentro de \$XDG_CACHE_HOME (~/.cache quando não definida), removida
quando ele termina; os arquivos do jogo são copiados direto deste arquivo e
conferidos um a um. Para usar outra pasta, por exemplo quando essa está
montada com noexec, defina VELKOR_UNPACK_DIR. LANGUAGE=en mostra o instalador
em inglês.
VELKOR_USAGE
    else
        cat <<VELKOR_USAGE
Installer of "Velkor of the Ombrax: Lumenfall" for Linux (x86-64).

Usage: $velkor_name [switches]

Switches of the installer:
  --game DIR            your game dump (the folder with default.xex)
  --install-dir DIR     install into DIR instead of the proposed folder
  --option WORD         preset a choice: subtitles, no-subtitles, remaster,
                        assets, copy, desktop, no-desktop, startmenu,
                        no-startmenu (may be given several times)
  --autostart           start installing at once, without waiting for INSTALL
  --autofinish          end by itself when the installation is over
                        (exit code 0 when it finished, 1 otherwise)
  --shots DIR           save a screenshot of every installer state in DIR
  --screenshot FILE     save one screenshot to FILE and end
  --mods DIR, --userdata DIR
                        folders for mods and for saves and settings
  --                    everything after it goes to the installer unchanged

Switches of this file itself (each one alone, as the first switch):
  --help                this text
  --check               check every byte of the file against its SHA-256 sums
  --extract DIR         lay out the program and the game's files in a new
                        folder DIR without running anything
  --info, --list        what the file holds

At start only the installer program (a few MB) is unpacked, into a new folder
below \$XDG_CACHE_HOME (~/.cache when unset) that is removed when it ends; the
game's files are copied straight out of this file and checked one by one. To
use another folder, for example when that one is mounted noexec, set
VELKOR_UNPACK_DIR. LANGUAGE=pt_BR shows the installer in Brazilian Portuguese.
VELKOR_USAGE
    fi
}

# velkor_damaged REASON: says the file is damaged and ends.
velkor_damaged() {
    velkor_say "$(velkor_t "this file is damaged or incomplete ($1); nothing was installed. Download it again." \
        "este arquivo está danificado ou incompleto ($1); nada foi instalado. Baixe-o de novo.")"
    exit 1
}

# SHA-256 of standard input, as 64 hex digits.
velkor_sha256() {
    if command -v sha256sum >/dev/null 2>&1; then
        velkor_line=$(sha256sum)
    else
        velkor_line=$(shasum -a 256)
    fi
    printf '%s' "${velkor_line%% *}"
}

velkor_is_sum() {
    [ "${#1}" -eq 64 ] || return 1
    case "$1" in *[!0-9a-f]*) return 1 ;; esac
}

# The two checksum lines at the file's end: velkor_head_sum and velkor_file_sum.
# A file cut short has lost them.
velkor_read_sums() {
    velkor_sums=$(tail -c 130 "$velkor_self" 2>/dev/null)
    velkor_head_sum=${velkor_sums%%[!0-9a-f]*}
    velkor_file_sum=${velkor_sums#"$velkor_head_sum"?}
    if ! velkor_is_sum "$velkor_head_sum" || ! velkor_is_sum "$velkor_file_sum"; then
        velkor_damaged "$(velkor_t "its end is missing" "falta o seu final")"
    fi
}

# velkor_lift_failed FOLDER: says why the program could not be copied there
# (the last line of what the copy said, in velkor_out).
velkor_lift_failed() {
    velkor_out=${velkor_out##*"
"}
    velkor_say "$(velkor_t "could not unpack the installer program into $1 (${velkor_out:-the copy failed}); set VELKOR_UNPACK_DIR to a folder of yours on a disk with room." \
        "não foi possível extrair o programa do instalador em $1 (${velkor_out:-a cópia falhou}); defina VELKOR_UNPACK_DIR como uma pasta sua num disco com espaço.")"
}

# velkor_lift FOLDER: the program out of the file into FOLDER/usr/bin; with a
# second argument, a small script of that name beside it too, to find out
# whether programs can run from there. The program itself checks the start
# logic and its own bytes against the first checksum line (VELKOR_CHECK_END, VELKOR_CHECK_SUM)
# before it does anything, faster than sha256sum here would.
velkor_lift() {
    velkor_program=$1/usr/bin/VelkorLauncher
    if ! velkor_out=$( { { [ -d "$1/usr/bin" ] || mkdir -p -- "$1/usr/bin"; } &&
                tail -c +$((velkor_program_offset + 1)) "$velkor_self" | head -c "$velkor_program_size" >"$velkor_program"; } 2>&1 ); then
        velkor_out=${velkor_out##*"
"}
        velkor_say "$(velkor_t "could not unpack the installer program into $1 (${velkor_out:-the copy failed}); set VELKOR_UNPACK_DIR to a folder of yours on a disk with room." \
            "não foi possível extrair o programa do instalador em $1 (${velkor_out:-a cópia falhou}); defina VELKOR_UNPACK_DIR como uma pasta sua num disco com espaço.")"
        return 1
    fi
    if [ -n "${2:-}" ]; then
        printf '#!/bin/sh\nexit 0\n' >"$1/$2"
        chmod 700 "$velkor_program" "$1/$2"
    else
        chmod 700 "$velkor_program"
    fi
}

# velkor_head_intact: whether the start logic and the program match the first
# checksum line, checked here: by --check, and after the program ended
# otherwise than well (it found itself damaged, could not start or crashed).
velkor_head_intact() {
    [ "$(head -c "$velkor_program_end" "$velkor_self" | velkor_sha256)" = "$velkor_head_sum" ]
}
velkor_damaged_program() {
    velkor_damaged "$(velkor_t "the installer program does not match its SHA-256" "o programa do instalador não confere com a sua soma SHA-256")"
}

# velkor_quote TEXT: TEXT as one shell word.
velkor_quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

case "${1:-}" in
    -h|--help)
        velkor_usage
        exit 0 ;;
    --check)
        velkor_read_sums
        velkor_size=$(wc -c <"$velkor_self" | tr -d ' ')
        if ! velkor_head_intact ||
            [ "$(head -c $((velkor_size - 65)) "$velkor_self" | velkor_sha256)" != "$velkor_file_sum" ]; then
            velkor_damaged "$(velkor_t "its SHA-256 sums do not match" "as somas SHA-256 não conferem")"
        fi
        echo "$velkor_name: $(velkor_t "the file is intact (every byte matches its SHA-256 sums)." "o arquivo está íntegro (cada byte confere com as somas SHA-256).")"
        exit 0 ;;
    --extract)
        if [ $# -ne 2 ] || [ -z "$2" ]; then
            velkor_say "$(velkor_t "--extract needs one folder: $velkor_name --extract DIR" "--extract precisa de uma pasta: $velkor_name --extract PASTA")"
            exit 2
        fi
        velkor_read_sums
        velkor_target=$2
        case "$velkor_target" in /*) ;; *) velkor_target=$(pwd -P)/$velkor_target ;; esac
        # A new folder, or an empty one that is no link: nothing is merged in
        # and nothing written through a link.
        if [ -L "$velkor_target" ] || { [ -e "$velkor_target" ] && { [ ! -d "$velkor_target" ] || [ -n "$(ls -A "$velkor_target" 2>/dev/null)" ]; }; }; then
            velkor_say "$(velkor_t "$velkor_target already exists and is not an empty folder; name a new folder." \
                "$velkor_target já existe e não é uma pasta vazia; indique uma pasta nova.")"
            exit 1
        fi
        velkor_made=0
        if [ ! -d "$velkor_target" ]; then
            mkdir -- "$velkor_target" || exit 1
            velkor_made=1
        fi
        velkor_undo() {
            if [ "$velkor_made" = 1 ]; then rm -rf -- "$velkor_target"; else rm -rf -- "$velkor_target/usr" "$velkor_target/payload"; fi
        }
        trap 'velkor_undo; exit 130' INT
        trap 'velkor_undo; exit 143' TERM
        trap 'velkor_undo; exit 129' HUP
        velkor_lift "$velkor_target" || { velkor_undo; exit 1; }
        if ! APPIMAGE=$velkor_self VELKOR_CHECK_END=$velkor_program_end VELKOR_CHECK_SUM=$velkor_head_sum \
            "$velkor_program" --extract-payload "$velkor_target/payload"; then
            velkor_undo
            velkor_head_intact || velkor_damaged_program
            exit 1
        fi
        echo "$velkor_name: $(velkor_t "unpacked into" "extraído em") $(velkor_quote "$velkor_target") ($(velkor_t "start it with" "inicie com"): APPDIR=$(velkor_quote "$velkor_target") $(velkor_quote "$velkor_target/usr/bin/VelkorLauncher"))"
        exit 0 ;;
    --)
        shift ;;
esac

# A file cut short is refused before anything is written.
velkor_read_sums

# velkor_private_dir FOLDER: a folder only this user can reach, made here or
# already ours, mode 0700, not a link. velkor_made_base tells whether it was
# made here; velkor_why why it cannot be used.
velkor_private_dir() {
    velkor_made_base=0
    velkor_why=
    case "$1" in /*) ;; *) return 1 ;; esac
    if [ ! -e "$1" ] && [ ! -L "$1" ]; then
        (umask 077 && mkdir -p "$1") 2>/dev/null || return 1
        velkor_made_base=1
    fi
    if [ -L "$1" ] || [ ! -d "$1" ]; then
        velkor_why=$(velkor_t "$1 is in the way (not a folder)" "$1 está no caminho (não é uma pasta)")
        return 1
    fi
    if [ ! -O "$1" ]; then
        velkor_why=$(velkor_t "$1 belongs to another user" "$1 pertence a outro usuário")
        return 1
    fi
    [ "$velkor_made_base" = 1 ] || chmod 700 "$1" 2>/dev/null
}

velkor_child=
velkor_signal=
velkor_dir=
velkor_base=
velkor_cleanup() {
    [ -n "$velkor_dir" ] && rm -rf -- "$velkor_dir"
    [ -n "$velkor_base" ] && rmdir -- "$velkor_base" 2>/dev/null
}
# Before the program runs a signal just ends the start (after the clean-up);
# while it runs the signal is passed on and the program ends in its own way.
# A program started in the background of a script ignores SIGINT, so SIGINT
# is passed on as SIGTERM, which the installer handles the same way.
velkor_on_signal() {
    velkor_signal=$1
    if [ -n "$velkor_child" ]; then
        kill -s "$2" "$velkor_child" 2>/dev/null
    else
        velkor_cleanup
        trap - "$1"
        kill -s "$1" $$
        exit 1
    fi
}
trap 'velkor_on_signal INT TERM' INT
trap 'velkor_on_signal TERM TERM' TERM
trap 'velkor_on_signal HUP HUP' HUP

# velkor_try_base BASE: makes BASE/run.<pid>, lifts the program into it and
# sees that it can run from there (not a noexec mount); on failure removes
# what it made and sets velkor_why. Ends the start when the file is damaged.
velkor_try_base() {
    velkor_private_dir "$1" || { [ -n "$velkor_why" ] || velkor_why=$(velkor_t "$1 cannot be made" "$1 não pode ser criada"); return 1; }
    velkor_base=$1
    velkor_dir=$1/run.$$
    # A folder of this name can only be left by an earlier process of this
    # pid that is gone: the running program holds a lock on its own folder,
    # and the program removes such leftovers when it starts.
    if [ -e "$velkor_dir" ] || [ -L "$velkor_dir" ]; then rm -rf -- "$velkor_dir"; fi
    if ! mkdir -m 700 -- "$velkor_dir" "$velkor_dir/usr" "$velkor_dir/usr/bin" 2>/dev/null; then
        velkor_why=$(velkor_t "cannot make the folder $velkor_dir" "não foi possível criar a pasta $velkor_dir")
        velkor_cleanup; velkor_dir=; velkor_base=
        return 1
    fi
    velkor_lift "$velkor_dir" .exec-test || { velkor_cleanup; exit 1; }
    if "$velkor_dir/.exec-test" 2>/dev/null; then
        return 0
    fi
    velkor_why=$(velkor_t "$1 does not allow running programs (noexec)" "$1 não permite executar programas (noexec)")
    # A folder made only to find the disk noexec is not left behind.
    rm -rf -- "$velkor_dir"
    [ "$velkor_made_base" = 1 ] && rmdir -- "$1" 2>/dev/null
    velkor_dir=; velkor_base=
    return 1
}

# Where the unpacked program lives: VELKOR_UNPACK_DIR when set; otherwise the
# user's cache folder, and /var/tmp (on disk, unlike a tmpfs /tmp or
# XDG_RUNTIME_DIR) when the cache folder is mounted noexec.
velkor_cache=${XDG_CACHE_HOME:-}
case "$velkor_cache" in /*) ;; *) velkor_cache=${HOME:-}/.cache ;; esac
if [ -n "${VELKOR_UNPACK_DIR:-}" ]; then
    if ! velkor_try_base "$VELKOR_UNPACK_DIR/velkor-setup"; then
        velkor_say "$(velkor_t "VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR) cannot be used: $velkor_why; set it to a folder of yours on a disk with room that allows running programs." \
            "VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR) não pode ser usada: $velkor_why; aponte-a para uma pasta sua num disco com espaço que permita executar programas.")"
        exit 1
    fi
elif ! velkor_try_base "$velkor_cache/velkor-setup"; then
    velkor_whys=$velkor_why
    if ! velkor_try_base "/var/tmp/velkor-setup-$(id -u)"; then
        velkor_say "$(velkor_t "cannot unpack the installer program: $velkor_whys; $velkor_why. Set VELKOR_UNPACK_DIR to a folder of yours that allows running programs." \
            "não é possível extrair o programa do instalador: $velkor_whys; $velkor_why. Defina VELKOR_UNPACK_DIR como uma pasta sua que permita executar programas.")"
        exit 1
    fi
fi

case "${1:-}" in
    --info) shift; set -- --payload-info "$@" ;;
    --list) shift; set -- --list-payload "$@" ;;
esac

# The program keeps this shell's standard input (a background job would get
# /dev/null otherwise).
exec 3<&0
APPDIR=$velkor_dir APPIMAGE=$velkor_self VELKOR_CHECK_END=$velkor_program_end VELKOR_CHECK_SUM=$velkor_head_sum \
    "$velkor_program" "$@" 0<&3 3<&- &
velkor_child=$!
exec 3<&-
while :; do
    wait "$velkor_child"
    velkor_status=$?
    # wait returns early when a signal arrives; the program may still run.
    kill -0 "$velkor_child" 2>/dev/null || break
done
velkor_child=
velkor_cleanup
if [ "$velkor_status" -ne 0 ] && [ -z "$velkor_signal" ] && ! velkor_head_intact; then velkor_damaged_program; fi
if [ -n "$velkor_signal" ]; then
    trap - "$velkor_signal"
    kill -s "$velkor_signal" $$
fi
exit "$velkor_status"
