#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Runs a command in a Wine session of its own:
#   wine-session.sh [OPTION...] SESSIONS_DIR COMMAND [ARG...]
#   wine-session.sh --prepare        boots the checkout's prefix, if need be
#
# A session is a fresh copy of the checkout's Wine prefix (in a new folder
# under SESSIONS_DIR), an X display and a wineserver (their pids in
# WINE_SESSION_XVFB_PID, for a virtual display, and WINE_SESSION_SERVER_PID)
# in a PID namespace with the command, which the kernel ends with it; the
# command's own logs go in WINE_SESSION_LOGS. Sessions run side by side.
#   --headless         a virtual display even where there is a display
#   --timeout SECONDS  stop the command after this long
#   --gtest            a GoogleTest command, whose run must reach its end
#   --logs DIR         where a failed session's Wine logs are kept
#   --one-processor    on the processor that the fewest sessions keep to
# The folder is removed at the end (with WINE_SESSION_KEEP=1, or killed, as
# the next session under SESSIONS_DIR starts). The session ends as its
# command did, with its exit code or signal, or else with
#   124  the command ran past --timeout, and was stopped
#   70   the command exited with 0, but a Windows process of it crashed
#        (Wine's debugger hook, AeDebug, recorded it)
#   71   with --gtest, the command exited with 0 before its run's end
set -Eeuo pipefail
# A step that fails ends the session, saying which.
trap 'echo "wine-session: line $LINENO failed: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
# Debian unstable's wineserver is off the PATH, in its package's folder.
if ! command -v wineserver >/dev/null; then
  wine_programs=$(dpkg-query -S '*/wineserver' 2>/dev/null | grep -om1 '/.*/' || true)
  [ -z "$wine_programs" ] || PATH=$PATH:${wine_programs%/}
fi
# One booted prefix per checkout and Wine version, never updated in place
# (its files are shared by links); a copy of the sources may name its own.
prefixes=${WINE_SESSION_PREFIXES:-$(dirname "$here")/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No offers to get Wine's .NET and HTML engines; no menus (a third of start-up).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The debugger hook's record of crashes; GoogleTest's mark of an unended run.
crashes=drive_c/unhandled-exceptions
unfinished=drive_c/gtest-unfinished

usage() {
  sed -n '/^# Runs a command/,/^set /s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# Wine copies 1.2 GB of its DLLs and programs into a new prefix, though it
# loads each from where it is installed: links serve, in a tenth of the space.
link_wine_files() {
  local file dir installed
  while IFS= read -r -d '' file; do
    for dir in /usr/lib/wine/*-windows /usr/lib/*/wine/*-windows; do
      installed=$dir/${file##*/}
      if [ -f "$installed" ] && cmp -s "$file" "$installed"; then
        ln -sf "$installed" "$file"
        break
      fi
    done
  done < <(find "$1/system32" "$1/syswow64" -type f -print0)
}

# Boots the prefix once, locked: sessions side by side may all find it new.
prepare_prefix() (
  mkdir -p "$prefixes"
  exec 9>"$prefixes/prepare.lock"
  flock 9
  # Wine rewrites a prefix whose wine.inf changed; "-6" is the way it is booted.
  version=$(wine --version | tr -c 'A-Za-z0-9.~+-' _)-6
  inf=$(dirname "$(dirname "$(readlink -f "$(command -v wine)")")")/share/wine/wine.inf
  [ ! -f "$inf" ] || version=$version-$(stat -c %Y "$inf")
  prefix=$prefixes/$version
  if [ ! -f "$prefix/.booted" ]; then
    find "$prefixes" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    echo "wine-session: booting the Wine prefix (once per Wine version)" >&2
    mkdir -p "$prefix/logs"
    log=$prefix/logs/boot.log
    export WINEPREFIX=$prefix
    # Wine writes the booting locale's code pages, fonts and formats in it.
    export LC_ALL=C.UTF-8
    unset LANGUAGE
    # Into a file, not a pipe, which Wine's helpers would hold open.
    wineboot -i &>"$log" </dev/null
    # A Windows process that crashes unhandled starts this debugger at once,
    # without a dialog: one that records its pid for the session's verdict.
    # Each view has its own key; a 64-bit process's winedbg would hang.
    aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    for view in 32 64; do
      wine reg add "$aedebug" /reg:$view /v Debugger /d "cmd /c echo %ld>>C:\\${crashes#drive_c/}" \
        /f &>>"$log" </dev/null
      wine reg add "$aedebug" /reg:$view /v Auto /d 1 /f &>>"$log" </dev/null
    done
    # As on a display without a window manager (see below).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f &>>"$log" </dev/null
    echo N >"$prefix/.managed"
    # Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption's
    # buttons), which this Wine loads only from the prefix's Fonts folder.
    wine_fonts=$(dpkg -L fonts-wine | grep -m1 '/fonts/.*\.ttf$')
    cp "$(dirname "$wine_fonts")"/* "$prefix/drive_c/windows/Fonts/"
    wineserver -w
    link_wine_files "$prefix/drive_c/windows"
    # Files there twice (assemblies' copies, 32- and 64-bit data) become one.
    hardlink -c "$prefix/drive_c/windows" &>>"$log"
    touch "$prefix/.booted"
  fi
  echo "$prefix"
)

# Nearly every Windows call is a round trip to the session's server, and
# across two processors each trip's wake-up cost more than the work (on one,
# a soak part took a third of the CPU time). Least loaded first, as a pinned
# session cannot move; each holds a lock on a file named after its processor.
pin_to_one_processor() {
  local file c cpus best='' best_load=''
  local -A load=()
  # shellcheck disable=SC2207
  cpus=($(taskset -pc $$ | sed 's/.*: //; s/,/\n/g' |
    awk -F- '{ for (c = $1; c <= $NF; c++) print c }' | shuf))
  [ "${#cpus[@]}" -gt 1 ] || return 0
  mkdir -p "$prefixes/sessions-on"
  exec 8>>"$prefixes/processor.lock"
  flock 8
  for file in "$prefixes/sessions-on"/*; do
    # One whose lock no one holds is an ended session's.
    if [ -e "$file" ] && ! flock -n "$file" rm "$file"; then
      c=${file##*/} c=${c%%.*}
      load[$c]=$((${load[$c]:-0} + 1))
    fi
  done
  for c in "${cpus[@]}"; do
    if [ -z "$best" ] || [ "${load[$c]:-0}" -lt "$best_load" ]; then
      best=$c best_load=${load[$c]:-0}
    fi
  done
  exec 7>"$(mktemp "$prefixes/sessions-on/$best.XXXXXX")"
  flock 7
  exec 8>&-
  taskset -pc "$best" $$ >/dev/null
}

# In the session's namespace: SESSION HEADLESS GTEST TIMEOUT COMMAND...
inside() {
  local session=$1 headless=$2 gtest=$3 timeout=$4 logs=$1/logs
  shift 4
  export WINEPREFIX=$session/prefix WINE_SESSION_LOGS=$logs
  unset WINE_SESSION_XVFB_PID # an enclosing session's
  # A /tmp of its own for Wine's server folder: not where the session is
  # under /tmp, nor in a chroot (whose "/" unshare made no private mount), nor
  # as a user, who may not mount; there the folder is removed at the end.
  case $session in
  /tmp/*) ;;
  *) ! mountpoint -q / || mount -t tmpfs -o mode=1777 tmpfs /tmp 2>/dev/null || true ;;
  esac
  if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    # -noreset: else a client connecting as the last one leaves is refused.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset \
      3>"$logs/display" >"$logs/xvfb.log" 2>&1 </dev/null &
    export WINE_SESSION_XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$logs/display" ] && break; sleep 0.05; done
    [ -s "$logs/display" ] || { echo "wine-session: Xvfb did not start" >&2; exit 125; }
    DISPLAY=:$(head -n1 "$logs/display")
    export DISPLAY
  fi
  # A persistent server, which every Wine process attaches to at once. Its
  # folder, in Debian's wine-XXXXXX, is named after the prefix's inode.
  wineserver -f -p >"$logs/wineserver.log" 2>&1 </dev/null &
  export WINE_SESSION_SERVER_PID=$!
  local server socket=
  # shellcheck disable=SC2046,SC2183 # the device and the inode, two words
  server=$(printf '/server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for _ in $(seq 200); do
    socket=$(compgen -G "${TMPDIR:-/tmp}/*wine-*$server/socket") && break
    kill -0 "$WINE_SESSION_SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$socket" ] || {
    echo "wine-session: wineserver did not start:" >&2
    cat "$logs/wineserver.log" >&2
    exit 125
  }
  # A window manager frames, lists and closes Wine's windows; without one
  # Wine does, or closing a window waits 2 s for a withdraw no one sends.
  local managed=N
  if [ -z "${WINE_SESSION_XVFB_PID:-}" ] &&
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    managed=Y
  fi
  if [ "$(cat "$WINEPREFIX/.managed")" != "$managed" ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f \
      >>"$logs/wine.log" 2>&1 </dev/null
    echo "$managed" >"$WINEPREFIX/.managed"
  fi
  # Started here, Wine's helpers hold no pipe to the command's output open.
  wine cmd /c exit 0 >>"$logs/wine.log" 2>&1 </dev/null || {
    echo "wine-session: Wine does not start in this session:" >&2
    cat "$logs/wineserver.log" "$logs/wine.log" >&2
    exit 125
  }
  [ "$gtest" = 0 ] || export TEST_PREMATURE_EXIT_FILE="C:\\${unfinished#drive_c/}"
  trap - ERR
  set +e
  # Bash gives 128 + N for signal N and for exit code 128 + N; Perl, which
  # starts in milliseconds, tells them apart and writes the signal down.
  local limit=()
  [ -z "$timeout" ] || limit=(timeout -k 5 "$timeout")
  "${limit[@]}" perl -e '
    my ($signal, @command) = @ARGV;
    my $pid = fork() // die "fork: $!\n";
    if ($pid == 0) { exec { $command[0] } @command; die "$command[0]: $!\n"; }
    1 while waitpid($pid, 0) == -1 && $!{EINTR};
    exit($? >> 8) unless $? & 127;
    open(my $file, ">", $signal) or die "$signal: $!\n";
    print $file ($? & 127);
    exit(128 + ($? & 127));
  ' "$session/signal" "$@" </dev/null
  local rc=$? live
  # Ended and reaped here, not with the namespace, their CPU time counts;
  # quietly, as bash may report a killed job at any command until then.
  { kill -KILL -1; wait; } 2>/dev/null
  for _ in $(seq 200); do
    live=(/proc/[0-9]*)
    [ "${#live[@]}" -gt 2 ] || break # tini and this script
    sleep 0.01
  done 2>/dev/null
  rm -rf "${TMPDIR:-/tmp}"/*wine-*"$server"
  if [ -n "$timeout" ] && [ "$rc" = 124 ]; then
    echo "wine-session: the command ran past its $timeout s and was stopped" >&2
    rm -f "$session/signal"
    exit 124
  elif [ -s "$WINEPREFIX/$crashes" ] && { [ "$rc" = 0 ] || [ -s "$session/signal" ]; }; then
    # Under Wine, a crash in a process's exit processing can end it with 0.
    echo "wine-session: a Windows process of the command crashed" \
      "(process $(tr -d '\r' <"$WINEPREFIX/$crashes" | paste -sd,))" >&2
    rm -f "$session/signal"
    exit 70
  elif [ "$rc" = 0 ] && [ -e "$WINEPREFIX/$unfinished" ]; then
    echo "wine-session: the GoogleTest run exited with 0 before its end" >&2
    exit 71
  fi
  exit "$rc"
}

[ "${1:-}" != --inside ] || inside "${@:2}"

headless=0 timeout= gtest=0 keep_logs= one_processor=0
while [ $# -gt 0 ]; do
  case $1 in
  --headless) headless=1; shift ;;
  --timeout) timeout=$2; shift 2 ;;
  --gtest) gtest=1; shift ;;
  --logs) keep_logs=$2; shift 2 ;;
  --one-processor) one_processor=1; shift ;;
  --prepare) prepare_prefix >/dev/null; exit ;;
  -*) usage ;;
  *) break ;;
  esac
done
[ $# -ge 2 ] || usage

mkdir -p "$1"
sessions=$(cd "$1" && pwd)
shift
source_prefix=$(prepare_prefix)
[ "$one_processor" = 0 ] || pin_to_one_processor
# The kernel lets a session's lock go with its last process: a folder whose
# lock no one holds is a killed or kept session's. All under the lock of all.
exec 8>>"$sessions/.lock"
flock 8
for folder in "$sessions"/session.*; do
  [ ! -d "$folder" ] || ! flock -n "$folder/lock" true || rm -rf "$folder"
done
session=$(mktemp -d "$sessions/session.XXXXXX")
exec 9>"$session/lock"
flock 9
exec 8>&-
rc=125
stop_session() {
  trap '' INT TERM HUP
  if [ "$rc" != 0 ] && [ -n "$keep_logs" ]; then
    rm -rf "$keep_logs"
    mkdir -p "$(dirname "$keep_logs")"
    cp -r "$session/logs" "$keep_logs"
    echo "wine-session: this session's Wine logs are kept in $keep_logs" >&2
  fi
  if [ "${WINE_SESSION_KEEP:-0}" = 1 ]; then
    echo "wine-session: kept the session in $session (WINEPREFIX=$session/prefix)" >&2
  else
    flock "$sessions/.lock" rm -rf "$session"
  fi
}
trap stop_session EXIT
# shellcheck source=scripts/lib/parts.bash
. "$here/lib/parts.bash"

# Links for the files Wine only reads; copies of those it rewrites in place.
cp -al "$source_prefix" "$session/prefix"
# Debian's Wine names its server's folder in the prefix.
rm -rf "$session/prefix/logs" "$session/prefix/wineserver"
mkdir "$session/logs"
(cd "$source_prefix" && find . \( -name '*.reg' -o -name '*.ini' -o -name .managed \) \
  -exec cp --remove-destination {} "$session/prefix/{}" \;)

# tini, the session's first process, reaps what is orphaned there.
contained tini -- "$0" --inside "$session" "$headless" "$gtest" "$timeout" "$@"
rc=0
wait $! || rc=$?
if [ -s "$session/signal" ]; then
  # Ended by that signal, as the command was, with no core dump of its own.
  signal=$(cat "$session/signal")
  stop_session
  trap - EXIT "$signal"
  ulimit -c 0
  kill -"$signal" $$
fi
exit "$rc"
