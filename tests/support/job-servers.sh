#!/usr/bin/env bash
# The servers of the updater's whole job, on the fixed ports the program uses,
# for the end-to-end tests and the demo. Run it inside a network namespace of
# its own (unshare --net), where those ports are free:
#   MariaDB on 127.0.0.1:3306 (tests/support/mariadb.sh): root takes the
#     updater's password "4619027kt"; the database raduzu exists, empty.
#   pyftpdlib on 127.0.0.1:21 (tests/support/pyftpd_server.py): kolde418 /
#     qe4816vr, serving <work>/ftp/public_html/sistema, misbehaving as the
#     rules in <work>/behaviour say.
#   job-servers.sh start|stop <work folder>
# The administrator's socket is in <work>/state/mariadb/socket.
set -euo pipefail
action=${1:-} work=${2:-}
[ -n "$action" ] && [ -n "$work" ] || { echo "usage: job-servers.sh start|stop <work folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
export MARIADB_PORT=3306

stop_ftp() {
  [ -f "$work/ftp.pid" ] || return 0
  local pid; pid=$(cat "$work/ftp.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$work/ftp.pid"
}

case $action in
start)
  mkdir -p "$work/ftp/public_html/sistema"
  "$here/mariadb.sh" start "$work/state"
  mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -e "
    CREATE USER IF NOT EXISTS 'root'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
    ALTER USER 'root'@'localhost' IDENTIFIED BY '4619027kt';
    ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '4619027kt';
    CREATE DATABASE IF NOT EXISTS raduzu"
  stop_ftp
  rm -f "$work/ftp.port"
  /usr/bin/python3 "$here/pyftpd_server.py" "$work/ftp" "$work/ftp.port" 40000 16 3600 --port 21 \
    --behaviour "$work/behaviour" </dev/null >"$work/ftp.log" 2>&1 &
  echo $! >"$work/ftp.pid"
  for _ in $(seq 100); do [ -s "$work/ftp.port" ] && break; sleep 0.1; done
  [ -s "$work/ftp.port" ] || { echo "the FTP server did not start" >&2; cat "$work/ftp.log" >&2; exit 1; }
  ;;
stop)
  stop_ftp
  "$here/mariadb.sh" stop "$work/state"
  ;;
*)
  echo "usage: job-servers.sh start|stop <work folder>" >&2
  exit 2
  ;;
esac
