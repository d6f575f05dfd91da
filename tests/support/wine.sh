#!/usr/bin/env bash
# Starts (or stops) what the Windows test programs need: a Wine prefix with a
# persistent wineserver, and an Xvfb display for the tests that open windows.
#   wine.sh start|stop <folder> <display number>
set -euo pipefail
action=$1 dir=$2 display=$3
export WINEPREFIX=$dir/prefix WINEDEBUG=-all DISPLAY=:$display

source "$(cd "$(dirname "$0")" && pwd)/stop-pids.sh"

case $action in
start)
  mkdir -p "$dir"
  stop_pids 50 "$dir/xvfb.pid"
  rm -f "/tmp/.X${display}-lock" "/tmp/.X11-unix/X${display}"
  # A screen as large as a 200 % monitor's, so the window fits at 192 DPI too.
  Xvfb ":$display" -screen 0 2560x1600x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display}" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X${display}" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  # The first start makes the prefix (about 12 s). The server and Wine's own
  # services then stay up, started here with their output in a log: a test
  # program's output pipe is then closed as soon as the program ends.
  /usr/lib/wine/wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 || true
  /usr/lib/wine/wine64 wineboot --init </dev/null >"$dir/wineboot.log" 2>&1 || true
  ;;
stop)
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  stop_pids 50 "$dir/xvfb.pid"
  ;;
*)
  echo "usage: wine.sh start|stop <folder> <display>" >&2
  exit 2
  ;;
esac
