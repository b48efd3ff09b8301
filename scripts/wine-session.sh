#!/usr/bin/env bash
# Runs a command inside a Wine session of the project's own:
#   wine-session.sh [--headless] PREFIX_DIR COMMAND [ARG...]
# The session is a private Wine prefix (booted once, then reused), an X
# display (a virtual one of its own when there is no display or with
# --headless) and a persistent wineserver; the command finds their process
# ids in WINE_SESSION_SERVER_PID and (for a virtual display)
# WINE_SESSION_XVFB_PID. Exactly the processes it started
# are stopped when the command ends, whether it passed or failed. The
# command's exit code is the script's.
set -euo pipefail

headless=0
if [ "${1:-}" = "--headless" ]; then
  headless=1
  shift
fi
[ $# -ge 2 ] || { echo "usage: $0 [--headless] PREFIX_DIR COMMAND..." >&2; exit 2; }

mkdir -p "$1"
export WINEPREFIX
WINEPREFIX=$(cd "$1" && pwd)
shift
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's .NET and HTML engines would be offered for download at boot.
export WINEDLLOVERRIDES="mscoree,mshtml="
logs=$WINEPREFIX/logs
mkdir -p "$logs"

xvfb_pid=
server_pid=
stop_session() {
  local rc=$?
  set +e
  if [ -n "$server_pid" ]; then
    # Ends this prefix's Wine processes and its server, then waits for it.
    wineserver -k >/dev/null 2>&1
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  exit "$rc"
}
trap stop_session EXIT
trap 'exit 130' INT TERM

if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # -displayfd picks a free display number and writes it when ready.
  displayfd=$logs/xvfb.display
  rm -f "$displayfd"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$displayfd" >"$logs/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$displayfd" ] && break; sleep 0.1; done
  [ -s "$displayfd" ] || { echo "Xvfb did not start (see $logs/xvfb.log)" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$displayfd")"
  export WINE_SESSION_XVFB_PID=$xvfb_pid
fi

if [ ! -f "$WINEPREFIX/.booted" ]; then
  echo "wine-session: booting the Wine prefix (once)" >&2
  # Outside any pipe and waited for: Wine's helpers would hold a pipe open.
  wineboot -i >"$logs/boot.log" 2>&1 </dev/null
  # Closing a window on a display without a window manager would wait 2 s
  # for a withdraw that never comes; a crash must not hang on a dialog.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >>"$logs/boot.log" 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >>"$logs/boot.log" 2>&1 </dev/null
  wineserver -w
  touch "$WINEPREFIX/.booted"
fi

# A persistent server outside the command's pipes: every Wine process of
# the run attaches to it at once instead of starting (and waiting for) one.
wineserver -f -p >"$logs/wineserver.log" 2>&1 </dev/null &
server_pid=$!
export WINE_SESSION_SERVER_PID=$server_pid
# It is ready when its socket exists: server-DEV-INODE of the prefix, in a
# folder under the temporary directory whose name varies between builds.
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
ready() {
  local s
  for s in "${TMPDIR:-/tmp}"/.wine-"$(id -u)"/"$server_dir"/socket \
           "${TMPDIR:-/tmp}"/wine-*/"$server_dir"/socket; do
    [ -S "$s" ] && return 0
  done
  return 1
}
for _ in $(seq 100); do ready && break; sleep 0.1; done
ready || { echo "wineserver did not start (see $logs/wineserver.log)" >&2; exit 1; }
# The first Wine process starts the session's helpers (services, the
# desktop); started here, they do not inherit, and hold open, the pipes of
# the command's first program.
wine cmd /c exit 0 >>"$logs/wineserver.log" 2>&1 </dev/null

set +e
"$@"
rc=$?
set -e
exit "$rc"
