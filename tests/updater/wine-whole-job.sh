#!/usr/bin/env bash
# The Windows program's whole job in its real window, under Wine and Xvfb:
# MariaDB on port 3306 and an FTP server on port 21 in a network of their own,
# a program folder with the old Torvaquelim.exe, the button pressed and the
# closing message answered with the keyboard, the window closed; then the
# files and the rows checked.
#   wine-whole-job.sh <Atualizador.exe> <work folder> [screenshot.png [FTP server kind]]
# The FTP server is pyftpdlib unless a kind of tests/support/ftp-server.sh is named.
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY). Wine's sockets are made by its server,
# so the program runs on a copy of the prefix with a server of its own inside
# the namespace.
# With ATUALIZADOR_LOSE_SESSION=1 the program's database session is killed once
# the window shows, before the click: the script must run on a new login.
set -euo pipefail
exe=$1 work=$2 screenshot=${3:-} ftp_kind=${4:-}
support=$(cd "$(dirname "$0")/../support" && pwd)

if [ -z "${ATUALIZADOR_IN_NAMESPACE:-}" ]; then
  export ATUALIZADOR_IN_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

rm -rf "$work"
mkdir -p "$work/program"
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
[ -z "$ftp_kind" ] || "$support/job-servers.sh" ftp "$work" "$ftp_kind" >/dev/null
sql() { mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -N -B -e "$1"; }
sql "CREATE TABLE raduzu.t (id INT PRIMARY KEY, v VARCHAR(100))"
head -c 300000 /dev/urandom >"$work/ftp/public_html/sistema/Torvaquelim.exe"
printf "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n" >"$work/ftp/public_html/sistema/at.txt"

cp "$exe" "$work/program/Atualizador.exe"
printf 'localhost\r\n' >"$work/program/sys.txt"
printf 'the old program' >"$work/program/Torvaquelim.exe"

if [ -n "${ATUALIZADOR_LOSE_SESSION:-}" ]; then
  kill_program_sessions() {
    local kills
    kills=$(sql "SELECT CONCAT('KILL ', ID, ';') FROM information_schema.PROCESSLIST WHERE USER = 'root'")
    [ -n "$kills" ] || { echo "wine-whole-job: the program has no session to kill" >&2; return 1; }
    sql "$kills"
  }
  export -f kill_program_sessions sql
  export work
  export BEFORE_CLICK=kill_program_sessions
fi

/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
/usr/lib/wine/wine64 "$work/program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
app_pid=$!
"$support/drive-window.sh" "$app_pid" "$screenshot"
app_pid=

backup=$(cd "$work/program" && ls Torvaquelim_*.exe 2>/dev/null || true)
[[ "$backup" =~ ^Torvaquelim_[0-9]{8}_[0-9]{6}\.exe$ ]] || fail "no backup: $(ls "$work/program")"
[ "$(cat "$work/program/$backup")" = "the old program" ] || fail "the backup does not hold the old program"
cmp -s "$work/program/Torvaquelim.exe" "$work/ftp/public_html/sistema/Torvaquelim.exe" || fail "new program differs"
cmp -s "$work/program/at.txt" "$work/ftp/public_html/sistema/at.txt" || fail "at.txt differs"
rows=$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t ORDER BY id" | tr '\n' ' ')
[ "$rows" = "1=A 2=B " ] || fail "rows: $rows"
echo "wine-whole-job: ${ftp_kind:-pyftpdlib}: backup $backup, program and script downloaded, rows: $rows"
