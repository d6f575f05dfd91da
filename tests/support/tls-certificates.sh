#!/usr/bin/env bash
# The TLS tests' certificates as a CTest fixture: made into the test-state
# folder's tls-certificates, with the test CA among the system's roots while
# the tests run.
#   tls-certificates.sh start|stop <test-state folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$2/tls-certificates
case $1 in
start)
  rm -rf "$dir"
  "$here/test-certificates.sh" make "$dir"
  "$here/test-certificates.sh" trust "$dir"
  ;;
stop)
  if [ -d "$dir" ]; then "$here/test-certificates.sh" untrust "$dir"; fi
  ;;
*)
  echo "usage: tls-certificates.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
