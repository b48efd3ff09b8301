#!/bin/bash
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
#
# The proof in a bare Debian root, run there as root by the hooks of
# scripts/debian-root.sh, one step at a time:
#   debian-proof.sh setup USER         as USER (made, with sudo, if need
#                                      be), a clone of /source.bundle, setup
#   debian-proof.sh run USER COMMANDS  COMMANDS (a shell line) in that clone
#   debian-proof.sh report USER        the release and tools; the logs and
#                                      the screenshot to /mnt/results
# The compiler cache is /mnt/compiler-cache.
set -eu
step=$1 user=$2
home=$(getent passwd "$user" | cut -d: -f6 || true)
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH="$PATH" TERM=dumb \
    MINHATELA_COMPILER_CACHE=/mnt/compiler-cache "$@" </dev/null
}
case $step in
setup)
  if [ -z "$home" ]; then
    useradd --create-home --shell /bin/bash "$user"
    echo "$user ALL=(ALL) NOPASSWD:ALL" >"/etc/sudoers.d/$user"
    home=/home/$user
  fi
  chown -R "$user:" /mnt/compiler-cache
  cd "$home"
  as_user git -c advice.detachedHead=false -c init.defaultBranch=main clone --quiet /source.bundle minhatela
  cd minhatela
  as_user scripts/setup.sh
  ;;
run)
  cd "$home/minhatela"
  as_user bash -c "$3"
  ;;
report)
  echo "== Debian $(cat /etc/debian_version) ($(. /etc/os-release && echo "$VERSION_CODENAME")), as $user"
  echo "  foreign architectures: $(dpkg --print-foreign-architectures | paste -sd ' ' | grep . || echo none)"
  dpkg-query -W -f='  ${Package;-22} ${Version}\n' wine g++-mingw-w64-i686 clang cmake make python3 2>&1 || true
  cd "$home/minhatela" 2>/dev/null || exit 0
  cp -r build/logs build/win32/screenshot.png /mnt/results/ 2>/dev/null || true
  # Packages that the mirror no longer has leave the cache.
  apt-get autoclean -qq
  ;;
esac
