#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Shows that the download is reproducible: two copies of the sources at
# different paths (scripts/copy-sources.sh) each build it with the README's
# command, one in the C locale, one in the users' pt_BR.UTF-8 (which the
# tools speak, GNU ld in its map among them), and every executable, ZIP and
# SHA256SUMS must match byte for byte. Prints the sums; exits non-zero on
# any difference. Unsigned only: a signature holds the moment it was made.
set -euo pipefail
cd "$(dirname "$0")/.."
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
work=build/reproducible
rm -rf "$work"
trees=("$work/one/MinhaTela" "$work/a-second-clone/somewhere/else/MinhaTela")
for tree in "${trees[@]}"; do
  scripts/copy-sources.sh "$tree"
done
echo "commit $(cat "${trees[0]}/COMMIT")"
locales=(C pt_BR.UTF-8)
for i in 0 1; do
  (cd "${trees[i]}" && LANG=${locales[i]} LC_ALL=${locales[i]} LANGUAGE= scripts/package.sh >/dev/null)
done

status=0
for arch in win32 win64; do
  for artefact in bin/MinhaTela.exe "MinhaTela-*-$arch.zip" SHA256SUMS; do
    sums=()
    for tree in "${trees[@]}"; do
      file=$(echo "$tree"/build/package-"$arch"/$artefact)
      sums+=("$(sha256sum <"$file" | cut -d' ' -f1)")
    done
    name="$arch/$(basename "$file")"
    if [ "${sums[0]}" = "${sums[1]}" ]; then
      echo "same bytes  ${sums[0]}  $name"
    else
      echo "DIFFERENT   ${sums[0]} vs ${sums[1]}  $name" >&2
      status=1
    fi
  done
done
exit "$status"
