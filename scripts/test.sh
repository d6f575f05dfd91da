#!/usr/bin/env bash
# Installs what the tests need, builds every target of the three builds and
# runs every test: natively under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows programs under Wine, then every fuzz target for a short
# while (a target that does not build fails the run). The real servers the
# tests use are started and stopped by the tests' own fixtures on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
stamp() { echo "== $1 ($(( $(date +%s) - start )) s)"; }

if [ "${ATUALIZADOR_SKIP_INSTALL:-}" != 1 ]; then
  stamp "installing packages"
  scripts/install.sh test
fi

stamp "building: release, tests, windows"
scripts/build.sh release tests windows

stamp "native tests"
ctest --preset tests --timeout 600
stamp "Windows tests under Wine"
# Now and then Wine under Xvfb never shows a program's window (no window at all
# on the display, the program's log complete up to that point): a test that
# fails runs once more, its first failure still printed above; one that fails
# twice fails the run.
ctest --preset windows --timeout 600 --repeat until-pass:2
stamp "fuzz targets: build, then 30 s each"
scripts/fuzz.sh 30
# Once at a tiny size, only to keep the benchmark working; no timing is checked.
stamp "benchmark, tiny"
scripts/bench.sh --tiny
stamp "all tests passed"
