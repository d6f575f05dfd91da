#!/usr/bin/env bash
# Starts (or stops) the scripted MySQL server of tests/support/tls_mysql_server.py
# on loopback, with a self-signed certificate; its ports go to
# <state>/tls-mysql/<behaviour>_port. A recording relay (recording_relay.py) in
# front of sha2_port: <state>/tls-mysql/sha2-relay.port and .bytes.
#   tls-mysql-server.sh start|stop <test-state folder>
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: tls-mysql-server.sh start|stop <test-state folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dir=$state/tls-mysql

source "$here/stop-pids.sh"

case $action in
start)
  stop_pids 50 "$dir/pid" "$dir/sha2-relay.pid"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$here/test-certificates.sh" make "$dir/certs"
  # The impostor's certificate: signed by itself, for a name that is not the server's.
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=elsewhere.invalid" \
    -addext "subjectAltName=DNS:elsewhere.invalid" -keyout "$dir/impostor.key" -out "$dir/impostor.pem" 2>/dev/null
  # The passwords every copy of the updater holds, which the impostor therefore knows.
  IMPOSTOR_PASSWORDS="4619027kt 4619027" /usr/bin/python3 "$here/tls_mysql_server.py" "$dir" \
    "$dir/certs/selfsigned.pem" "$dir/certs/selfsigned.key" "$dir/impostor.pem" "$dir/impostor.key" \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 300); do [ -s "$dir/impostor_port" ] && break; sleep 0.1; done
  [ -s "$dir/impostor_port" ] || { echo "the scripted TLS server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
  /usr/bin/python3 "$here/recording_relay.py" "$dir" sha2-relay "$(cat "$dir/sha2_port")" 3600 \
    </dev/null >"$dir/relay.log" 2>&1 &
  for _ in $(seq 300); do [ -s "$dir/sha2-relay.port" ] && break; sleep 0.1; done
  [ -s "$dir/sha2-relay.port" ] || { echo "the relay did not start" >&2; cat "$dir/relay.log" >&2; exit 1; }
  ;;
stop)
  stop_pids 50 "$dir/pid" "$dir/sha2-relay.pid"
  ;;
*)
  echo "usage: tls-mysql-server.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
