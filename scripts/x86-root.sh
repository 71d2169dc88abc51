#!/usr/bin/env bash
# Makes the cache that `make test-x86` runs in, step by step, each step once:
#   1. an i386 Debian bookworm root (debootstrap);
#   2. 32-bit Wine and the fonts installed in it;
#   3. a Wine prefix booted in it until Wine has settled, packed as prefix.tar.
# A step that fails leaves no mark and is done again next time. ORVANE_X86_CACHE moves
# the cache (default /var/cache/orvane-x86); ORVANE_X86_MIRROR names the Debian mirror.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/x86-emu.sh"
x86_need_root "$@"

mirror="${ORVANE_X86_MIRROR:-http://deb.debian.org/debian}"
# A cache made by another recipe is made again.
recipe="bookworm i386 minbase; wine wine32 fonts-liberation; prefix 1"

mkdir -p "$X86_CACHE"
eval "exec $X86_CACHE_FD>\"\$X86_CACHE/.lock\""
flock "$X86_CACHE_FD"
if [ "$(cat "$X86_CACHE/recipe" 2>/dev/null)" != "$recipe" ]; then
  rm -rf "$X86_ROOT" "$X86_ROOT.tmp" "$X86_PREFIX_TAR"
  printf '%s\n' "$recipe" >"$X86_CACHE/recipe"
fi
# Whoever holds the cache lock must let the binfmt lock go by itself.
x86_binfmt_acquire

step() { echo "x86: $* ($(date -u +%H:%M:%S) UTC)"; }
started=$SECONDS

if [ ! -f "$X86_ROOT/.orvane-base" ]; then
  step "making the i386 root in $X86_ROOT from $mirror"
  rm -rf "$X86_ROOT.tmp" "$X86_ROOT"
  debootstrap --arch=i386 --variant=minbase bookworm "$X86_ROOT.tmp" "$mirror" >"$X86_CACHE/debootstrap.log" 2>&1 || {
    tail -n 20 "$X86_CACHE/debootstrap.log" >&2
    x86_die "debootstrap failed; the whole log is $X86_CACHE/debootstrap.log"
  }
  touch "$X86_ROOT.tmp/.orvane-base"
  mv "$X86_ROOT.tmp" "$X86_ROOT"
fi

if [ ! -f "$X86_ROOT/.orvane-wine" ]; then
  step "installing 32-bit Wine in the root"
  x86_in_root DEBIAN_FRONTEND=noninteractive /bin/sh -c '
    apt-get update &&
    apt-get install -y --no-install-recommends wine wine32 fonts-liberation &&
    apt-get clean' >"$X86_CACHE/wine-install.log" 2>&1 || {
    tail -n 20 "$X86_CACHE/wine-install.log" >&2
    x86_die "installing Wine in the root failed; the whole log is $X86_CACHE/wine-install.log"
  }
  touch "$X86_ROOT/.orvane-wine"
fi

if [ ! -f "$X86_PREFIX_TAR" ]; then
  step "booting a 32-bit Wine prefix (under emulation this takes a quarter of an hour)"
  rm -rf "${X86_ROOT:?}$X86_ROOT_PREFIX"
  authdir="$(mktemp -d)"
  X86_BIND="$authdir:$here" xvfb-run -a -f "$authdir/Xauthority" -s "-screen 0 1280x1024x24" \
    /bin/bash -c '. "$1"; shift; x86_in_root DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" "$@"' \
    x86-boot "$here/x86-emu.sh" WINEPREFIX="$X86_ROOT_PREFIX" WINEDEBUG=-all \
    WINEDLLOVERRIDES="$X86_WINEDLLOVERRIDES" /bin/sh "$here/x86-prefix-boot.sh" \
    >"$X86_CACHE/prefix-boot.log" 2>&1 || {
    rm -rf "$authdir"
    tail -n 20 "$X86_CACHE/prefix-boot.log" >&2
    x86_die "booting the prefix failed; the whole log is $X86_CACHE/prefix-boot.log"
  }
  rm -rf "$authdir"
  prefix="$X86_ROOT$X86_ROOT_PREFIX"
  # A wineboot that answered 0 but left no registry did not make a prefix.
  [ -f "$prefix/system.reg" ] && [ -f "$prefix/.update-timestamp" ] ||
    x86_die "wineboot left no registry or no .update-timestamp in $prefix"
  # No crash dialog waits for a click that never comes. Written as the server writes
  # it, while none runs: a program to set it would cost another minute or more.
  printf '\n[Software\\\\Wine\\\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n' >>"$prefix/user.reg"
  tar -C "$X86_ROOT$(dirname "$X86_ROOT_PREFIX")" -cf "$X86_PREFIX_TAR.tmp" "$(basename "$X86_ROOT_PREFIX")"
  mv "$X86_PREFIX_TAR.tmp" "$X86_PREFIX_TAR"
fi

if ((SECONDS - started > 1)); then
  step "the x86 cache in $X86_CACHE is ready after $((SECONDS - started)) s"
fi
