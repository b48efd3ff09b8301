#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Runs a command in a Wine session of its own:
#   wine-session.sh [OPTION...] SESSIONS_DIR COMMAND [ARG...]
#   wine-session.sh --prepare        boots the checkout's prefix, if need be
#   wine-session.sh --reap SESSIONS_DIR   ends what killed sessions left
#
# A session is a fresh copy of the checkout's Wine prefix, made in a new
# folder under SESSIONS_DIR, with an X display (a virtual one of its own
# where there is no display, or with --headless) and a persistent
# wineserver. The command finds their process ids in WINE_SESSION_SERVER_PID
# and (for a virtual display) WINE_SESSION_XVFB_PID, and the folder for
# logs of its own in WINE_SESSION_LOGS. Sessions share no
# window, display or server, so they run side by side.
#
#   --headless         a virtual display even where there is a display
#   --timeout SECONDS  stop the command after this long (exit code 124)
#   --expect REGEX     an exit code of 0 counts only if the output matches
#                      (and never where a Windows process crashed)
#   --logs DIR         where a failed session's Wine logs are kept
#   --one-processor    every process of the session on one processor, the
#                      one of those this one may use that the fewest
#                      sessions now keep to
#
# Everything the session started is stopped when the command ends, passes,
# fails or runs out of time, and its folder is removed (kept with
# WINE_SESSION_KEEP=1). A session killed outright leaves its folder behind;
# the next session under the same SESSIONS_DIR, or --reap, ends its
# processes and removes it. The exit code is the command's.
#
# How the command ended is the session's last word to its callers, a line
# on its error output that they read instead of its messages:
#   wine-session-outcome: exit N      it exited with code N (0 included)
#   wine-session-outcome: signal N    signal N ended it (exit code 128 + N,
#                                     which alone would not tell it from
#                                     an exit with that code)
#   wine-session-outcome: timeout S   it was stopped at its time, S seconds
#   wine-session-outcome: crashed     it exited with 0, but a Windows
#                                     process of it crashed (exit code 1)
#   wine-session-outcome: unmatched   it exited with 0, but its output
#                                     never matched --expect (exit code 1)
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

usage() {
  sed -n '/^# Runs a command/,/^#   wine-session.sh --prepare/s/^# //p' "$0" >&2
  exit 2
}

headless=0 timeout= expect= keep_logs= one_processor=0 mode=run
while [ $# -gt 0 ]; do
  case $1 in
  --headless) headless=1; shift ;;
  --timeout) timeout=$2; shift 2 ;;
  --expect) expect=$2; shift 2 ;;
  --logs) keep_logs=$2; shift 2 ;;
  --one-processor) one_processor=1; shift ;;
  --prepare) mode=prepare; shift ;;
  --reap) mode=reap; shift ;;
  -*) usage ;;
  *) break ;;
  esac
done

# The processes of a session: every one carries the session's folder in the
# environment it started with (WINE_SESSION_DIRS, with those of the sessions
# it runs in), whoever its parent is now. Read through each one's threads:
# a process whose first thread has ended (Wine's winedevice.exe, as its
# server goes) shows no environment of its own, and runs on in the others.
session_pids() {
  grep -lzF ":$1:" /proc/[0-9]*/task/[0-9]*/environ 2>/dev/null |
    cut -d/ -f3 | sort -u | grep -vx "$$" || true
}

# Ends every process of the session in folder $1, politely first.
end_processes() {
  local pids signal
  for i in $(seq 60); do
    pids=$(session_pids "$1")
    [ -n "$pids" ] || return 0
    signal=TERM
    [ "$i" -le 20 ] || signal=KILL
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null || true
    sleep 0.1
  done
  echo "wine-session: processes of $1 outlived SIGKILL: $pids" >&2
}

# The server's folder: under the temporary directory, in a folder that
# Debian's Wine names in the prefix's "wineserver" file (upstream Wine's
# is .wine-UID), as server-DEV-INODE of the prefix.
server_dir_of() {
  local base=.wine-$(id -u)
  [ ! -f "$1/wineserver" ] || base=$(cat "$1/wineserver")
  printf '%s/%s/server-%x-%x' "${TMPDIR:-/tmp}" "$base" $(stat -c '%d %i' "$1")
}

# A session whose owner is gone: its processes ended, its folders removed.
reap() {
  local folder owner
  for folder in "$1"/session.*; do
    [ -d "$folder" ] || continue
    owner=$(cat "$folder/owner" 2>/dev/null || true)
    if [ -n "$owner" ] && [ "$(process_start "${owner%% *}")" = "${owner#* }" ]; then
      continue
    fi
    # A session a moment old may not have written its owner yet.
    if [ -z "$owner" ] && [ -n "$(find "$folder" -maxdepth 0 -mmin -1)" ]; then
      continue
    fi
    # Claimed by renaming, so that two sessions never reap one folder.
    mv "$folder" "$folder.reaped.$$" 2>/dev/null || continue
    folder=$folder.reaped.$$
    echo "wine-session: removing a session that was killed: $folder" >&2
    end_processes "${folder%.reaped.*}"
    rm -rf "$(cat "$folder/server-dir" 2>/dev/null || echo /nonexistent)" "$folder"
  done
}

# A process's start time, which tells it from a later one with its pid.
process_start() {
  cut -d' ' -f22 "/proc/$1/stat" 2>/dev/null || true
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
  # and so is the way it is booted below ("-4"), so that a prefix booted an
  # older way is booted again.
  version=$(wine --version | tr -c 'A-Za-z0-9.~+-' _)-4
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
    # A crash must not hang on a dialog.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >>"$prefix/logs/boot.log" 2>&1 </dev/null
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
# while the other had short ones, and a pinned session cannot move.
pin_to_one_processor() {
  local list part cpu
  local -a parts cpus=()
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  IFS=, read -ra parts <<<"$list"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      # shellcheck disable=SC2207
      cpus+=($(seq "${part%-*}" "${part#*-}"))
    else
      cpus+=("$part")
    fi
  done
  [ "${#cpus[@]}" -gt 1 ] || return 0
  cpu=$(
    exec 8>>"$prefixes/processor.lock"
    flock 8
    # "processor pid start" for each session pinned, those still alive.
    pinned=$prefixes/pinned
    declare -A load=()
    : >"$pinned.new"
    if [ -f "$pinned" ]; then
      while read -r c pid start; do
        [ -n "$start" ] && [ "$(process_start "$pid")" = "$start" ] || continue
        echo "$c $pid $start" >>"$pinned.new"
        load[$c]=$((${load[$c]:-0} + 1))
      done <"$pinned"
    fi
    n=$(cat "$prefixes/next-processor" 2>/dev/null || true)
    case $n in '' | *[!0-9]*) n=0 ;; esac
    best= best_load=
    for ((i = 0; i < ${#cpus[@]}; i++)); do
      c=${cpus[(n + i) % ${#cpus[@]}]}
      if [ -z "$best" ] || [ "${load[$c]:-0}" -lt "$best_load" ]; then
        best=$c best_load=${load[$c]:-0}
      fi
    done
    echo $((n + 1)) >"$prefixes/next-processor"
    echo "$best $$ $(process_start $$)" >>"$pinned.new"
    mv "$pinned.new" "$pinned"
    echo "$best"
  )
  taskset -pc "$cpu" $$ >/dev/null
}

case $mode in
prepare) prepare_prefix >/dev/null; exit ;;
reap) [ $# -eq 1 ] || usage; [ ! -d "$1" ] || reap "$(cd "$1" && pwd)"; exit ;;
esac
[ $# -ge 2 ] || usage

mkdir -p "$1"
sessions=$(cd "$1" && pwd)
shift
reap "$sessions"
source_prefix=$(prepare_prefix)
[ "$one_processor" = 0 ] || pin_to_one_processor

session=$(mktemp -d "$sessions/session.XXXXXX")
export WINE_SESSION_DIRS=${WINE_SESSION_DIRS:-:}$session:
echo "$$ $(process_start $$)" >"$session/owner"
prefix=$session/prefix
logs=$session/logs
mkdir -p "$logs"
# The command may leave logs of its own there: kept with the session's.
export WINE_SESSION_LOGS=$logs

xvfb_pid= server_pid= server_dir= rc=1
stop_session() {
  set +e
  trap - ERR
  # Nothing stops the clean-up half-way: not another signal, nor a write to
  # an output whose reader (an interrupted CTest) is gone.
  trap '' INT TERM HUP PIPE
  # The session's own processes are found without this one's helpers.
  export -n WINE_SESSION_DIRS
  if [ -n "$server_pid" ]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  fi
  end_processes "$session"
  wait 2>/dev/null
  [ -z "$server_dir" ] || rm -rf "$server_dir"
  if [ "$rc" != 0 ] && [ -n "$keep_logs" ]; then
    rm -rf "$keep_logs"
    mkdir -p "$(dirname "$keep_logs")"
    cp -r "$logs" "$keep_logs"
    echo "wine-session: this session's Wine logs are kept in $keep_logs" >&2
  fi
  if [ "${WINE_SESSION_KEEP:-0}" = 1 ]; then
    rm -f "$session/owner"
    echo "wine-session: kept the session in $session (WINEPREFIX=$prefix)" >&2
  else
    rm -rf "$session"
  fi
  exit "$rc"
}
trap stop_session EXIT
trap 'rc=130; exit' INT
trap 'rc=143; exit' TERM HUP
# A reader of this output gone (an interrupted CTest) ends the session too,
# where a write to it would otherwise kill this script before its clean-up.
trap 'rc=141; exit' PIPE

if [ "$headless" = 1 ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # -displayfd picks a free display number and writes it when ready.
  # -noreset: by default the server resets when its last client leaves,
  # and a client connecting meanwhile (a window manager started between
  # two cases) is refused.
  display_file=$logs/display
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$display_file" >"$logs/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  display=$(head -n1 "$display_file")
  [ -n "$display" ] || { echo "wine-session: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  export WINE_SESSION_XVFB_PID=$xvfb_pid
fi

# Hard links for the prefix's thousand files that Wine only reads; real
# copies of those it rewrites in place (the registry, the .ini files) and of
# the session's own settings, so that nothing written reaches the source.
cp -al "$source_prefix" "$prefix"
rm -rf "$prefix/logs"
(cd "$source_prefix" && find . \( -name '*.reg' -o -name '*.ini' -o -name .managed \) \
  -exec cp --remove-destination {} "$prefix/{}" \;)
export WINEPREFIX=$prefix

# A persistent server outside the command's pipes: every Wine process of
# the session attaches to it at once instead of starting (and waiting for)
# one. A folder left by a server of an earlier prefix that had this one's
# inode would pass for this server's before it is ready: it goes first.
server_dir=$(server_dir_of "$prefix")
echo "$server_dir" >"$session/server-dir"
rm -rf "$server_dir"
wineserver -f -p >"$logs/wineserver.log" 2>&1 </dev/null &
server_pid=$!
export WINE_SESSION_SERVER_PID=$server_pid
for _ in $(seq 200); do
  [ -S "$server_dir/socket" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
[ -S "$server_dir/socket" ] || {
  echo "wine-session: wineserver did not start:" >&2
  cat "$logs/wineserver.log" >&2
  exit 1
}

# Windows are left to the display's window manager where there is one, so
# that it frames, lists and closes them. Without one, Wine manages them
# itself: closing a window would otherwise wait 2 s for a withdraw that no
# one sends.
managed=N
if [ -z "$xvfb_pid" ] && xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  managed=Y
fi
if [ "$(cat "$prefix/.managed")" != "$managed" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d "$managed" /f \
    >>"$logs/wine.log" 2>&1 </dev/null
  echo "$managed" >"$prefix/.managed"
fi

# The first Wine process starts the session's helpers (services, the
# desktop); started here, they do not inherit, and hold open, the
# command's output.
if ! wine cmd /c exit 0 >>"$logs/wine.log" 2>&1 </dev/null ||
  ! kill -0 "$server_pid" 2>/dev/null; then
  echo "wine-session: Wine does not start in this session:" >&2
  cat "$logs/wineserver.log" "$logs/wine.log" >&2
  exit 1
fi

# The command writes to a file, which is shown as it grows: no Wine process
# can hold the session open through a pipe.
output=$logs/output
: >"$output"
trap - ERR
set +e
# Bash's wait gives 128 + N both for a command that signal N ended and for
# one that exited with that code; Perl's wait status tells them apart (and
# Perl, always there on Debian, starts in milliseconds, where Python takes
# a tenth of a second). It writes which it was, "exit N" or "signal N".
# Stopped at its time, the command is handed the signal, and waited for.
ended=$session/ended
wait_status=(perl -e '
  my ($ended, @command) = @ARGV;
  my $pid = fork() // die "fork: $!\n";
  if ($pid == 0) {
    exec { $command[0] } @command;
    print STDERR "$command[0]: $!\n";
    exit 127;
  }
  $SIG{TERM} = sub { kill "TERM", $pid };
  1 while waitpid($pid, 0) == -1 && $!{EINTR};
  open(my $file, ">", $ended) or die "$ended: $!\n";
  print $file ($? & 127 ? "signal " . ($? & 127) : "exit " . ($? >> 8));
' "$ended")
if [ -n "$timeout" ]; then
  timeout -k 5 "$timeout" "${wait_status[@]}" "$@" >"$output" 2>&1 </dev/null &
else
  "${wait_status[@]}" "$@" >"$output" 2>&1 </dev/null &
fi
command_pid=$!
tail -n +1 -s 0.1 -f "$output" &
tail_pid=$!
wait "$command_pid"
rc=$?
# Writers that outlive the command, such as Wine's debugger reporting a
# crash, finish first; then the last of the output is shown.
for _ in $(seq 100); do
  writing=
  for p in $(session_pids "$session"); do
    [ "$p" != "$tail_pid" ] || continue
    if ls -l "/proc/$p/fd" 2>/dev/null | grep -qF " -> $output"; then
      writing=$p
      break
    fi
  done
  [ -n "$writing" ] || break
  sleep 0.1
done
sleep 0.3
kill "$tail_pid"
wait "$tail_pid" 2>/dev/null
set -e
how=$(cat "$ended" 2>/dev/null || true)
# Past its time, timeout ends with 124, or by its own SIGKILL (137) before
# the command's end is written.
if [ -n "$timeout" ] && { [ "$rc" = 124 ] || { [ -z "$how" ] && [ "$rc" = 137 ]; }; }; then
  rc=124 outcome="timeout $timeout"
  echo "wine-session: the command ran past its $timeout s and was stopped" >&2
elif [ "${how% *}" = signal ]; then
  rc=$((128 + ${how#* })) outcome=$how
  echo "wine-session: the command was ended by signal ${how#* } (SIG$(kill -l "${how#* }"))" >&2
else
  [ -z "$how" ] || rc=${how#* }
  outcome="exit $rc"
  if [ "$rc" = 0 ] && grep -q '^wine: Unhandled' "$output"; then
    # A crash in a process's exit processing can end it with 0 under Wine.
    rc=1 outcome=crashed
    echo "wine-session: the command exited with code 0, but a Windows process of it crashed" >&2
  elif [ "$rc" = 0 ] && [ -n "$expect" ] && ! grep -Eq -- "$expect" "$output"; then
    rc=1 outcome=unmatched
    echo "wine-session: the command exited with code 0 but never printed /$expect/" >&2
  elif [ "$rc" != 0 ]; then
    echo "wine-session: the command exited with code $rc" >&2
  fi
fi
echo "wine-session-outcome: $outcome" >&2
exit "$rc"
