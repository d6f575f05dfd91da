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
# Run as root, it runs in a network namespace of its own, where the console
# program's fixed ports (3306 and 21) are free, and adds the FTP rows of the
# console program doing its whole job (one click) beside lftp and curl;
# otherwise those rows are left out. ATUALIZADOR_BENCH_ONLY=<regular expression>
# runs only the rows whose titles it finds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${ATUALIZADOR_BENCH_NETNS:-}" ] && unshare --net true 2>/dev/null; then
  ATUALIZADOR_BENCH_NETNS=1 exec unshare --net "$0" "$@"
fi
[ -z "${ATUALIZADOR_BENCH_NETNS:-}" ] || ip link set lo up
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
cmake --build "$build" --target script_batch_bench ftp_download_bench atualizador atualizador_signed >/dev/null

mkdir -p "$state" "$work"
jobs=
cleanup() {
  if [ -n "$jobs" ]; then
    for server in ftp-far ftp-tls ftp-far-tls; do
      [ ! -d "$jobs/$server" ] || "$root/tests/support/ftp-server.sh" stop "$jobs/$server" || true
    done
    "$root/tests/support/job-servers.sh" stop "$jobs" || true
    rm -rf "$jobs"
  fi
  "$root/tests/support/ftp-servers.sh" stop "$state" || true
  "$root/tests/support/mariadb.sh" stop "$state" || true
  rm -rf "$work"
}
trap cleanup EXIT
"$root/tests/support/mariadb.sh" start "$state"
"$root/tests/support/ftp-servers.sh" start "$state"
if [ -n "${ATUALIZADOR_BENCH_NETNS:-}" ]; then
  # The console job's servers: MariaDB on 3306 and vsftpd on 21, and a second
  # vsftpd on 2121 over the same files for the delay proxy to take port 21.
  jobs=$(mktemp -d "$build/bench-job.XXXXXX")
  "$root/tests/support/job-servers.sh" start "$jobs" >/dev/null
  "$root/tests/support/ftp-server.sh" stop "$jobs/ftp-server"
  "$root/tests/support/ftp-server.sh" start vsftpd "$jobs/ftp-server" 127.0.0.1 21 "$jobs/ftp" 40000
  "$root/tests/support/ftp-server.sh" start vsftpd "$jobs/ftp-far" 127.0.0.1 2121 "$jobs/ftp" 40100
fi
python3 "$root/bench/tools/bench.py" "$build" "$state" "$work" "$size" "$runs" $jobs
