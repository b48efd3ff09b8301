#!/usr/bin/env bash
# Installs what is missing, then configures and builds one preset:
#   build.sh [PRESET]     (default: win32)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-win32}
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
