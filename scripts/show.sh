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
here=$(cd "$(dirname "$0")" && pwd)

# In the headless session: Enter presses Inicia, the default button; Alt+F4
# closes the dialog, and the program's exit code is this one's. A program
# that ends before its window shows stops it at once, with what Wine said.
if [ "${1:-}" = --in-session ]; then
  program=$2 output=$3 said=$WINE_SESSION_LOGS/program.log
  wine "$program" >"$said" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Minha Tela$' 2>/dev/null | head -n1) || true
    [ -z "$window" ] && kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    cat "$said" >&2
    if kill -0 "$pid" 2>/dev/null; then
      echo "show.sh: $program showed no window in 30 s" >&2
      exit 1
    fi
    echo "show.sh: $program ended before it showed a window" >&2
    wait "$pid"
    exit
  fi
  xdotool windowfocus --sync "$window"
  xdotool key Return
  sleep 2
  import -window "$window" "$output"
  echo "Screenshot after 2 s of sampling: $output"
  xdotool key alt+F4
  wait "$pid"
  exit
fi

[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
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
  mkdir -p "$tree"
  "$here/wine-session.sh" --headless "$tree/sessions" \
    "$here/show.sh" --in-session "$program" "$tree/screenshot.png" || rc=$?
fi
echo "MinhaTela exited with code $rc"
exit "$rc"
