#!/usr/bin/env bash
# Runs the x86 build's Windows programs the way 64-bit Windows runs them: natively, in
# 64-bit Wine's WoW64 mode, which it enters by itself when the i386 Windows DLLs sit
# in its i386-windows folder beside its own. Wine 10 runs the tool there; Wine 8 (Debian
# 12) crashes in the edit control as soon as the log gets text.
#
#   wow64.sh run CMD [ARG...]   runs CMD where `wine` runs x86 programs, in this folder
#   wow64.sh where              says where that is
#
# Where: the host, when its own Wine is 10 or newer and has its i386 DLLs; otherwise a
# Debian 13 root that this script makes once per machine (debootstrap, then wine64 and
# the i386 DLLs unpacked from libwine:i386 without installing it), kept in
# /var/cache/orvane-wow64 (ORVANE_WOW64_CACHE moves it). ORVANE_X86_WINE=host or =root
# chooses by hand. The host's Wine, its prefixes and dpkg's architectures are never
# touched: the root's mounts live in a mount namespace of their own and end with CMD.
# Where the root cannot be made, it says why and exits non-zero; nothing is skipped.
set -euo pipefail
tree="$(cd "$(dirname "$0")/.." && pwd)"
cache="${ORVANE_WOW64_CACHE:-/var/cache/orvane-wow64}"
root="$cache/root"
mirror="${ORVANE_WOW64_MIRROR:-http://deb.debian.org/debian}"
# A root made by another recipe is made again.
recipe="trixie amd64 minbase; wine wine64 libwine xvfb xauth fonts-liberation cmake; libwine:i386 i386-windows; 1"
packages="wine wine64 libwine xvfb xauth fonts-liberation cmake"

die() {
  echo "wow64: $*" >&2
  exit 1
}
say() { echo "wow64: $* ($(date -u +%H:%M:%S) UTC)" >&2; }

# The host's Wine, if it is 10 or newer and finds i386 DLLs beside its own.
host_runs_x86() {
  command -v wine >/dev/null || return 1
  local version major
  version="$(WINEDEBUG=-all wine --version 2>/dev/null)" || return 1
  major="${version#wine-}"
  major="${major%%.*}"
  [[ "$major" =~ ^[0-9]+$ ]] && [ "$major" -ge 10 ] || return 1
  local loader dir
  loader="$(readlink -f "$(command -v wine)")"
  for dir in /usr/lib/x86_64-linux-gnu/wine /usr/lib64/wine /usr/lib/wine "$(dirname "$loader")/../lib/wine" \
             "$(dirname "$loader")/../lib64/wine"; do
    [ -f "$dir/i386-windows/kernel32.dll" ] && [ -f "$dir/x86_64-windows/kernel32.dll" ] && return 0
  done
  return 1
}

where() {
  case "${ORVANE_X86_WINE:-}" in
    host | root) echo "$ORVANE_X86_WINE" ;;
    "") if host_runs_x86; then echo host; else echo root; fi ;;
    *) die "ORVANE_X86_WINE is \"$ORVANE_X86_WINE\"; it may be host or root" ;;
  esac
}

need_root_user() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null ||
    die "the Debian 13 root for x86 needs root (debootstrap, chroot, mount) and there is no sudo; run as root, or give the host a Wine 10 with its i386 DLLs"
  exec sudo --preserve-env=ORVANE_WOW64_CACHE,ORVANE_WOW64_MIRROR,ORVANE_X86_WINE,CI \
    ORVANE_WOW64_UID="$(id -u)" ORVANE_WOW64_GID="$(id -g)" "$0" "$@"
}

# in_root ROOT UID:GID CMD...: CMD as that user inside ROOT, with the work tree at its
# own path. The root's /tmp and /run are its own, so its X server and wineserver
# sockets never meet the host's.
in_root() {
  local dir="$1" user="$2"
  shift 2
  local pass=() name
  for name in CI $(compgen -e | grep -E '^(ORVANE|QUANDEL|WINE)' || true); do
    [ -n "${!name+x}" ] && pass+=("$name=${!name}")
  done
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    root=$1 tree=$2 user=$3 dir=$4
    shift 4
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root$tree"
    mount --bind "$tree" "$root$tree"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    mkdir -m 0700 "$root/tmp/home"
    chown "$user" "$root/tmp/home"
    exec chroot --userspec="$user" "$root" /usr/bin/env -i \
      PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 TERM=dumb \
      /bin/sh -c "cd \"\$0\" && exec env \"\$@\"" "$dir" "$@"
  ' wow64-root "$dir" "$tree" "$user" "$PWD" "${pass[@]}" "$@"
}

make_root() {
  command -v debootstrap >/dev/null || die "debootstrap is missing (Debian package debootstrap)"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || die "$keyring is missing (package debian-archive-keyring)"
  local new="$root.new" log="$cache/make.log" started=$SECONDS
  rm -rf "$new"
  : >"$log"
  say "making a Debian 13 root for x86 in $root from $mirror (once per machine)"
  debootstrap --variant=minbase --keyring="$keyring" trixie "$new" "$mirror" >>"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    die "debootstrap failed (no network, or $mirror unreachable?); the whole log is $log"
  }
  say "installing Wine 10 in the root"
  # The i386 Windows DLLs come from libwine:i386, unpacked without installing it: a
  # private list of i386 packages, read by apt alone.
  in_root "$new" 0:0 DEBIAN_FRONTEND=noninteractive /bin/sh -euc '
    apt-get update -q
    apt-get install -y -q --no-install-recommends '"$packages"'
    lists=/var/lib/orvane-i386
    mkdir -p $lists/lists/partial $lists/cache/archives/partial
    i386="-o APT::Architectures::=i386 -o Dir::State::Lists=$lists/lists -o Dir::Cache=$lists/cache"
    apt-get $i386 update -q
    cd /tmp
    apt-get $i386 download "libwine:i386=$(dpkg-query -W -f="\${Version}" libwine)"
    dpkg-deb -x libwine_*_i386.deb unpacked
    cp -a unpacked/usr/lib/i386-linux-gnu/wine/i386-windows/. /usr/lib/x86_64-linux-gnu/wine/i386-windows/
    rm -rf $lists
    apt-get clean
    test -f /usr/lib/x86_64-linux-gnu/wine/i386-windows/kernel32.dll
  ' >>"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    die "installing Wine in the root failed; the whole log is $log"
  }
  printf '%s\n' "$recipe" >"$new/.orvane-recipe"
  rm -rf "$root"
  mv "$new" "$root"
  say "the root is ready after $((SECONDS - started)) s"
}

case "${1:-}" in
  where)
    w="$(where)"
    if [ "$w" = host ]; then echo "host ($(command -v wine))"; else echo "root $root"; fi
    ;;
  run)
    shift
    [ $# -gt 0 ] || die "usage: $0 run CMD [ARG...]"
    if [ "$(where)" = host ]; then
      exec "$@"
    fi
    need_root_user run "$@"
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    # One maker at a time; a run holds the root shared, so no remake pulls it away.
    flock -x 9
    [ "$(cat "$root/.orvane-recipe" 2>/dev/null)" = "$recipe" ] || make_root
    flock -s 9
    in_root "$root" "${ORVANE_WOW64_UID:-0}:${ORVANE_WOW64_GID:-0}" "$@" 9>&-
    ;;
  *)
    echo "usage: $0 run CMD [ARG...] | where" >&2
    exit 2
    ;;
esac
