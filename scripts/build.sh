#!/usr/bin/env bash
# Configures and builds one or more of the CMake presets: release, tests, windows.
#   scripts/build.sh release tests windows
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- release
for preset in "$@"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
