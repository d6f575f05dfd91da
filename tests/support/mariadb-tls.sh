#!/usr/bin/env bash
# Starts (or stops) two MariaDB servers that offer TLS, with the accounts of
# mariadb.sh, and the test certificates they present:
#   mariadb-tls.sh start|stop <test-state folder>
#   <state>/mariadb-tls/         a certificate from the test CA (trusted by the
#                                system while the servers run), for localhost and
#                                127.0.0.1; require_secure_transport=ON
#   <state>/mariadb-selfsigned/  a self-signed certificate for the same names
# Each also has the window's account updater_ok (password 4619027kt) and the
# database updater_tests with its table t. The certificates are in <state>/mariadb-certs/. In front of each server's port a
# recording relay (recording_relay.py): <state>/mariadb-relays/<server>.port, and
# the bytes that passed in <state>/mariadb-relays/<server>.bytes. One more,
# <state>/mariadb-relays/attacker.port in front of mariadb-selfsigned, takes
# CLIENT_SSL out of the greeting while <state>/mariadb-relays/attacker.strip-ssl exists.
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: mariadb-tls.sh start|stop <test-state folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
certs=$state/mariadb-certs
relays=$state/mariadb-relays

source "$here/stop-pids.sh"

case $action in
start)
  rm -rf "$certs"
  "$here/test-certificates.sh" make "$certs"
  "$here/test-certificates.sh" trust "$certs"
  MARIADB_NAME=mariadb-tls MARIADB_OPTIONS="--ssl-cert=$certs/server.pem --ssl-key=$certs/server.key --require-secure-transport=ON" \
    "$here/mariadb.sh" start "$state"
  MARIADB_NAME=mariadb-selfsigned MARIADB_OPTIONS="--ssl-cert=$certs/selfsigned.pem --ssl-key=$certs/selfsigned.key" \
    "$here/mariadb.sh" start "$state"
  for server in mariadb-tls mariadb-selfsigned; do
    sql="CREATE DATABASE updater_tests; CREATE TABLE updater_tests.t (id INT PRIMARY KEY, v VARCHAR(100));"
    for host in localhost 127.0.0.1; do
      sql+="CREATE USER 'updater_ok'@'$host' IDENTIFIED BY '4619027kt';
            GRANT ALL PRIVILEGES ON *.* TO 'updater_ok'@'$host';"
    done
    mariadb --no-defaults -S "$(cat "$state/$server/socket")" -uroot -e "$sql"
  done
  stop_pids 50 "$relays"/*.pid
  rm -rf "$relays"
  mkdir -p "$relays"
  for relay in mariadb-tls:mariadb-tls mariadb-selfsigned:mariadb-selfsigned attacker:mariadb-selfsigned; do
    name=${relay%%:*} server=${relay#*:}
    /usr/bin/python3 "$here/recording_relay.py" "$relays" "$name" "$(cat "$state/$server/port")" 3600 \
      </dev/null >"$relays/$name.log" 2>&1 &
    for _ in $(seq 300); do [ -s "$relays/$name.port" ] && break; sleep 0.1; done
    [ -s "$relays/$name.port" ] || { echo "the relay did not start" >&2; cat "$relays/$name.log" >&2; exit 1; }
  done
  ;;
stop)
  stop_pids 50 "$relays"/*.pid
  MARIADB_NAME=mariadb-tls "$here/mariadb.sh" stop "$state"
  MARIADB_NAME=mariadb-selfsigned "$here/mariadb.sh" stop "$state"
  [ ! -d "$certs" ] || "$here/test-certificates.sh" untrust "$certs"
  ;;
*)
  echo "usage: mariadb-tls.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
