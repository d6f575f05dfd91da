#!/usr/bin/env bash
# Runs a Windows test program under a variant of the Wine setup, on a copy of
# the prefix so the other Wine tests keep theirs: another DPI (the LogPixels
# value Wine reads from HKCU\Control Panel\Desktop) and/or another locale,
# from which Wine takes its ANSI code page.
#   wine-variant.sh <work folder> <DPI or -> <locale or -> <program> [arguments...]
# Needs WINEPREFIX (the fixture's prefix) and DISPLAY.
set -euo pipefail
work=$1 dpi=$2 locale=$3
shift 3
. "$(dirname "$0")/../support/wine-prefix-copy.sh"

rm -rf "$work"
mkdir -p "$work"
wine_prefix_copy "$work"
cleanup() { wine_prefix_drop; }
trap cleanup EXIT
[ "$locale" = - ] || export LC_ALL=$locale
/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
if [ "$dpi" != - ]; then
  /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    </dev/null >"$work/reg.log" 2>&1
  # Wine's desktop and services read the DPI when they start: start them afresh.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  /usr/lib/wine/wineserver -p </dev/null >>"$work/wineserver.log" 2>&1
fi
/usr/lib/wine/wine64 "$@"
