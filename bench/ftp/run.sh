#!/usr/bin/env bash
# Measures a 1 GiB FTP download over loopback against vsftpd.
#   bench/ftp/run.sh [build folder]     (default build/ftp-bench)
# Configures and builds ftp_download_bench in an optimised build, starts the
# test servers in the build folder, serves a 1 GiB file from vsftpd, downloads
# it into the build folder, then deletes both copies and stops the servers.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/ftp-bench}
state=$build/bench-state
size=$((1024 * 1024 * 1024))

cmake --preset release -B "$build" -DATUALIZADOR_TESTS=ON >/dev/null
cmake --build "$build" --target ftp_download_bench >/dev/null

"$root/tests/support/ftp-servers.sh" start "$state"
remote=$state/vsftpd/root/public_html/sistema/bench-1gib.bin
local=$build/bench-1gib.bin
cleanup() {
  rm -f "$remote" "$local"
  "$root/tests/support/ftp-servers.sh" stop "$state"
}
trap cleanup EXIT

head -c "$size" /dev/urandom >"$remote"
# Let the source reach the disk first, so that its write-back does not slow the copy.
sync
"$build/tests/ftp/ftp_download_bench" 127.0.0.1 "$(cat "$state/vsftpd/port")" anonymous "" \
  /public_html/sistema bench-1gib.bin "$local"
cmp -s "$remote" "$local" && echo "the copy is identical"
