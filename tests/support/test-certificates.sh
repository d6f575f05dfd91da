#!/usr/bin/env bash
# Certificates for the TLS tests, made with openssl in a folder of their own:
#   test-certificates.sh make <folder>     a test CA and the servers' certificates:
#     ca.pem/ca.key           "Atualizador Test CA <folder's tag>"
#     server.pem/server.key   localhost and 127.0.0.1, issued by the test CA
#     wrongname.pem/.key      only elsewhere.invalid, issued by the test CA
#     selfsigned.pem/.key     localhost and 127.0.0.1, signed by itself
#   test-certificates.sh trust <folder>    the test CA among the system's roots
#   test-certificates.sh untrust <folder>  and out again
# The system's roots are what both TLS implementations verify against (Wine
# reads the host's), so a verified certificate needs the CA there; the name it
# goes in under is the folder's, so that several test runs do not meet; its
# name carries the folder's tag too, so that a chain engine that looks roots up
# by name alone cannot take another run's CA for this one.
set -euo pipefail
mode=$1 dir=$2
tag() { printf '%s' "$(cd "$dir" && pwd)" | md5sum | cut -c1-12; }
anchor() { echo "/usr/local/share/ca-certificates/atualizador-test-$(tag).crt"; }

issue() {  # name subject-alt-names signer (ca or self)
  local name=$1 san=$2 signer=$3
  openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -subj "/O=Atualizador Tests/CN=${name}" \
    -out "$dir/$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$san" >"$dir/$name.ext"
  if [ "$signer" = self ]; then
    openssl x509 -req -in "$dir/$name.csr" -signkey "$dir/$name.key" -days 30 -extfile "$dir/$name.ext" \
      -out "$dir/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
      -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
  fi
  rm -f "$dir/$name.csr" "$dir/$name.ext"
}

case $mode in
make)
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -subj "/O=Atualizador Tests/CN=Atualizador Test CA $(tag)" \
    -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$dir/ca.pem" 2>/dev/null
  issue server "DNS:localhost,IP:127.0.0.1" ca
  issue wrongname "DNS:elsewhere.invalid" ca
  issue selfsigned "DNS:localhost,IP:127.0.0.1" self
  ;;
trust)
  cp "$dir/ca.pem" "$(anchor)"
  update-ca-certificates >/dev/null 2>&1
  ;;
untrust)
  rm -f "$(anchor)"
  update-ca-certificates --fresh >/dev/null 2>&1
  ;;
*)
  echo "usage: test-certificates.sh make|trust|untrust <folder>" >&2
  exit 2
  ;;
esac
