#!/usr/bin/env bash
# The servers of the updater's whole job, on the fixed ports the program uses,
# for the end-to-end tests and the demo. Run it inside a network namespace of
# its own (unshare --net), where those ports are free:
#   MariaDB on 127.0.0.1:3306 (tests/support/mariadb.sh): root takes the
#     updater's password "4619027kt"; the database raduzu exists, empty.
#   An FTP server on 127.0.0.1:21 (tests/support/ftp-server.sh) serving
#     <work>/ftp, which holds public_html/sistema, to kolde418 / qe4816vr:
#     pyftpdlib after start, misbehaving as the rules in <work>/behaviour say;
#     `ftp` puts another kind in its place (pyftpdlib, vsftpd, pure-ftpd, proftpd),
#     on another port when one is given (for a test's proxy to take port 21).
#   job-servers.sh start|stop <work folder>
#   job-servers.sh ftp <work folder> <kind> [port]
# The administrator's socket is in <work>/state/mariadb/socket.
set -euo pipefail
action=${1:-} work=${2:-}
usage() {
  echo "usage: job-servers.sh start|stop <work folder>; job-servers.sh ftp <work folder> <kind> [port]" >&2
  exit 2
}
[ -n "$action" ] && [ -n "$work" ] || usage
here=$(cd "$(dirname "$0")" && pwd)
export MARIADB_PORT=3306

start_ftp() {  # <kind> [port]
  ATUALIZADOR_FTP_BEHAVIOUR=$work/behaviour "$here/ftp-server.sh" start "$1" "$work/ftp-server" 127.0.0.1 \
    "${2:-21}" "$work/ftp" 40000
}

case $action in
start)
  mkdir -p "$work/ftp/public_html/sistema"
  # The FTP servers' accounts run as uid 65534, which must reach the files.
  chmod 755 "$work" "$work/ftp"
  "$here/mariadb.sh" start "$work/state"
  mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -e "
    CREATE USER IF NOT EXISTS 'root'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
    ALTER USER 'root'@'localhost' IDENTIFIED BY '4619027kt';
    ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '4619027kt';
    CREATE DATABASE IF NOT EXISTS raduzu"
  start_ftp pyftpdlib
  ;;
ftp)
  [ -n "${3:-}" ] || usage
  start_ftp "$3" "${4:-}"
  ;;
stop)
  "$here/ftp-server.sh" stop "$work/ftp-server"
  "$here/mariadb.sh" stop "$work/state"
  ;;
*) usage ;;
esac
