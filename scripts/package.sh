#!/usr/bin/env bash
# Builds the Windows download, one ZIP per architecture, named after the
# version and the commit, and prints the commit and the ZIPs' SHA-256 sums.
# Needs only the cross compilers (no Wine); the same commit gives the same
# bytes on any machine (scripts/reproducible.sh checks it). The commit is
# the checkout's HEAD ("-dirty" with uncommitted changes), or else the one
# in the file COMMIT (see cmake/source-commit.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
# The archives' file times are the commit's. The build itself does not get
# the variable (Debian's linker would stamp it in): its bytes must not
# depend on any time.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
unset SOURCE_DATE_EPOCH
packages=()
for arch in win32 win64; do
  cmake --preset "$arch-package" >/dev/null
  cmake --build --preset "$arch-package" -j "$(nproc)" >/dev/null
  rm -f build/package-"$arch"/MinhaTela-*.zip
  SOURCE_DATE_EPOCH=$epoch cpack --preset "$arch-package" >/dev/null
  packages+=(build/package-"$arch"/MinhaTela-*-"$arch".zip)
done
commit=$(cat build/package-win32/COMMIT)
case $commit in
unknown) echo "built from sources of unknown commit" ;;
*-dirty) echo "built from commit ${commit%-dirty} with uncommitted changes (no commit rebuilds them)" ;;
*) echo "built from commit $commit" ;;
esac
sha256sum "${packages[@]}"
