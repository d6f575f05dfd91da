#!/usr/bin/env bash
# Installs and builds the updater, then runs its main job against local servers:
# MariaDB and an FTP server holding a new Torvaquelim.exe and an at.txt script,
# in a network of their own (so ports 3306 and 21 are free), and a program
# folder with sys.txt, banco.txt and the old Torvaquelim.exe. One click on
# "ATUALIZAR SISTEMA", then what it left: the backup, the new program, the rows.
#   scripts/demo.sh          the console program (event lines on the terminal)
#   scripts/demo.sh --wine   Atualizador.exe under Wine: in a window on your
#                            display when DISPLAY is set (click the button, then
#                            close the window), else under Xvfb, pressed by the
#                            script, with a screenshot
# Run as root (packages, and the network namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=console
[ "${1:-}" = --wine ] && mode=wine

if [ "${ATUALIZADOR_SKIP_INSTALL:-}" != 1 ]; then
  if [ $mode = wine ]; then scripts/install.sh test; else scripts/install.sh demo; fi
fi
if [ $mode = wine ]; then scripts/build.sh windows; else scripts/build.sh release; fi
exec unshare --net scripts/demo-job.sh "$mode"
