# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# The one way a command that starts parts ends them when interrupted: on
# SIGINT, SIGTERM or SIGHUP it ends every part running and exits with 128 +
# the signal's number, after its EXIT trap. A part runs in the background,
# so that the signal is handled at once, and leaves its pid in $!:
#   part COMMAND...       a command that ends what it started on SIGTERM
#   contained COMMAND...  a command in a PID namespace of its own, whose
#                         processes the kernel ends when its first one ends,
#                         or the part is ended, or its starter ends

# As root, a namespace at once; else in a user namespace, or through sudo,
# back as the same user, where the kernel refuses one (in a chroot, such as
# a bare root's, whose "/" is no mount unshare could make private). unshare
# holds SIGINT and SIGTERM while it waits; SIGKILL, which its parent's end
# sends it, ends it and, through --kill-child, its namespace.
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
