#!/usr/bin/env bash
# TLS servers on loopback for the Windows build's TLS stream tests, with the
# certificates the tls_certificates fixture made (tests/support/tls-certificates.sh:
# its test CA is among the system's roots, which Wine reads) and two more:
#   tls-servers.sh start|stop <test-state folder>
# openssl s_server in its line-reversing mode, one per certificate, each with
# its port in <state>/tls-<name>/port:
#   tls-server      issued by the test CA for localhost and 127.0.0.1
#   tls-selfsigned  self-signed, same names
#   tls-wrongname   issued by the test CA for elsewhere.invalid only
#   tls-clientcert  the test CA's server certificate, asking the client for one
#   tls-expired     issued by the test CA, valid only in January 2020
#   tls-unknownissuer  issued by another CA, one the system does not know
#   tls-sni         self-signed, but the test CA's certificate to a client that
#                   sends the server name localhost
#   tls-nosni       the test CA's certificate, but the self-signed one to a
#                   client that sends 127.0.0.1 as a server name (which no
#                   client should: the extension carries names only)
# and the scripted misbehaving servers of tls_misbehaving_server.py
# (tls-cut, tls-garbage, tls-hangup, tls-silent, tls-deaf).
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: tls-servers.sh start|stop <test-state folder>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dir=$state/tls
made=$state/tls-certificates
names=(server selfsigned wrongname clientcert expired unknownissuer sni nosni)

source "$here/../support/stop-pids.sh"

stop_all() {
  local pids=("$dir/misbehaving.pid")
  for name in "${names[@]}"; do pids+=("$dir/$name.pid"); done
  stop_pids 50 "${pids[@]}"
}

# The two certificates test-certificates.sh does not make, beside its own.
more_certificates() {  # folder
  local certs=$1 work=$1/more
  mkdir -p "$work"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$work/server.ext"
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/expired.key" -subj "/O=Atualizador Tests/CN=expired" \
    -out "$work/expired.csr" 2>/dev/null
  printf '[ca]\ndefault_ca=test\n[test]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\norganizationName=optional\n' \
    "$work/index.txt" "$work" "$work/serial" >"$work/ca.cnf"
  : >"$work/index.txt"
  echo 1000 >"$work/serial"
  openssl ca -batch -config "$work/ca.cnf" -cert "$certs/ca.pem" -keyfile "$certs/ca.key" -in "$work/expired.csr" \
    -out "$certs/expired.pem" -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$work/server.ext" \
    -notext 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other-ca.key" -subj "/O=Atualizador Tests/CN=Unknown Test CA" \
    -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$work/other-ca.pem" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/unknownissuer.key" -subj "/O=Atualizador Tests/CN=unknownissuer" \
    -out "$work/unknownissuer.csr" 2>/dev/null
  openssl x509 -req -in "$work/unknownissuer.csr" -CA "$work/other-ca.pem" -CAkey "$work/other-ca.key" -CAcreateserial \
    -days 30 -extfile "$work/server.ext" -out "$certs/unknownissuer.pem" 2>/dev/null
}

# The port s_server reports on its "ACCEPT 127.0.0.1:<port>" line.
await_port() {  # log port-file
  for _ in $(seq 300); do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1" 2>/dev/null || true)
    [ -n "$port" ] && { echo "$port" >"$2"; return 0; }
    sleep 0.1
  done
  echo "a TLS server did not start" >&2
  cat "$1" >&2
  return 1
}

case $action in
start)
  stop_all
  rm -rf "$dir" "$state"/tls-{cut,garbage,hangup,silent,deaf}
  for name in "${names[@]}"; do rm -rf "${state:?}/tls-$name"; done
  mkdir -p "$dir"
  [ -f "$made/ca.pem" ] || { echo "no certificates in $made (the tls_certificates fixture)" >&2; exit 1; }
  cp -r "$made" "$dir/certs"
  more_certificates "$dir/certs"
  for name in "${names[@]}"; do
    mkdir -p "$state/tls-$name"
    cert=$name extra=()
    case $name in
      clientcert) cert=server extra=(-verify 1) ;;
      sni) cert=selfsigned extra=(-servername localhost -cert2 "$dir/certs/server.pem" -key2 "$dir/certs/server.key") ;;
      nosni) cert=server extra=(-servername 127.0.0.1 -cert2 "$dir/certs/selfsigned.pem" -key2 "$dir/certs/selfsigned.key") ;;
    esac
    openssl s_server -accept 127.0.0.1:0 -cert "$dir/certs/$cert.pem" -key "$dir/certs/$cert.key" -rev "${extra[@]}" \
      </dev/null >"$dir/$name.log" 2>&1 &
    echo $! >"$dir/$name.pid"
    await_port "$dir/$name.log" "$state/tls-$name/port"
  done
  /usr/bin/python3 "$here/tls_misbehaving_server.py" "$state" "$dir/certs" </dev/null >"$dir/misbehaving.log" 2>&1 &
  echo $! >"$dir/misbehaving.pid"
  for fake in cut garbage hangup silent deaf; do
    for _ in $(seq 300); do [ -s "$state/tls-$fake/port" ] && break; sleep 0.1; done
    [ -s "$state/tls-$fake/port" ] || { echo "the misbehaving TLS server did not start" >&2; cat "$dir/misbehaving.log" >&2; exit 1; }
  done
  ;;
stop)
  stop_all
  ;;
*)
  echo "usage: tls-servers.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
