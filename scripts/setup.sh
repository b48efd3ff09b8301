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

# Building the download: the cross compilers and CMake, no Wine, and
# Python for its notices (scripts/third-party-notices.py); and signing it
# (scripts/package.sh --sign). CMake's build tool is make, which comes only
# with its recommends, left out here.
packages=(
  cmake
  make
  g++-mingw-w64-i686
  g++-mingw-w64-x86-64
  python3
  strip-nondeterminism
  openssl
  osslsigncode
)
if [ "${1:-}" = roots ]; then
  packages=(mmdebstrap)
elif [ "${1:-}" != package ]; then
  packages+=(
    googletest
    ccache
    reuse
    clang
    clang-tidy
    wine
    wine32:i386
    wine64
    tini
    fonts-wine
    fonts-liberation
    xvfb
    xauth
    xdotool
    imagemagick
    procps
    x11-utils
    openbox
    wmctrl
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
