#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Makes the front page's moving picture (run it again when the program's look
# changes): the built 32-bit program under Wine on a virtual display, idle,
# then sampling after a click on Inicia, then frozen after a click on Para,
# one screenshot of the dialog per frame, played back at the pace taken.
#   animation.sh [OUTPUT.gif]     (default: docs/trace.gif)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != --in-session ]; then
  [ $# -le 1 ] || { echo "usage: $0 [OUTPUT.gif]" >&2; exit 2; }
  output=$(realpath -m "${1:-docs/trace.gif}")
  scripts/build.sh win32 >/dev/null
  exec scripts/wine-session.sh --headless --timeout 120 build/win32/sessions \
    "$0" --in-session build/win32/bin/MinhaTela.exe build/win32/bin/probe.exe \
    "$output"
fi

# From here on, inside the session.
program=$2 probe=$3 output=$4
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT

wine "$program" >/dev/null 2>&1 </dev/null &
monitor=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Minha Tela$' | head -n1)

# The probe says where the buttons are on the screen.
declare -A at
while read -r name left top right bottom; do
  at[$name]="$(((left + right) / 2)) $(((top + bottom) / 2))"
done < <(wine "$probe" layout | tr -d '\r')
click() {
  # shellcheck disable=SC2086
  xdotool mousemove --sync ${at[$1]} click 1
}

# Shown is not yet painted: until the first paint's flat trace is there.
painted() {
  [ "$(import -window "$window" png:- |
    convert - -fill black +opaque '#00FF00' -format '%[fx:maxima.g]' info:)" = 1 ]
}
for _ in $(seq 100); do painted && break; sleep 0.1; done
painted || { echo "animation: the dialog was never painted" >&2; exit 1; }

# Each frame stays up, in hundredths of a second, until the next is taken.
count=0 args=() previous='' taken=''
shoot() {
  local now=${EPOCHREALTIME//[!0-9]/} # microseconds
  [ -z "$previous" ] || args+=(-delay "$(((now - taken + 5000) / 10000))" "$previous")
  count=$((count + 1))
  previous=$frames/$(printf %03d "$count").png taken=$now
  import -window "$window" "$previous"
}
# Frames for $1 milliseconds, $2 seconds apart.
frames_for() {
  local end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000))
  while [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ]; do
    shoot
    sleep "$2"
  done
}

shoot
sleep 1
click inicia
frames_for 2500 0.05
click para
# Until the click has reached the program: no tick after it.
sleep 0.3
frames_for 1500 0.4
# The last for a second before the picture starts again.
args+=(-delay 100 "$previous")
# The dialog shows a dozen colours, so sixteen lose none; each frame keeps
# only what changed since the one before.
convert "${args[@]}" +dither -colors 16 -layers OptimizePlus -loop 0 "$output"
echo "animation: $count frames, $(stat -c %s "$output") bytes: $output"

# The program's exit code is the script's.
wine "$probe" close
wait "$monitor"
