#!/usr/bin/env bash
# Proves the README's commands on a bare Debian release, as a new user
# meets them: in a root made with mmdebstrap (what a debian:N container
# holds: apt, with git, ca-certificates and sudo), from a fresh clone of
# this checkout's HEAD (what is committed, not what is edited), with
# nothing of this machine's packages.
#   debian-root.sh RELEASE            setup, the run command, the test command
#   debian-root.sh RELEASE --run-only setup and the run command
# RELEASE is 12 (bookworm, run as a user with sudo) or 13 (trixie, run as
# root): each way of installing is proven on one of them.
#
# The base root and the packages that setup installs in it are kept in a
# cache outside the clone ($MINHATELA_CACHE, by default
# ~/.cache/minhatela), so that a warm run downloads no package, and so is
# the test command's compiler cache, which compares what it keeps. A base
# made by another recipe or more than a week ago is made again, and one
# whose bytes no longer match its stamp is never used. So is the root as
# setup left it, for a run of the same setup on the same base on the same
# day: setup then finds its packages installed, as on a machine where it
# has run; a changed setup.sh installs afresh. Each run unpacks its root
# afresh and deletes it at the end. The root's mounts and processes live
# in namespaces of their own: an interrupted run leaves none behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
usage() {
  sed -n '5,8p' "$0" | sed 's/^# //' >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
release=$1 run_only=
case $release in
12) suite=bookworm user=tester ;;
13) suite=trixie user=root ;;
*) usage ;;
esac
if [ $# -eq 2 ]; then
  [ "$2" = --run-only ] || usage
  run_only=1
fi

# The roots are made and entered as root.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=MINHATELA_CACHE,HOME "$0" "$@"
fi
"$here/setup.sh" roots

cache=${MINHATELA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/minhatela}/debian-$release
results=$source_dir/build/debian-$release
mkdir -p "$cache/archives" "$cache/lists" "$cache/compiler-cache" "$results"
# One run of a release at a time: its runs share the cache's apt folders.
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "debian-root: waiting for another run of Debian $release to end" >&2
  flock 9
fi

# The base root: made again when its recipe or mmdebstrap changes, when it
# is a week old, or when its bytes are not those it was made with.
make_base=(mmdebstrap --variant=apt --include=git,ca-certificates,sudo --quiet "$suite")
recipe="${make_base[*]} (mmdebstrap $(dpkg-query -W -f='${Version}' mmdebstrap))"
base=$cache/base.tar stamp=$cache/base.stamp
fresh_base() {
  [ -f "$base" ] && [ -f "$stamp" ] || return 1
  [ "$(sed -n 1p "$stamp")" = "$recipe" ] || return 1
  [ $(($(date +%s) - $(stat -c %Y "$stamp"))) -lt $((7 * 86400)) ] || return 1
  [ "$(sed -n 2p "$stamp")" = "$(sha256sum <"$base" | cut -d' ' -f1)" ]
}
if ! fresh_base; then
  echo "debian-root: making the Debian $release ($suite) base root" >&2
  rm -f "$base" "$stamp"
  "${make_base[@]}" "$cache/base.new.tar"
  printf '%s\n%s\n' "$recipe" "$(sha256sum <"$cache/base.new.tar" | cut -d' ' -f1)" >"$stamp.new"
  mv "$cache/base.new.tar" "$base"
  mv "$stamp.new" "$stamp"
fi

# The root as setup left it in a run of the same setup.sh on this base
# today, the clone aside: installing is a function of the two and of the
# mirror's packages, which a day leaves as they were. Its 4 GB are checked
# with a CRC, which finds a damaged file in a second where a SHA-256 takes
# ten.
installed=$cache/installed.tar installed_stamp=$cache/installed.stamp
installed_key="$(sed -n 2p "$stamp") $(git -C "$source_dir" show HEAD:scripts/setup.sh | sha256sum | cut -d' ' -f1)"
fresh_installed() {
  [ -f "$installed" ] && [ -f "$installed_stamp" ] || return 1
  [ "$(sed -n 1p "$installed_stamp")" = "$installed_key" ] || return 1
  [ $(($(date +%s) - $(stat -c %Y "$installed_stamp"))) -lt 86400 ] || return 1
  [ "$(sed -n 2p "$installed_stamp")" = "$(cksum <"$installed")" ]
}

# A run's root, unpacked afresh; a root that a killed run left is deleted.
for old in "$cache"/root.*; do
  [ -d "$old" ] || continue
  kill -0 "${old##*.}" 2>/dev/null || rm -rf --one-file-system "$old"
done
root=$cache/root.$$
# Its namespaces' first process dies with the unshare that forked it, and
# every process in them with that one: killing the unshare ends the run.
namespaces=
cleanup() {
  if [ -n "$namespaces" ]; then
    kill -KILL "$namespaces" 2>/dev/null || true
  fi
  # The last of the root's processes may still be writing as they die.
  for _ in 1 2 3 4 5; do
    rm -rf --one-file-system "$root" 2>/dev/null && return
    sleep 1
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$root"
rm -f "$cache/installed.new.tar" "$cache/installed.part.tar"
keep_installed=
if fresh_installed; then
  echo "debian-root: setup's packages as setup.sh installed them on this base today" >&2
  tar -C "$root" -xf "$installed"
else
  rm -f "$installed" "$installed_stamp"
  tar -C "$root" -xf "$base"
  keep_installed=1
fi

# What runs in the root, as the user a fresh install has.
if [ "$user" = root ]; then
  home=/root
else
  home=/home/$user
fi
commands='scripts/run.sh'
[ -n "$run_only" ] || commands+=' && scripts/test.sh'
cat >"$root/prove.sh" <<EOF
#!/bin/bash
set -e
tools() {
  echo "== Debian \$(cat /etc/debian_version) ($suite), as $user"
  for tool in wine i686-w64-mingw32-g++ clang cmake make python3; do
    version='not installed'
    if command -v \$tool >/dev/null; then version=\$(\$tool --version 2>&1 | head -n 1); fi
    printf '  %-22s %s\n' "\$tool" "\$version"
  done
}
as_user() {
  runuser -u $user -- env -i HOME=$home USER=$user PATH=\$PATH TERM=dumb \
    MINHATELA_COMPILER_CACHE=/mnt/compiler-cache "\$@" </dev/null
}
if ! id -u $user >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash $user
  echo '$user ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/$user
fi
chown -R $user: /mnt/compiler-cache
cd $home
runuser -u $user -- git -c advice.detachedHead=false -c init.defaultBranch=main clone --quiet /source.bundle minhatela
cd minhatela
rc=0
# Setup, which the commands begin with; the root as it leaves it is kept.
as_user scripts/setup.sh || rc=\$?
if [ \$rc = 0 ] && [ -n "$keep_installed" ]; then
  tar -C / '--exclude=./proc/*' '--exclude=./sys/*' '--exclude=./dev/*' \
    '--exclude=./tmp/*' '--exclude=./mnt/*' '--exclude=./var/cache/apt/archives/*' \
    '--exclude=./var/lib/apt/lists/*' --exclude=.$home/minhatela \
    --exclude=./source.bundle --exclude=./prove.sh -cf /mnt/cache/installed.part.tar . &&
    mv /mnt/cache/installed.part.tar /mnt/cache/installed.new.tar ||
    echo "debian-root: the installed root could not be kept" >&2
fi
[ \$rc != 0 ] || as_user bash -c '$commands' || rc=\$?
tools
cp -r build/logs build/win32/screenshot.png /mnt/results/ 2>/dev/null || true
# Packages that the mirror no longer has leave the cache.
apt-get autoclean -qq
exit \$rc
EOF
chmod +x "$root/prove.sh"
git -C "$source_dir" bundle create --quiet "$root/source.bundle" HEAD
chmod 644 "$root/source.bundle"

echo "debian-root: Debian $release ($suite) from a fresh clone of $(git -C "$source_dir" rev-parse --short HEAD): ${commands//&&/then}" >&2
# In the background, so that a signal to this script ends the run at once
# (unshare itself ignores SIGINT and SIGTERM while it waits).
unshare --mount --pid --fork --kill-child -- bash -c '
set -e
root=$1 cache=$2 results=$3 keep_installed=$4
mount --make-rprivate /
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
mount --bind "$cache/lists" "$root/var/lib/apt/lists"
mkdir -p "$root/mnt/compiler-cache"
mount --bind "$cache/compiler-cache" "$root/mnt/compiler-cache"
mkdir -p "$root/mnt/results"
mount --bind "$results" "$root/mnt/results"
if [ -n "$keep_installed" ]; then
  mkdir -p "$root/mnt/cache"
  mount --bind "$cache" "$root/mnt/cache"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
grep -qs " $(hostname)\$" "$root/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /prove.sh
' bash "$root" "$cache" "$results" "$keep_installed" &
namespaces=$!
rc=0
wait "$namespaces" || rc=$?
namespaces=
if [ -f "$cache/installed.new.tar" ]; then
  mv "$cache/installed.new.tar" "$installed"
  printf '%s\n%s\n' "$installed_key" "$(cksum <"$installed")" >"$installed_stamp"
fi

if [ "$rc" = 0 ]; then
  echo "debian-root: Debian $release passed; its logs: $results" >&2
else
  echo "debian-root: Debian $release FAILED ($rc); its logs: $results" >&2
fi
exit "$rc"
