#!/usr/bin/env bash
# Starts (or stops) the two real FTP servers that the FTP client's tests talk
# to, each on a free loopback port of its own:
#   ftp-servers.sh start|stop <test-state folder>
#
# pyftpdlib in <state>/pyftpd/: account kolde418 / qe4816vr (list and read),
#   root folder root/ holding public_html/sistema; its port in pyftpd/port.
# vsftpd in <state>/vsftpd/: standalone, anonymous (USER anonymous is let in
#   at once), its own vsftpd.conf, root folder root/ (mode 555) holding
#   public_html/sistema; its port in vsftpd/port.
# The tests put the files they fetch into those sistema folders themselves.
# Each server is stopped by its PID; both also end by themselves after an hour.
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: ftp-servers.sh start|stop <test-state folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
lifetime=3600

source "$(cd "$(dirname "$0")" && pwd)/stop-pids.sh"

# Prints the first port of $1 consecutive loopback ports that can all be bound
# now, below the system's range of outgoing ports.
free_ports() { "$python" "$here/free_ports.py" "$1"; }

# Waits until the server on port $1 sends its greeting; $2 is its PID.
wait_greeting() {
  local port=$1 pid=$2
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if "$python" - "$port" <<'EOF' 2>/dev/null
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2) as s:
    s.settimeout(2)
    sys.exit(0 if s.recv(4).startswith(b"220") else 1)
EOF
    then return 0; fi
    sleep 0.1
  done
  return 1
}

start_pyftpd() {
  local dir=$state/pyftpd
  stop_pids 50 "$dir/pid"
  rm -rf "$dir"
  mkdir -p "$dir/root/public_html/sistema"
  local first; first=$(free_ports 16)
  "$python" "$here/pyftpd_server.py" "$dir/root" "$dir/port" "$first" 16 "$lifetime" \
    </dev/null >"$dir/server.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/pid"
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if [ ! -s "$dir/port" ] || ! wait_greeting "$(cat "$dir/port")" "$pid"; then
    echo "pyftpdlib did not start" >&2; cat "$dir/server.log" >&2; exit 1
  fi
}

start_vsftpd() {
  local dir=$state/vsftpd
  stop_pids 50 "$dir/pid"
  rm -rf "$dir"
  mkdir -p "$dir/root/public_html/sistema" "$dir/empty"
  # vsftpd refuses a root it could write to.
  chmod 555 "$dir/root" "$dir/empty"
  local started=
  for _ in $(seq 10); do
    local ports; ports=$(free_ports 17)
    local port=$ports pasv_min=$((ports + 1)) pasv_max=$((ports + 16))
    cat >"$dir/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$dir/root
ftp_username=ftp
no_anon_password=YES
secure_chroot_dir=$dir/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$pasv_min
pasv_max_port=$pasv_max
xferlog_enable=NO
background=NO
seccomp_sandbox=NO
EOF
    timeout "$lifetime" vsftpd "$dir/vsftpd.conf" </dev/null >"$dir/server.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pid"
    if wait_greeting "$port" "$pid"; then
      echo "$port" >"$dir/port"
      started=1
      break
    fi
    stop_pids 50 "$dir/pid"
  done
  [ -n "$started" ] || { echo "vsftpd did not start" >&2; cat "$dir/server.log" >&2; exit 1; }
}

case $action in
start)
  mkdir -p "$state"
  start_pyftpd
  start_vsftpd
  ;;
stop)
  stop_pids 50 "$state/pyftpd/pid" "$state/vsftpd/pid"
  ;;
*)
  echo "usage: ftp-servers.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
