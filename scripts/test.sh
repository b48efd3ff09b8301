#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests headless under Wine.
# Exits non-zero on any failure.
#   test.sh           everything, as CI runs it: the CI workflows of the
#                     32-bit product (with the full soak), of the same
#                     sources for 64-bit Windows and with Clang (and static
#                     analysis), of the checked build (undefined behaviour
#                     traps), the tests as on Windows, and the
#                     reproducibility of the download, side by side
#   test.sh --quick   the edit loop's lane: the 32-bit build's quick tests
#   test.sh --windows the 32-bit tests registered as on Windows, all in one
#                     Wine session (a lane of its own in the full run)
#   test.sh --lane NAME   one lane of the full run alone, its output as it
#                     comes (NAME: ci-win32 ci-win64 ci-win32-clang
#                     ci-win32-checked windows reproducible)
#   test.sh --debian RELEASE [--run-only]   in a bare Debian 12 or 13 root,
#                     from a fresh clone of HEAD: setup, the run command and
#                     (without --run-only) this test command, as a new user
#                     runs them (scripts/debian-root.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --debian ]; then
  shift
  exec scripts/debian-root.sh "$@"
fi
names=(ci-win32 ci-win64 ci-win32-clang ci-win32-checked windows reproducible)
usage() {
  echo "usage: $0 [--quick|--windows|--lane NAME|--debian RELEASE]" >&2
  sed -n '4,19p' "$0" | sed 's/^# //' >&2
  exit 2
}
case $# in
0) only= ;;
1) case $1 in --quick | --windows) only=$1 ;; *) usage ;; esac ;;
2)
  [ "$1" = --lane ] || usage
  only=$1 chosen=$2
  [[ " ${names[*]} " == *" $chosen "* ]] || usage
  ;;
*) usage ;;
esac
scripts/setup.sh
# The full run builds four trees at once: each with a quarter of the cores,
# as more compilers than cores cost CPU time (they share each core's caches)
# and gain no time beside the other lanes' tests. Its 32-bit lane's soak
# sets its length; the other lanes' tests are short, and run a third as
# many at once: more Wine sessions than cores cost CPU time too (each keeps
# to one core, which the others' share).
build_jobs=$(nproc) side_test_jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if [ -z "$only" ]; then
  build_jobs=$((($(nproc) + 3) / 4))
  side_test_jobs=${CTEST_PARALLEL_LEVEL:-$((($(nproc) + 2) / 3))}
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$build_jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# A lane runs the steps of its workflow preset one by one, as `cmake
# --workflow` does, but with the build at a low priority beside the other
# lanes' tests, and with CTest's own exit code: cmake --workflow (3.25)
# exits with 0 when its CTest is killed by a signal. What follows the two
# presets runs CTest (nothing: it runs as it is).
workflow() {
  local configure=$1 tests=$2
  shift 2
  echo "Executing workflow step 1 of 3: configure preset \"$configure\""
  cmake --preset "$configure"
  echo "Executing workflow step 2 of 3: build preset \"$configure\""
  nice -n 10 cmake --build --preset "$configure"
  [ -z "${built_mark:-}" ] || touch "$built_mark"
  echo "Executing workflow step 3 of 3: test preset \"$tests\""
  "$@" ctest --preset "$tests" ${retries:+--repeat "until-pass:$retries"}
}

# As on one Windows desktop: one prefix, one display, one server for the
# whole CTest run, whose tests CTest starts with plain wine. Plain wine has
# been seen, under the full run's load, to die of a segmentation fault in
# its own exit after a test's passing summary (twice in a dozen runs, each
# time template_test), which here is the test's verdict: a failed test is
# run once more. The other lanes run the same tests with no second try.
windows() {
  retries=2 workflow ci-win32-windows ci-win32-windows \
    scripts/wine-session.sh --headless --one-processor --timeout 3600 \
    build/win32-windows/sessions
}

# The steps of one lane of the full run.
run_lane() {
  case $1 in
  reproducible) scripts/reproducible.sh ;;
  windows) wait_for_win32_build; windows ;;
  ci-win32) workflow "$1" "$1" ;;
  *)
    [ "$1" != ci-win32-checked ] || wait_for_win32_build
    CTEST_PARALLEL_LEVEL=$side_test_jobs workflow "$1" "$1"
    ;;
  esac
}

# In the full run, the windows lane compiles what the ci-win32 lane does,
# with the same flags and compiler cache, and the checked lane GoogleTest:
# each starts when that lane's build has ended (or the lane has), and finds
# those objects already made.
built_mark= win32_lane=
wait_for_win32_build() {
  [ -n "$win32_lane" ] || return 0
  while [ ! -e "$logs/ci-win32.built" ] && kill -0 "$win32_lane" 2>/dev/null; do
    sleep 1
  done
}

case $only in
--quick) workflow win32 win32-quick; exit ;;
--windows) windows; exit ;;
--lane) run_lane "$chosen"; exit ;;
esac

# Each lane's whole output goes to its log; what shows here as it runs is
# each step and each test as it ends, marked with its lane.
logs=build/logs
mkdir -p "$logs"
lane() {
  local name=$1
  shift
  "$@" </dev/null 2>&1 | tee "$logs/$name.log" |
    { grep --line-buffered -E '^Executing workflow step|^ *[0-9]+/[0-9]+ Test +#|^(same bytes|DIFFERENT) ' || true; } |
    sed -u "s/^/$(printf '%-16s' "[$name]")/"
}
rm -f "$logs/ci-win32.built"
pids=()
for name in "${names[@]}"; do
  if [ "$name" = ci-win32 ]; then
    built_mark=$logs/ci-win32.built lane "$name" run_lane "$name" &
    win32_lane=$!
  else
    lane "$name" run_lane "$name" &
  fi
  pids+=($!)
done

status=0
summary=()
for i in "${!names[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  summary+=("${names[$i]}: $([ "$rc" = 0 ] && echo passed || echo "FAILED ($rc), log: $logs/${names[$i]}.log")")
  if [ "$rc" != 0 ]; then
    status=1
    echo "== ${names[$i]} failed; its log:"
    cat "$logs/${names[$i]}.log"
  fi
done
echo "== summary"
for i in "${!names[@]}"; do
  # Each lane's closing lines, as CTest (or the check) wrote them.
  grep -E '^[0-9]+% tests passed|^(same bytes|DIFFERENT) ' "$logs/${names[$i]}.log" |
    sed "s/^/  ${names[$i]}: /" || true
done
printf '  %s\n' "${summary[@]}"
exit "$status"
