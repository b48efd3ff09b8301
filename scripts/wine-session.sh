#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Runs a command in a Wine session of its own:
#   wine-session.sh [OPTION...] SESSIONS_DIR COMMAND [ARG...]
#   wine-session.sh --prepare        boots the checkout's prefix, if need be
#
# A session is a fresh copy of the checkout's Wine prefix, made in a new
# folder under SESSIONS_DIR, with an X display (a virtual one of its own
# where there is no display, or with --headless) and a persistent
# wineserver, all in a PID namespace of their own with the command: when
# the command ends, or the session is killed, the kernel ends every
# process of it. The command finds their process ids in
# WINE_SESSION_SERVER_PID and (for a virtual display)
# WINE_SESSION_XVFB_PID, and the folder for logs of its own in
# WINE_SESSION_LOGS. Sessions share no window, display or server, so they
# run side by side.
#
#   --headless         a virtual display even where there is a display
#   --timeout SECONDS  stop the command after this long
#   --gtest            the command is a GoogleTest program, whose run must
#                      reach its end (TEST_PREMATURE_EXIT_FILE)
#   --logs DIR         where a failed session's Wine logs are kept
#   --one-processor    every process of the session on one processor, the
#                      one of those this one may use that the fewest
#                      sessions now keep to
#
# The session's folder is removed when it ends (kept with
# WINE_SESSION_KEEP=1, until the next session under SESSIONS_DIR starts;
# a killed session's goes then too). It ends as its command did: with the
# command's exit code, or by the signal that ended the command; and else
# with
#   124  the command ran past --timeout, and was stopped
#   70   the command exited with 0, but a Windows process of it crashed
#        (Wine's debugger hook, AeDebug, recorded it)
#   71   with --gtest, the command exited with 0 before its run's end
set -Eeuo pipefail
# A step that fails ends the session; it says which.
trap 'echo "wine-session: line $LINENO failed: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "$0")" && pwd)
# A Debian Wine may keep some of its programs off the PATH, in its library
# folder (Debian unstable's wineserver): that folder, where its package
# puts wineserver, then comes last on the PATH.
if ! command -v wineserver >/dev/null; then
  wine_programs=$(dpkg-query -S '*/wineserver' 2>/dev/null | sed -n 's|^[^/]*: \(/.*\)/wineserver$|\1|p' | head -n 1 || true)
  [ -z "$wine_programs" ] || PATH=$PATH:$wine_programs
fi
# One booted prefix per checkout and Wine version: a prefix that an older
# Wine made is never updated in place, as its files are shared by links.
# Copies of the sources (the mutant run's) may name their checkout's.
prefixes=${WINE_SESSION_PREFIXES:-$(dirname "$here")/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's .NET and HTML engines would be offered for download at boot. Its
# menu builder, which writes Linux menu entries for the prefix's programs,
# is a third of a session's start-up work, and nothing a test looks at.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Where, in a session's prefix, its debugger hook records each Windows
# process that crashed, and GoogleTest's run marks itself unfinished.
crashes=drive_c/unhandled-exceptions
unfinished=drive_c/gtest-unfinished

usage() {
  sed -n '/^# Runs a command/,/^set /s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

# Wine copies its own DLLs and programs into a new prefix, 1.2 GB of them,
# though it loads each from where it is installed: a link to that file
# serves the same, and a checkout's prefix takes a tenth of the space.
link_wine_files() {
  local windows=$1 dir file name installed
  local -A found=()
  for dir in /usr/lib/wine/*-windows /usr/lib/*/wine/*-windows; do
    [ -d "$dir" ] || continue
    for installed in "$dir"/*; do
      found[${dir##*/}/${installed##*/}]=$installed
    done
  done
  for dir in system32 syswow64; do
    [ -d "$windows/$dir" ] || continue
    while IFS= read -r -d '' file; do
      name=${file##*/}
      for installed in "${found[x86_64-windows/$name]:-}" "${found[i386-windows/$name]:-}"; do
        if [ -n "$installed" ] && cmp -s "$file" "$installed"; then
          ln -sf "$installed" "$file"
          break
        fi
      done
    done < <(find "$windows/$dir" -type f -print0)
  done
}

# Boots the checkout's prefix for this Wine once, and gives it Wine's own
# fonts. Under a lock: sessions that start side by side may all find it new.
prepare_prefix() (
  mkdir -p "$prefixes"
  exec 9>"$prefixes/prepare.lock"
  flock 9
  local version prefix
  # Wine updates a prefix, rewriting its files in place, when its wine.inf
  # is not the one the prefix was made from: that is part of the name too,
  # and so is the way it is booted below ("-5"), so that a prefix booted an
  # older way is booted again.
  version=$(wine --version | tr -c 'A-Za-z0-9.~+-' _)-5
  inf=$(dirname "$(dirname "$(readlink -f "$(command -v wine)")")")/share/wine/wine.inf
  [ ! -f "$inf" ] || version=$version-$(stat -c %Y "$inf")
  prefix=$prefixes/$version
  if [ ! -f "$prefix/.booted" ]; then
    # Prefixes of other Wine versions are not used again.
    find "$prefixes" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    echo "wine-session: booting the Wine prefix (once per Wine version)" >&2
    mkdir -p "$prefix/logs"
    export WINEPREFIX=$prefix
    # Booted in the C locale, whoever boots it: Wine writes the booting
    # locale's settings (code pages, fonts, formats) into the prefix.
    export LC_ALL=C.UTF-8
    unset LANGUAGE
    # Outside any pipe and waited for: Wine's helpers would hold a pipe open.
    wineboot -i >"$prefix/logs/boot.log" 2>&1 </dev/null
    # A Windows process that crashes unhandled starts the debugger that
    # this key names, with its process id, at once and without a dialog:
    # here one that records the id, for the session's verdict.
    aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    wine reg add "$aedebug" /v Debugger /d "cmd /c echo %ld>>C:\\${crashes#drive_c/}" /f \
      >>"$prefix/logs/boot.log" 2>&1 </dev/null
    wine reg add "$aedebug" /v Auto /d 1 /f >>"$prefix/logs/boot.log" 2>&1 </dev/null
    # As on a display without a window manager (see below).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      >>"$prefix/logs/boot.log" 2>&1 </dev/null
    echo N >"$prefix/.managed"
    # The services Wine starts in every session that no test uses (drives'
    # mount points, network interfaces, the event log, plug and play) start
    # only when asked for: four processes fewer at each session's start.
    for service in MountMgr NDIS nsiproxy PlugPlay Eventlog; do
      wine reg add "HKLM\System\CurrentControlSet\Services\$service" \
        /v Start /t REG_DWORD /d 3 /f >>"$prefix/logs/boot.log" 2>&1 </dev/null
    done
    # Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption's
    # buttons): this Wine does not load them from where Debian installs
    # them, but does from the prefix's Fonts folder.
    wine_fonts=$(dpkg -L fonts-wine | grep -m1 '/fonts/.*\.ttf$')
    cp "$(dirname "$wine_fonts")"/* "$prefix/drive_c/windows/Fonts/"
    wineserver -w
    link_wine_files "$prefix/drive_c/windows"
    # What is left twice over (the side-by-side assemblies' copies of
    # system32's files, the data that the 32- and 64-bit folders share)
    # becomes one file, linked: Wine only reads them.
    hardlink -c "$prefix/drive_c/windows" >>"$prefix/logs/boot.log" 2>&1
    touch "$prefix/.booted"
  fi
  echo "$prefix"
)

# Pins this script, and so all it starts, to one of the processors it may
# use: the one with the fewest sessions pinned to it now, of this checkout's
# trees, the next in turn among those. Nearly every Windows call is a
# round trip to the session's server; between two processors each trip
# pays for a wake-up across them, which here cost more than the work: a
# soak part took a third of the CPU time and wall time on one processor.
# Taking them only in turn, two long sessions could share one processor
# while the other had short ones, and a pinned session cannot move. Each
# session pinned holds a lock on a file named after its processor, which
# the kernel lets go when the last of its processes ends.
pin_to_one_processor() {
  local file c n best='' best_load=''
  local -a cpus
  local -A load=()
  # shellcheck disable=SC2207
  cpus=($(taskset -pc $$ | sed 's/.*: //; s/,/ /g' | xargs -n1 | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }'))
  [ "${#cpus[@]}" -gt 1 ] || return 0
  mkdir -p "$prefixes/sessions-on"
  exec 8>>"$prefixes/processor.lock"
  flock 8
  for file in "$prefixes/sessions-on"/*; do
    [ -e "$file" ] || continue
    if flock -n "$file" true; then
      rm -f "$file"
    else
      c=${file##*/} && c=${c%%.*}
      load[$c]=$((${load[$c]:-0} + 1))
    fi
  done
  n=$(cat "$prefixes/next-processor" 2>/dev/null || true)
  case $n in '' | *[!0-9]*) n=0 ;; esac
  for ((i = 0; i < ${#cpus[@]}; i++)); do
    c=${cpus[(n + i) % ${#cpus[@]}]}
    if [ -z "$best" ] || [ "${load[$c]:-0}" -lt "$best_load" ]; then
      best=$c best_load=${load[$c]:-0}
    fi
  done
  echo $((n + 1)) >"$prefixes/next-processor"
  exec 7>"$(mktemp "$prefixes/sessions-on/$best.XXXXXX")"
  flock 7
  exec 8>&-
  taskset -pc "$best" $$ >/dev/null
}

# Inside the session's namespace, under its init (tini): the display, the
# server and the command, whose end ends them. SESSION HEADLESS GTEST
# TIMEOUT COMMAND...
inside() {
  local session=$1 headless=$2 gtest=$3 timeout=$4
  shift 4
  export WINEPREFIX=$session/prefix WINE_SESSION_LOGS=$session/logs
  unset WINE_SESSION_XVFB_PID # an enclosing session's
  local logs=$WINE_SESSION_LOGS
  # A /tmp of the session's own, which goes with it: Wine's server makes
  # its folder there. Not where the session's own folder is under /tmp, nor
  # in a chroot (a bare root's), where "/" is no mount whose propagation
  # unshare made private, and a mount could reach the root's other
  # processes; nor without the right to mount (as a user other than root,
  # mount refuses), where the server's folder is removed at the end.
  case $session in
  /tmp/*) ;;
  *) ! mountpoint -q / || mount -t tmpfs -o mode=1777 tmpfs /tmp 2>/dev/null || true ;;
  esac
  if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    # -displayfd picks a free display number and writes it when ready.
    # -noreset: by default the server resets when its last client leaves,
    # and a client connecting meanwhile (a window manager started between
    # two cases) is refused.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset \
      3>"$logs/display" >"$logs/xvfb.log" 2>&1 </dev/null &
    export WINE_SESSION_XVFB_PID=$!
    for _ in $(seq 100); do [ -s "$logs/display" ] && break; sleep 0.05; done
    [ -s "$logs/display" ] || { echo "wine-session: Xvfb did not start" >&2; exit 125; }
    DISPLAY=:$(head -n1 "$logs/display")
    export DISPLAY
  fi
  # A persistent server: every Wine process of the session attaches to it
  # at once instead of starting (and waiting for) one.
  # Its socket is in a folder named after the prefix's device and inode,
  # in Debian's wine-XXXXXX folder (upstream Wine's .wine-UID).
  wineserver -f -p >"$logs/wineserver.log" 2>&1 </dev/null &
  export WINE_SESSION_SERVER_PID=$!
  local socket
  # shellcheck disable=SC2046,SC2183 # the device and the inode, two words
  socket=$(printf '/server-%x-%x/socket' $(stat -c '%d %i' "$WINEPREFIX"))
  for _ in $(seq 200); do
    compgen -G "${TMPDIR:-/tmp}/*wine-*$socket" >/dev/null && break
    kill -0 "$WINE_SESSION_SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  compgen -G "${TMPDIR:-/tmp}/*wine-*$socket" >/dev/null || {
    echo "wine-session: wineserver did not start:" >&2
    cat "$logs/wineserver.log" >&2
    exit 125
  }
  # Windows are left to the display's window manager where there is one, so
  # that it frames, lists and closes them. Without one, Wine manages them
  # itself: closing a window would otherwise wait 2 s for a withdraw that no
  # one sends.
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
  # The first Wine process starts the session's helpers (services, the
  # desktop); started here, they do not inherit, and hold open, the
  # command's output, for whoever reads it through a pipe.
  wine cmd /c exit 0 >>"$logs/wine.log" 2>&1 </dev/null || {
    echo "wine-session: Wine does not start in this session:" >&2
    cat "$logs/wineserver.log" "$logs/wine.log" >&2
    exit 125
  }
  [ "$gtest" = 0 ] || export TEST_PREMATURE_EXIT_FILE="C:\\${unfinished#drive_c/}"
  trap - ERR
  set +e
  # Bash's wait gives 128 + N both for a command that signal N ended and
  # for one that exited with that code; Perl's wait status tells them
  # apart (and Perl, always there on Debian, starts in milliseconds). The
  # signal is written for the session's own end. Under --timeout, timeout
  # stops it at its time, with exit code 124.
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
  local rc=$?
  # The kernel would end the rest with the namespace, but their CPU time
  # would then count for no one: ended here, they are reaped first.
  { kill -KILL -1; wait; } 2>/dev/null
  local pid
  for _ in $(seq 200); do
    for pid in /proc/[0-9]*; do
      [ "$pid" = /proc/1 ] || [ "$pid" = "/proc/$$" ] || break
      pid=
    done
    [ -n "$pid" ] || break
    sleep 0.01
  done
  rm -rf "${TMPDIR:-/tmp}"/*wine-*"${socket%/socket}"
  if [ -n "$timeout" ] && [ "$rc" = 124 ]; then
    echo "wine-session: the command ran past its $timeout s and was stopped" >&2
    rm -f "$session/signal"
    exit 124
  elif [ -s "$WINEPREFIX/$crashes" ] && { [ "$rc" = 0 ] || [ -s "$session/signal" ]; }; then
    # A crash in a process's exit processing can end it with 0 under Wine.
    echo "wine-session: a Windows process of the command crashed" \
      "(process $(paste -sd, "$WINEPREFIX/$crashes"))" >&2
    rm -f "$session/signal"
    exit 70
  elif [ "$rc" = 0 ] && [ -e "$WINEPREFIX/$unfinished" ]; then
    echo "wine-session: the GoogleTest run exited with 0 before its end" >&2
    exit 71
  fi
  exit "$rc"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
fi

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
# Each session holds a lock on its folder's lock file, which its processes
# inherit and the kernel lets go when the last of them ends: a folder whose
# lock no one holds (or which has none left) is a killed or kept session's,
# and goes. Folders are made, locked and removed under the lock of them
# all.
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
    # Under the lock of them all, so that no session clears it meanwhile.
    exec 8>>"$sessions/.lock"
    flock 8
    rm -rf "$session"
    exec 8>&-
  fi
}
trap stop_session EXIT
# shellcheck source=scripts/lib/parts.bash
. "$here/lib/parts.bash"

# Hard links for the prefix's thousand files that Wine only reads; real
# copies of those it rewrites in place (the registry, the .ini files) and of
# the session's own settings, so that nothing written reaches the source.
cp -al "$source_prefix" "$session/prefix"
# The name of the server's folder (Debian's Wine keeps it in the prefix, and
# makes the folder under TMPDIR) is the session's own.
rm -rf "$session/prefix/logs" "$session/prefix/wineserver"
mkdir "$session/logs"
(cd "$source_prefix" && find . \( -name '*.reg' -o -name '*.ini' -o -name .managed \) \
  -exec cp --remove-destination {} "$session/prefix/{}" \;)

# The session's first process is tini, which reaps what is orphaned there.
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
