#!/usr/bin/env bash
# Signs update files for a program built with ATUALIZADOR_UPDATE_KEY: writes
# <file>.sig beside each file (the RSA SHA-256 signature of its bytes) and
# checks each signature against the public key before saying it is done.
#   scripts/sign-update.sh vendor.key Torvaquelim.exe at.txt
# Publish every file together with its .sig in the update folder.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: scripts/sign-update.sh PRIVATE-KEY FILE..." >&2
  exit 2
fi
key=$1
shift
public=$(mktemp)
trap 'rm -f "$public"' EXIT
openssl pkey -in "$key" -pubout -out "$public"
for file in "$@"; do
  openssl dgst -sha256 -sign "$key" -out "$file.sig" "$file"
  openssl dgst -sha256 -verify "$public" -signature "$file.sig" "$file" >/dev/null
  echo "signed: $file.sig"
done
