#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless under Wine
# on a virtual display. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# The 32-bit product first, then the same sources built for 64-bit Windows.
for preset in win32 win64; do
  echo "== $preset" >&2
  scripts/build.sh "$preset"
  scripts/wine-session.sh --headless "build/$preset/wine" ctest --preset "$preset"
done
