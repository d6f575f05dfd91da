#!/usr/bin/env bash
# The vendor's side of signed updates, for the tests, with openssl:
#   signed-update.sh keys <folder>          two RSA key pairs, vendor.{key,pub} and
#                                           other.{key,pub} (2048 bits), unless there
#   signed-update.sh sign <keys> <folder>   an update signed with them: Torvaquelim.exe
#                                           and at.txt, each with <file>.sig (vendor's
#                                           key) and <file>.other.sig (the other key)
# The vendor's signatures are made by the vendor's own script, scripts/sign-update.sh.
set -euo pipefail
mode=$1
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
  mkdir -p "$dir"
  # A program of 100,000 bytes that are not all alike, and a script of two rows.
  head -c 100000 /dev/urandom >"$dir/Torvaquelim.exe"
  printf "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n" >"$dir/at.txt"
  "$(dirname "$0")/../../scripts/sign-update.sh" "$keys/vendor.key" "$dir/Torvaquelim.exe" "$dir/at.txt" >/dev/null
  for file in Torvaquelim.exe at.txt; do
    openssl dgst -sha256 -sign "$keys/other.key" -out "$dir/$file.other.sig" "$dir/$file"
  done
  cp "$keys/vendor.pub" "$dir/vendor.pub"
  ;;
*)
  echo "usage: signed-update.sh keys <folder> | sign <keys> <folder>" >&2
  exit 2
  ;;
esac
