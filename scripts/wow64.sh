#!/usr/bin/env bash
# Runs the x86 build's Windows programs the way 64-bit Windows runs them: in 64-bit
# Wine's WoW64 mode. Where that is (the host, a Debian 13 root, or that root booted as a
# VM) and why is told once, in README.md, "The x86 build under WoW64".
#
#   wow64.sh decide             decides where `wine` runs x86 programs, and keeps that in
#                               build/x86-route (make test does it once, for all after it)
#   wow64.sh run CMD [ARG...]   runs CMD there, in this folder
#   wow64.sh where              says where that is, and why
#   wow64.sh prepare            makes what that place needs (once per machine), runs nothing
#   wow64.sh vm-timeout-factor  how many times longer an x86 test may take in the VM
set -Eeuo pipefail
# No step fails unheard: a command that stops the script names itself.
trap 'echo "wow64: stopped at line $LINENO, where \"$BASH_COMMAND\" failed" >&2' ERR
tree="$(cd "$(dirname "$0")/.." && pwd)"
cache="${ORVANE_WOW64_CACHE:-/var/cache/orvane-wow64}"
root="$cache/root"
# A root made by another recipe is made again.
packages="wine wine64 libwine xvfb xauth fonts-liberation cmake"
recipe="trixie amd64 minbase; $packages; libwine:i386 i386-windows; 1"
# In the VM every x86 program runs several times slower (emulated, on one core); its
# tests keep their own expectations and only their deadlines grow, by this factor.
vm_timeout_factor=3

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

# Runs a static i386 Linux program of 96 bytes (mov eax,1; mov ebx,42; int 0x80) and
# sets kernel_answer to what became of it. Returns 0 when it ran and exited with 42.
# Nothing else tells: a kernel built with 32-bit support may have it switched off at
# boot (ia32_emulation=off).
kernel_runs_x86() {
  # One per process: a probe half-written by another would fail for the wrong reason.
  local probe="$tree/build/x86-probe.$$"
  mkdir -p "$tree/build"
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08'\
'\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'\
'\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00'\
'\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod 0755 "$probe"
  local status=0 error
  error="$("$probe" 2>&1)" || status=$?
  rm -f "$probe"
  case "$status" in
    42) kernel_answer="an i386 program ran"; return 0 ;;
    0) kernel_answer="an i386 program exited with 0, not 42" ;;
    126) [[ "$error" != *"Permission denied"* ]] ||
           die "cannot run the probe $probe at all (is $tree/build on a noexec mount?): $error" ;;&
    *) error="${error##*: }"
       kernel_answer="an i386 program got ${error:-exit code $status}" ;;
  esac
  return 1
}

# Sets route (host, root or vm) and why: as build/x86-route keeps them, unless
# ORVANE_X86_WINE asks for another.
route_file="$tree/build/x86-route"
choose_route() {
  if [ -f "$route_file" ] && [ "${ORVANE_X86_WINE:-$(head -n 1 "$route_file")}" = "$(head -n 1 "$route_file")" ]; then
    { read -r route && read -r why; } <"$route_file"
    return 0
  fi
  decide_route
}
decide_route() {
  local runs=yes
  kernel_runs_x86 || runs=no
  case "${ORVANE_X86_WINE:-}" in
    vm)
      route=vm why="chosen by ORVANE_X86_WINE=vm ($kernel_answer)" ;;
    host | root)
      [ "$runs" = yes ] ||
        die "ORVANE_X86_WINE=$ORVANE_X86_WINE needs a kernel that runs 32-bit code, and this one runs none ($kernel_answer); leave it unset to use the VM"
      route=$ORVANE_X86_WINE why="chosen by ORVANE_X86_WINE=$ORVANE_X86_WINE" ;;
    "")
      if [ "$runs" = no ]; then
        route=vm why="this kernel runs no 32-bit code ($kernel_answer)"
      elif host_runs_x86; then
        route=host why="this kernel runs 32-bit code and the host's Wine is 10 or newer with its i386 DLLs"
      else
        route=root why="this kernel runs 32-bit code, but the host has no Wine 10 with its i386 DLLs"
      fi ;;
    *) die "ORVANE_X86_WINE is \"$ORVANE_X86_WINE\"; it may be host, root or vm" ;;
  esac
}

# The Debian mirror the root comes from: ORVANE_WOW64_MIRROR, else the one this Debian
# host's own apt sources use (so a local mirror or an apt-cacher URL serves it too),
# else Debian's own.
choose_mirror() {
  mirror="${ORVANE_WOW64_MIRROR:-}"
  [ -n "$mirror" ] && return 0
  if grep -qx 'ID=debian' /etc/os-release 2>/dev/null && command -v apt-get >/dev/null; then
    mirror="$(apt-get indextargets --format '$(SITE)' 'Identifier: Packages' 'Label: Debian' 2>/dev/null | head -n 1)"
    # Before the first apt-get update no Release file has given a label yet.
    [ -n "$mirror" ] || mirror="$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
      awk '$1 !~ /security/ && $2 !~ /security/ { print $1; exit }')"
  fi
  mirror="${mirror:-http://deb.debian.org/debian}"
}

# The names of the variables that reach CMD: the ones of this project, the stand-in
# and Wine, and CI.
passed_names() {
  compgen -e | grep -E '^(ORVANE|QUANDEL|WINE)' || true
  echo CI
}

# Sets pass to the NAME=VALUE of those that are set.
passed_environment() {
  pass=()
  local name
  for name in $(passed_names); do
    if [ -n "${!name+x}" ]; then pass+=("$name=${!name}"); fi
  done
}

need_root_user() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null ||
    die "the Debian 13 root for x86 needs root (debootstrap, chroot, mount) and there is no sudo; run as root, or give the host a Wine 10 with its i386 DLLs"
  # sudo keeps only the variables it is named, so all that reach CMD are named here,
  # before it drops the rest.
  local names
  names="$(passed_names | paste -sd, -)"
  exec sudo --preserve-env="$names" ORVANE_WOW64_UID="$(id -u)" ORVANE_WOW64_GID="$(id -g)" "$0" "$@"
}

# caller: the words that run the rest of a command line as UID:GID, in a clean
# environment with its own home, in the root and in the VM alike.
as_caller() {
  caller=(setpriv --reuid="${1%:*}" --regid="${1#*:}" --clear-groups -- /usr/bin/env -i
          PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp/home LANG=C.UTF-8 TERM=dumb)
}

# enter_root ROOT FOLDER PLACE OWNER CMD...: execs CMD chrooted in ROOT, in a mount
# namespace of its own that ends with it: the root's /proc, /dev and /sys, its own /tmp
# and /run (so its X server and wineserver sockets never meet the host's), FOLDER at
# PLACE, and a home in /tmp for OWNER (UID:GID). Run it in a subshell to go on after it.
enter_root() {
  exec unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    root=$1 folder=$2 place=$3 owner=$4
    shift 4
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root$place"
    mount --bind "$folder" "$root$place"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    mkdir -m 0700 "$root/tmp/home"
    chown "$owner" "$root/tmp/home"
    exec chroot "$root" "$@"
  ' enter-root "$@"
}

# in_root ROOT UID:GID CMD...: CMD as that user inside ROOT, with the work tree at its
# own path and the passed variables.
in_root() {
  local dir="$1" user="$2"
  shift 2
  passed_environment
  as_caller "$user"
  (enter_root "$dir" "$tree" "$tree" "$user" "${caller[@]}" /bin/sh -c 'cd "$0" && exec env "$@"' \
    "$PWD" "${pass[@]}" "$@")
}

make_root() {
  command -v debootstrap >/dev/null || die "debootstrap is missing (Debian package debootstrap)"
  # Debian 13's archive keys, as Debian's own keyring package ships them: a host's
  # keyring may be older than they are (Ubuntu 22.04's is from 2021).
  local keyring="$tree/scripts/keys/debian-13-archive.gpg"
  [ -f "$keyring" ] || die "$keyring is missing from the work tree"
  local new="$root.new" log="$cache/make.log" started=$SECONDS proxy=""
  rm -rf "$new"
  : >"$log"
  choose_mirror
  # An apt proxy the host's apt is set to use serves the root too.
  eval "$(apt-config shell proxy Acquire::http::Proxy 2>/dev/null || true)"
  [ -n "$proxy" ] && [ -z "${http_proxy:-}" ] && export http_proxy="$proxy"
  say "making a Debian 13 root for x86 in $root from $mirror${proxy:+ through $proxy} (once per machine)"
  # A debootstrap older than 1.0.128 (Ubuntu 22.04's) makes the merged-/usr links itself
  # and then stops at Debian 13's base-files, which ships them; left to base-files, they
  # come out the same.
  local links=()
  dpkg --compare-versions "$(debootstrap --version 2>/dev/null | awk '{ print $2 }')" lt 1.0.128 2>/dev/null &&
    links=(--no-merged-usr)
  debootstrap --variant=minbase "${links[@]}" --keyring="$keyring" trixie "$new" "$mirror" >>"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    die "debootstrap failed (no network, or $mirror unreachable?); the whole log is $log"
  }
  [ -z "$proxy" ] || printf 'Acquire::http::Proxy "%s";\n' "$proxy" >"$new/etc/apt/apt.conf.d/01proxy"
  # The VM's kernel and qemu come in the same install where the route needs them: one
  # apt run, not two.
  local also=""
  [ "$route" != vm ] || also="${vm_recipe%%;*}"
  say "installing Wine 10${also:+, a kernel and qemu} in the root"
  # The i386 Windows DLLs come from libwine:i386, unpacked without installing it: a
  # private list of i386 packages, read by apt alone.
  # dpkg syncs each file it writes; a root cut short is made afresh anyway, never used.
  in_root "$new" 0:0 DEBIAN_FRONTEND=noninteractive /bin/sh -euc '
    apt-get update -q
    apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io '"$packages $also"'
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
  [ -z "$also" ] || vm_made "$new"
  rm -rf "$root"
  mv "$new" "$root"
  say "the root is ready after $((SECONDS - started)) s"
}

route_ready() {
  [ "$(cat "$root/.orvane-recipe" 2>/dev/null)" = "$recipe" ] || return 1
  [ "$route" != vm ] || [ "$(cat "$root/.orvane-vm-recipe" 2>/dev/null)" = "$vm_recipe" ]
}

# Makes, under the lock, what the chosen route runs in, and leaves the lock held shared
# on fd 9, so that no remake pulls it away while CMD runs. Runs on a ready route share
# the lock, so they run side by side; the lock is taken alone only to make it.
prepare_route() {
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock -s 9
  route_ready && return 0
  flock -u 9
  flock -x 9
  [ "$(cat "$root/.orvane-recipe" 2>/dev/null)" = "$recipe" ] || make_root
  if [ "$route" = vm ] && [ "$(cat "$root/.orvane-vm-recipe" 2>/dev/null)" != "$vm_recipe" ]; then
    make_vm
  fi
  flock -s 9
}

. "$tree/scripts/wow64-vm.sh"

where() {
  case "$route" in
    host) echo "host ($(command -v wine)): $why" ;;
    root) echo "root ($root): $why" ;;
    vm) echo "vm (the root booted under its own qemu): $why" ;;
  esac
}

case "${1:-}" in
  decide)
    decide_route
    mkdir -p "$tree/build"
    printf '%s\n%s\n' "$route" "$why" >"$route_file"
    echo "x86 programs run in: $(where)"
    ;;
  where)
    choose_route
    where
    ;;
  vm-timeout-factor)
    echo "$vm_timeout_factor"
    ;;
  prepare)
    choose_route
    [ "$route" = host ] && exit 0
    need_root_user prepare
    prepare_route
    ;;
  run)
    shift
    [ $# -gt 0 ] || die "usage: $0 run CMD [ARG...]"
    choose_route
    [ "$route" = host ] && exec "$@"
    need_root_user run "$@"
    prepare_route
    if [ "$route" = vm ]; then
      # CMD failing is its own verdict, not a fault of this script's to report.
      run_in_vm "${ORVANE_WOW64_UID:-0}:${ORVANE_WOW64_GID:-0}" "$@" 9>&- || exit
    else
      in_root "$root" "${ORVANE_WOW64_UID:-0}:${ORVANE_WOW64_GID:-0}" "$@" 9>&- || exit
    fi
    ;;
  *)
    echo "usage: $0 decide | run CMD [ARG...] | where | prepare | vm-timeout-factor" >&2
    exit 2
    ;;
esac
