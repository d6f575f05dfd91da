#!/usr/bin/env bash
# The Windows program's whole job in its real window, under Wine and Xvfb:
# MariaDB on port 3306 and an FTP server on port 21 in a network of their own,
# a program folder with the old Torvaquelim.exe, the button pressed and the
# closing message answered with the keyboard, the window closed; then the
# files and the rows checked.
#   wine-whole-job.sh <Atualizador.exe> <work folder> <screenshot.png> [option...]
# Options:
#   ftp=<kind>     the FTP server is that kind of tests/support/ftp-server.sh, not pyftpdlib
#   sha2           the program reaches MariaDB through the scripted front of
#                  tests/support/sha2_server.py on 127.0.0.2:3306, which takes only
#                  caching_sha2_password (full authentication) and relays to MariaDB with the
#                  password the program sealed: the stored password must be refused, the
#                  second one of the sequence taken
#   lose-session   the program's database session is killed once the window shows, before
#                  the click: the script must run on a new login
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY). Wine's sockets are made by its server,
# so the program runs on a copy of the prefix with a server of its own inside
# the namespace.
set -euo pipefail
exe=$1 work=$2 screenshot=$3
shift 3
ftp_kind= front= lose_session=
for option; do
  case $option in
  ftp=*) ftp_kind=${option#ftp=} ;;
  sha2) front=sha2 ;;
  lose-session) lose_session=1 ;;
  *) echo "wine-whole-job: unknown option $option" >&2; exit 2 ;;
  esac
done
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
  "$support/sha2-server.sh" stop "$work/front" >/dev/null 2>&1 || true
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
if [ "$front" = sha2 ]; then
  "$support/sha2-server.sh" start "$work/front" --listen 127.0.0.2 --port 3306 --relay 127.0.0.1:3306
  printf '127.0.0.2\r\n' >"$work/program/sys.txt"
fi
printf 'the old program' >"$work/program/Torvaquelim.exe"

if [ -n "$lose_session" ]; then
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
if [ "$front" = sha2 ]; then
  logins=$(grep '^relay ' "$work/front/sha2/server.log" | head -2 | tr '\n' ' ')
  [ "$logins" = "relay root refused relay root ok " ] || fail "logins through the front: $logins"
fi
echo "wine-whole-job: ${ftp_kind:-pyftpdlib}: backup $backup, program and script downloaded, rows: $rows"
