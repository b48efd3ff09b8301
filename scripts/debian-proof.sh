#!/bin/bash
# SPDX-FileCopyrightText: 2026 the Minha Tela authors
# SPDX-License-Identifier: MIT
#
# The proof in a bare Debian root, run there as root by
# scripts/debian-root.sh:
#   debian-proof.sh USER COMMANDS
# As USER (made, with sudo, if the root has no such user), a fresh clone of
# /source.bundle in USER's home, then setup and COMMANDS (a shell line)
# there; then the root's release and tools, whatever the result. The lanes'
# logs and the run command's screenshot go to /mnt/results, and the
# commands' exit code to /mnt/results/rc. The compiler cache is /mnt/compiler-cache.
set -eu
user=$1 commands=$2
home=$(getent passwd "$user" | cut -d: -f6 || true)
if [ -z "$home" ]; then
  useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"/etc/sudoers.d/$user"
  home=/home/$user
fi
as_user() {
  runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH="$PATH" TERM=dumb \
    MINHATELA_COMPILER_CACHE=/mnt/compiler-cache "$@" </dev/null
}
tools() {
  echo "== Debian $(cat /etc/debian_version) ($(. /etc/os-release && echo "$VERSION_CODENAME")), as $user"
  for tool in wine i686-w64-mingw32-g++ clang cmake make python3; do
    version='not installed'
    if command -v "$tool" >/dev/null; then version=$("$tool" --version 2>&1 | head -n 1); fi
    printf '  %-22s %s\n' "$tool" "$version"
  done
}

chown -R "$user:" /mnt/compiler-cache
cd "$home"
as_user git -c advice.detachedHead=false -c init.defaultBranch=main clone --quiet /source.bundle minhatela
cd minhatela
rc=0
as_user bash -c "scripts/setup.sh && $commands" || rc=$?
tools
cp -r build/logs build/win32/screenshot.png /mnt/results/ 2>/dev/null || true
# Packages that the mirror no longer has leave the cache.
apt-get autoclean -qq
echo "$rc" >/mnt/results/rc
