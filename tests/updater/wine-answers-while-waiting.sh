#!/usr/bin/env bash
# The Windows program's window keeps answering while the click waits, under
# Wine and Xvfb: the FTP server holds back its greeting for 10 s, then the
# script's first line is SELECT SLEEP(12). During each wait a probe
# (answer_probe.exe) sends the window WM_NULL with a one-second time-out
# several times and every one must be answered; during the script the caption
# reads "ATUALIZANDO BANCO  0 de 2 linhas". The job then ends as usual.
#   wine-answers-while-waiting.sh <Atualizador.exe> <answer_probe.exe> <work folder>
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY); see wine-whole-job.sh.
set -euo pipefail
if [ -z "${ATUALIZADOR_IN_NAMESPACE:-}" ]; then
  export ATUALIZADOR_IN_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

exe=$1 probe=$2 work=$3
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/wine-prefix-copy.sh"
program=$work/program
rm -rf "$work"
mkdir -p "$program"
wine_prefix_copy "$work"
app_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  wine_prefix_drop
  "$support/job-servers.sh" stop "$work" >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "wine-answers-while-waiting: $*" >&2; exit 1; }

"$support/job-servers.sh" start "$work" >/dev/null
sql() { mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -N -B -e "$1"; }
sql "CREATE TABLE raduzu.t (id INT PRIMARY KEY, v VARCHAR(100))"
head -c 300000 /dev/urandom >"$work/ftp/public_html/sistema/Torvaquelim.exe"
printf "SELECT SLEEP(12)\r\nINSERT INTO t VALUES (1, 'A')\r\n" >"$work/ftp/public_html/sistema/at.txt"
echo "hold-greeting-once 10" >"$work/behaviour"
cp "$exe" "$program/Atualizador.exe"
printf 'localhost\r\n' >"$program/sys.txt"
printf 'the old program' >"$program/Torvaquelim.exe"

# Run right after the click, in drive-window.sh (where $window is the main window).
probe_waits() {
  local clicked=$SECONDS caption=
  /usr/lib/wine/wine64 "$probe" ATUALIZ 4 300 </dev/null >"$work/probe-greeting.txt" 2>>"$work/wine.log"
  # The greeting came 10 s after the connect, which follows the click closely.
  ((SECONDS - clicked < 9)) || { echo "the probe ran past the held greeting" >&2; return 1; }
  for _ in $(seq 600); do
    caption=$(xdotool getwindowname "$window")
    case $caption in "ATUALIZANDO BANCO  "*) break ;; esac
    sleep 0.1
  done
  echo "$caption" >"$work/caption.txt"
  local sleeping=$SECONDS
  /usr/lib/wine/wine64 "$probe" ATUALIZANDO 4 300 </dev/null >"$work/probe-script.txt" 2>>"$work/wine.log"
  ((SECONDS - sleeping < 11)) || { echo "the probe ran past the script's SLEEP(12)" >&2; return 1; }
}
export -f probe_waits
export work probe
export AFTER_CLICK=probe_waits

/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
/usr/lib/wine/wine64 "$program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
app_pid=$!
"$support/drive-window.sh" "$app_pid"
app_pid=

greeting=$(tr -d '\r' <"$work/probe-greeting.txt")
script=$(tr -d '\r' <"$work/probe-script.txt")
[ "$(head -n 1 <<<"$greeting")" = "answered 4 of 4" ] || fail "during the held greeting: $greeting"
[ "$(head -n 1 <<<"$script")" = "answered 4 of 4" ] || fail "during the script: $script"
[ "$(cat "$work/caption.txt")" = "ATUALIZANDO BANCO  0 de 2 linhas" ] || fail "the caption: $(cat "$work/caption.txt")"
[ "$(tail -n 1 <<<"$script")" = "caption ATUALIZANDO BANCO  0 de 2 linhas" ] || fail "the caption at the probe's end: $script"
[ "$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t")" = "1=A" ] || fail "the script's row is missing"
grep -q "mensagem: Banco atualizado com sucesso!!!" "$program/atualizador.log" || fail "the log: $(cat "$program/atualizador.log")"
echo "wine-answers-while-waiting: the window answered during the held greeting and the script, its caption counting the lines"
