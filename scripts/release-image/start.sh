# shellcheck shell=sh disable=SC2317
# --- Start logic of the installer file (POSIX sh) ------------------------------
# Placed by scripts/release-image/makeself-header.sh right after the first line
# of the makeself header, so it runs first. It checks the file, unpacks it into
# a new private folder on disk, runs usr/bin/VelkorLauncher from there with
# APPDIR and APPIMAGE set, passes signals on, removes the folder however the
# program ends and hands back the program's exit code. makeself's own code
# below is reached only through velkor_makeself (VELKOR_SETUP_STAGE=unpack).
if [ "${VELKOR_SETUP_STAGE:-}" != unpack ]; then
velkor_name=${0##*/}
velkor_self=$(cd "$(dirname "$0")" && pwd)/$velkor_name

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
  --check               conferir o arquivo pela sua soma SHA-256
  --extract PASTA       extrair o instalador em PASTA sem executá-lo
  --info, --list        o que o arquivo contém

O instalador é extraído numa pasta nova dentro de \$XDG_CACHE_HOME
(~/.cache quando não definida) e removido quando termina; o registro do
instalador fica lá como VelkorSetup.log. Para usar outra pasta, por exemplo
quando essa está montada com noexec, defina VELKOR_UNPACK_DIR.
LANGUAGE=en mostra o instalador em inglês.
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
  --check               check the file against its SHA-256 checksum
  --extract DIR         unpack the installer into DIR without running it
  --info, --list        what the file holds

The installer is unpacked into a new folder below \$XDG_CACHE_HOME
(~/.cache when unset) and removed again when it ends; the installer's log is
kept there as VelkorSetup.log. To use another folder,
for example when that one is mounted noexec, set VELKOR_UNPACK_DIR.
LANGUAGE=pt_BR shows the installer in Brazilian Portuguese.
VELKOR_USAGE
    fi
}

# makeself's code in this same file: checksum test, listing and unpacking.
velkor_makeself() { VELKOR_SETUP_STAGE=unpack sh "$velkor_self" "$@"; }

velkor_check() {
    if ! velkor_out=$(velkor_makeself --quiet --noprogress --check 2>&1); then
        velkor_say "$(velkor_t "this file is damaged or incomplete (${velkor_out:-its checksum does not match}); nothing was unpacked. Download it again." \
            "este arquivo está danificado ou incompleto (${velkor_out:-a soma SHA-256 não confere}); nada foi extraído. Baixe-o de novo.")"
        exit 1
    fi
}

case "${1:-}" in
    -h|--help)
        velkor_usage
        exit 0 ;;
    --check)
        velkor_check
        echo "$velkor_name: $(velkor_t "the file is intact (SHA-256 checksum matches)." "o arquivo está íntegro (a soma SHA-256 confere).")"
        exit 0 ;;
    --extract)
        if [ $# -ne 2 ] || [ -z "$2" ]; then
            velkor_say "$(velkor_t "--extract needs one folder: $velkor_name --extract DIR" "--extract precisa de uma pasta: $velkor_name --extract PASTA")"
            exit 1
        fi
        velkor_check
        SETUP_NOCHECK=1 velkor_makeself --quiet --noprogress --nox11 --nochown --noexec --target "$2" || exit 1
        echo "$velkor_name: $(velkor_t "unpacked into $2 (start it with: APPDIR=$2 $2/usr/bin/VelkorLauncher)" "extraído em $2 (inicie com: APPDIR=$2 $2/usr/bin/VelkorLauncher)")"
        exit 0 ;;
    --info|--list|--lsm)
        velkor_makeself "$1"
        exit $? ;;
    --)
        shift ;;
esac

# A damaged or cut-off file is refused before anything is written.
velkor_check

# True when a program in folder $1 can be started (the folder is not on a
# noexec mount).
velkor_can_exec() {
    velkor_probe="$1/.exec-test.$$"
    printf '#!/bin/sh\nexit 0\n' >"$velkor_probe" 2>/dev/null || return 1
    chmod 700 "$velkor_probe" 2>/dev/null
    if "$velkor_probe" 2>/dev/null; then rm -f "$velkor_probe"; return 0; fi
    rm -f "$velkor_probe"
    return 1
}

# A folder only this user can reach: made here or already ours, mode 0700,
# not a link.
velkor_private_dir() {
    [ -n "$1" ] || return 1
    case "$1" in /*) ;; *) return 1 ;; esac
    if [ ! -d "$1" ]; then
        (umask 077 && mkdir -p "$1") 2>/dev/null || return 1
    fi
    [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] || return 1
    chmod 700 "$1" 2>/dev/null
}

# Where the unpacked folders live: VELKOR_UNPACK_DIR when set; otherwise the
# user's cache folder, and /var/tmp (on disk, unlike a tmpfs /tmp or
# XDG_RUNTIME_DIR) when the cache folder is mounted noexec.
velkor_cache=${XDG_CACHE_HOME:-}
case "$velkor_cache" in /*) ;; *) velkor_cache=${HOME:-}/.cache ;; esac
if [ -n "${VELKOR_UNPACK_DIR:-}" ]; then
    velkor_base=$VELKOR_UNPACK_DIR/velkor-setup
    if ! velkor_private_dir "$velkor_base"; then
        velkor_say "$(velkor_t "cannot make a private folder in VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR); set it to a folder of yours on a disk with room." \
            "não foi possível criar uma pasta privada em VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR); aponte-a para uma pasta sua num disco com espaço.")"
        exit 1
    fi
    if ! velkor_can_exec "$velkor_base"; then
        velkor_say "$(velkor_t "VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR) does not allow running programs (noexec); set it to another folder." \
            "VELKOR_UNPACK_DIR ($VELKOR_UNPACK_DIR) não permite executar programas (noexec); aponte-a para outra pasta.")"
        exit 1
    fi
else
    velkor_base=
    for velkor_try in "$velkor_cache/velkor-setup" "/var/tmp/velkor-setup-$(id -u)"; do
        if velkor_private_dir "$velkor_try" && velkor_can_exec "$velkor_try"; then
            velkor_base=$velkor_try
            break
        fi
    done
    if [ -z "$velkor_base" ]; then
        velkor_say "$(velkor_t "cannot unpack: $velkor_cache and /var/tmp are not writable or do not allow running programs (noexec). Set VELKOR_UNPACK_DIR to a folder of yours that does." \
            "não é possível extrair: $velkor_cache e /var/tmp não são graváveis ou não permitem executar programas (noexec). Defina VELKOR_UNPACK_DIR como uma pasta sua que permita.")"
        exit 1
    fi
fi

# Folders of earlier runs whose start logic no longer runs (ended by SIGKILL
# or a power cut) are removed; a folder is named after its run's process id.
for velkor_old in "$velkor_base"/run.*; do
    [ -d "$velkor_old" ] || continue
    velkor_pid=${velkor_old##*/run.}
    case "$velkor_pid" in ''|*[!0-9]*) continue ;; esac
    if [ "$velkor_pid" != $$ ] && ! kill -0 "$velkor_pid" 2>/dev/null; then
        rm -rf "$velkor_old"
    fi
done

velkor_dir=$velkor_base/run.$$
velkor_child=
velkor_signal=
velkor_cleanup() {
    # The installer's log (written beside the program) is kept for support.
    if [ -f "$velkor_dir/usr/bin/VelkorSetup.log" ] && [ -d "$velkor_cache" ]; then
        mv -f "$velkor_dir/usr/bin/VelkorSetup.log" "$velkor_cache/VelkorSetup.log" 2>/dev/null
    fi
    [ -n "$velkor_dir" ] && rm -rf "$velkor_dir"
    rmdir "$velkor_base" 2>/dev/null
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

rm -rf "$velkor_dir"
if ! (umask 077 && mkdir "$velkor_dir"); then
    velkor_say "$(velkor_t "cannot make the folder $velkor_dir; set VELKOR_UNPACK_DIR to a folder of yours on a disk with room." \
        "não foi possível criar a pasta $velkor_dir; defina VELKOR_UNPACK_DIR como uma pasta sua num disco com espaço.")"
    exit 1
fi
# makeself checks the room on that disk first.
# (makeself's own advice names switches this file does not take; left out.)
if ! velkor_out=$(SETUP_NOCHECK=1 velkor_makeself --quiet --noprogress --nox11 --nochown --noexec \
        --target "$velkor_dir" 2>&1); then
    velkor_cleanup
    printf '%s\n' "$velkor_out" | grep -v -e '--nodiskspace' -e 'TMPDIR' -e '^$' >&2
    velkor_say "$(velkor_t "could not unpack into $velkor_base; set VELKOR_UNPACK_DIR to a folder of yours on a disk with room." \
        "não foi possível extrair em $velkor_base; defina VELKOR_UNPACK_DIR como uma pasta sua num disco com espaço.")"
    exit 1
fi

# The program keeps this shell's standard input (a background job would get
# /dev/null otherwise).
exec 3<&0
APPDIR=$velkor_dir APPIMAGE=$velkor_self "$velkor_dir/usr/bin/VelkorLauncher" "$@" 0<&3 3<&- &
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
if [ -n "$velkor_signal" ]; then
    trap - "$velkor_signal"
    kill -s "$velkor_signal" $$
fi
exit "$velkor_status"
fi
# --- makeself's header ----------------------------------------------------------
