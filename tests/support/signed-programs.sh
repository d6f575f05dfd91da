#!/usr/bin/env bash
# Makes the Windows programs the signature tests read: two tiny PE programs
# built with the mingw compiler and signed with osslsigncode by test publishers
# whose self-signed code-signing certificates openssl makes here.
#   signed-programs.sh <folder>
# It writes into <folder>:
#   unsigned.exe          program 1, not signed
#   signed-a.exe          program 1 signed by publisher A
#   signed-a2.exe         program 2 signed by publisher A
#   signed-b.exe          program 2 signed by publisher B
#   signed-a-changed.exe  signed-a.exe with one byte of its code's text changed after signing
#   signed-c.exe          program 1 signed by publisher C, whose names hold characters
#                         outside Windows-1252
#   signed-a-renewed.exe  program 2 signed by publisher A's key under a new certificate
#                         (a renewal that keeps the key)
#   signed-lookalike.exe  program 2 signed by a new key under a certificate that names
#                         publisher A (anyone can make one)
#   signed-comma-1.exe    program 2 signed by O="Editora, CN=Torvaquelim", CN="Sistemas"
#   signed-comma-2.exe    program 2 signed by O="Editora", CN="Torvaquelim, CN=Sistemas"
#   signer-keys.txt       "<file> <SHA-256 of the signer's SubjectPublicKeyInfo>" a line,
#                         as openssl computes it
# Each file is checked with `osslsigncode verify` before it is kept.
set -euo pipefail
folder=${1:-}
[ -n "$folder" ] || { echo "usage: signed-programs.sh <folder>" >&2; exit 2; }
# The compiler the Windows build uses.
cc=x86_64-w64-mingw32-gcc-posix

mkdir -p "$folder"
# Two test runs may make the folder at once: each builds in a staging folder of
# its own and moves finished files in.
staging=$(mktemp -d "$folder/.staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cd "$staging"

# publisher <name> <organisation> <common name> [<key of another publisher>]:
# <name>.key and <name>.crt, self-signed; a new key unless one is given.
publisher() {
  local key=(-newkey rsa:2048 -nodes -keyout "$1.key")
  if [ $# -gt 3 ]; then
    cp "$4.key" "$1.key"
    key=(-key "$1.key")
  fi
  openssl req -x509 -utf8 "${key[@]}" -days 3650 -out "$1.crt" \
    -subj "/O=$2/CN=$3" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" 2>openssl.log || { cat openssl.log >&2; exit 1; }
}
publisher a "Torvaquelim Informática Ltda" "Torvaquelim Sistemas"
publisher b "Outra Editora de Programas" "Outra Editora"
publisher c "Торвакелим" "Ação Ж"
publisher a-renewed "Torvaquelim Informática Ltda" "Torvaquelim Sistemas" a
publisher lookalike "Torvaquelim Informática Ltda" "Torvaquelim Sistemas"
publisher comma-1 "Editora, CN=Torvaquelim" "Sistemas"
publisher comma-2 "Editora" "Torvaquelim, CN=Sistemas"
cmp -s a.crt a-renewed.crt && { echo "signed-programs: the renewed certificate is the old one" >&2; exit 1; }

# program <number>: program<number>.exe, which prints a text naming it.
program() {
  printf '#include <stdio.h>\nint main(void) { puts("programa de teste %s"); return 0; }\n' "$1" >"program$1.c"
  "$cc" -O2 -s -o "program$1.exe" "program$1.c"
}
program 1
program 2

# sign <publisher> <program number> <file>
sign() {
  osslsigncode sign -certs "$1.crt" -key "$1.key" -h sha256 -n "Torvaquelim" -in "program$2.exe" -out "$3" \
    >sign.log 2>&1 || { cat sign.log >&2; exit 1; }
}
cp program1.exe unsigned.exe
sign a 1 signed-a.exe
sign a 2 signed-a2.exe
sign b 2 signed-b.exe
sign c 1 signed-c.exe
sign a-renewed 2 signed-a-renewed.exe
sign lookalike 2 signed-lookalike.exe
sign comma-1 2 signed-comma-1.exe
sign comma-2 2 signed-comma-2.exe

# keyhash <publisher>: the SHA-256 of its certificate's SubjectPublicKeyInfo.
keyhash() {
  openssl x509 -in "$1.crt" -noout -pubkey | openssl pkey -pubin -outform DER | sha256sum | cut -d' ' -f1
}
for pair in signed-a.exe:a signed-a2.exe:a signed-b.exe:b signed-c.exe:c signed-a-changed.exe:a \
            signed-a-renewed.exe:a-renewed signed-lookalike.exe:lookalike signed-comma-1.exe:comma-1 \
            signed-comma-2.exe:comma-2; do
  echo "${pair%%:*} $(keyhash "${pair#*:}")"
done >signer-keys.txt
[ "$(keyhash a)" = "$(keyhash a-renewed)" ] || { echo "signed-programs: the renewal changed the key" >&2; exit 1; }
[ "$(keyhash a)" != "$(keyhash lookalike)" ] || { echo "signed-programs: the look-alike has A's key" >&2; exit 1; }

# One byte of the program's own text, well inside the signed body.
cp signed-a.exe signed-a-changed.exe
offset=$(grep -obUa "programa de teste 1" signed-a-changed.exe | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "signed-programs: the program's text was not found" >&2; exit 1; }
printf 'P' | dd of=signed-a-changed.exe bs=1 seek="$offset" conv=notrunc status=none
cmp -s signed-a.exe signed-a-changed.exe && { echo "signed-programs: the byte did not change" >&2; exit 1; }

# verify <file> <certificate> ok|fail
verify() {
  local outcome=fail
  osslsigncode verify -CAfile "$2" -in "$1" >"verify-$1.log" 2>&1 && outcome=ok
  [ "$outcome" = "$3" ] || { echo "signed-programs: verify $1 gave $outcome" >&2; cat "verify-$1.log" >&2; exit 1; }
}
verify unsigned.exe a.crt fail
grep -q "No signature found" verify-unsigned.exe.log ||
  { echo "signed-programs: unsigned.exe" >&2; cat verify-unsigned.exe.log >&2; exit 1; }
verify signed-a.exe a.crt ok
verify signed-a2.exe a.crt ok
verify signed-b.exe b.crt ok
verify signed-c.exe c.crt ok
verify signed-a-renewed.exe a-renewed.crt ok
verify signed-lookalike.exe lookalike.crt ok
verify signed-comma-1.exe comma-1.crt ok
verify signed-comma-2.exe comma-2.crt ok
verify signed-a-changed.exe a.crt fail
grep -q "MISMATCH" verify-signed-a-changed.exe.log ||
  { echo "signed-programs: signed-a-changed.exe" >&2; cat verify-signed-a-changed.exe.log >&2; exit 1; }

for file in unsigned.exe signed-a.exe signed-a2.exe signed-b.exe signed-a-changed.exe signed-c.exe \
            signed-a-renewed.exe signed-lookalike.exe signed-comma-1.exe signed-comma-2.exe signer-keys.txt; do
  mv -f "$file" "$folder/$file"
done
