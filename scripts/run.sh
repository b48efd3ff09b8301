#!/usr/bin/env bash
# Installs what is missing, builds, and opens the monitor under Wine on the
# user's display. Where there is no display, it runs it on a virtual one,
# presses Inicia, lets it sample for a couple of seconds and saves a
# screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh win32 >/dev/null
program=build/win32/bin/MinhaTela.exe
# A prefix of its own: the tests' sessions come and go in build/win32/wine.
session=build/win32/run-wine

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  set +e
  scripts/wine-session.sh "$session" wine "$program"
  rc=$?
  echo "MinhaTela exited with code $rc"
  exit "$rc"
fi

echo "No display: running the monitor on a virtual one." >&2
exec scripts/wine-session.sh --headless "$session" scripts/screenshot.sh \
  "$program" build/win32/screenshot.png
