#!/usr/bin/env bash
# Installs and builds the updater, then runs its main job against local servers:
# MariaDB and an FTP server holding a new Torvaquelim.exe and an at.txt script,
# in a network of their own (so ports 3306 and 21 are free), and a program
# folder with sys.txt, banco.txt and the old Torvaquelim.exe. One click on
# "ATUALIZAR SISTEMA", then what it left: the backup, the new program, the
# rows, and the run log.
#   scripts/demo.sh          the console program (event lines on the terminal)
#   scripts/demo.sh --wine   Atualizador.exe under Wine: in a window on your
#                            display when DISPLAY is set (click the button, then
#                            close the window), else under Xvfb, pressed by the
#                            script, with a screenshot
# As a vendor would ship it: the program is built with a demo vendor key
# (build/demo-key/vendor.key, made once by openssl; keep a real one secret) in
# a build folder of the demo's own (build/demo, build/demo-windows), and the
# update is a release signed with that key (scripts/publish-update.sh). Both
# servers speak TLS with a certificate of a demo CA made for each run
# (scripts/demo-job.sh says how far it is trusted).
# Run as root (packages, and the network namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=console
[ "${1:-}" = --wine ] && mode=wine

if [ "${ATUALIZADOR_SKIP_INSTALL:-}" != 1 ]; then
  if [ $mode = wine ]; then scripts/install.sh test; else scripts/install.sh demo; fi
fi

keys=build/demo-key
if [ ! -s $keys/vendor.pub ]; then
  mkdir -p $keys
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out $keys/vendor.key 2>/dev/null
  openssl pkey -in $keys/vendor.key -pubout -out $keys/vendor.pub
fi
key=$(pwd)/$keys/vendor.pub
if [ $mode = wine ]; then
  cmake --preset windows -B build/demo-windows -DATUALIZADOR_TESTS=OFF -DATUALIZADOR_UPDATE_KEY="$key" >/dev/null
  cmake --build build/demo-windows --target Atualizador
else
  cmake --preset release -B build/demo -DATUALIZADOR_UPDATE_KEY="$key" >/dev/null
  cmake --build build/demo --target atualizador
fi
exec unshare --net scripts/demo-job.sh "$mode"
