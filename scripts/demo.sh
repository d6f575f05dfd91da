#!/usr/bin/env bash
# Installs and builds the console program, then runs its main job in a fresh
# program folder: one click on "ATUALIZAR SISTEMA", and what it left behind.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${ATUALIZADOR_SKIP_INSTALL:-}" != 1 ]; then
  scripts/install.sh demo
fi
scripts/build.sh release

folder=$(mktemp -d /tmp/atualizador-demo.XXXXXX)
cp build/release/updater/atualizador "$folder/"
printf 'the program before the update\n' >"$folder/Torvaquelim.exe"

echo "== program folder $folder before the click:"
ls -l "$folder"
echo "== the window's event lines (one click, then close):"
printf 'click\nclose\n' | "$folder/atualizador"
echo "== program folder after the click:"
ls -l "$folder"
