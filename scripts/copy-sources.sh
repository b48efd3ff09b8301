#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
#
#   scripts/copy-sources.sh DEST
# Copies the files git tracks (`git add -N` is enough), as the working tree
# has them, into DEST, which must not exist or be empty, and writes in
# DEST/COMMIT the commit they are by the build's rule
# (cmake/source-commit.cmake): HEAD, "-dirty" where the tree differs. The
# mutant run, the reproducibility check and the signing test build there.
# Exits with 2 before copying anything when DEST is not given or not
# empty, or the script is in no checkout's top; non-zero if the copy fails.
set -euo pipefail
refuse() {
  echo "$*" >&2
  exit 2
}
[ $# -eq 1 ] || refuse "usage: $0 DEST"
dest=$1
[ -z "$(ls -A "$dest" 2>/dev/null)" ] || refuse "copy-sources: $dest is not empty"
sources=$(cd "$(dirname "$0")/.." && pwd -P)
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
cd "$sources"
# Only the sources' own checkout counts, not one they are inside.
[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$sources" ] ||
  refuse "copy-sources: $sources is not the top of a git checkout"
# Each tracked file once, even while a merge holds several versions of it,
# and none that the working tree has deleted.
git ls-files -z --cached --deduplicate |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then
      printf '%s\0' "$file"
    fi
  done |
  tar --create --null --files-from=- --file=- |
  tar --extract --file=- --directory="$dest"
commit=$(git rev-parse --verify HEAD)
[ -z "$(git status --porcelain)" ] || commit=$commit-dirty
echo "$commit" >"$dest/COMMIT"
