#!/usr/bin/env bash
# The vendor's side of signed updates, for the tests, with openssl:
#   signed-update.sh keys <folder>          two RSA key pairs, vendor.{key,pub} and
#                                           other.{key,pub} (2048 bits), unless there
#   signed-update.sh sign <keys> <folder>   releases published with them by the vendor's
#                                           own script, scripts/publish-update.sh:
#     r41/      release 41: a program and a script of one row
#     r42/      release 42: another program and a script of two rows, with
#               versao.txt.other.sig, the description signed with the other key
#     expired/  release 42's files, published 2026-01-01 for 30 days
#   and r42's program and script, and vendor.pub, in the folder itself.
set -euo pipefail
mode=$1
publish=$(dirname "$0")/../../scripts/publish-update.sh
case $mode in
keys)
  dir=$2
  mkdir -p "$dir"
  for name in vendor other; do
    [ -s "$dir/$name.pub" ] && continue
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/$name.key" 2>/dev/null
    openssl pkey -in "$dir/$name.key" -pubout -out "$dir/$name.pub"
  done
  ;;
sign)
  keys=$2 dir=$3
  rm -rf "$dir"
  mkdir -p "$dir/r41" "$dir/r42" "$dir/expired"
  # Programs of 100,000 bytes that are not all alike.
  head -c 100000 /dev/urandom >"$dir/r41/Torvaquelim.exe"
  printf "INSERT INTO t VALUES (9, 'old')\r\n" >"$dir/r41/at.txt"
  head -c 100000 /dev/urandom >"$dir/r42/Torvaquelim.exe"
  printf "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n" >"$dir/r42/at.txt"
  cp "$dir/r42/Torvaquelim.exe" "$dir/r42/at.txt" "$dir/expired/"
  "$publish" "$keys/vendor.key" 41 "$dir/r41/Torvaquelim.exe" "$dir/r41/at.txt" >/dev/null
  "$publish" "$keys/vendor.key" 42 "$dir/r42/Torvaquelim.exe" "$dir/r42/at.txt" >/dev/null
  "$publish" --published 2026-01-01T00:00:00Z --days 30 "$keys/vendor.key" 42 \
    "$dir/expired/Torvaquelim.exe" "$dir/expired/at.txt" >/dev/null
  openssl dgst -sha256 -sign "$keys/other.key" -out "$dir/r42/versao.txt.other.sig" "$dir/r42/versao.txt"
  cp "$dir/r42/Torvaquelim.exe" "$dir/r42/at.txt" "$keys/vendor.pub" "$dir/"
  ;;
*)
  echo "usage: signed-update.sh keys <folder> | sign <keys> <folder>" >&2
  exit 2
  ;;
esac
