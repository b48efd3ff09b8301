#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Opens a built monitor under Wine, in a session of its own (its tree's
# build/<preset>/sessions): on the user's display, or where there is none,
# on a virtual one, where it presses Inicia, lets it sample for a couple of
# seconds and saves a screenshot.
#   show.sh PROGRAM
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$1
here=$(dirname "$0")
tree=$(dirname "$(dirname "$program")")

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  set +e
  "$here/wine-session.sh" "$tree/sessions" wine "$program"
  rc=$?
  echo "MinhaTela exited with code $rc"
  exit "$rc"
fi

echo "No display: running the monitor on a virtual one." >&2
exec "$here/wine-session.sh" --headless "$tree/sessions" \
  "$here/screenshot.sh" "$program" "$tree/screenshot.png"
