# Sourced by the x86 scripts. This kernel runs no 32-bit code, so 32-bit Wine lives in
# an i386 Debian root of its own, and qemu-i386-static runs its programs through a
# binfmt_misc entry. The host's Wine and prefixes are never touched.

# The root, its packages and a booted prefix take half an hour to make under
# emulation, so they are kept outside the work tree and made once per machine.
X86_CACHE="${ORVANE_X86_CACHE:-/var/cache/orvane-x86}"
X86_ROOT="$X86_CACHE/root"
X86_PREFIX_TAR="$X86_CACHE/prefix.tar"
# Where the prefix is booted inside the root, before it is packed.
X86_ROOT_PREFIX=/opt/orvane-prefix

# No Mono or Gecko prompt, and no menu entries: every program Wine starts by itself
# costs a minute under emulation.
X86_WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Without it, 32-bit Wine under qemu fails with "failed to map the shared user data":
# Wine wants the top of the 32-bit address space, which qemu only keeps free when told.
export QEMU_RESERVED_VA=0xffff0000

X86_BINFMT_DIR=/proc/sys/fs/binfmt_misc
X86_BINFMT_NAME=orvane-i386
# F opens the interpreter now, so it also runs inside the root, which has no qemu.
X86_BINFMT_RULE=':orvane-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
# Every run holds a shared lock on the first file while it needs the entry; the second
# serialises adding and removing it.
X86_BINFMT_USERS=/run/lock/orvane-x86-binfmt.users
X86_BINFMT_LOCK=/run/lock/orvane-x86-binfmt.lock
# Present while the entry is one that a run added, and so must take away again.
X86_BINFMT_ADDED=/run/lock/orvane-x86-binfmt.added
# The shared lock is held on this descriptor; long-running children get it closed, so
# that a stray process cannot keep the entry alive.
X86_BINFMT_FD=8
# x86-root.sh holds the cache's lock on this one; no Wine process may keep it.
X86_CACHE_FD=9

x86_die() {
  echo "x86: $*" >&2
  exit 1
}

x86_need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null || x86_die "needs root (chroot, mount, binfmt_misc) and there is no sudo"
  exec sudo --preserve-env=ORVANE_X86_CACHE,ORVANE_X86_MIRROR,ORVANE_X86_CASES "$0" "$@"
}

# Makes i386 ELF programs run under qemu-i386-static until this shell exits, and
# longer while another run still needs them. Says why and exits non-zero when the
# kernel refuses.
x86_binfmt_acquire() {
  [ -x /usr/bin/qemu-i386-static ] || x86_die "/usr/bin/qemu-i386-static is missing (Debian package qemu-user-static)"
  if [ ! -e "$X86_BINFMT_DIR/register" ]; then
    local why
    why="$(mount -t binfmt_misc binfmt_misc "$X86_BINFMT_DIR" 2>&1)" ||
      x86_die "cannot run 32-bit programs: binfmt_misc is not mounted at $X86_BINFMT_DIR and mounting it failed: $why"
  fi
  mkdir -p "$(dirname "$X86_BINFMT_LOCK")"
  local lock
  exec {lock}>"$X86_BINFMT_LOCK"
  flock -x "$lock"
  if [ ! -e "$X86_BINFMT_DIR/$X86_BINFMT_NAME" ]; then
    local why
    why="$( { printf '%s' "$X86_BINFMT_RULE" >"$X86_BINFMT_DIR/register"; } 2>&1)" || {
      exec {lock}>&-
      x86_die "cannot run 32-bit programs: the kernel refused the binfmt_misc entry for qemu-i386-static: $why"
    }
    : >"$X86_BINFMT_ADDED"
  fi
  eval "exec $X86_BINFMT_FD>>\"\$X86_BINFMT_USERS\""
  flock -s "$X86_BINFMT_FD"
  trap x86_binfmt_release EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  exec {lock}>&-
  [ "$(head -n 1 "$X86_BINFMT_DIR/$X86_BINFMT_NAME")" = enabled ] ||
    x86_die "the binfmt_misc entry $X86_BINFMT_NAME exists but is disabled"
}

# The last run to let go takes away the entry that a run added; one it found stays.
x86_binfmt_release() {
  eval "exec $X86_BINFMT_FD>&-"
  local lock users
  exec {lock}>"$X86_BINFMT_LOCK"
  flock -x "$lock"
  exec {users}>>"$X86_BINFMT_USERS"
  if flock -x -n "$users" && [ -e "$X86_BINFMT_ADDED" ]; then
    if [ -e "$X86_BINFMT_DIR/$X86_BINFMT_NAME" ]; then
      echo -1 >"$X86_BINFMT_DIR/$X86_BINFMT_NAME" ||
        echo "x86: could not remove the binfmt_misc entry $X86_BINFMT_NAME" >&2
    fi
    rm -f "$X86_BINFMT_ADDED"
  fi
  exec {users}>&- {lock}>&-
}

# Runs a command inside the root as root, in a mount namespace of its own: the mounts
# vanish with it, however it ends. X86_BIND, exported, names host folders (separated
# by ':') that appear at the same path inside; the X server's socket folder is always
# there.
x86_in_root() {
  local binds
  IFS=: read -r -a binds <<<"${X86_BIND:-}"
  binds+=(/tmp/.X11-unix)
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    root=$1; shift
    nbinds=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    for ((i = 0; i < nbinds; i++)); do
      src=$1; shift
      [ -d "$src" ] || continue
      mkdir -p "$root$src"
      mount --bind "$src" "$root$src"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$root" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM=dumb QEMU_RESERVED_VA="$QEMU_RESERVED_VA" "$@"
  ' x86-in-root "$X86_ROOT" "${#binds[@]}" "${binds[@]}" "$@" {X86_BINFMT_FD}>&- {X86_CACHE_FD}>&-
}
