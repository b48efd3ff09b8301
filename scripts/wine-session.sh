#!/usr/bin/env bash
# Runs a command inside a Wine session of the project's own:
#   wine-session.sh [--headless] [--clone-of SOURCE] PREFIX_DIR COMMAND [ARG...]
# The session is a private Wine prefix (booted once, then reused), an X
# display (a virtual one of its own when there is no display or with
# --headless) and a persistent wineserver; the command finds their process
# ids in WINE_SESSION_SERVER_PID and (for a virtual display)
# WINE_SESSION_XVFB_PID.
#
# With --clone-of, the session runs in a fresh copy of the prefix SOURCE
# (booted first if need be), made in the folder PREFIX_DIR and removed
# afterwards: a session that shares no window, display or server with any
# other, so that tests can run side by side.
#
# Exactly the processes it started are stopped when the command ends,
# whether it passed or failed. The command's exit code is the script's.
set -euo pipefail

headless=0
source_prefix=
while [ $# -gt 0 ]; do
  case $1 in
  --headless) headless=1; shift ;;
  --clone-of) source_prefix=$2; shift 2 ;;
  *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "usage: $0 [--headless] [--clone-of SOURCE] PREFIX_DIR COMMAND..." >&2; exit 2; }

export WINEDEBUG=${WINEDEBUG:--all}
# Wine's .NET and HTML engines would be offered for download at boot.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
server_pid=
clone=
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
  [ -z "$clone" ] || rm -rf "$clone"
  exit "$rc"
}
trap stop_session EXIT
trap 'exit 130' INT TERM

if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # -displayfd picks a free display number and writes it when ready.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$display_file" >/dev/null 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  display=$(head -n1 "$display_file")
  rm -f "$display_file"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  export WINE_SESSION_XVFB_PID=$xvfb_pid
fi

# Boots a prefix once, and gives it Wine's own fonts. Under a lock: the
# sessions of tests that run side by side may all find it new.
prepare_prefix() (
  local prefix=$1
  mkdir -p "$prefix/logs"
  exec 9>"$prefix/logs/prepare.lock"
  flock 9
  export WINEPREFIX=$prefix
  if [ ! -f "$prefix/.booted" ]; then
    echo "wine-session: booting the Wine prefix (once)" >&2
    # Outside any pipe and waited for: Wine's helpers would hold a pipe open.
    wineboot -i >"$prefix/logs/boot.log" 2>&1 </dev/null
    # A crash must not hang on a dialog.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >>"$prefix/logs/boot.log" 2>&1 </dev/null
    # As on a display without a window manager (see below).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      >>"$prefix/logs/boot.log" 2>&1 </dev/null
    echo N >"$prefix/.managed"
    wineserver -w
    touch "$prefix/.booted"
  fi
  # Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption's
  # buttons): this Wine does not load them from where Debian installs them,
  # but does from the prefix's Fonts folder.
  if [ ! -f "$prefix/.fonts" ]; then
    wine_fonts=$(dpkg -L fonts-wine | grep -m1 '/fonts/.*\.ttf$')
    cp "$(dirname "$wine_fonts")"/* "$prefix/drive_c/windows/Fonts/"
    touch "$prefix/.fonts"
  fi
)

mkdir -p "$1"
if [ -n "$source_prefix" ]; then
  mkdir -p "$source_prefix"
  source_prefix=$(cd "$source_prefix" && pwd)
  prepare_prefix "$source_prefix"
  clone=$(mktemp -d "$(cd "$1" && pwd)/session.XXXXXX")
  # Hard links for the prefix's thousand read-only files; real copies of
  # those that Wine rewrites in place, the registry and the .ini files.
  cp -al "$source_prefix/." "$clone/"
  find "$clone" -name '*.reg' -o -name '*.ini' | while read -r f; do
    cp --remove-destination "$source_prefix/${f#"$clone"/}" "$f"
  done
  rm -rf "$clone/logs"
  mkdir -p "$clone/logs"
  export WINEPREFIX=$clone
else
  WINEPREFIX=$(cd "$1" && pwd)
  export WINEPREFIX
  prepare_prefix "$WINEPREFIX"
fi
shift
logs=$WINEPREFIX/logs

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
for _ in $(seq 200); do ready && break; sleep 0.05; done
ready || { echo "wineserver did not start (see $logs/wineserver.log)" >&2; exit 1; }

# Windows are left to the display's window manager where there is one, so
# that it frames, lists and closes them. Without one, Wine manages them
# itself: closing a window would otherwise wait 2 s for a withdraw that no
# one sends.
managed=N
if [ -z "$xvfb_pid" ] && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  managed=Y
fi
if [ "$(cat "$WINEPREFIX/.managed" 2>/dev/null)" != "$managed" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f \
    >>"$logs/wineserver.log" 2>&1 </dev/null
  echo "$managed" >"$WINEPREFIX/.managed"
fi

# The first Wine process starts the session's helpers (services, the
# desktop); started here, they do not inherit, and hold open, the pipes of
# the command's first program.
wine cmd /c exit 0 >>"$logs/wineserver.log" 2>&1 </dev/null

set +e
"$@"
rc=$?
set -e
exit "$rc"
