#!/usr/bin/env bash
# The Windows program's whole job in its real window, under Wine and Xvfb:
# MariaDB on port 3306 and an FTP server on port 21 in a network of their own,
# a program folder with the old Torvaquelim.exe, the button pressed and the
# closing message answered with the keyboard, the window closed; then the
# files and the rows checked.
#   wine-whole-job.sh <Atualizador.exe> <work folder> [screenshot.png]
# Optional settings (environment):
#   ATUALIZADOR_JOB_FOLDER   the program folder's name (UTF-8), default "program"
#   ATUALIZADOR_JOB_LOCALE   the locale Wine runs in (its ANSI code page follows
#                            it), with ATUALIZADOR_JOB_ACP the code page expected
#   ATUALIZADOR_WINDOW_TEXTS window_texts.exe: the texts of the window and of
#                            the closing message, and the window's icon, are
#                            then recorded while the message shows and checked
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY). Wine's sockets are made by its server,
# so the program runs on a copy of the prefix with a server of its own inside
# the namespace.
set -euo pipefail
exe=$1 work=$2 screenshot=${3:-}
support=$(cd "$(dirname "$0")/../support" && pwd)

if [ -z "${ATUALIZADOR_IN_NAMESPACE:-}" ]; then
  export ATUALIZADOR_IN_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

folder=${ATUALIZADOR_JOB_FOLDER:-program}
locale=${ATUALIZADOR_JOB_LOCALE:-}
program=$work/$folder
rm -rf "$work"
mkdir -p "$program"
cp -a "$WINEPREFIX" "$work/prefix"
export WINEPREFIX=$work/prefix
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  "$support/job-servers.sh" stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "wine-whole-job: $*" >&2; exit 1; }

"$support/job-servers.sh" start "$work" >/dev/null
sql() { mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -N -B -e "$1"; }
sql "CREATE TABLE raduzu.t (id INT PRIMARY KEY, v VARCHAR(100))"
head -c 300000 /dev/urandom >"$work/ftp/public_html/sistema/Torvaquelim.exe"
printf "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n" >"$work/ftp/public_html/sistema/at.txt"

cp "$exe" "$program/Atualizador.exe"
printf 'localhost\r\n' >"$program/sys.txt"
printf 'the old program' >"$program/Torvaquelim.exe"

# Wine takes its locale, and with it the ANSI code page, from LC_ALL.
wine() { if [ -n "$locale" ]; then LC_ALL=$locale /usr/lib/wine/wine64 "$@"; else /usr/lib/wine/wine64 "$@"; fi; }
record_windows() {  # <main window id> <message id>
  xprop -id "$1" -notype -f _NET_WM_ICON 32x ' $0+\n' _NET_WM_ICON >"$work/icon.txt"
  wine "$ATUALIZADOR_WINDOW_TEXTS" </dev/null >"$work/window-texts.txt" 2>>"$work/wine.log"
}
export -f wine record_windows
export locale work
[ -z "${ATUALIZADOR_WINDOW_TEXTS:-}" ] || export DRIVE_WINDOW_RECORD=record_windows

/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
if [ -n "${ATUALIZADOR_JOB_ACP:-}" ]; then
  acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP </dev/null 2>/dev/null |
        tr -d '\r' | awk '$1 == "ACP" {print $3}')
  [ "$acp" = "$ATUALIZADOR_JOB_ACP" ] || fail "Wine's ANSI code page is '$acp', not $ATUALIZADOR_JOB_ACP (locale $locale)"
fi
wine "$program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
app_pid=$!
"$support/drive-window.sh" "$app_pid" "$screenshot"
app_pid=

backup=$(cd "$program" && ls Torvaquelim_*.exe 2>/dev/null || true)
[[ "$backup" =~ ^Torvaquelim_[0-9]{8}_[0-9]{6}\.exe$ ]] || fail "no backup: $(ls "$program")"
[ "$(cat "$program/$backup")" = "the old program" ] || fail "the backup does not hold the old program"
cmp -s "$program/Torvaquelim.exe" "$work/ftp/public_html/sistema/Torvaquelim.exe" || fail "new program differs"
cmp -s "$program/at.txt" "$work/ftp/public_html/sistema/at.txt" || fail "at.txt differs"
rows=$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t ORDER BY id" | tr '\n' ' ')
[ "$rows" = "1=A 2=B " ] || fail "rows: $rows"
if [ -n "${ATUALIZADOR_WINDOW_TEXTS:-}" ]; then
  # The texts as the system gives them to a reader, whatever the code page:
  # caption, labels (the hidden ones hold accented letters), button, message.
  tab=$'\t'
  for line in "top${tab}1${tab}ATUALIZADOR DO SISTEMA" "child${tab}0${tab}Endereço Servidor" \
              "child${tab}0${tab}Usuário" "child${tab}1${tab}Lista dos arquivos " "child${tab}1${tab}ATUALIZAR SISTEMA" \
              "top${tab}1${tab}Atenção" "child${tab}1${tab}Banco atualizado com sucesso!!!"; do
    grep -qxF -- "$line" "$work/window-texts.txt" || fail "the windows do not show '$line': $(cat "$work/window-texts.txt")"
  done
  # The window's icon is the program's own: its navy and its green.
  navy=$(tr ',' '\n' <"$work/icon.txt" | grep -c '0xff1f3a93' || true)
  green=$(tr ',' '\n' <"$work/icon.txt" | grep -c '0xff2eb84b' || true)
  [ "$navy" -ge 100 ] && [ "$green" -ge 10 ] || fail "the window's icon is not the program's: $(head -c 200 "$work/icon.txt")"
fi
echo "wine-whole-job: backup $backup, program and script downloaded, rows: $rows"
