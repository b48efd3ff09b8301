#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Opens a built monitor under Wine, in a session of its own: on the user's
# display, or where there is none, on a virtual one, where it presses
# Inicia, lets it sample for a couple of seconds and saves a screenshot.
# It writes only in the program's tree, build/PRESET, for a program built
# there, and else in build/show. It prints the program's exit code.
#   show.sh PROGRAM
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$1" ] || { echo "show.sh: $1: no such file" >&2; exit 2; }
program=$(realpath -- "$1")
case $program in
"$(dirname "$here")"/build/*/bin/*) tree=$(dirname "$(dirname "$program")") ;;
*) tree=$(dirname "$here")/build/show ;;
esac

rc=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  "$here/wine-session.sh" "$tree/sessions" wine "$program" || rc=$?
else
  echo "No display: running the monitor on a virtual one." >&2
  "$here/wine-session.sh" --headless "$tree/sessions" \
    "$here/screenshot.sh" "$program" "$tree/screenshot.png" || rc=$?
fi
echo "MinhaTela exited with code $rc"
exit "$rc"
