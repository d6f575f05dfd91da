#!/usr/bin/env bash
# The Windows program in its real window against an FTP server that takes the
# connection and never says a word, under Wine and Xvfb: the command gives up
# after the silence limit, the program goes back under its name, and the window
# closes.
#   wine-silent-server.sh <Atualizador.exe> <work folder>
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY); see wine-whole-job.sh.
set -euo pipefail
exe=$1 work=$2
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/wine-prefix-copy.sh"

if [ -z "${ATUALIZADOR_IN_NAMESPACE:-}" ]; then
  export ATUALIZADOR_IN_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

rm -rf "$work"
mkdir -p "$work/program"
wine_prefix_copy "$work"
app_pid= server_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wine_prefix_drop
}
trap cleanup EXIT
fail() { echo "wine-silent-server: $*" >&2; exit 1; }

# Port 21 of the namespace: connections are taken and held, nothing is sent.
/usr/bin/python3 - "$work/listening" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 21))
s.listen(8)
s.settimeout(1)
open(sys.argv[1], "w").close()
held = []
end = time.time() + 240
while time.time() < end:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
PY
server_pid=$!
for _ in $(seq 50); do [ -e "$work/listening" ] && break; sleep 0.1; done
[ -e "$work/listening" ] || fail "the silent server did not start"

cp "$exe" "$work/program/Atualizador.exe"
printf 'the old program' >"$work/program/Torvaquelim.exe"

/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
/usr/lib/wine/wine64 "$work/program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
app_pid=$!
"$support/drive-window.sh" "$app_pid" "" "ATUALIZADOR DO SISTEMA"
app_pid=

[ "$(cat "$work/program/Torvaquelim.exe")" = "the old program" ] || fail "the program is not back under its name"
left=$(cd "$work/program" && ls Torvaquelim_*.exe 2>/dev/null || true)
[ -z "$left" ] || fail "a backup was left: $left"
grep -q "mensagem: Connection Closed Gracefully." "$work/program/atualizador.log" || fail "the log: $(cat "$work/program/atualizador.log")"
echo "wine-silent-server: the command gave up, the program is back, the window closed"
