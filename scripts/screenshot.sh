#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Inside a Wine session: starts the monitor, presses Inicia (Enter presses
# the default button), lets it sample, saves a screenshot of the dialog,
# closes it with Alt+F4 and exits with its exit code; or at once, with what
# Wine said, where the program ends before its window shows.
#   screenshot.sh PROGRAM OUTPUT.png [SECONDS]
set -euo pipefail
program=$1
output=$2
seconds=${3:-2}

said=$WINE_SESSION_LOGS/program.log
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
    echo "screenshot.sh: $program showed no window in 30 s" >&2
    exit 1
  fi
  echo "screenshot.sh: $program ended before it showed a window" >&2
  wait "$pid"
  exit
fi
xdotool windowfocus --sync "$window"
xdotool key Return
sleep "$seconds"
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "Screenshot after ${seconds} s of sampling: $(realpath "$output")"
xdotool key alt+F4
wait "$pid"
