#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Inside a Wine session: starts the monitor, presses Inicia (Enter, which
# presses the default button), lets it sample, saves a screenshot of the
# dialog, then closes it with Alt+F4 and reports its exit code.
#   screenshot.sh PROGRAM OUTPUT.png [SECONDS]
set -euo pipefail
program=$1
output=$2
seconds=${3:-2}

wine "$program" >/dev/null 2>&1 </dev/null &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Minha Tela$' | head -n1)
xdotool windowfocus --sync "$window"
xdotool key Return
sleep "$seconds"
mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "Screenshot after ${seconds} s of sampling: $(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
xdotool key alt+F4
set +e
wait "$pid"
rc=$?
echo "MinhaTela exited with code $rc"
exit "$rc"
