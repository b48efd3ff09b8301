#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
#
# Copies the sources into DEST, a folder that must not exist or be empty:
# the files git tracks, as they are in the working tree, so an edit not yet
# committed builds there and a build's leftovers or an ignored file do not
# (a new file is tracked once added, `git add -N` enough). DEST/COMMIT says
# which commit the copy is, by the build's own rule
# (cmake/source-commit.cmake): HEAD, with "-dirty" when the working tree
# differs from it. The mutant run, the reproducibility check and the signing
# test build in such copies.
#
#   scripts/copy-sources.sh DEST
#
# Exits non-zero when the copy fails, and with 2 before copying anything
# when DEST is not given or not empty, or the script is in no checkout's top.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
dest=$1
if [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
  echo "copy-sources: $dest is not empty" >&2
  exit 2
fi
sources=$(cd "$(dirname "$0")/.." && pwd -P)
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
cd "$sources"
# Only the sources' own checkout counts, not one they are copied inside.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$sources" ]; then
  echo "copy-sources: $sources is not the top of a git checkout" >&2
  exit 2
fi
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
