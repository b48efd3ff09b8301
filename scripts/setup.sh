#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Installs what building and testing the monitor needs, from Debian's packages:
#   setup.sh            everything: the cross compilers, Wine, the test rig
#   setup.sh package    only what the Windows download needs, and its signing
#   setup.sh roots      only what proving the commands in bare Debian
#                       roots needs (scripts/debian-root.sh)
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

# The download: the cross compilers, CMake and make (which comes only with
# CMake's recommends, left out here), Python for its notices, its signing
# tools, and the users' locale, in which scripts/reproducible.sh builds it
# a second time.
locale=pt_BR.UTF-8
packages=(locales cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64 python3
  strip-nondeterminism openssl osslsigncode)
if [ "${1:-}" = roots ]; then
  packages=(mmdebstrap) locale=
elif [ "${1:-}" != package ]; then
  # The tests' build and analysis; Wine and its sessions; the black-box
  # suite's display, input, screenshots and desktop.
  packages+=(googletest ccache reuse clang clang-tidy
    wine wine64 tini fonts-wine fonts-liberation procps
    xvfb xauth xdotool imagemagick x11-utils openbox wmctrl)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

find_missing() {
  missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}
apt_install() {
  echo "setup: installing $*" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
find_missing "${packages[@]}"
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"

# A locale is generated as Debian does it: named in /etc/locale.gen.
if [ -n "$locale" ] && ! locale -a | grep -qix "${locale/UTF-8/utf8}"; then
  echo "setup: generating the locale $locale" >&2
  "${sudo_cmd[@]}" sed -i "s/^# *\($locale UTF-8\)\$/\1/" /etc/locale.gen
  grep -qx "$locale UTF-8" /etc/locale.gen ||
    echo "$locale UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Wine runs 32-bit programs with its i386-windows side: where the 64-bit
# Wine's package holds it (WoW64 mode), that is all; elsewhere it comes
# with wine32:i386, whose architecture is added for it.
case ${1:-} in package | roots) exit 0 ;; esac
windows64=$(dpkg-query -S '*/x86_64-windows/ntdll.dll' | sed 's/^.*: //' | head -n 1)
if dpkg-query -S "${windows64%/x86_64-windows/*}/i386-windows/ntdll.dll" >/dev/null 2>&1; then
  exit 0
fi
find_missing wine32:i386
[ ${#missing[@]} -eq 0 ] || {
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo_cmd[@]}" dpkg --add-architecture i386
  apt_install "${missing[@]}"
}
