#!/usr/bin/env bash
# Starts (or stops) the FTP servers with TLS that the FTP client's TLS tests
# talk to, each on free loopback ports of its own (tests/support/ftp-server.sh,
# account kolde418 / qe4816vr, all serving one root folder):
#   ftp-tls-servers.sh start|stop <test-state folder>
# In <state>/ftp-tls/: certs/ (tests/support/test-certificates.sh; the test CA
# is among the system's roots while the servers run), root/public_html/sistema
# for the tests' files, and one folder per server holding its port:
#   vsftpd-tls13      TLS required, session reuse required, the test CA's certificate
#   vsftpd-tls12      the same at TLS 1.2 at most
#   vsftpd-selfsigned TLS required, a self-signed certificate
#   vsftpd-wrongname  TLS required, a test-CA certificate for another name
#   vsftpd-noreuse    TLS required, no session reuse required
#   vsftpd-plain      no TLS at all
#   pure-ftpd-tls     Pure-FTPd -Y 3 (TLS required), the test CA's certificate
#   proftpd-tls       ProFTPD with mod_tls, TLS offered (session reuse required
#                     by default), the test CA's certificate
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: ftp-tls-servers.sh start|stop <test-state folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
base=$state/ftp-tls
servers=(vsftpd-tls13 vsftpd-tls12 vsftpd-selfsigned vsftpd-wrongname vsftpd-noreuse vsftpd-plain pure-ftpd-tls
         proftpd-tls)

# The first of 17 consecutive loopback ports that can all be bound now.
free_ports() { /usr/bin/python3 "$here/free_ports.py" 17; }

start_one() {  # name kind certificate [VAR=value...]
  local name=$1 kind=$2 certificate=$3
  shift 3
  local dir=$base/$name tries
  for tries in 1 2 3; do
    local first; first=$(free_ports)
    if env ${certificate:+ATUALIZADOR_FTP_TLS_CERT=$base/certs/$certificate} "$@" \
        "$here/ftp-server.sh" start "$kind" "$dir" 127.0.0.1 "$first" "$base/root" $((first + 1)); then
      echo "$first" >"$dir/port"
      return 0
    fi
  done
  echo "ftp-tls-servers: $name did not start" >&2
  return 1
}

case $action in
start)
  mkdir -p "$base/root/public_html/sistema"
  chmod 755 "$base" "$base/root" "$base/root/public_html" "$base/root/public_html/sistema"
  "$here/test-certificates.sh" make "$base/certs"
  "$here/test-certificates.sh" trust "$base/certs"
  start_one vsftpd-tls13 vsftpd server
  start_one vsftpd-tls12 vsftpd server ATUALIZADOR_FTP_TLS_MAX=1.2
  start_one vsftpd-selfsigned vsftpd selfsigned
  start_one vsftpd-wrongname vsftpd wrongname
  start_one vsftpd-noreuse vsftpd server ATUALIZADOR_FTP_TLS_REUSE=NO
  start_one vsftpd-plain vsftpd ""
  start_one pure-ftpd-tls pure-ftpd server
  start_one proftpd-tls proftpd server ATUALIZADOR_FTP_TLS=offered
  ;;
stop)
  for name in "${servers[@]}"; do
    [ -d "$base/$name" ] && "$here/ftp-server.sh" stop "$base/$name"
  done
  [ -d "$base/certs" ] && "$here/test-certificates.sh" untrust "$base/certs"
  true
  ;;
*)
  echo "usage: ftp-tls-servers.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
