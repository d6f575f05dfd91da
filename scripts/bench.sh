#!/usr/bin/env bash
# The benchmark beside the tools users know (MariaDB with the mariadb client,
# vsftpd with lftp and curl), all on loopback, some through a delay proxy of
# our own that puts 20 ms of round trip between client and server.
#   scripts/bench.sh [--tiny] [--runs N]
# Builds the drivers in build/bench (optimised), starts the servers there,
# runs each work item for the product and the reference tools alternately
# (3 runs each unless --runs says otherwise) and prints the table of medians,
# ratios and peak memory. --tiny runs small sizes once, to keep the benchmark
# working; no timing is checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=full runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --tiny) size=tiny runs=1 ;;
    --runs) runs=$2; shift ;;
    *) echo "usage: scripts/bench.sh [--tiny] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
for tool in mariadb lftp curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install.sh installs it)" >&2; exit 1; }
done

build=${ATUALIZADOR_BENCH_BUILD:-$root/build/bench}
state=$build/bench-state
work=$build/bench-work
cmake --preset release -B "$build" -DATUALIZADOR_TESTS=ON >/dev/null
cmake --build "$build" --target script_batch_bench ftp_download_bench >/dev/null

mkdir -p "$state" "$work"
cleanup() {
  "$root/tests/support/ftp-servers.sh" stop "$state" || true
  "$root/tests/support/mariadb.sh" stop "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/tests/support/mariadb.sh" start "$state"
"$root/tests/support/ftp-servers.sh" start "$state"
python3 "$root/bench/tools/bench.py" "$build" "$state" "$work" "$size" "$runs"
