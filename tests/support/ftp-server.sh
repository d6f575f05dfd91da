#!/usr/bin/env bash
# Starts (or stops) one real FTP server of those the updater is tested against,
# serving a root folder (the one holding public_html/sistema) to the updater's
# account, kolde418 / qe4816vr, chrooted to that folder:
#   ftp-server.sh start <kind> <dir> <address> <port> <root> <first passive port>
#   ftp-server.sh stop <dir>
# <kind> is one of:
#   pyftpdlib  tests/support/pyftpd_server.py; misbehaves as the rules of the
#              file named by ATUALIZADOR_FTP_BEHAVIOUR say, when that is set
#   vsftpd     the installed vsftpd, the account a local one: the server runs
#              in a mount namespace of its own, where a passwd file with the
#              account added and a shadow file of its own are bound over
#              /etc/passwd and /etc/shadow
#   pure-ftpd  Pure-FTPd, a virtual user in a PureDB of its own
#   proftpd    ProFTPD, the account in an AuthUserFile of its own, DefaultRoot ~
# Pure-FTPd and ProFTPD run unpacked from their Debian packages, in the folder
# ATUALIZADOR_FTP_SERVERS_DIR (default build/ftp-servers), fetched there once
# (tests/support/unpacked-ftp-servers.sh). The accounts run as uid 65534, so
# the root and every folder above it must be readable and searchable by all.
# The server listens on <address>:<port> only, with the 16 passive ports from
# the one given; <dir> (made anew) holds its configuration, log and PID. It is
# stopped by that PID, and ends by itself after an hour should nobody stop it.
#
# TLS (vsftpd, Pure-FTPd and ProFTPD's mod_tls), when ATUALIZADOR_FTP_TLS_CERT names a folder's
# certificate, "<folder>/<name>" for <name>.pem and <name>.key:
#   ATUALIZADOR_FTP_TLS=required|offered   (default required)
#   ATUALIZADOR_FTP_TLS_REUSE=YES|NO       vsftpd's require_ssl_reuse (default YES)
#   ATUALIZADOR_FTP_TLS_MAX=1.2            the server speaks TLS 1.2 at most
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers=${ATUALIZADOR_FTP_SERVERS_DIR:-$(cd "$here/../.." && pwd)/build/ftp-servers}
python=/usr/bin/python3
lifetime=3600
user=kolde418 password=qe4816vr

usage() {
  echo "usage: ftp-server.sh start pyftpdlib|vsftpd|pure-ftpd|proftpd <dir> <address> <port> <root> <first passive port>" >&2
  echo "       ftp-server.sh stop <dir>" >&2
  exit 2
}

source "$(cd "$(dirname "$0")" && pwd)/stop-pids.sh"

# Waits until the server greets on $address:$port; false if it ended first or
# stayed silent for ten seconds.
wait_greeting() {
  local pid=$1
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if "$python" - "$address" "$port" <<'PY' 2>/dev/null
import socket, sys
with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=2) as s:
    s.settimeout(2)
    sys.exit(0 if s.recv(4).startswith(b"220") else 1)
PY
    then return 0; fi
    sleep 0.1
  done
  return 1
}

# With ATUALIZADOR_FTP_TLS_MAX=1.2, the server's TLS library is configured
# to go no higher than TLS 1.2.
server_tls_limit() {
  [ "${ATUALIZADOR_FTP_TLS_MAX:-}" = 1.2 ] || return 0
  cat >"$dir/openssl.cnf" <<CNF
openssl_conf = server_tls
[server_tls]
ssl_conf = ssl_section
[ssl_section]
system_default = limits
[limits]
MaxProtocol = TLSv1.2
CNF
  export OPENSSL_CONF=$dir/openssl.cnf
}

start_pyftpdlib() {
  local options=(--port "$port" --address "$address")
  [ -z "${ATUALIZADOR_FTP_BEHAVIOUR:-}" ] || options+=(--behaviour "$ATUALIZADOR_FTP_BEHAVIOUR")
  "$python" "$here/pyftpd_server.py" "$root" "$dir/port" "$first_passive" 16 "$lifetime" "${options[@]}" \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
}

start_vsftpd() {
  mkdir -p "$dir/empty"
  chmod 555 "$dir/empty"
  # The system's accounts stay (vsftpd runs as nobody); the shadow file holds
  # the test account alone.
  cp /etc/passwd "$dir/passwd"
  echo "$user:x:65534:65534::$root:/bin/sh" >>"$dir/passwd"
  (umask 077 && echo "$user:$(openssl passwd -6 "$password"):19000:0:99999:7:::" >"$dir/shadow")
  local tls_conf=
  if [ -n "${ATUALIZADOR_FTP_TLS_CERT:-}" ]; then
    local forced=YES
    [ "${ATUALIZADOR_FTP_TLS:-required}" = required ] || forced=NO
    tls_conf="ssl_enable=YES
rsa_cert_file=$ATUALIZADOR_FTP_TLS_CERT.pem
rsa_private_key_file=$ATUALIZADOR_FTP_TLS_CERT.key
ssl_tlsv1=YES
ssl_sslv2=NO
ssl_sslv3=NO
force_local_logins_ssl=$forced
force_local_data_ssl=$forced
require_ssl_reuse=${ATUALIZADOR_FTP_TLS_REUSE:-YES}"
  fi
  cat >"$dir/vsftpd.conf" <<CONF
$tls_conf
listen=YES
listen_address=$address
listen_port=$port
anonymous_enable=NO
local_enable=YES
write_enable=NO
chroot_local_user=YES
secure_chroot_dir=$dir/empty
pasv_enable=YES
pasv_address=$address
pasv_min_port=$first_passive
pasv_max_port=$last_passive
xferlog_enable=NO
background=NO
seccomp_sandbox=NO
CONF
  server_tls_limit
  timeout "$lifetime" unshare --mount /bin/sh -c \
    'mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/shadow" /etc/shadow && exec vsftpd "$1/vsftpd.conf"' \
    vsftpd-in-namespace "$dir" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
}

start_pure_ftpd() {
  "$here/unpacked-ftp-servers.sh" "$servers"
  local tls_options=()
  if [ -n "${ATUALIZADOR_FTP_TLS_CERT:-}" ]; then
    # -Y 3: TLS required on the control and the data connections; -Y 1: offered.
    local level=3
    [ "${ATUALIZADOR_FTP_TLS:-required}" = required ] || level=1
    tls_options=(-Y "$level" -2 "$ATUALIZADOR_FTP_TLS_CERT.pem,$ATUALIZADOR_FTP_TLS_CERT.key")
    server_tls_limit
  fi
  printf '%s\n%s\n' "$password" "$password" |
    "$servers/usr/bin/pure-pw" useradd "$user" -f "$dir/passwd" -u 65534 -g 65534 -d "$root" >/dev/null
  "$servers/usr/bin/pure-pw" mkdb "$dir/pdb" -f "$dir/passwd"
  # -E: no anonymous logins; -A: everyone chrooted; -u 1: uid 65534 may log in;
  # -H: no name look-ups.
  timeout "$lifetime" "$servers/usr/sbin/pure-ftpd" -l "puredb:$dir/pdb" -S "$address,$port" -E -A -u 1 -H \
    -p "$first_passive:$last_passive" "${tls_options[@]}" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
}

start_proftpd() {
  "$here/unpacked-ftp-servers.sh" "$servers"
  echo "$user:$(openssl passwd -6 "$password"):65534:65534::$root:/bin/false" >"$dir/passwd"
  chmod 600 "$dir/passwd"
  cat >"$dir/proftpd.conf" <<CONF
ServerType standalone
DefaultAddress $address
SocketBindTight on
Port $port
UseIPv6 off
User nobody
Group nogroup
AuthOrder mod_auth_file.c
AuthUserFile $dir/passwd
RequireValidShell off
DefaultRoot ~
PassivePorts $first_passive $last_passive
PidFile $dir/proftpd.pid
ScoreboardFile $dir/scoreboard
DelayTable none
WtmpLog off
TransferLog none
UseReverseDNS off
CONF
  if [ -n "${ATUALIZADOR_FTP_TLS_CERT:-}" ]; then
    local required=on
    [ "${ATUALIZADOR_FTP_TLS:-required}" = required ] || required=off
    cat >>"$dir/proftpd.conf" <<CONF
ModulePath $servers/usr/lib/proftpd
LoadModule mod_tls.c
TLSEngine on
TLSRequired $required
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $ATUALIZADOR_FTP_TLS_CERT.pem
TLSRSACertificateKeyFile $ATUALIZADOR_FTP_TLS_CERT.key
TLSLog $dir/tls.log
CONF
    server_tls_limit
  fi
  timeout "$lifetime" "$servers/usr/sbin/proftpd" -n -c "$dir/proftpd.conf" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
}

action=${1:-}
case $action in
start)
  [ $# -eq 7 ] || usage
  kind=$2 dir=$3 address=$4 port=$5 root=$6 first_passive=$7
  last_passive=$((first_passive + 15))
  stop_pids 50 "$dir/pid"
  rm -rf "$dir"
  mkdir -p "$dir"
  case $kind in
  pyftpdlib) start_pyftpdlib ;;
  vsftpd) start_vsftpd ;;
  pure-ftpd) start_pure_ftpd ;;
  proftpd) start_proftpd ;;
  *) usage ;;
  esac
  if ! wait_greeting "$(cat "$dir/pid")"; then
    echo "ftp-server.sh: $kind did not greet on $address:$port" >&2
    cat "$dir/server.log" >&2
    stop_pids 50 "$dir/pid"
    exit 1
  fi
  ;;
stop)
  [ $# -eq 2 ] || usage
  stop_pids 50 "$2/pid"
  ;;
*) usage ;;
esac
