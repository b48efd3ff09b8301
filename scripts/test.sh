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
# Each lane's steps, run as `test.sh --in-lane NAME [build|tests]`.
lane_steps() {
  case $1 in
  quick) tree_steps win32 win32-quick ;;
  ci-win32) tree_steps "$1" "$1" ;;
  ci-win64 | ci-win32-clang | ci-win32-checked)
    CTEST_PARALLEL_LEVEL=$side_test_jobs tree_steps "$1" "$1"
    ;;
  # As on one Windows desktop: one session for the whole CTest run.
  windows-on-wine)
    tree_steps ci-win32-windows-on-wine ci-win32-windows-on-wine \
      scripts/wine-session.sh --headless --one-processor --timeout 3600 \
      build/ci-win32-windows-on-wine/sessions
    ;;
  reproducible) scripts/reproducible.sh ;;
  esac
}

# A tree lane: configure and build preset CONFIGURE (the build at a low
# priority, beside the other lanes' tests), then test preset TESTS through
# the command that follows, if any, and the CTest runner.
tree_steps() {
  local configure=$1 tests=$2
  shift 2
  if [ "$half" != tests ]; then
    # No earlier run's record is taken for this one's.
    rm -f "build/$configure/Testing/TAG"
    echo "== configure preset $configure"
    cmake --preset "$configure"
    echo "== build preset $configure"
    nice -n 10 cmake --build --preset "$configure"
  fi
  if [ "$half" != build ]; then
    echo "== test preset $tests"
    "$@" python3 scripts/run-ctest.py "build/$configure" ctest --preset "$tests"
  fi
}

if [ "${1:-}" = --in-lane ]; then
  half=${3:-all}
  lane_steps "$2"
  exit
fi
[ "${1:-}" != --debian ] || exec scripts/debian-root.sh "${@:2}"
names=(ci-win32 ci-win64 ci-win32-clang ci-win32-checked windows-on-wine reproducible)
usage() {
  echo "usage: $0 [--quick | --windows-on-wine | --lane NAME | --debian RELEASE [--run-only]]" >&2
  awk '/^#   test.sh /{ on = 1 } on && /^#/ { sub(/^# ?/, ""); print } /^set /{ exit }' "$0" >&2
  exit 2
}
only=''
case $# in
0) ;;
1) case $1 in --quick) only=quick ;; --windows-on-wine) only=windows-on-wine ;; *) usage ;; esac ;;
2) [ "$1" = --lane ] && [[ " ${names[*]} " == *" $2 "* ]] || usage; only=$2 ;;
*) usage ;;
esac
scripts/setup.sh
# Four trees build at once, each with a quarter of the cores, and the other
# lanes' tests run a third as many at once: more compilers or sessions than
# cores cost CPU time. But not one at a time: on two cores, the Clang lane's
# analysis would outlast the rest with a core idle.
build_jobs=$(nproc) side_test_jobs=$(nproc)
if [ -z "$only" ]; then
  build_jobs=$((($(nproc) + 3) / 4))
  side_test_jobs=$((($(nproc) + 2) / 3 > 2 ? ($(nproc) + 2) / 3 : 2))
fi
export side_test_jobs=${CTEST_PARALLEL_LEVEL:-$side_test_jobs}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$build_jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# Outside the clone, so that a new clone compiles and analyses only what
# no earlier one has (CMakeLists.txt says how it is shared).
export MINHATELA_COMPILER_CACHE=${MINHATELA_COMPILER_CACHE:-${MINHATELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/minhatela}/compiler-cache}

# shellcheck source=scripts/lib/parts.bash
. scripts/lib/parts.bash
if [ -n "$only" ]; then
  contained "$0" --in-lane "$only"
  wait $! # its status is this command's, by set -e
  exit
fi

# Each lane's whole output goes to its log; here, each step marked with its
# lane, and the download check's verdicts.
logs=build/logs
mkdir -p "$logs"
# ci-win32 is the longest path: the other lanes run at nice 5, so that it
# starts first on few cores. (Its soak runs at nice 15, below them all: the
# timer tests of every lane must keep a processor.)
#   lane NAME [build|tests]
lane() {
  local niceness=5
  [ "$1" != ci-win32 ] || niceness=0
  [ "${2:-}" = tests ] || : >"$logs/$1.log"
  contained nice -n "$niceness" "$0" --in-lane "$@" </dev/null > >(tee -a "$logs/$1.log" |
    { grep --line-buffered -E '^== |^(same bytes|DIFFERENT) ' || true; } |
    sed -u "s/^== //; s/^/$(printf '%-16s' "[$1]")/") 2>&1
  pid[$1]=$!
}
declare -A pid rc
for name in ci-win64 ci-win32-clang reproducible; do lane "$name"; done
# windows-on-wine compiles what ci-win32 does, and the checked lane
# GoogleTest: they start after its build, and find those objects cached.
lane ci-win32 build
rc[ci-win32]=0
wait "${pid[ci-win32]}" || rc[ci-win32]=$?
if [ "${rc[ci-win32]}" = 0 ]; then lane ci-win32 tests; else unset 'pid[ci-win32]'; fi
for name in windows-on-wine ci-win32-checked; do lane "$name"; done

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
python3 scripts/run-ctest.py --summary ci-win32=build/ci-win32 ci-win64=build/ci-win64 \
  ci-win32-clang=build/ci-win32-clang ci-win32-checked=build/ci-win32-checked \
  windows-on-wine=build/ci-win32-windows-on-wine
grep -E '^(same bytes|DIFFERENT) ' "$logs/reproducible.log" | sed 's/^/  reproducible: /' || true
printf '  %s\n' "${summary[@]}"
exit "$status"
