#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Installs what is missing, builds, and runs the tests headless under Wine.
# Exits non-zero on any failure.
#   test.sh           every lane below side by side, as CI runs it
#   test.sh --quick   the edit loop's lane: the 32-bit build's quick tests
#   test.sh --windows-on-wine the windows-on-wine lane alone
#   test.sh --lane NAME   one lane alone, its output as it comes
#   test.sh --debian RELEASE [--run-only]   in a bare Debian 12, 13 or
#                     unstable root, from a fresh clone of HEAD: setup, the
#                     run command and (without --run-only) this test
#                     command, as a new user runs them (scripts/debian-root.sh)
# The lanes (a preset's tree is build/PRESET):
#   ci-win32          the 32-bit product and all its tests, the soak in full
#   ci-win64          the same sources for 64-bit Windows
#   ci-win32-clang    the 32-bit program built with Clang, and static analysis
#   ci-win32-checked  the undefined-behaviour traps and libstdc++'s assertions
#   windows-on-wine   the 32-bit tests registered as on Windows, all in one
#                     Wine session (preset ci-win32-windows-on-wine)
#   reproducible      the download built twice and compared byte for byte
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --debian ]; then
  shift
  exec scripts/debian-root.sh "$@"
fi
names=(ci-win32 ci-win64 ci-win32-clang ci-win32-checked windows-on-wine reproducible)
usage() {
  echo "usage: $0 [--quick | --windows-on-wine | --lane NAME | --debian RELEASE [--run-only]]" >&2
  awk '/^#   test.sh /{ on = 1 } on && /^#/ { sub(/^# ?/, ""); print } /^set /{ exit }' "$0" >&2
  exit 2
}
only='' chosen=''
while [ $# -gt 0 ]; do
  case $1 in
  --quick | --windows-on-wine) [ -z "$only" ] || usage; only=$1; shift ;;
  --lane)
    if [ -n "$only" ] || [ $# -lt 2 ] || [[ " ${names[*]} " != *" $2 "* ]]; then
      usage
    fi
    only=$1 chosen=$2
    shift 2
    ;;
  *) usage ;;
  esac
done
scripts/setup.sh
# The full run builds four trees at once: each with a quarter of the cores,
# as more compilers than cores cost CPU time (they share each core's caches)
# and gain no time beside the other lanes' tests. Its 32-bit lane's soak
# sets its length; the other lanes' tests are short, and run a third as
# many at once: more Wine sessions than cores cost CPU time too (each keeps
# to one core, which the others' share). But never one at a time: on two
# cores the Clang lane's clang-tidy runs, where no earlier pass is kept,
# outlast the other lanes, and one at a time they would leave a core idle.
build_jobs=$(nproc) side_test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if [ -z "$only" ]; then
  build_jobs=$((($(nproc) + 3) / 4))
  side_test_jobs=$((($(nproc) + 2) / 3))
  [ "$side_test_jobs" -ge 2 ] || side_test_jobs=2
  side_test_jobs=${CTEST_PARALLEL_LEVEL:-$side_test_jobs}
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$build_jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The CI trees' compiler cache, outside the clone: a new clone compiles
# only what no earlier one has, and analyses only what no earlier one
# passed (CMakeLists.txt says how it is shared).
export MINHATELA_COMPILER_CACHE=${MINHATELA_COMPILER_CACHE:-${MINHATELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/minhatela}/compiler-cache}

# Each lane's steps: the one place that says them. A tree lane configures
# and builds a configure preset (its build preset has its name) and runs a
# test preset.
lane_steps() {
  case $1 in
  quick) tree win32 win32-quick ;;
  ci-win32) tree "$1" "$1" ;;
  ci-win64 | ci-win32-clang | ci-win32-checked)
    CTEST_PARALLEL_LEVEL=$side_test_jobs tree "$1" "$1"
    ;;
  windows-on-wine) tree ci-win32-windows-on-wine ci-win32-windows-on-wine in_one_wine_session ;;
  reproducible) scripts/reproducible.sh ;;
  esac
}

# A tree lane's steps, the build at a low priority beside the other lanes'
# tests, and CTest run through the command that follows the presets, if
# any. $steps chooses "build" (configure and build), "tests", or both.
# Wine's known crash in its own exit after a test's passing summary is the
# one failure that runs a test once more (scripts/wine-exit-retry.py).
tree() {
  local configure=$1 tests=$2
  shift 2
  if [ "${steps:-all}" != tests ]; then
    step "configure preset $configure"
    cmake --preset "$configure"
    step "build preset $configure"
    nice -n 10 cmake --build --preset "$configure"
  fi
  if [ "${steps:-all}" != build ]; then
    step "test preset $tests"
    "$@" python3 scripts/wine-exit-retry.py ctest --preset "$tests"
  fi
}

# As on one Windows desktop: one prefix, one display, one server for the
# whole CTest run, whose tests CTest starts with plain wine and alone
# judges.
in_one_wine_session() {
  scripts/wine-session.sh --headless --one-processor --timeout 3600 \
    build/ci-win32-windows-on-wine/sessions "$@"
}

# A step, in the lane's output (and, in the full run, on the terminal).
step() {
  echo "== $*"
}

# Each lane runs in a session of its own, whose id its leader writes in
# $sessions: an interrupted run ends every process of every session, which
# a process group would not hold (`timeout` gives each test one of its
# own, and CTest, killed, leaves its tests running). The steps run in the
# background, so that the traps run at once, whatever the steps are doing.
sessions=$(mktemp -d)
trap 'rm -rf "$sessions"' EXIT
export -f lane_steps tree in_one_wine_session step
export side_test_jobs
in_session() {
  setsid bash -c 'set -euo pipefail; echo $$ >"$0"; "$@"' "$sessions/$1" "${@:2}"
}
# The live processes of the sessions SID,...: not the zombies, which a
# PID namespace's first process that reaps no orphan (mmdebstrap's, in the
# bare roots) keeps, and which no signal ends.
live_in_sessions() {
  ps -e -o sid=,stat=,pid= |
    awk -v sids=",$1," 'index(sids, "," $1 ",") && $2 !~ /^Z/ { print $3 }'
}
interrupted() {
  trap '' INT TERM
  echo "== interrupted by $1: ending every lane" >&2
  local all new live signalled=, polite_until=$((SECONDS + 8))
  # Politely, for 8 s by the clock (a Wine session ends its own processes),
  # then not: on a loaded machine a round takes longer than its sleep. A
  # session that started as the signal came writes its id late.
  while all=$(cat "$sessions"/* 2>/dev/null | paste -sd, - || true) &&
    [ -n "$all" ] && live=$(live_in_sessions "$all") && [ -n "$live" ]; do
    if [ "$SECONDS" -ge "$polite_until" ]; then
      kill -KILL $live 2>/dev/null || true
    else
      new=$(tr , '\n' <<<"$all" | grep -vxF -f <(tr , '\n' <<<"$signalled") | paste -sd, - || true)
      [ -z "$new" ] || kill -TERM $(live_in_sessions "$new") 2>/dev/null || true
      signalled+=$new,
    fi
    sleep 0.2
  done
  wait
  exit "$2"
}
trap 'interrupted SIGINT 130' INT
trap 'interrupted SIGTERM 143' TERM

case $only in
--quick) in_session quick lane_steps quick & ;;
--windows-on-wine) in_session windows-on-wine lane_steps windows-on-wine & ;;
--lane) in_session "$chosen" lane_steps "$chosen" & ;;
esac
if [ -n "$only" ]; then
  rc=0
  wait $! || rc=$?
  exit "$rc"
fi

# Each lane's whole output goes to its log; what shows here as it runs is
# each step, and each test as it ends, marked with its lane.
logs=build/logs
mkdir -p "$logs"
for name in "${names[@]}"; do : >"$logs/$name.log"; done
# The ci-win32 lane is the run's longest path: the other lanes run at
# nice 5, so that its build and its tests start first on a machine of few
# cores. Its soak, a BACKGROUND test, runs below them all (nice 15), as the
# tests that time the sampling timer in every lane must keep a processor:
# above the other lanes' tests, a two-core run's timer tests failed.
lane() {
  {
    [ "$1" = ci-win32 ] || renice -n 5 -p "$BASHPID" >/dev/null 2>&1 || true
    export steps
    in_session "$1${steps:+.$steps}" lane_steps "$1"
  } </dev/null 2>&1 | tee -a "$logs/$1.log" |
    { grep --line-buffered -E '^== |^ *[0-9]+/[0-9]+ Test +#|^(same bytes|DIFFERENT) |^retried ' || true; } |
    sed -u "s/^== //; s/^/$(printf '%-16s' "[$1]")/"
}
declare -A pid rc
for name in ci-win64 ci-win32-clang reproducible; do
  lane "$name" &
  pid[$name]=$!
done
# The windows-on-wine lane compiles what the ci-win32 lane does, with the same
# flags and compiler cache, and the checked lane GoogleTest: they start
# when that lane's build has ended, and find those objects made.
steps=build lane ci-win32 &
rc[ci-win32]=0
wait $! || rc[ci-win32]=$?
[ "${rc[ci-win32]}" != 0 ] || { steps=tests lane ci-win32 & pid[ci-win32]=$!; }
for name in windows-on-wine ci-win32-checked; do
  lane "$name" &
  pid[$name]=$!
done

status=0
summary=()
for name in "${names[@]}"; do
  [ -z "${pid[$name]:-}" ] || { rc[$name]=0; wait "${pid[$name]}" || rc[$name]=$?; }
  summary+=("$name: $([ "${rc[$name]}" = 0 ] && echo passed || echo "FAILED (${rc[$name]}), log: $logs/$name.log")")
  if [ "${rc[$name]}" != 0 ]; then
    status=1
    echo "== $name failed; its log:"
    cat "$logs/$name.log"
  fi
done
echo "== summary"
for name in "${names[@]}"; do
  # Each lane's closing lines, as CTest, the check, or a second try wrote them.
  grep -E '^[0-9]+% tests passed|^(same bytes|DIFFERENT) |^retried ' "$logs/$name.log" |
    sed "s/^/  $name: /" || true
done
printf '  %s\n' "${summary[@]}"
exit "$status"
