#!/usr/bin/env bash
# Starts (or stops) the scripted caching_sha2_password server of
# tests/support/sha2_server.py on loopback; its ports go to <state>/sha2/port
# and <state>/sha2/native_port.
#   sha2-server.sh start|stop <test-state folder> [more arguments for the server]
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: sha2-server.sh start|stop <test-state folder>" >&2; exit 2; }
shift 2
here=$(cd "$(dirname "$0")" && pwd)
dir=$state/sha2

source "$(cd "$(dirname "$0")" && pwd)/stop-pids.sh"

case $action in
start)
  stop_pids 50 "$dir/pid"
  rm -rf "$dir"
  mkdir -p "$dir"
  /usr/bin/python3 "$here/sha2_server.py" "$dir" "$@" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 300); do [ -s "$dir/port" ] && break; sleep 0.1; done
  [ -s "$dir/port" ] || { echo "the caching_sha2_password server did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
  ;;
stop)
  stop_pids 50 "$dir/pid"
  ;;
*)
  echo "usage: sha2-server.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
