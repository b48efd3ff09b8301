# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Sourced by every command that starts parts and must end them when it is
# interrupted (.ci/run, scripts/test.sh, scripts/debian-root.sh,
# scripts/wine-session.sh, scripts/package.sh): the one way it is done.
# SIGINT, SIGTERM or SIGHUP to the command end every part running, and the
# command exits with 128 + the signal's number (130, 143, 129), after its
# EXIT trap. A part runs in the background, so that the signal is handled
# at once:
#   part COMMAND...       a command that ends what it started itself, on
#                         SIGTERM (one of these commands)
#   contained COMMAND...  a command in a PID namespace of its own: when its
#                         first process ends, or the part is ended, or
#                         the command that started it, the kernel ends
#                         every process of it, whoever its parent is now
# Each leaves its pid in $!.

# As root, a namespace at once; as another user, in a user namespace of
# one's own, or where the kernel refuses one (to a process in a chroot,
# such as a bare root's), through sudo, back as the same user. In a
# chroot, "/" is no mount whose propagation unshare could make private.
# unshare holds SIGINT and SIGTERM while it waits: it is ended by SIGKILL,
# which it passes on to the namespace's first process, and which its
# parent's end sends it.
namespace=(setpriv --pdeathsig KILL unshare --pid --fork --kill-child --mount-proc)
mountpoint -q / || namespace+=(--propagation unchanged)
if [ "$(id -u)" != 0 ]; then
  if unshare --user --map-current-user true 2>/dev/null; then
    namespace+=(--user --map-current-user)
  else
    namespace=(sudo --preserve-env env "PATH=$PATH" "${namespace[@]}"
      --setuid "$(id -u)" --setgid "$(id -g)")
  fi
fi

parts=() contained=()
part() {
  "$@" &
  parts+=($!)
}
contained() {
  "${namespace[@]}" "$@" &
  contained+=($!)
}

interrupted() {
  trap '' INT TERM HUP
  echo "${0##*/}: interrupted by SIG$1: ending what it started" >&2
  [ ${#contained[@]} = 0 ] || kill -KILL "${contained[@]}" 2>/dev/null || true
  [ ${#parts[@]} = 0 ] || kill -TERM "${parts[@]}" 2>/dev/null || true
  wait 2>/dev/null
  exit "$2"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
