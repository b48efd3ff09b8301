#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Proves the README's commands on a bare Debian release, as a new user
# meets them: in a root made with mmdebstrap (a debian:N container's
# packages, with the git, ca-certificates and sudo that a user who cloned
# the project has), from a fresh clone of this checkout's HEAD.
#   debian-root.sh RELEASE            setup, the run command, the test command
#   debian-root.sh RELEASE --run-only setup and the run command
# RELEASE is 12 (bookworm, as a user with sudo), 13 (trixie, as root), or
# unstable (sid, as root), whose Wine runs 32-bit programs with no i386.
# mmdebstrap makes each root afresh in its unshare mode, and its customize
# hooks run the proof there, as root, one step at a time:
#   debian-root.sh --in-root setup USER   as USER (made, with sudo, if need
#                     be), a clone of /source.bundle, and setup in it
#   debian-root.sh --in-root run USER COMMANDS   COMMANDS (a shell line) there
#   debian-root.sh --in-root report USER   the release and tools; the logs
#                     and the screenshot to /mnt/results
set -euo pipefail
in_root() {
  local step=$1 user=$2 home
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
}
[ "${1:-}" != --in-root ] || { in_root "${@:2}"; exit; }

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
usage() {
  sed -n '/--in-root/!s/^# \(  debian-root.sh \)/\1/p' "$0" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
release=$1 commands='scripts/run.sh && scripts/test.sh'
apt_options=()
case $release in
12) suite=bookworm user=tester ;;
13) suite=trixie user=root ;;
# The mirror may serve an expired dated snapshot.
unstable) suite=sid user=root apt_options=(--aptopt='Acquire::Check-Valid-Until "false"') ;;
*) usage ;;
esac
if [ $# -eq 2 ]; then
  [ "$2" = --run-only ] || usage
  commands='scripts/run.sh'
fi

# Outside the clone, per release: the roots' apt and compiler caches.
cache=${MINHATELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/minhatela}/debian-$release
results=$source_dir/build/debian-$release
# The roots are made as root; what a run through sudo writes is handed
# back to the user at the end.
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$cache" "$results"
  exec sudo --preserve-env=MINHATELA_CACHE,XDG_CACHE_HOME,HOME "$0" "$@"
fi
owner=${SUDO_UID:-0}:${SUDO_GID:-0}
"$here/setup.sh" roots
mkdir -p "$cache" "$results"

# shellcheck source=scripts/lib/parts.bash
. "$here/lib/parts.bash"
# One run of a release at a time, as they share its caches: under the
# lock, a root left in $work is a killed run's.
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "debian-root: waiting for another run of Debian $release to end" >&2
  part flock 9
  wait $!
fi
work=$cache/work
rm -rf --one-file-system "$work"
mkdir -p "$work/roots" "$work/out" "$cache/archives" "$cache/lists" "$cache/compiler-cache"

cleanup() {
  rm -rf --one-file-system "$work"
  chown -R "$owner" "$cache" "$results"
}
trap cleanup EXIT

git -C "$source_dir" bundle create --quiet "$work/source.bundle" HEAD
rm -rf "${results:?}"/*
echo "debian-root: Debian $release ($suite) from a fresh clone of $(git -C "$source_dir" rev-parse --short HEAD): ${commands//&&/then}" >&2

# The root as setup left it is kept for a day, for runs of the same
# setup.sh on the same release: its 4 GB unpack in seconds, where
# installing takes minutes. Setup then finds its packages installed, as on
# a machine where it has run.
installed=$cache/installed.tar
installed_key="$suite $(dpkg-query -W -f='${Version}' mmdebstrap) $(git -C "$source_dir" show HEAD:scripts/setup.sh | sha256sum | cut -d' ' -f1)"
fresh=$(find "$installed" -mmin -1440 2>/dev/null || true)
[ "$(cat "$cache/installed.key" 2>/dev/null)" = "$installed_key" ] || fresh=
[ -n "$fresh" ] || rm -f "$installed" "$cache/installed.key"
if [ "$user" = root ]; then home=/root; else home=/home/$user; fi

# The proof's steps record their code in the results and always succeed,
# so that the caches, which go in before apt first runs, come out whatever
# the result. dpkg writes without syncing each file, as in a container.
proof() {
  printf 'chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/local/bin/debian-root.sh --in-root %s' "$*"
}
passed='[ "$(cat "$1/mnt/results/rc")" = 0 ]'
kept=(compiler-cache) in_root=(/mnt/compiler-cache)
variant=(--variant=apt '--include=git,ca-certificates,sudo')
hooks=(--setup-hook='mkdir -p "$1/var/cache/apt/archives" "$1/var/lib/apt/lists" "$1/mnt/compiler-cache" "$1/mnt/results"')
if [ -n "$fresh" ]; then
  echo "debian-root: the root as setup.sh left it on Debian $release today" >&2
  # Packed with mmdebstrap's stand-ins that keep services from starting.
  variant=(--variant=custom '--skip=update,chroot/start-stop-daemon,chroot/policy-rc.d')
  hooks+=(--setup-hook="tar -C \"\$1\" -xf $installed")
else
  kept+=(archives lists) in_root+=(/var/cache/apt/archives /var/lib/apt/lists)
fi
for i in "${!kept[@]}"; do
  hooks+=(--setup-hook="sync-in $cache/${kept[i]} ${in_root[i]}")
done
hooks+=(
  --customize-hook='grep -qs " $(hostname)$" "$1/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$1/etc/hosts"'
  --customize-hook="upload $work/source.bundle /source.bundle"
  --customize-hook="copy-in $here/debian-root.sh /usr/local/bin"
  --customize-hook="$(proof setup "$user"); echo \$? >\"\$1/mnt/results/rc\""
)
if [ -z "$fresh" ]; then
  hooks+=(--customize-hook="! $passed || tar -C \"\$1\" --exclude=./proc/* --exclude=./sys/* --exclude=./dev/* \
    --exclude=./tmp/* --exclude=./run/* --exclude=./mnt/* --exclude=./var/cache/apt/archives/* \
    --exclude=./var/lib/apt/lists/* --exclude=.$home/minhatela --exclude=./source.bundle \
    --exclude=./usr/local/bin/debian-root.sh -cf $work/installed.tar .")
fi
hooks+=(
  --customize-hook="! $passed || { $(proof run "$user" "'$commands'"); echo \$? >\"\$1/mnt/results/rc\"; }"
  --customize-hook="$(proof report "$user") || true"
)
for i in "${!kept[@]}"; do
  hooks+=(--customize-hook="sync-out ${in_root[i]} $work/out/${kept[i]}")
done
hooks+=(--customize-hook="sync-out /mnt/results $results")
# Contained: mmdebstrap would ignore a signal until its worker ends.
TMPDIR=$work/roots contained mmdebstrap --mode=unshare "${variant[@]}" "${apt_options[@]}" \
  --dpkgopt=force-unsafe-io --skip=essential/unlink --quiet "${hooks[@]}" "$suite" /dev/null
rc=0
wait $! || rc=$?
if [ "$rc" = 0 ]; then
  for name in "${kept[@]}"; do
    rm -rf "${cache:?}/$name"
    mv "$work/out/$name" "$cache/$name"
  done
  if [ -f "$work/installed.tar" ]; then
    mv "$work/installed.tar" "$installed"
    echo "$installed_key" >"$cache/installed.key"
  fi
  rc=$(cat "$results/rc" 2>/dev/null || echo 1)
  rm -f "$results/rc"
fi

verdict=passed
[ "$rc" = 0 ] || verdict="FAILED ($rc)"
echo "debian-root: Debian $release $verdict; its logs: $results" >&2
exit "$rc"
