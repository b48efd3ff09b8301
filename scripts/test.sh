#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests headless under Wine.
# Exits non-zero on any failure.
#   test.sh           every test: the 32-bit product, the same sources for
#                     64-bit Windows and with Clang, static analysis, and
#                     the reproducibility of the download
#   test.sh --quick   the edit loop's lane: the 32-bit build's quick tests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

# Configures (warnings are errors here, so that none can land), builds,
# readies the tree's Wine prefix, which every test's session copies, and
# runs the tests of one preset.
test_preset() {
  local configure=$1 tests=$2
  cmake --preset "$configure" -DWARNINGS_AS_ERRORS=ON >/dev/null
  # Low priority, as the other presets' tests may be running beside it.
  nice -n 10 cmake --build --preset "$configure" -j "$jobs"
  scripts/wine-session.sh --headless "build/$configure/wine" true
  ctest --preset "$tests" -j "$jobs"
}

if [ "${1:-}" = "--quick" ]; then
  test_preset win32 win32-quick
  exit
fi

# The presets side by side, each in its own tree, prefix and displays; the
# reproducibility check beside them. Each one's output is kept apart.
logs=build/logs
mkdir -p "$logs"
names=(win32 win64 win32-clang reproducible)
pids=()
for name in "${names[@]}"; do
  if [ "$name" = reproducible ]; then
    scripts/reproducible.sh >"$logs/$name.log" 2>&1 &
  else
    test_preset "$name" "$name" >"$logs/$name.log" 2>&1 &
  fi
  pids+=($!)
done

status=0
summary=()
for i in "${!names[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  echo "== ${names[$i]} (exit code $rc)"
  cat "$logs/${names[$i]}.log"
  summary+=("${names[$i]}: $([ "$rc" = 0 ] && echo passed || echo "FAILED ($rc)")")
  [ "$rc" = 0 ] || status=1
done
echo "== summary"
printf '  %s\n' "${summary[@]}"
exit "$status"
