#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless under Wine
# on a virtual display. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=win32
scripts/build.sh "$preset"
scripts/wine-session.sh --headless "build/$preset/wine" ctest --preset "$preset"
